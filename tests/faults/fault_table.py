#!/usr/bin/env python3
"""The demo service's faults through the real `lexoria-cli download`: what every record ends as,
what is on disk, and what the run cost (exit status, peak memory, peak disk, time).

    python3 tests/faults/fault_table.py --cli build/src/lexoria-cli \
        --demo build/tools/demo_service/demo_service [--cases bounds|shapes|all]

"bounds" (the suite's set): a service that misbehaves in size or time, and a damaged history.
Each case has a target; the table is printed and the exit status is 1 when one is missed.
"shapes" (by hand): every other file and report-list fault, into an empty save folder and
over the good files of an earlier download (is the old file kept?).

The demo service listens on 127.0.0.1 only. Peak memory is the console process's own high-water
mark (its rusage); peak disk is what the work folder (history, save folder) and the console's
unnamed temporary files hold, sampled every 20 ms. Every command is killed after --run-timeout seconds, so the table
always ends. Sign-in needs a credential store that outlives one process: the script runs itself
inside a private D-Bus session with a throw-away gnome-keyring.
"""
import argparse
import os
import shutil
import signal
import sqlite3
import stat
import subprocess
import sys
import tempfile
import threading
import time
from collections import Counter
from pathlib import Path

IN_SESSION = "FAULT_TABLE_IN_SESSION"
MB = 1024 * 1024
FILE_PROJECT = "1008"  # six reports with PDFs
LIST_PROJECT = "1001"  # 120 reports, three pages
# The console's slow-transfer rule: under 1 KB/s over a 60 s window fails, then three more tries
# after 2, 8 and 30 s, each up to a quarter longer (jitter).
SLOW_WINDOW_S, RETRY_WAITS_S = 60, (2, 8, 30)

HIDDEN = {0x061C, 0x200E, 0x200F} | set(range(0x202A, 0x202F)) | set(range(0x2066, 0x206A))


def whole_pdf(data):
    return data.startswith(b"%PDF-") and b"%%EOF" in data[-1024:]


def hidden_chars(name):
    return any(ord(c) < 0x20 or 0x7F <= ord(c) < 0xA0 or ord(c) in HIDDEN for c in name)


def files_under(folder):
    return [p for p in Path(folder).rglob("*") if p.is_file()] if Path(folder).exists() else []


def unnamed_files_use(pid):
    """What the process's open files without a name (temporary downloads made with O_TMPFILE,
    linked into the save folder only when whole) take on disk."""
    total = 0
    try:
        descriptors = os.listdir("/proc/%d/fd" % pid)
    except OSError:  # the process has ended
        return 0
    for fd in descriptors:
        try:
            st = os.stat("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if stat.S_ISREG(st.st_mode) and st.st_nlink == 0:
            total += st.st_blocks * 512
    return total


def disk_use(folder):
    total = 0
    for root, _, names in os.walk(folder):
        for name in names:
            try:
                total += os.lstat(os.path.join(root, name)).st_blocks * 512
            except FileNotFoundError:  # a temporary file gone between the listing and the look
                pass
    return total


class Demo:
    """One demo service process on 127.0.0.1 with the given switches."""

    def __init__(self, binary, switches):
        self.proc = subprocess.Popen([binary, "--port", "0", *switches], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("LISTENING "):
            self.stop()
            raise RuntimeError("demo service did not start: " + line)
        self.url = "http://127.0.0.1:%d/" % int(line.split()[1])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Run:
    """What one console command did."""

    def __init__(self, code, seconds, peak_memory, peak_disk, out, err):
        self.code, self.seconds = code, seconds
        self.peak_memory, self.peak_disk = peak_memory, peak_disk
        self.out, self.err = out, err


class Workplace:
    """One teacher's working folder, profile and demo service; cases run side by side."""

    def __init__(self, args, folder, name):
        self.args = args
        self.folder = folder
        self.name = name
        folder.mkdir()
        self.demo = None

    def start(self, switches):
        self.stop()
        self.demo = Demo(self.args.demo, switches)

    def stop(self):
        if self.demo:
            self.demo.stop()
            self.demo = None

    def cli(self, command, stdin=b""):
        env = dict(os.environ, LEXORIA_BASE_URL=self.demo.url, LEXORIA_PROFILE="faults-" + self.name,
                   XDG_CONFIG_HOME=str(self.folder / "config"), QT_QPA_PLATFORM="offscreen")
        env.pop("LEXORIA_NO_KEYCHAIN", None)
        out_path, err_path = self.folder / "out.txt", self.folder / "err.txt"
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            start = time.monotonic()
            proc = subprocess.Popen([self.args.cli, *command], cwd=self.folder, env=env, stdin=subprocess.PIPE,
                                    stdout=out, stderr=err)
            proc.stdin.write(stdin)
            proc.stdin.close()
            peak_disk = [0]
            done = threading.Event()

            def sample():
                while not done.wait(0.02):
                    use = disk_use(self.folder / "save") + disk_use(self.folder / "data") + unnamed_files_use(proc.pid)
                    peak_disk[0] = max(peak_disk[0], use)

            sampler = threading.Thread(target=sample)
            sampler.start()
            killer = threading.Timer(self.args.run_timeout, proc.kill)
            killer.start()
            # The sampler stops while the ended process is still there to look at (not reaped,
            # so its number is not reused); wait4 then gives its own peak memory with its status.
            os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOWAIT)
            seconds = time.monotonic() - start
            killer.cancel()
            done.set()
            sampler.join()
            _, status, usage = os.wait4(proc.pid, 0)
            proc.returncode = os.waitstatus_to_exitcode(status)
        code = proc.returncode
        if code < 0:
            code = "killed by " + signal.Signals(-code).name
        if code == "killed by SIGKILL" and seconds >= self.args.run_timeout:
            code = "still running, stopped at %ds" % self.args.run_timeout
        return Run(code, seconds, usage.ru_maxrss * 1024, peak_disk[0],
                   out_path.read_text(errors="replace"), err_path.read_text(errors="replace"))

    def sign_in(self):
        run = self.cli(["login", "--account", "demo"], b"demo123\n")
        if run.code != 0:
            raise RuntimeError("login failed: " + run.err)

    def download(self, project):
        return self.cli(["download", project, "--save-dir", str(self.folder / "save")])

    def rows(self, project):
        db = self.folder / "data" / "report.db"
        if not db.exists():
            return []
        con = sqlite3.connect("file:%s?mode=ro" % db, uri=True, timeout=5)
        try:
            return con.execute("SELECT id, status, local_filepath, download_path, error_msg FROM download_list "
                               "WHERE essay_id = ?", (int(project),)).fetchall()
        finally:
            con.close()

    def look(self, project, old=None):
        """What the records and the disk show; old: path -> bytes of an earlier run."""
        rows = self.rows(project)
        out = {"statuses": Counter(r[1] for r in rows), "reasons": Counter(), "completed_bad": 0}
        paths = Counter()
        for _, status, folder, name, reason in rows:
            path = Path(folder or "") / (name or "")
            if status == 1:
                paths[str(path)] += 1
                if not path.is_file() or not whole_pdf(path.read_bytes()):
                    out["completed_bad"] += 1
            if status != 1 and reason:
                out["reasons"][reason] += 1
        out["completed_bad"] += sum(n - 1 for n in paths.values())  # two records, one file
        save = self.folder / "save"
        files = files_under(save)
        out["files"] = len(files)
        out["whole"] = sum(whole_pdf(p.read_bytes()) for p in files)
        out["temporary"] = sum(not p.name.lower().endswith(".pdf") for p in files)
        out["bad_names"] = sum(hidden_chars(part) or len(part.encode()) > 255
                               for p in files for part in p.relative_to(save).parts)
        out["outside"] = len([p for p in files_under(self.folder)
                              if not any(p.is_relative_to(self.folder / d) for d in ("save", "data", "config"))
                              and p.parent != self.folder])
        if old is not None:
            out["old_kept"] = sum(Path(p).is_file() and Path(p).read_bytes() == b for p, b in old.items())
            out["old_total"] = len(old)
        return out

    def snapshot(self):
        return {str(p): p.read_bytes() for p in files_under(self.folder / "save")}


def counts(counter):
    return " ".join("%s:%d" % (k, counter[k]) for k in sorted(counter, key=str)) or "-"


def by_status(statuses):
    return "/".join(str(statuses[s]) for s in (0, 1, 2))


# --- The bounds: each case runs in a workplace of its own and gives its table row ---------------
# A case returns the run whose cost the row shows, its project, and what it found wrong (texts).

def damage_history(place, how):
    db = place.folder / "data" / "report.db"
    data = db.read_bytes()
    db.write_bytes(b"\x13\x37 not a database " * 4096 if how == "garbage" else data[:len(data) // 2])


def history_case(how):
    def case(place):
        place.start([])
        place.sign_in()
        first = place.download(FILE_PROJECT)
        wrong = [] if first.code == 0 else ["the first download failed: " + first.err]
        damage_history(place, how)
        history = place.cli(["history", FILE_PROJECT])
        if history.code != 0 or "已原样保留为" not in history.err:
            wrong.append("history after the damage: exit %s, %s" % (history.code, history.err.strip()))
        run = place.download(FILE_PROJECT)
        if run.code != 0 or place.look(FILE_PROJECT)["statuses"][1] != 6:
            wrong.append("download after the damage: exit %s, %s" % (run.code, run.err.strip()))
        kept = list((place.folder / "data").glob("report.db.damaged-*"))
        if len(kept) != 1:
            wrong.append("damaged files kept beside the history: %d" % len(kept))
        return run, FILE_PROJECT, wrong
    return case


def harvest_case(switches, project, said, limit):
    """A report list the harvest must refuse: nothing stored, the reason said, within limit."""
    def case(place):
        place.start(switches)
        place.sign_in()
        run = place.download(project)
        wrong = []
        if run.code != 1 or said not in run.err:
            wrong.append("exit %s, said %r" % (run.code, run.err.strip()))
        if place.rows(project):
            wrong.append("%d records stored" % len(place.rows(project)))
        wrong += limit(run)
        return run, project, wrong
    return case


def project_list_case(place):
    """A project list page the console must refuse: the reason said, memory bounded."""
    place.start(["--huge-project-page"])
    place.sign_in()
    run = place.cli(["projects"])
    wrong = [] if run.code == 1 and "服务器返回的数据过大" in run.err else [
        "exit %s, said %r" % (run.code, run.err.strip())]
    return run, FILE_PROJECT, wrong + at_most("peak memory", run.peak_memory / MB, 256, "MB")


def files_case(fault, reasons, limit):
    """Six PDFs that all misbehave alike: every record failed with one of reasons, nothing left."""
    def case(place):
        place.start(["--project-file-fault", "%s=%s" % (FILE_PROJECT, fault)])
        place.sign_in()
        run = place.download(FILE_PROJECT)
        seen = place.look(FILE_PROJECT)
        wrong = []
        if run.code != 1 or seen["statuses"][2] != 6:
            wrong.append("exit %s, records %s" % (run.code, by_status(seen["statuses"])))
        if not all(any(reason in text for reason in reasons) for text in seen["reasons"]):
            wrong.append("reasons " + counts(seen["reasons"]))
        if seen["files"]:
            wrong.append("%d files left in the save folder" % seen["files"])
        wrong += limit(run)
        return run, FILE_PROJECT, wrong
    return case


def at_most(what, value, limit, unit):
    return [] if value <= limit else ["%s %.1f %s, more than %.0f" % (what, value, unit, limit)]


def control(place):
    place.start([])
    place.sign_in()
    run = place.download(FILE_PROJECT)
    seen = place.look(FILE_PROJECT)
    ok = run.code == 0 and seen["statuses"][1] == 6 and seen["whole"] == 6
    return run, FILE_PROJECT, [] if ok else ["exit %s, records %s" % (run.code, by_status(seen["statuses"]))]


TRICKLE_LIMIT_S = 4 * SLOW_WINDOW_S + round(1.25 * sum(RETRY_WAITS_S)) + 30  # four tries, their waits, set-up
BOUNDS = [
    ("none (control)", "6 completed", control),
    ("1,000,000-report page (330 MB)", "≤ 256 MB memory, nothing stored",
     harvest_case(["--report-fault", FILE_PROJECT + "=huge-page"], FILE_PROJECT, "服务器返回的数据过大",
                  lambda run: at_most("peak memory", run.peak_memory / MB, 256, "MB"))),
    ("1,000,000-project list page (200 MB)", "≤ 256 MB memory", project_list_case),
    ("every page the same 50 reports, total 10⁹", "ends ≤ 10 s, nothing stored",
     harvest_case(["--report-fault", LIST_PROJECT + "=repeated-pages"], LIST_PROJECT, "服务重复返回已收到的报告",
                  lambda run: at_most("time", run.seconds, 10, "s"))),
    ("six gzip bodies that expand without end", "≤ 1 GB disk in all",
     # On a disk with less than 1.8 GB free the bodies' share of the free space ends them first.
     files_case("endless-gzip", ("文件过大", "磁盘空间不足"), lambda run: at_most("peak disk", run.peak_disk / MB, 1024, "MB"))),
    ("six PDFs at about 125 bytes/s", "ends ≤ %d s (four tries)" % TRICKLE_LIMIT_S,
     files_case("drip:8", ("网络太慢",), lambda run: at_most("time", run.seconds, TRICKLE_LIMIT_S, "s"))),
    ("history file full of garbage", "history and download work, file kept", history_case("garbage")),
    ("history file cut in half", "history and download work, file kept", history_case("half")),
]


def run_bounds(args, scratch):
    header = ("case", "target", "exit", "peak memory", "peak disk", "time", "records 0/1/2", "verdict")
    rows = [None] * len(BOUNDS)

    def one(i):
        label, target, case = BOUNDS[i]
        if args.only and args.only not in label:
            rows[i] = (label, target, "-", "-", "-", "-", "-", "not run")
            return
        place = Workplace(args, scratch / ("bound-%d" % i), "bound-%d" % i)
        try:
            run, project, wrong = case(place)
            statuses = place.look(project)["statuses"]
            rows[i] = (label, target, str(run.code), "%.0f MB" % (run.peak_memory / MB),
                       "%.1f MB" % (run.peak_disk / MB), "%.1f s" % run.seconds, by_status(statuses),
                       "ok" if not wrong else "MISSED: " + "; ".join(wrong))
        except Exception as e:  # noqa: BLE001 - a case that cannot run is a missed target
            rows[i] = (label, target, "-", "-", "-", "-", "-", "MISSED: %s" % e)
        finally:
            place.stop()
        print("done:", label, file=sys.stderr, flush=True)

    # The slow case takes minutes by its nature: it runs beside the others, one at a time.
    slow = [i for i, (label, _, _) in enumerate(BOUNDS) if "bytes/s" in label]
    side = [threading.Thread(target=one, args=(i,)) for i in slow]
    for t in side:
        t.start()
    for i in range(len(BOUNDS)):
        if i not in slow:
            one(i)
    for t in side:
        t.join()
    print_table("Fault bounds", header, rows)
    return 0 if all(r[-1] in ("ok", "not run") for r in rows) else 1


# --- The shapes: every other fault, fresh and over an earlier good download -------------------

# (label, demo switches, project, runs over an old file, runs; None: --empty-body-runs)
SHAPES = [
    ("empty 200 body", ["--project-file-fault", "1008=empty-body"], FILE_PROJECT, True, None),
    ("HTML page with 200", ["--project-file-fault", "1008=html"], FILE_PROJECT, True, 1),
    ("gzip body", ["--project-file-fault", "1008=gzip"], FILE_PROJECT, True, 1),
    ("unknown Content-Encoding", ["--project-file-fault", "1008=unknown-encoding"], FILE_PROJECT, True, 1),
    ("close without length", ["--project-file-fault", "1008=no-length"], FILE_PROJECT, True, 1),
    ("chunked cut", ["--project-file-fault", "1008=chunked-cut"], FILE_PROJECT, True, 1),
    ("Content-Length < file", ["--project-file-fault", "1008=short-length"], FILE_PROJECT, True, 1),
    ("headers, then silence", ["--project-file-fault", "1008=silence:600000"], FILE_PROJECT, True, 1),
    ("1 byte every 5 s", ["--project-file-fault", "1008=drip:5000"], FILE_PROJECT, True, 1),
    ("duplicate ids", ["--report-fault", "1001=duplicate-ids"], LIST_PROJECT, False, 1),
    ("duplicate names", ["--report-fault", "1001=duplicate-names"], LIST_PROJECT, False, 1),
    ("NUL/control/bidi names", ["--report-fault", "1001=hostile-names"], LIST_PROJECT, False, 1),
    ("300-byte names", ["--report-fault", "1001=long-names"], LIST_PROJECT, False, 1),
    ("huge total", ["--report-fault", "1008=huge-total"], FILE_PROJECT, False, 1),
]


def download_with(args, folder, switches, project):
    place = Workplace(args, folder, folder.name)
    try:
        place.start(switches)
        place.sign_in()
        return place, place.download(project)
    finally:
        place.stop()


def run_shapes(args, scratch):
    header = ("fault", "exit (longest s)", "records 0/1/2 (fresh)", "completed w/o own whole PDF", "files on disk",
              "old file kept", "reasons")
    rows = []
    for n_case, (label, switches, project, over_old, runs) in enumerate(SHAPES):
        if args.only and args.only not in label:
            continue
        runs = runs or args.empty_body_runs
        exits, statuses, reasons, bad, disk, kept = [], Counter(), Counter(), 0, [], "n/a"
        for n in range(runs):
            place, run = download_with(args, scratch / ("shape-%d-%d" % (n_case, n)), switches, project)
            exits.append((str(run.code), run.seconds))
            seen = place.look(project)
            statuses += seen["statuses"]
            reasons += seen["reasons"]
            bad += seen["completed_bad"]
            disk.append("%d, %d whole%s%s%s" % (
                seen["files"], seen["whole"],
                ", %d temporary" % seen["temporary"] if seen["temporary"] else "",
                ", %d bad names" % seen["bad_names"] if seen["bad_names"] else "",
                ", %d OUTSIDE" % seen["outside"] if seen["outside"] else ""))
        if over_old:
            folder = scratch / ("shape-%d-old" % n_case)
            place, _ = download_with(args, folder, [], project)
            old = place.snapshot()
            place.start(switches)  # a new service: a new sign-in
            try:
                place.sign_in()
                run = place.download(project)
            finally:
                place.stop()
            seen = place.look(project, old)
            bad += seen["completed_bad"]
            kept = "%d/%d (exit %s, 0/1/2 %s)" % (seen["old_kept"], seen["old_total"], run.code,
                                                  by_status(seen["statuses"]))
        codes = Counter(code for code, _ in exits)
        exit_text = ", ".join(code + (" x%d" % n if runs > 1 else "") for code, n in codes.items())
        exit_text += " (%.0f)" % max(seconds for _, seconds in exits)
        rows.append((label, exit_text, by_status(statuses), str(bad), "; ".join(sorted(set(disk))), kept,
                     counts(reasons)))
        print("done:", label, file=sys.stderr, flush=True)
    print_table("Fault shapes", header, rows)
    return 0


def print_table(title, header, rows):
    print("\n%s\n" % title)
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for row in rows:
        print("| " + " | ".join(row) + " |")
    sys.stdout.flush()


def in_keyring_session():
    """Runs this script again inside a private D-Bus session with an unlocked gnome-keyring."""
    keyring = Path(tempfile.mkdtemp(prefix="fault-table-keyring-"))
    (keyring / "runtime").mkdir(mode=0o700)
    env = dict(os.environ, **{IN_SESSION: "1"}, XDG_RUNTIME_DIR=str(keyring / "runtime"),
               XDG_DATA_HOME=str(keyring), HOME=str(keyring))
    try:
        return subprocess.call(
            ["dbus-run-session", "--", "sh", "-c",
             'echo pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec "$0" "$@"',
             sys.executable, *sys.argv], env=env)
    finally:
        shutil.rmtree(keyring, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cli", required=True)
    parser.add_argument("--demo", required=True, help="a demo_service that has the fault switches")
    parser.add_argument("--cases", choices=("bounds", "shapes", "all"), default="all")
    parser.add_argument("--run-timeout", type=int, default=400, help="seconds per console command")
    parser.add_argument("--empty-body-runs", type=int, default=5,
                        help="runs of the empty 200 body (its crash came in some runs only)")
    parser.add_argument("--only", help="run only the cases whose label contains this text")
    parser.add_argument("--scratch", help="work here (kept) instead of in a removed temporary folder")
    args = parser.parse_args()
    args.cli, args.demo = os.path.abspath(args.cli), os.path.abspath(args.demo)

    if os.environ.get(IN_SESSION) != "1":
        if not (shutil.which("dbus-run-session") and shutil.which("gnome-keyring-daemon")):
            print("fault table: needs dbus-run-session and gnome-keyring-daemon", file=sys.stderr)
            return 77
        return in_keyring_session()

    scratch = Path(args.scratch) if args.scratch else Path(tempfile.mkdtemp(prefix="fault-table-"))
    scratch.mkdir(parents=True, exist_ok=True)
    try:
        status = 0
        if args.cases in ("bounds", "all"):
            status |= run_bounds(args, scratch)
        if args.cases in ("shapes", "all"):
            status |= run_shapes(args, scratch)
        return status
    finally:
        if not args.scratch:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
