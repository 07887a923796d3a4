#!/usr/bin/env python3
"""Each fault switch of the demo service through the real `lexoria-cli download`: what every
record ends as, what is on disk, whether an earlier good file survives.

    python3 bench/faults/fault_table.py --cli build/src/lexoria-cli \
        --demo build/tools/demo_service/demo_service [--label after] [--run-timeout 100]

The demo service (which has the switches) listens on 127.0.0.1 only. For each file fault the
project's downloads run twice: into an empty save folder (is a file left on disk?) and over the
good files of an earlier download (is the old file kept?). Report-list faults run once on an
empty folder. Every command is killed after --run-timeout seconds, so the table always ends.
Sign-in needs a credential store that outlives one process: the tool runs itself inside a
private D-Bus session with a throw-away gnome-keyring (as the tests do).
"""
import argparse
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
from collections import Counter
from pathlib import Path

IN_SESSION = "FAULT_TABLE_IN_SESSION"

# (label, demo switches, project, runs over an old file, runs; None: --empty-body-runs)
FILE_PROJECT = "1008"  # six reports with PDFs
LIST_PROJECT = "1001"  # 120 reports, three pages
CASES = [
    ("none (control)", [], FILE_PROJECT, True, 1),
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
HIDDEN = {0x061C, 0x200E, 0x200F} | set(range(0x202A, 0x202F)) | set(range(0x2066, 0x206A))


def whole_pdf(data):
    return data.startswith(b"%PDF-") and b"%%EOF" in data[-1024:]


def hidden_chars(name):
    return any(ord(c) < 0x20 or 0x7F <= ord(c) < 0xA0 or ord(c) in HIDDEN for c in name)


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


class Runner:
    def __init__(self, args, scratch):
        self.args = args
        self.scratch = scratch

    def cli(self, work, demo, command, stdin=None):
        """Runs one console command; returns (exit code or a text, seconds)."""
        env = dict(os.environ, LEXORIA_BASE_URL=demo.url, LEXORIA_PROFILE="faults",
                   XDG_CONFIG_HOME=str(self.scratch / "config"), QT_QPA_PLATFORM="offscreen")
        env.pop("LEXORIA_NO_KEYCHAIN", None)
        start = time.monotonic()
        proc = subprocess.Popen([self.args.cli, *command], cwd=work, env=env, stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            _, err = proc.communicate(stdin, timeout=self.args.run_timeout)
            code = proc.returncode
            if code < 0:
                code = "killed by " + signal.Signals(-code).name
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            code, err = "still running, stopped at %ds" % self.args.run_timeout, b""
        if command[0] == "login" and code != 0:
            raise RuntimeError("login failed: " + err.decode(errors="replace"))
        return code, time.monotonic() - start

    def download(self, work, switches, project):
        demo = Demo(self.args.demo, switches)
        try:
            self.cli(work, demo, ["login", "--account", "demo"], b"demo123\n")
            return self.cli(work, demo, ["download", project, "--save-dir", str(work / "save")])
        finally:
            demo.stop()


def rows_of(work, project):
    db = work / "data" / "report.db"
    if not db.exists():
        return []
    con = sqlite3.connect("file:%s?mode=ro" % db, uri=True, timeout=5)
    try:
        return con.execute("SELECT id, status, local_filepath, download_path, error_msg FROM download_list "
                           "WHERE essay_id = ?", (int(project),)).fetchall()
    finally:
        con.close()


def files_under(folder):
    return [p for p in Path(folder).rglob("*") if p.is_file()] if Path(folder).exists() else []


def look(work, project, old=None):
    """What the records and the disk show after a run; old: path -> bytes of an earlier run."""
    rows = rows_of(work, project)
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
    files = files_under(work / "save")
    out["files"] = len(files)
    out["whole"] = sum(whole_pdf(p.read_bytes()) for p in files)
    out["temporary"] = sum(not p.name.lower().endswith(".pdf") for p in files)
    out["bad_names"] = sum(hidden_chars(part) or len(part.encode()) > 255
                           for p in files for part in p.relative_to(work / "save").parts)
    out["outside"] = len([p for p in files_under(work) if not (p.is_relative_to(work / "save") or
                                                               p.is_relative_to(work / "data"))])
    if old is not None:
        out["old_kept"] = sum(Path(p).is_file() and Path(p).read_bytes() == b for p, b in old.items())
        out["old_total"] = len(old)
    return out


def snapshot(work):
    return {str(p): p.read_bytes() for p in files_under(work / "save")}


def counts(counter):
    return " ".join("%s:%d" % (k, counter[k]) for k in sorted(counter, key=str)) or "-"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cli", required=True)
    parser.add_argument("--demo", required=True, help="a demo_service that has the fault switches")
    parser.add_argument("--label", default="")
    parser.add_argument("--run-timeout", type=int, default=100, help="seconds per console command")
    parser.add_argument("--empty-body-runs", type=int, default=5,
                        help="runs of the empty 200 body (its crash came in some runs only)")
    parser.add_argument("--only", help="run only the cases whose label contains this text")
    args = parser.parse_args()
    args.cli, args.demo = os.path.abspath(args.cli), os.path.abspath(args.demo)

    if os.environ.get(IN_SESSION) != "1" and shutil.which("dbus-run-session") and \
            shutil.which("gnome-keyring-daemon"):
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

    scratch = Path(tempfile.mkdtemp(prefix="fault-table-"))
    runner = Runner(args, scratch)
    header = ("fault", "exit (longest s)", "records 0/1/2 (fresh)", "completed w/o own whole PDF", "files on disk",
              "old file kept", "reasons")
    table = []
    try:
        for label, switches, project, over_old, runs in CASES:
            if args.only and args.only not in label:
                continue
            runs = runs or args.empty_body_runs
            exits, statuses, reasons, bad, disk, kept = [], Counter(), Counter(), 0, [], "n/a"
            for n in range(runs):
                work = scratch / ("%s-%d" % (label.replace(" ", "_").replace("/", "_"), n))
                work.mkdir()
                code, seconds = runner.download(work, switches, project)
                exits.append((str(code), seconds))
                seen = look(work, project)
                statuses += seen["statuses"]
                reasons += seen["reasons"]
                bad += seen["completed_bad"]
                disk.append("%d, %d whole%s%s%s" % (
                    seen["files"], seen["whole"],
                    ", %d temporary" % seen["temporary"] if seen["temporary"] else "",
                    ", %d bad names" % seen["bad_names"] if seen["bad_names"] else "",
                    ", %d OUTSIDE" % seen["outside"] if seen["outside"] else ""))
            if over_old:
                work = scratch / ("%s-old" % label.replace(" ", "_"))
                work.mkdir()
                runner.download(work, [], project)
                old = snapshot(work)
                code, seconds = runner.download(work, switches, project)
                seen = look(work, project, old)
                bad += seen["completed_bad"]
                kept = "%d/%d (exit %s, 0/1/2 %s)" % (seen["old_kept"], seen["old_total"], code,
                                                      "/".join(str(seen["statuses"][s]) for s in (0, 1, 2)))
            codes = Counter(code for code, _ in exits)
            exit_text = ", ".join(code + (" x%d" % n if runs > 1 else "") for code, n in codes.items())
            exit_text += " (%.0f)" % max(seconds for _, seconds in exits)
            table.append((label, exit_text,
                          "/".join(str(statuses[s]) for s in (0, 1, 2)), str(bad),
                          "; ".join(sorted(set(disk))), kept, counts(reasons)))
            print("done:", label, file=sys.stderr, flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    print("\nFault table%s (lexoria-cli %s)\n" % (" " + args.label if args.label else "", args.cli))
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for row in table:
        print("| " + " | ".join(row) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
