#!/usr/bin/env python3
"""Download benchmark on a school's link: lexoria-cli against curl, inside a network namespace
of its own whose loopback is shaped (tbf: --rate, MTU 1500), with every PDF connection through
bench/relay/delay_relay.py (--delay-ms each way; --reset-share of the connections reset part way,
or one reset every --reset-every-kb KB on average).
Nothing leaves the namespace.

    sudo python3 bench/slowlink/bench_slowlink.py --cli build-rel/src/lexoria-cli \
        --service build-rel/tools/demo_service/bench_service [--reports 500 --size-kb 300]
        [--rate 20mbit --delay-ms 40 --reset-share 0.02 --rounds 3]

Per round: lexoria (the whole `download`, harvest to exit), lexoria run again unchanged
(conditional requests only), curl --parallel-max 6 --retry-all-errors on the same links.
Printed: wall time, CPU seconds, files complete, resets the relay made; then the medians.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "download"))
import bench_download as bd  # noqa: E402  (Nginx, Api, Cli, watch, run_lexoria, check_files)


def in_namespace():
    """Re-runs this script in a network namespace of its own with a shaped loopback, once."""
    if os.environ.get("LEXORIA_SLOWLINK_NETNS") == "1":
        return
    if os.geteuid() != 0:
        sys.exit("bench_slowlink: a network namespace needs root")
    env = dict(os.environ, LEXORIA_SLOWLINK_NETNS="1")
    sys.exit(subprocess.call(["unshare", "-n", sys.executable] + sys.argv, env=env))


def shape(rate):
    for command in (["ip", "link", "set", "lo", "up"], ["ip", "link", "set", "lo", "mtu", "1500"],
                    ["tc", "qdisc", "add", "dev", "lo", "root", "tbf", "rate", rate, "burst", "32kb",
                     "latency", "400ms"]):
        subprocess.run(command, check=True)


class Relay:
    def __init__(self, script, target, delay_ms, reset_kb, reset_share, seed, log):
        self.log = log
        self.proc = subprocess.Popen([sys.executable, script, "--target", str(target), "--delay-ms", str(delay_ms),
                                      "--reset-every-kb", str(reset_kb), "--reset-share", str(reset_share),
                                      "--seed", str(seed), "--log", log],
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("LISTENING "):
            sys.exit("bench_slowlink: the relay did not start")
        self.port = int(line.split()[1])

    def resets(self):
        if not os.path.exists(self.log):
            return 0
        with open(self.log) as f:
            return sum(1 for line in f if line.startswith("reset"))

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def run_curl(links, out_dir, size):
    os.makedirs(out_dir)
    config = out_dir + ".conf"
    with open(config, "w") as f:
        for rid, url in links:
            f.write(f'url = "{url}"\noutput = "{os.path.join(out_dir, str(rid) + ".pdf")}"\n')
    started = time.time()
    proc = subprocess.Popen(["curl", "--parallel", "--parallel-max", "6", "-s", "--retry", "5",
                             "--retry-all-errors", "--retry-delay", "2", "-K", config], stderr=subprocess.DEVNULL)
    status, usage, peak, ended = bd.watch(proc, interval=0.01)
    whole = sum(1 for name in os.listdir(out_dir) if os.path.getsize(os.path.join(out_dir, name)) == size)
    return {"wall": ended - started, "cpu": usage.ru_utime + usage.ru_stime, "files": whole,
            "code": os.waitstatus_to_exitcode(status)}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--service", required=True, help="bench_service")
    parser.add_argument("--reports", type=int, default=500)
    parser.add_argument("--size-kb", type=int, default=300)
    parser.add_argument("--rate", default="20mbit")
    parser.add_argument("--delay-ms", type=int, default=40)
    parser.add_argument("--reset-every-kb", type=float, default=0)
    parser.add_argument("--reset-share", type=float, default=0)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--work-root", default=tempfile.gettempdir())
    args = parser.parse_args()
    in_namespace()
    bd.in_keyring_session(args)
    shape(args.rate)

    root = tempfile.mkdtemp(prefix="bench-slowlink-", dir=args.work_root)
    os.chmod(root, 0o755)
    nginx = bd.Nginx(root)
    relay = Relay(os.path.join(HERE, "..", "relay", "delay_relay.py"), nginx.port, args.delay_ms,
                  args.reset_every_kb, args.reset_share, 7, os.path.join(root, "relay.log"))
    name = f"{args.reports}x{args.size_kb}k"
    files_dir = os.path.join(nginx.www, name)
    prefix = f"/{name}/files/"
    api = bd.Api(args.service, args.reports, args.size_kb, files_dir, f"http://127.0.0.1:{relay.port}/{name}/")
    results = {"lexoria": [], "again": [], "curl": []}
    print(f"{args.reports} x {args.size_kb} KB at {args.rate}, {args.delay_ms} ms each way, resets:"
          f" {args.reset_share * 100:.1f} % of connections, or one every {args.reset_every_kb:.0f} KB (0: none)",
          flush=True)
    try:
        cli = bd.Cli(args.cli, api.url, os.path.join(root, "cli"))
        cli.login()
        served_size = os.path.getsize(next(os.scandir(os.path.join(files_dir, "files"))).path)
        for round_no in range(1, args.rounds + 1):
            save = os.path.join(root, "out", f"lexoria-{round_no}")
            resets = relay.resets()
            started = time.time()
            first = bd.run_lexoria(cli, nginx, prefix, save, args.reports, tolerate_failures=True)
            first["wall"] = time.time() - started
            first["resets"] = relay.resets() - resets
            results["lexoria"].append(first)
            resets = relay.resets()
            again = bd.run_lexoria(cli, nginx, prefix, save, args.reports, tolerate_failures=True)
            again["resets"] = relay.resets() - resets
            results["again"].append(again)
            links = cli.links()
            resets = relay.resets()
            curl = run_curl(links, os.path.join(root, "out", f"curl-{round_no}"), served_size)
            curl["resets"] = relay.resets() - resets
            results["curl"].append(curl)
            print(f"round {round_no}: lexoria {first['wall']:.2f} s (CPU {first['cpu']:.2f} s, {first['resets']} resets,"
                  f" {first['completed']} of {args.reports} completed, exit {first['code']}); run again {again['wall']:.2f} s ({again['bytes']} bytes,"
                  f" {again['unchanged']} answers 304); curl {curl['wall']:.2f} s (CPU {curl['cpu']:.2f} s,"
                  f" {curl['resets']} resets, {curl['files']} files, exit {curl['code']})", flush=True)
    finally:
        api.stop()
        relay.stop()
        nginx.stop()
        shutil.rmtree(root, ignore_errors=True)

    med = {tool: statistics.median(r["wall"] for r in runs) for tool, runs in results.items()}
    cpu = {tool: statistics.median(r["cpu"] for r in runs) for tool, runs in results.items()}
    done = {tool: statistics.median(r.get("completed", r.get("files", 0)) for r in runs)
            for tool, runs in results.items()}
    print(f"\nmedians of {args.rounds} rounds: completed lexoria {done['lexoria']:.0f}, curl {done['curl']:.0f}"
          f" of {args.reports}; lexoria {med['lexoria']:.2f} s (CPU {cpu['lexoria']:.2f} s),"
          f" curl {med['curl']:.2f} s (CPU {cpu['curl']:.2f} s), lexoria / curl {med['lexoria'] / med['curl']:.2f};"
          f" run again unchanged {med['again']:.2f} s = {med['again'] / med['lexoria']:.3f} of the first run"
          f" (target < 0.1)")


if __name__ == "__main__":
    main()
