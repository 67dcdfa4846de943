#!/usr/bin/env python3
"""A soak of hosts that end while another of their threads is inside the driver, with figures: the exit
test's client (tests/integration/exit_during_call_client.c) and its query, through unixODBC with the
UTF-16 library against the local emulator, each route (Arrow stream, CSV object) x way (exit() from a
second thread, return from main) x delay run many times. For every run: its status, whether the
statement was still in the driver, and its exit time (from the client's "ending" line to the end of the
process). Then the peer that holds the query's answers: the same exits while the emulator holds them,
each timed. The emulator's resident size is sampled throughout and its peak printed.

    run_exit_soak.py DRIVER_DIR CLIENT [--rounds 40] [--delays-us 0,20000,150000,600000,2000000]
        [--jobs 4] [--held-rounds 5] [--routes arrow,csv] [--tsan] [--cleanup-client CLEANUP]
        [--cleanup-rounds 10] [--cleanup-routes arrow,csv,pages]

With --tsan, DRIVER_DIR and CLIENT are a ThreadSanitizer tree's, and any report fails its run (the
options the tree's test uses). With --cleanup-client (tests/integration/host_exit_cleanup_client.cc
linked to unixODBC), the host clean-up test's unixODBC cases also run that many rounds: a global
object's destructor and an atexit handler that query, disconnect and free after main, also while
another thread fetches at exit, each timed from main's end under the fetch to the process's end.
Exit status 0 when every run ended normally.
"""

import argparse
import collections
import concurrent.futures
import os
import re
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))


def percentile(values, p):
    values = sorted(values)
    if not values:
        return 0.0
    return values[min(len(values) - 1, int(round(p / 100.0 * (len(values) - 1))))]


class RssWatch:
    def __init__(self, pid):
        self.pid = pid
        self.peak_mb = 0
        self.samples = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        while not self.stop.wait(0.2):
            try:
                with open("/proc/%d/status" % self.pid) as f:
                    m = re.search(r"^VmRSS:\s+(\d+) kB", f.read(), re.M)
            except OSError:
                return
            if m:
                rss = int(m.group(1)) / 1024
                self.peak_mb = max(self.peak_mb, rss)
                self.samples.append((time.monotonic(), rss))

    def course(self, since, parts=10):
        """The highest RSS in each tenth of the time since `since`, in MB."""
        samples = [(t, r) for t, r in self.samples if t >= since]
        if not samples:
            return []
        span = (samples[-1][0] - since) / parts or 1
        peaks = [0] * parts
        for t, r in samples:
            i = min(parts - 1, int((t - since) / span))
            peaks[i] = max(peaks[i], r)
        return peaks

    def hwm_mb(self):
        try:
            with open("/proc/%d/status" % self.pid) as f:
                return int(re.search(r"^VmHWM:\s+(\d+) kB", f.read(), re.M).group(1)) / 1024
        except (OSError, AttributeError):
            return 0

    def close(self):
        self.stop.set()
        self.thread.join()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("driver_dir")
    parser.add_argument("client")
    parser.add_argument("--rounds", type=int, default=40)
    parser.add_argument("--delays-us", default="0,20000,150000,600000,2000000")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--held-rounds", type=int, default=5)
    parser.add_argument("--routes", default="arrow,csv")
    parser.add_argument("--tsan", action="store_true")
    parser.add_argument("--cleanup-client", default="")
    parser.add_argument("--cleanup-rounds", type=int, default=10)
    parser.add_argument("--cleanup-routes", default="arrow,csv,pages")
    args = parser.parse_args()

    os.environ["OMBREL_DRIVER_DIR"] = os.path.abspath(args.driver_dir)
    os.environ["OMBREL_EXIT_CLIENT"] = os.path.abspath(args.client)
    os.environ.setdefault("OMBREL_SOURCE_DIR", ROOT)
    sys.path.insert(0, os.path.join(ROOT, "tests", "integration"))
    import exit_during_call_test as t  # noqa: E402 (reads the environment above)

    t.ExitDuringCall.setUpClass()
    env = dict(t.ExitDuringCall.env)
    if args.tsan:
        env["TSAN_OPTIONS"] = ("halt_on_error=1:exitcode=66:report_thread_leaks=0:suppressions=%s"
                               % os.path.join(ROOT, "tests", "tsan.supp"))
    emulator = t.ExitDuringCall.emulator
    watch = RssWatch(emulator.process.pid)
    routes = args.routes.split(",")
    delays = [int(d) for d in args.delays_us.split(",")]

    def one(route, way, delay, hold=False):
        command = [t.CLIENT, "DSN=" + route, t.QUERY, way, str(delay)] + (["hold"] if hold else [])
        process = subprocess.Popen(command, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, errors="replace")
        outcome = {"case": (route, way, delay), "ending": None, "exit_ms": None, "returncode": None}
        timer = threading.Timer(t.HANG_S, process.kill)
        timer.start()
        try:
            if hold:
                if process.stdout.readline().strip() != "connected":
                    outcome["ending"] = "not connected"
                else:
                    emulator.control("POST", "/_rules", t.HELD[route])
                    process.stdin.write("go\n")
                    process.stdin.flush()
            for line in process.stdout:
                if line.startswith("ending") or line.startswith("failed"):
                    outcome["ending"] = line.strip()
                    ended_at = time.monotonic()
                    break
            stdout, stderr = process.communicate()
            if outcome["ending"] is not None and outcome["ending"].startswith("ending"):
                outcome["exit_ms"] = (time.monotonic() - ended_at) * 1000
        finally:
            timer.cancel()
        outcome["returncode"] = "hang" if process.returncode == -9 else process.returncode
        outcome["stderr"] = stderr[-4000:]
        return outcome

    def failed(o):
        return (o["returncode"] != 0 or t.sanitizer_report(o["stderr"]) or not o["ending"]
                or not o["ending"].startswith("ending"))

    status = 0
    try:
        cases = [(r, w, d) for _ in range(args.rounds) for r in routes for w in t.WAYS for d in delays]
        started = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            outcomes = list(pool.map(lambda c: one(*c), cases))
        wall = time.monotonic() - started
        print("emulator RSS peak per tenth of the soak (MB): %s" % " ".join("%.0f" % r for r in watch.course(started)))
        by_mode = collections.defaultdict(list)
        for o in outcomes:
            by_mode[o["case"]].append(o)
        print("%d runs in %.0f s (%d at once)%s" % (len(outcomes), wall, args.jobs, " [tsan]" if args.tsan else ""))
        print("%-6s %-6s %8s %5s %6s %8s %8s %8s %8s" % ("route", "way", "delay_us", "runs", "failed", "running",
                                                          "exit_p50", "exit_p99", "exit_max"))
        for mode in sorted(by_mode):
            runs = by_mode[mode]
            times = [o["exit_ms"] for o in runs if o["exit_ms"] is not None]
            print("%-6s %-6s %8d %5d %6d %8d %7.0fms %7.0fms %7.0fms" % (
                mode[0], mode[1], mode[2], len(runs), sum(failed(o) for o in runs),
                sum(1 for o in runs if o["ending"] == "ending running"), percentile(times, 50),
                percentile(times, 99), max(times or [0])))
        time.sleep(10)
        queries = emulator.control("GET", "/_queries")
        print("10 s after the soak: emulator RSS %.0f MB; %d executions kept %s" % (
            watch.samples[-1][1] if watch.samples else 0, len(queries),
            dict(collections.Counter(q["State"] for q in queries))))
        bad = [o for o in outcomes if failed(o)]
        all_times = [o["exit_ms"] for o in outcomes if o["exit_ms"] is not None]
        print("total: %d runs, %d failed %s; exit time p50 %.0f ms, p99 %.0f ms, max %.0f ms" % (
            len(outcomes), len(bad), dict(collections.Counter(t.failure_kind(o) for o in bad)),
            percentile(all_times, 50), percentile(all_times, 99), max(all_times or [0])))
        for o in bad[:3]:
            print("failed run %s: rc %s, %s\n%s" % (o["case"], o["returncode"], o["ending"], o["stderr"][-2500:]))
        if bad:
            status = 1

        held = []
        for _ in range(args.held_rounds):
            for route in routes:
                for way in t.WAYS:
                    emulator.control("POST", "/_reset")
                    try:
                        held.append(one(route, way, 200000, hold=True))
                    finally:
                        emulator.control("POST", "/_reset")
        if held:
            times = [o["exit_ms"] for o in held if o["exit_ms"] is not None]
            bad = [o for o in held if failed(o) or o["ending"] != "ending running"]
            print("peer holding the answers: %d runs, %d failed; exit time p50 %.0f ms, max %.0f ms (bound %d s)" % (
                len(held), len(bad), percentile(times, 50), max(times or [0]), t.HELD_EXIT_BOUND_S))
            for o in bad[:3]:
                print("failed held run %s: rc %s, %s\n%s" % (o["case"], o["returncode"], o["ending"],
                                                             o["stderr"][-2500:]))
            if bad or max(times or [0]) > t.HELD_EXIT_BOUND_S * 1000:
                status = 1
        print("emulator: sampled peak RSS %.0f MB, VmHWM %.0f MB" % (watch.peak_mb, watch.hwm_mb()))
    finally:
        watch.close()
        t.ExitDuringCall.tearDownClass()
    if args.cleanup_client and not soak_host_cleanup(args):
        status = 1
    return status


def soak_host_cleanup(args):
    """The host clean-up test's unixODBC cases, args.cleanup_rounds times each; True when all passed."""
    os.environ["OMBREL_HOST_EXIT_CLIENT"] = os.path.abspath(args.cleanup_client)
    import host_exit_cleanup_test as h  # noqa: E402 (reads the environment above)

    routes = args.cleanup_routes.split(",")
    cases = [c for c in h.ALL_CASES if c.startswith("unixodbc:") and c.split(":")[1] in routes]
    os.environ["OMBREL_HOST_EXIT_CASES"] = ",".join(cases)
    h.HostExitCleanup.setUpClass()
    try:
        if args.tsan:
            h.HostExitCleanup.envs["unixodbc"]["TSAN_OPTIONS"] = (
                "halt_on_error=1:exitcode=66:report_thread_leaks=0:suppressions=%s"
                % os.path.join(ROOT, "tests", "tsan.supp"))
        runner = h.HostExitCleanup("test_the_hosts_clean_up_at_exit_queries_disconnects_and_frees_as_during_main")
        started = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            outcomes = list(pool.map(runner.run_case, cases * args.cleanup_rounds))
        wall = time.monotonic() - started
    finally:
        h.HostExitCleanup.tearDownClass()

    def failed(o):
        lines = o["lines"]
        return (o["returncode"] != 0 or h.sanitizer_report(o["stderr"]) or not lines or lines[-1] != "late done"
                or "late rows %d" % h.ROWS not in lines
                or (o["case"].endswith(":busy") and (o["exit_s"] is None or o["exit_s"] >= h.BUSY_EXIT_BOUND_S)))

    print("host clean-up at exit: %d runs in %.0f s (%d at once)%s" % (len(outcomes), wall, args.jobs,
                                                                     " [tsan]" if args.tsan else ""))
    print("%-30s %5s %6s %8s %8s" % ("case", "runs", "failed", "exit_p50", "exit_max"))
    for case in cases:
        runs = [o for o in outcomes if o["case"] == case]
        times = [o["exit_s"] * 1000 for o in runs if o["exit_s"] is not None]
        print("%-30s %5d %6d %7.0fms %7.0fms" % (case, len(runs), sum(failed(o) for o in runs),
                                                percentile(times, 50), max(times or [0])))
    bad = [o for o in outcomes if failed(o)]
    for o in bad[:3]:
        print("failed run %s: rc %s\n%s\n%s" % (o["case"], o["returncode"], "\n".join(o["lines"]), o["stderr"][-2500:]))
    return not bad


if __name__ == "__main__":
    sys.exit(main())
