#!/usr/bin/env python3
"""Download benchmark of lexoria-cli.

1. Throughput: the demo service with the bench data set (default 2000 reports of 200 KB);
   `lexoria-cli download 9001` (harvest, then every PDF, until all records are completed)
   is timed, then curl fetches the same links six at a time; both times and their ratio.
2. Memory: the peak resident memory of `lexoria-cli download` of six 500 MB files.

Everything runs on 127.0.0.1, in a scratch folder that is deleted at the end, inside a private
D-Bus session with an unlocked gnome-keyring so the sign-in outlasts the login process.
"""
import argparse
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

PASSWORD = "demo123"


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


class Demo:
    def __init__(self, binary, reports, size_kb):
        self.proc = subprocess.Popen([binary, "--seed", "bench", "--bench-reports", str(reports),
                                      "--bench-size-kb", str(size_kb)],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("LISTENING "):
            self.stop()
            sys.exit(f"bench_download: demo_service did not start ({line!r})")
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
        self.env = dict(os.environ, LEXORIA_BASE_URL=base_url, LEXORIA_PROFILE="bench",
                        XDG_CONFIG_HOME=os.path.join(workdir, "config"))

    def run(self, *arguments, stdin=None, timeout=600):
        return subprocess.run([self.binary, *arguments], cwd=self.workdir, env=self.env, input=stdin,
                              capture_output=True, text=True, timeout=timeout)

    def login(self):
        result = self.run("login", "--account", "demo", stdin=PASSWORD + "\n")
        if result.returncode != 0:
            sys.exit("bench_download: login failed: " + result.stdout + result.stderr)

    def start_download(self, save_dir):
        return subprocess.Popen([self.binary, "download", "9001", "--save-dir", save_dir], cwd=self.workdir,
                                env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

    def database(self):
        return os.path.join(self.workdir, "data", "report.db")


def completed_count(db_path):
    try:
        with sqlite3.connect(f"file:{db_path}?mode=ro", uri=True, timeout=1) as db:
            return db.execute("SELECT COUNT(*) FROM download_list WHERE essay_id = 9001 AND status = 1").fetchone()[0]
    except sqlite3.Error:
        return 0


def timed_download(cli, save_dir, expected, timeout):
    """Wall time until every record is completed (polled every 50 ms) and until the exit."""
    start = time.monotonic()
    proc = cli.start_download(save_dir)
    all_done = None
    # A repeated run starts with the records of the last one completed: the harvest first
    # writes them anew, so "all completed" counts only after the count has dropped.
    reset_seen = False
    while proc.poll() is None:
        count = completed_count(cli.database())
        reset_seen = reset_seen or count < expected
        if all_done is None and reset_seen and count >= expected:
            all_done = time.monotonic() - start
        if time.monotonic() - start > timeout:
            proc.kill()
            sys.exit("bench_download: lexoria-cli download took too long")
        time.sleep(0.05)
    exited = time.monotonic() - start
    out = proc.stdout.read()
    if all_done is None and reset_seen and completed_count(cli.database()) >= expected:
        all_done = exited
    return proc.returncode, all_done, exited, out


def links(db_path):
    with sqlite3.connect(f"file:{db_path}?mode=ro", uri=True) as db:
        rows = db.execute("SELECT id, json FROM download_list WHERE essay_id = 9001 AND status = 1").fetchall()
    return [(rid, json.loads(text)["linkUrl"]) for rid, text in rows]


def timed_curl(urls, scratch):
    os.makedirs(scratch, exist_ok=True)
    config = os.path.join(scratch, "urls.conf")
    with open(config, "w") as f:
        for rid, url in urls:
            f.write(f'url = "{url}"\noutput = "{os.path.join(scratch, str(rid) + ".pdf")}"\n')
    start = time.monotonic()
    result = subprocess.run(["curl", "--parallel", "--parallel-max", "6", "-s", "-K", config],
                            stderr=subprocess.DEVNULL, timeout=1800)
    elapsed = time.monotonic() - start
    if result.returncode != 0:
        sys.exit(f"bench_download: curl failed with {result.returncode}")
    return elapsed


def files_below(folder):
    count = size = 0
    for root, _, names in os.walk(folder):
        for name in names:
            count += 1
            size += os.path.getsize(os.path.join(root, name))
    return count, size


def throughput(args, root):
    """Alternates lexoria-cli and curl for a few rounds (file-system state such as recently
    deleted inodes weighs on whichever runs after a deletion) and compares the best of each."""
    demo = Demo(args.demo, args.reports, args.size_kb)
    cli_times, exit_times, curl_times = [], [], []
    try:
        cli = Cli(args.cli, demo.url, os.path.join(root, "cli"))
        cli.login()
        save = os.path.join(root, "save")
        scratch = os.path.join(root, "curl")
        for round_no in range(1, args.rounds + 1):
            code, all_done, exited, out = timed_download(cli, save, args.reports, 1800)
            if code != 0 or all_done is None:
                sys.exit(f"bench_download: lexoria-cli download failed ({code}):\n{out}")
            files, size = files_below(save)
            shutil.rmtree(scratch, ignore_errors=True)
            curl_time = timed_curl(links(cli.database()), scratch)
            curl_files, curl_size = files_below(scratch)
            print(f"round {round_no}: lexoria-cli all records completed {all_done:.2f} s, exit {exited:.2f} s"
                  f" ({files} files, {size / 1e6:.1f} MB on disk); curl {curl_time:.2f} s"
                  f" ({curl_files - 1} files, {curl_size / 1e6:.1f} MB)")
            cli_times.append(all_done)
            exit_times.append(exited)
            curl_times.append(curl_time)
    finally:
        demo.stop()
    best_cli, best_exit, best_curl = min(cli_times), min(exit_times), min(curl_times)
    print(f"reports: {args.reports} x {args.size_kb} KB, best of {args.rounds} rounds")
    print(f"lexoria-cli download (harvest to all records completed): {best_cli:.2f} s; to process exit: {best_exit:.2f} s")
    print(f"curl --parallel --parallel-max 6: {best_curl:.2f} s")
    print(f"ratio (all completed / curl): {best_cli / best_curl:.2f}   target <= 1.3")
    print(f"ratio (process exit / curl):  {best_exit / best_curl:.2f}")
    shutil.rmtree(os.path.join(root, "save"), ignore_errors=True)
    shutil.rmtree(os.path.join(root, "curl"), ignore_errors=True)


def memory(args, root):
    need = args.big_count * args.big_size_kb * 1024 * 1.1 + 512 * 1024 * 1024
    free = shutil.disk_usage(root).free
    if free < need:
        print(f"memory: skipped, {free / 1e9:.1f} GB free in {root}, {need / 1e9:.1f} GB needed")
        return
    demo = Demo(args.demo, args.big_count, args.big_size_kb)
    try:
        cli = Cli(args.cli, demo.url, os.path.join(root, "cli-big"))
        cli.login()
        save = os.path.join(root, "save-big")
        start = time.monotonic()
        proc = cli.start_download(save)
        _, status, usage = os.wait4(proc.pid, 0)
        elapsed = time.monotonic() - start
        out = proc.stdout.read()
        proc.returncode = os.waitstatus_to_exitcode(status)
        files, size = files_below(save)
    finally:
        demo.stop()
    print(f"large files: {args.big_count} x {args.big_size_kb // 1024} MB in {elapsed:.1f} s, exit {proc.returncode},"
          f" {files} files, {size / 1e6:.0f} MB on disk")
    print(f"peak resident memory of lexoria-cli download: {usage.ru_maxrss / 1024:.1f} MB   target < 100 MB")
    if proc.returncode != 0:
        print(out)
    shutil.rmtree(save, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--demo", required=True)
    parser.add_argument("--reports", type=int, default=2000)
    parser.add_argument("--size-kb", type=int, default=200)
    parser.add_argument("--big-count", type=int, default=6)
    parser.add_argument("--big-size-kb", type=int, default=512000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--skip-memory", action="store_true")
    parser.add_argument("--work-root", default=tempfile.gettempdir(), help="where the scratch folder goes")
    args = parser.parse_args()
    in_keyring_session(args)

    root = tempfile.mkdtemp(prefix="bench-download-", dir=args.work_root)
    try:
        throughput(args, root)
        if not args.skip_memory:
            memory(args, root)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
