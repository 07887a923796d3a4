#!/usr/bin/env python3
"""Download benchmark: lexoria-cli download against curl on the same links.

One run covers three sets, each served by nginx on 127.0.0.1 (installed from Debian when
missing) from files written by bench_service, which also answers the API with the bench data
set (project 9001) whose links point at nginx:

    2000 x 200 KB, 200 x 5 MB, 20 x 100 MB (--sets changes them)

For every set and round (medians of --rounds rounds are reported), four timed runs:
  lexoria    `lexoria-cli download 9001` (harvest, downloads, durable files, marks, exit)
  rerun      the same again into the same folder, nothing changed: whole run and bytes sent
             against the first run (conditional requests, 304 answers)
  curl       `curl --parallel --parallel-max 6` on the same links
  curl+sync  the same, followed by `sync` (what durable files cost curl)

Printed per run: the transfer phase (first request at the server -> last record marked 1 for
lexoria, -> curl's exit, -> sync's end), CPU seconds (user + sys of the process; for lexoria
also the part inside the transfer phase), peak resident memory, and for lexoria the time from
the last mark to the process exit. Then the medians and the ratios to curl and curl+sync.

The first request comes from nginx's access log; the last mark from polling the database every
10 ms (so it is late by up to 10 ms). Output folders are never deleted before a timed run:
each run writes into a new folder, and the folders of a set are removed only after all its
rounds (then `sync`, untimed). Everything runs in a scratch folder removed at the end, inside a
private D-Bus session with an unlocked gnome-keyring so the sign-in outlasts the login process.
"""
import argparse
import json
import os
import shutil
import signal
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

PASSWORD = "demo123"
TICKS = os.sysconf("SC_CLK_TCK")


def in_keyring_session(args):
    """Re-runs this script inside dbus-run-session with gnome-keyring, once."""
    if os.environ.get("LEXORIA_BENCH_SESSION") == "1":
        return
    for tool in ("dbus-run-session", "gnome-keyring-daemon"):
        if shutil.which(tool) is None:
            sys.exit(f"bench_download: {tool} is needed (the sign-in is kept in the credential store)")
    home = tempfile.mkdtemp(prefix="bench-home-", dir=args.work_root)
    runtime = os.path.join(home, "runtime")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"), LEXORIA_BENCH_SESSION="1")
    env.pop("DISPLAY", None)
    env.pop("LEXORIA_NO_KEYCHAIN", None)
    inner = 'echo pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec "$0" "$@"'
    try:
        code = subprocess.call(["dbus-run-session", "--", "sh", "-c", inner, sys.executable] + sys.argv, env=env)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    sys.exit(code)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nginx:
    """nginx serving root/www on a free port, one worker, sendfile, an access log with times."""

    def __init__(self, root):
        if shutil.which("nginx") is None and not os.path.exists("/usr/sbin/nginx"):
            print("installing nginx from Debian ...", flush=True)
            subprocess.run(["apt-get", "install", "-y", "--no-install-recommends", "nginx"], check=True,
                           stdout=subprocess.DEVNULL, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        binary = shutil.which("nginx") or "/usr/sbin/nginx"
        self.www = os.path.join(root, "www")
        self.log = os.path.join(root, "access.log")
        os.makedirs(self.www, exist_ok=True)
        self.port = free_port()
        temp = os.path.join(root, "nginx-temp")
        os.makedirs(temp, exist_ok=True)
        config = os.path.join(root, "nginx.conf")
        with open(config, "w") as f:
            f.write(f"""
worker_processes 1;
daemon off;
user root;
pid {root}/nginx.pid;
error_log {root}/nginx-error.log;
events {{ worker_connections 1024; }}
http {{
    log_format bench '$msec $request_time $status $body_bytes_sent $request_uri';
    access_log {self.log} bench;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 1000000;
    keepalive_timeout 60;
    types {{ application/pdf pdf; }}
    default_type application/octet-stream;
    client_body_temp_path {temp}/body;
    proxy_temp_path {temp}/proxy;
    fastcgi_temp_path {temp}/fastcgi;
    uwsgi_temp_path {temp}/uwsgi;
    scgi_temp_path {temp}/scgi;
    server {{ listen 127.0.0.1:{self.port}; root {self.www}; }}
}}
""")
        self.proc = subprocess.Popen([binary, "-c", config, "-p", root], stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.1).close()
                break
            except OSError:
                time.sleep(0.05)
        else:
            self.stop()
            sys.exit("bench_download: nginx did not start")
        self.base = f"http://127.0.0.1:{self.port}/"

    def log_offset(self):
        return os.path.getsize(self.log) if os.path.exists(self.log) else 0

    def requests_since(self, offset, prefix):
        """(first request start, last response end, count) of the logged requests under prefix."""
        return self.traffic_since(offset, prefix)[:3]

    def traffic_since(self, offset, prefix):
        """(first start, last end, count, body bytes sent, 304 answers) of the logged requests."""
        first, last, count, sent, unchanged = None, None, 0, 0, 0
        with open(self.log) as f:
            f.seek(offset)
            for line in f:
                parts = line.split()
                if len(parts) < 5 or not parts[4].startswith(prefix):
                    continue
                sent += int(parts[3])
                unchanged += parts[2] == "304"
                end = float(parts[0])
                start = end - float(parts[1])
                first = start if first is None else min(first, start)
                last = end if last is None else max(last, end)
                count += 1
        return first, last, count, sent, unchanged

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGQUIT)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Api:
    """bench_service: the API of project 9001 with links on nginx."""

    def __init__(self, binary, reports, size_kb, files_dir, file_base):
        self.proc = subprocess.Popen([binary, "--reports", str(reports), "--size-kb", str(size_kb),
                                      "--files-dir", files_dir, "--file-base", file_base],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("LISTENING "):
            self.stop()
            sys.exit(f"bench_download: bench_service did not start ({line!r})")
        self.url = f"http://127.0.0.1:{int(line.split()[1])}/"

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Cli:
    def __init__(self, binary, base_url, workdir):
        self.binary = binary
        self.workdir = workdir
        os.makedirs(workdir, exist_ok=True)
        self.env = dict(os.environ, LEXORIA_BASE_URL=base_url, LEXORIA_PROFILE="bench", LEXORIA_DATA_DIR=".",
                        XDG_CONFIG_HOME=os.path.join(workdir, "config"))
        self.db = os.path.join(workdir, "data", "report.db")

    def login(self):
        result = subprocess.run([self.binary, "login", "--account", "demo"], cwd=self.workdir, env=self.env,
                                input=PASSWORD + "\n", capture_output=True, text=True, timeout=120)
        if result.returncode != 0:
            sys.exit("bench_download: login failed: " + result.stdout + result.stderr)

    def start_download(self, save_dir):
        # Output to a file, not a pipe nobody reads during the run.
        self.log = open(os.path.join(self.workdir, "download.log"), "w+")
        return subprocess.Popen([self.binary, "download", "9001", "--save-dir", save_dir], cwd=self.workdir,
                                env=self.env, stdout=self.log, stderr=subprocess.STDOUT, text=True)

    def output(self):
        self.log.seek(0)
        text = self.log.read()
        self.log.close()
        return text

    def completed(self):
        try:
            with sqlite3.connect(f"file:{self.db}?mode=ro", uri=True, timeout=1) as db:
                return db.execute("SELECT COUNT(*) FROM download_list WHERE essay_id = 9001 AND status = 1"
                                  ).fetchone()[0]
        except sqlite3.Error:
            return 0

    def file_of(self, rid):
        with sqlite3.connect(f"file:{self.db}?mode=ro", uri=True) as db:
            folder, name = db.execute("SELECT local_filepath, download_path FROM download_list WHERE id = ?",
                                      (rid,)).fetchone()
        return os.path.join(folder, name)

    def records_with_own_file(self):
        with sqlite3.connect(f"file:{self.db}?mode=ro", uri=True) as db:
            rows = db.execute("SELECT MIN(id) FROM download_list WHERE essay_id = 9001 GROUP BY local_filepath,"
                              " download_path HAVING COUNT(*) = 1").fetchall()
        return {r[0] for r in rows}

    def links(self):
        with sqlite3.connect(f"file:{self.db}?mode=ro", uri=True) as db:
            rows = db.execute("SELECT id, json FROM download_list WHERE essay_id = 9001").fetchall()
        return [(rid, json.loads(text)["linkUrl"]) for rid, text in rows]


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except (OSError, IndexError, ValueError):
        return None


def peak_rss_mb(pid):
    """VmHWM: the peak resident memory of the program itself (ru_maxrss of a child started by
    this script also counts the interpreter's memory copied before the exec)."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return None


def watch(proc, sample=None, interval=0.01):
    """Waits for proc, reading its peak memory (and calling sample) every interval."""
    peak = 0.0
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            return status, usage, peak, time.time()
        peak = max(peak, peak_rss_mb(proc.pid) or 0.0)
        if sample:
            sample()
        time.sleep(interval)


def run_lexoria(cli, nginx, prefix, save_dir, expected, tolerate_failures=False):
    offset = nginx.log_offset()
    started = time.time()
    proc = cli.start_download(save_dir)
    samples = []  # (wall time, completed records, CPU ticks so far)
    marked = {"at": None, "reset": False}  # a repeated run first writes the records anew (status 0)

    def sample():
        count = cli.completed()
        now = time.time()
        samples.append((now, count, cpu_ticks(proc.pid)))
        marked["reset"] = marked["reset"] or count < expected
        if marked["at"] is None and marked["reset"] and count >= expected:
            marked["at"] = now

    status, usage, peak, exited = watch(proc, sample)
    all_marked = marked["at"]
    out = cli.output()
    code = os.waitstatus_to_exitcode(status)
    if all_marked is None and cli.completed() >= expected:
        all_marked = exited
    first, _, served, sent, unchanged = nginx.traffic_since(offset, prefix)
    if tolerate_failures and first is not None:
        all_marked = all_marked or exited
    if (code != 0 and not tolerate_failures) or all_marked is None or first is None:
        sys.exit(f"bench_download: lexoria-cli download failed ({code}, {served} files served):\n{out[-3000:]}")
    ticks = [t for (w, _, t) in samples if t is not None and w <= first]
    last_ticks = [t for (w, _, t) in samples if t is not None and w <= all_marked]
    phase_cpu = ((last_ticks[-1] if last_ticks else 0) - (ticks[-1] if ticks else 0)) / TICKS
    return {"phase": all_marked - first, "cpu": usage.ru_utime + usage.ru_stime, "phase_cpu": phase_cpu,
            "rss": peak, "exit_lag": exited - all_marked, "served": served, "wall": exited - started,
            "bytes": sent, "unchanged": unchanged, "code": code, "completed": cli.completed()}


def run_curl(links, nginx, prefix, out_dir, with_sync):
    os.makedirs(out_dir)
    config = out_dir + ".conf"
    with open(config, "w") as f:
        for rid, url in links:
            f.write(f'url = "{url}"\noutput = "{os.path.join(out_dir, str(rid) + ".pdf")}"\n')
    offset = nginx.log_offset()
    proc = subprocess.Popen(["curl", "--parallel", "--parallel-max", "6", "-s", "-K", config],
                            stderr=subprocess.DEVNULL)
    status, usage, peak, _ = watch(proc, interval=0.005)
    cpu = usage.ru_utime + usage.ru_stime
    if with_sync:
        sync = subprocess.Popen(["sync"])
        _, _, sync_usage = os.wait4(sync.pid, 0)
        cpu += sync_usage.ru_utime + sync_usage.ru_stime
    ended = time.time()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"bench_download: curl failed with {os.waitstatus_to_exitcode(status)}")
    first, _, served, sent, unchanged = nginx.traffic_since(offset, prefix)
    return {"phase": ended - first, "cpu": cpu, "phase_cpu": cpu, "rss": peak,
            "exit_lag": 0.0, "served": served}


def check_files(cli, size):
    """Every completed record's file is there with the served size."""
    with sqlite3.connect(f"file:{cli.db}?mode=ro", uri=True) as db:
        rows = db.execute("SELECT local_filepath, download_path FROM download_list WHERE essay_id = 9001"
                          " AND status = 1").fetchall()
    wrong = [os.path.join(f, n) for f, n in rows if os.path.getsize(os.path.join(f, n)) != size]
    if wrong:
        sys.exit(f"bench_download: {len(wrong)} files of the wrong size, e.g. {wrong[0]}")


def same_bytes(a, b):
    with open(a, "rb") as x, open(b, "rb") as y:
        while True:
            p, q = x.read(1 << 20), y.read(1 << 20)
            if p != q:
                return False
            if not p:
                return True


def bench_set(args, root, nginx, reports, size_kb):
    name = f"{reports}x{size_kb}k"
    files_dir = os.path.join(nginx.www, name)
    prefix = f"/{name}/files/"
    print(f"\n== {reports} x {size_kb} KB ==", flush=True)
    api = Api(args.service, reports, size_kb, files_dir, nginx.base + name + "/")
    results = {"lexoria": [], "curl": [], "curl+sync": []}
    reruns = []
    outputs = []
    try:
        cli = Cli(args.cli, api.url, os.path.join(root, "cli-" + name))
        cli.login()
        served_size = os.path.getsize(next(os.scandir(os.path.join(files_dir, "files"))).path)
        for round_no in range(1, args.rounds + 1):
            subprocess.run(["sync"])
            save = os.path.join(root, "out", name, f"lexoria-{round_no}")
            outputs.append(save)
            r = run_lexoria(cli, nginx, prefix, save, reports)
            check_files(cli, served_size)
            results["lexoria"].append(r)
            print(f"round {round_no} lexoria:   phase {r['phase']:.2f} s, CPU {r['cpu']:.2f} s"
                  f" (in phase {r['phase_cpu']:.2f} s), RSS {r['rss']:.0f} MB, exit {r['exit_lag']:.3f} s"
                  f" after the last mark", flush=True)
            # The same project again into the same folder, nothing changed at the server: only
            # "is it still the same?" goes over the wire.
            again = run_lexoria(cli, nginx, prefix, save, reports)
            check_files(cli, served_size)
            reruns.append(dict(again, first_wall=r["wall"], first_bytes=r["bytes"]))
            print(f"round {round_no} rerun:     whole run {again['wall']:.2f} s (first run {r['wall']:.2f} s),"
                  f" {again['bytes']} bytes sent ({again['bytes'] / max(1, r['bytes']) * 100:.2f} % of the first"
                  f" run's {r['bytes']}), {again['unchanged']} answers 304, CPU {again['cpu']:.2f} s", flush=True)
            links = cli.links()
            for tool, with_sync in (("curl", False), ("curl+sync", True)):
                subprocess.run(["sync"])
                out = os.path.join(root, "out", name, f"{tool}-{round_no}")
                outputs.append(out)
                r = run_curl(links, nginx, prefix, out, with_sync)
                results[tool].append(r)
                print(f"round {round_no} {tool + ':':10} phase {r['phase']:.2f} s, CPU {r['cpu']:.2f} s,"
                      f" RSS {r['rss']:.0f} MB", flush=True)
            # The bytes of the server, for the first and the last record with a name of its own
            # (records of one class may share a file name; the last one written wins).
            unique = cli.records_with_own_file()
            for rid, url in [(r, u) for r, u in links if r in unique][::max(1, len(unique) - 1)][:2]:
                served = os.path.join(files_dir, "files", url.rsplit("/", 1)[1])
                if not same_bytes(cli.file_of(rid), served):
                    sys.exit(f"bench_download: the file of record {rid} differs from the served one")
    finally:
        api.stop()
    for folder in outputs:
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(folder + ".conf", ignore_errors=True)
    subprocess.run(["sync"])
    return name, results, reruns


def median(runs, key):
    return statistics.median(r[key] for r in runs)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--service", required=True, help="bench_service")
    parser.add_argument("--sets", default="2000x200,200x5120,20x102400", help="REPORTSxKB,...")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--work-root", default=tempfile.gettempdir(), help="where the scratch folder goes")
    args = parser.parse_args()
    in_keyring_session(args)

    sets = [tuple(int(v) for v in s.split("x")) for s in args.sets.split(",")]
    need = sum(n * kb * 1024 for n, kb in sets) * 4 + (1 << 30)
    root = tempfile.mkdtemp(prefix="bench-download-", dir=args.work_root)
    os.chmod(root, 0o755)
    if shutil.disk_usage(root).free < need:
        sys.exit(f"bench_download: {need / 1e9:.1f} GB free space needed in {root}")
    nginx = Nginx(root)
    summary = []
    try:
        for reports, size_kb in sets:
            summary.append(bench_set(args, root, nginx, reports, size_kb))
    finally:
        nginx.stop()
        shutil.rmtree(root, ignore_errors=True)

    print(f"\nmedians of {args.rounds} rounds")
    print(f"{'set':14} {'tool':10} {'phase s':>8} {'CPU s':>7} {'RSS MB':>7}")
    for name, results, reruns in summary:
        for tool, runs in results.items():
            print(f"{name:14} {tool:10} {median(runs, 'phase'):8.2f} {median(runs, 'cpu'):7.2f}"
                  f" {median(runs, 'rss'):7.0f}")
        lex = results["lexoria"]
        print(f"{name:14} ratios: phase / curl {median(lex, 'phase') / median(results['curl'], 'phase'):.2f}"
              f" (target <= 1.3), phase / curl+sync"
              f" {median(lex, 'phase') / median(results['curl+sync'], 'phase'):.2f},"
              f" CPU / curl {median(lex, 'cpu') / median(results['curl'], 'cpu'):.2f} (target <= 2;"
              f" transfer phase only {median(lex, 'phase_cpu') / median(results['curl'], 'cpu'):.2f}),"
              f" RSS {median(lex, 'rss'):.0f} MB (target < 100), exit after the last mark"
              f" {median(lex, 'exit_lag'):.3f} s (target <= 0.2)")
        print(f"{name:14} run again unchanged: whole run {median(reruns, 'wall'):.2f} s against"
              f" {median(reruns, 'first_wall'):.2f} s ({median(reruns, 'wall') / median(reruns, 'first_wall'):.3f};"
              f" target < 0.1), bytes {median(reruns, 'bytes') / max(1, median(reruns, 'first_bytes')) * 100:.3f} %"
              f" of the first run's (target < 1 %), CPU {median(reruns, 'cpu'):.2f} s")


if __name__ == "__main__":
    main()
