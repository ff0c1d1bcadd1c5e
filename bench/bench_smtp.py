#!/usr/bin/python3
"""Whole-program benchmark on loopback: Postfix's smtp-source sends to
smtp-sink directly, through socat (a plain TCP relay, the baseline) and
through Veilpost (headless with stdout to /dev/null and to a file; the
window on the offscreen platform and under Xvfb), each Veilpost with the
log shortened (default) and with full bodies. Rounds are interleaved so that
a drift of the machine hits every candidate alike.

For each run: wall time of smtp-source; CPU of the relay process during the
transfer (utime + stime: for Veilpost the run time of its threads from
/proc/PID/task/*/schedstat, in ns; for socat, started per connection, from
wait4() less what it used until it listened); its peak RSS (VmHWM, reset before each run through
/proc/PID/clear_refs); for the window the longest stall of its event loop
(a timer probe inside bench_window).

Usage: bench_smtp.py BUILD_DIR [--rounds N] [--sizes 20,200] [--small N]
                     [--results FILE] [--only NAME,...]
"""

import argparse
import datetime
import os
import platform
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True

SMTP_SOURCE = "/usr/sbin/smtp-source"
SMTP_SINK = "/usr/sbin/smtp-sink"
SOCAT = "/usr/bin/socat"
XVFB = "/usr/bin/Xvfb"
MB = 1024 * 1024


def free_port():
    # Veilpost's port fields stop at 32767: search below that.
    for port in range(20000 + os.getpid() % 5000, 32768):
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    raise RuntimeError("no free port")


def wait_port(port, timeout=15):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("nothing listens on %d" % port)


def cpu_seconds(pid):
    """utime + stime of all the process's threads so far. /proc/PID/stat
    counts in 10 ms ticks, too coarse for a transfer of a few tens of ms;
    schedstat has the same run time in nanoseconds."""
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total / 1e9


def listening(port):
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[1].endswith(":%04X" % port) and fields[3] == "0A":
                return True
    return False


def vm_hwm_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def reset_hwm(pid):
    try:
        with open("/proc/%d/clear_refs" % pid, "w") as f:
            f.write("5")
    except OSError:
        pass


class Relay:
    """A long-lived relay process listening on self.port."""

    def __init__(self, name, kind, log_setting=None):
        self.name, self.kind, self.log_setting = name, kind, log_setting
        self.proc = None
        self.port = None
        self.stall_file = None
        self.out_file = None

    def is_window(self):
        return self.kind.startswith("window")


class Bench:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.scratch = tempfile.mkdtemp(prefix="veilpost-bench-")
        self.procs = []
        self.xvfb = None
        self.display = None

    # ---- processes ----------------------------------------------------------

    def spawn(self, argv, **kw):
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, **kw)
        self.procs.append(proc)
        return proc

    def start_sink(self):
        self.sink_port = free_port()
        # root must name an unprivileged user; the backlog is smtp-sink's own argument.
        self.spawn([SMTP_SINK, "-u", "nobody", "127.0.0.1:%d" % self.sink_port, "256"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_port(self.sink_port)

    def start_xvfb(self):
        read_fd, write_fd = os.pipe()
        self.xvfb = self.spawn([XVFB, "-displayfd", str(write_fd), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                               pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            self.display = ":" + f.readline().strip()

    def veilpost_dir(self, relay):
        folder = os.path.join(self.scratch, relay.name)
        os.makedirs(folder)
        relay.port = free_port()
        with open(os.path.join(folder, "Veilpost.ini"), "w", newline="") as f:
            f.write("[Common]\r\nClPort=%d\r\nSvName=127.0.0.1\r\nSvPort=%d\r\nSvTls=3\r\nNoHelo=1\r\n"
                    "NoList=X-MAILER\r\nLogBody=%s\r\n" % (relay.port, self.sink_port, relay.log_setting))
        return folder

    def start_relay(self, relay):
        if relay.kind == "socat":
            return  # one socat per transfer: see transfer()
        if relay.kind.startswith("headless"):
            folder = self.veilpost_dir(relay)
            exe = os.path.join(folder, "veilpost")
            shutil.copy2(os.path.join(self.build, "veilpost"), exe)
            if relay.kind == "headless-file":
                relay.out_file = os.path.join(folder, "log.txt")
                out = open(relay.out_file, "ab")  # appending, so that truncating between runs works
            else:
                out = open(os.devnull, "wb")
            relay.proc = self.spawn([exe, "--headless"], cwd=folder, stdout=out, stderr=subprocess.DEVNULL)
            out.close()
        else:
            folder = self.veilpost_dir(relay)
            env = dict(os.environ)
            if relay.kind == "window-offscreen":
                env["QT_QPA_PLATFORM"] = "offscreen"
            else:
                env["QT_QPA_PLATFORM"] = "xcb"
                env["DISPLAY"] = self.display
            env.setdefault("XDG_RUNTIME_DIR", folder)
            relay.stall_file = os.path.join(folder, "probe.txt")
            out = open(relay.stall_file, "wb")
            relay.proc = self.spawn([os.path.join(self.build, "bench", "bench_window"),
                                     os.path.join(folder, "Veilpost.ini")],
                                    cwd=folder, env=env, stdout=out, stderr=subprocess.DEVNULL)
            out.close()
        wait_port(relay.port)
        # The probe connection above leaves a separator; let it settle.
        time.sleep(0.3)

    def stop_all(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
        for proc in reversed(self.procs):
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        shutil.rmtree(self.scratch, ignore_errors=True)

    # ---- one transfer -------------------------------------------------------

    def transfer(self, relay, workload):
        socat = relay is not None and relay.kind == "socat"
        if socat:
            # A socat for this one connection: its whole CPU and peak come from wait4().
            relay.port = free_port()
            relay.proc = subprocess.Popen([SOCAT, "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr" % relay.port,
                                           "TCP:127.0.0.1:%d" % self.sink_port],
                                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 10
            while not listening(relay.port):
                if time.monotonic() > deadline:
                    raise RuntimeError("socat does not listen")
                time.sleep(0.005)
        port = relay.port if relay else self.sink_port
        pid = relay.proc.pid if relay else None
        if relay and relay.out_file:
            os.truncate(relay.out_file, 0)
        if pid:
            reset_hwm(pid)
            before = cpu_seconds(pid)
        start = time.monotonic_ns()
        done = subprocess.run([SMTP_SOURCE] + workload["args"] + ["127.0.0.1:%d" % port],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=900)
        end = time.monotonic_ns()
        if done.returncode != 0:
            raise RuntimeError("smtp-source via %s failed: %s" % (relay.name if relay else "direct",
                                                                  done.stderr.decode(errors="replace")))
        result = {"wall": (end - start) / 1e9}
        if socat:
            _, _, usage = os.wait4(pid, 0)
            relay.proc.returncode = 0
            # Less what socat had used by the time it listened.
            result["cpu"] = usage.ru_utime + usage.ru_stime - before
            result["rss"] = usage.ru_maxrss / 1024
        elif pid:
            # Work that the transfer left queued (the window's last repaint) still counts.
            time.sleep(0.15)
            result["cpu"] = cpu_seconds(pid) - before
            result["rss"] = vm_hwm_kib(pid) / 1024
        if relay and relay.is_window():
            result["stall"] = self.longest_stall(relay, start, end + 150 * 1000000)
        return result

    @staticmethod
    def longest_stall(relay, start, end):
        longest = 0
        with open(relay.stall_file) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 3 and parts[0] == "stall":
                    gap, at = int(parts[1]), int(parts[2])
                    if at >= start and at - gap <= end:
                        longest = max(longest, gap)
        return longest / 1e6

    # ---- the run ------------------------------------------------------------

    def run(self):
        a = self.args
        sizes = [int(s) for s in a.sizes.split(",") if s]
        workloads = [{"name": "%d MB" % s, "args": ["-l", str(s * MB)], "mb": s, "messages": 1} for s in sizes]
        if a.small:
            # one session (-d), messages of 1 KiB
            workloads.append({"name": "%d small" % a.small, "args": ["-d", "-m", str(a.small), "-l", "1024"],
                              "mb": a.small * 1024 / MB, "messages": a.small})

        relays = [Relay("socat", "socat")]
        for kind in ("headless-null", "headless-file", "window-offscreen", "window-xvfb"):
            for setting, label in (("0", "short"), ("1", "full")):
                relays.append(Relay("%s/%s" % (kind, label), kind, setting))
        if a.only:
            wanted = a.only.split(",")
            relays = [r for r in relays if r.name == "socat" or any(w in r.name for w in wanted)]

        self.start_sink()
        if any(r.kind == "window-xvfb" for r in relays):
            self.start_xvfb()
        for relay in relays:
            self.start_relay(relay)

        names = ["direct"] + [r.name for r in relays]
        results = {w["name"]: {n: [] for n in names} for w in workloads}
        for round_no in range(1, a.rounds + 1):
            for w in workloads:
                for relay in [None] + relays:
                    r = self.transfer(relay, w)
                    results[w["name"]]["direct" if relay is None else relay.name].append(r)
            print("round %d of %d done" % (round_no, a.rounds), file=sys.stderr, flush=True)
        return workloads, names, results


def summarise(workloads, names, results):
    rows = {}
    for w in workloads:
        for n in names:
            runs = results[w["name"]][n]
            s = {"wall": statistics.median(r["wall"] for r in runs)}
            if "cpu" in runs[0]:
                s["cpu_mb"] = 1000 * sum(r["cpu"] for r in runs) / (w["mb"] * len(runs))
                rss = [r["rss"] for r in runs if r.get("rss") is not None]
                s["rss"] = max(rss) if rss else None
            if "stall" in runs[0]:
                s["stall"] = max(r["stall"] for r in runs)
            if w["messages"] > 1:
                s["rate"] = w["messages"] / s["wall"]
            rows[(w["name"], n)] = s
    return rows


def fmt(value, digits=2):
    return "–" if value is None else ("%.*f" % (digits, value))


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def table(workloads, names, rows):
    lines = []
    head = ("| workload | path | wall s | × socat | CPU ms/MB | × socat | peak RSS MB | longest stall ms |"
            " msg/s | × socat |")
    lines.append(head)
    lines.append("|" + "---|" * 10)
    for w in workloads:
        base = rows[(w["name"], "socat")]
        for n in names:
            s = rows[(w["name"], n)]
            lines.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                w["name"], n, fmt(s["wall"], 3), fmt(ratio(s["wall"], base["wall"])),
                fmt(s.get("cpu_mb")), fmt(ratio(s.get("cpu_mb"), base.get("cpu_mb"))),
                fmt(s.get("rss"), 1), fmt(s.get("stall"), 1),
                fmt(s.get("rate"), 0), fmt(ratio(s.get("rate"), base.get("rate")))))
    return "\n".join(lines)


def goals(workloads, rows):
    """The goals for full bodies, each as (text, value, limit, met)."""
    out = []

    def add(text, value, limit, at_most=True):
        met = value is not None and (value <= limit if at_most else value >= limit)
        out.append((text, value, limit, met))

    big = [w for w in workloads if w["messages"] == 1]
    for w in big:
        socat = rows[(w["name"], "socat")]
        for kind in ("headless-null", "headless-file"):
            s = rows.get((w["name"], kind + "/full"))
            if s:
                add("%s %s: CPU/MB ÷ socat ≤ 1.5" % (w["name"], kind), ratio(s["cpu_mb"], socat["cpu_mb"]), 1.5)
                add("%s %s: wall ÷ socat ≤ 1.1" % (w["name"], kind), ratio(s["wall"], socat["wall"]), 1.1)
        headless = rows.get((w["name"], "headless-null/full"))
        for kind in ("window-offscreen", "window-xvfb"):
            s = rows.get((w["name"], kind + "/full"))
            if not s:
                continue
            add("%s %s: CPU/MB ÷ socat ≤ 5" % (w["name"], kind), ratio(s["cpu_mb"], socat["cpu_mb"]), 5)
            if headless:
                add("%s %s: wall ÷ headless ≤ 2" % (w["name"], kind), ratio(s["wall"], headless["wall"]), 2)
            if w["mb"] >= 200:
                add("%s %s: peak RSS ≤ 96 MB" % (w["name"], kind), s["rss"], 96)
    for w in workloads:
        for kind in ("window-offscreen", "window-xvfb"):
            for label in ("short", "full"):
                s = rows.get((w["name"], "%s/%s" % (kind, label)))
                if s:
                    add("%s %s/%s: longest stall ≤ 50 ms" % (w["name"], kind, label), s["stall"], 50)
    small = [w for w in workloads if w["messages"] > 1]
    for w in small:
        socat = rows[(w["name"], "socat")]
        for kind in ("headless-null", "headless-file", "window-offscreen", "window-xvfb"):
            s = rows.get((w["name"], kind + "/full"))
            if s:
                add("%s %s: rate ÷ socat ≥ 0.8" % (w["name"], kind), ratio(s["rate"], socat["rate"]), 0.8, False)
    return out


def machine():
    model = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    try:
        with open("/etc/debian_version") as f:
            debian = f.read().strip()
    except OSError:
        debian = "?"
    qt = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "libqt6core6"], capture_output=True, text=True).stdout
    postfix = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "postfix"], capture_output=True, text=True).stdout
    socat = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "socat"], capture_output=True, text=True).stdout
    return ("%s, %d cores, Linux %s, Debian %s, Qt %s, postfix %s, socat %s"
            % (model, os.cpu_count(), platform.release(), debian, qt or "?", postfix or "?", socat or "?"))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build")
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--sizes", default="20,200")
    p.add_argument("--small", type=int, default=2000)
    p.add_argument("--only", default="")
    p.add_argument("--results", default="")
    a = p.parse_args()
    for tool in (SMTP_SOURCE, SMTP_SINK, SOCAT, XVFB):
        if not os.path.exists(tool):
            sys.exit("bench_smtp: %s is missing; run scripts/install-deps" % tool)

    load_before = os.getloadavg()[0]
    bench = Bench(a)
    try:
        workloads, names, results = bench.run()
    finally:
        bench.stop_all()
    load_after = os.getloadavg()[0]
    rows = summarise(workloads, names, results)
    text = table(workloads, names, rows)
    checks = goals(workloads, rows)
    goal_lines = ["| goal (full bodies) | measured | met |", "|---|---|---|"]
    for what, value, limit, met in checks:
        goal_lines.append("| %s | %s | %s |" % (what, fmt(value), "yes" if met else
                                                "**no** (%s× the limit)" % fmt(ratio(value, limit))))
    print("load average before %.2f, after %.2f" % (load_before, load_after))
    print(text)
    print()
    print("\n".join(goal_lines))
    if a.results:
        command = " ".join([os.path.basename(sys.argv[0])] + sys.argv[1:])
        with open(a.results, "w") as f:
            f.write("# Benchmark results: traffic log against a plain TCP relay\n\n")
            f.write("- Machine: %s\n" % machine())
            f.write("- Date: %s\n" % datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"))
            f.write("- Load average (1 min) before and after: %.2f, %.2f — the machine is shared; other work on it "
                    "shows most in the small messages, which wait on every round trip\n" % (load_before, load_after))
            f.write("- Command: `make bench` → `%s` (%d interleaved rounds)\n" % (command, a.rounds))
            f.write("- Peers: `smtp-source -l BYTES 127.0.0.1:PORT` (one message), `smtp-source -d -m N -l 1024` "
                    "(N messages in one session); `smtp-sink -u nobody 127.0.0.1:PORT 256`; "
                    "socat: `socat TCP-LISTEN:PORT,bind=127.0.0.1,reuseaddr TCP:127.0.0.1:SINK` per transfer\n")
            f.write("- Veilpost: headless `veilpost --headless` from a scratch folder with its own Veilpost.ini "
                    "(LogBody=0 short, LogBody=1 full), stdout to /dev/null or a file; window: `bench/bench_window` "
                    "(the main window as the program runs it, plus an event-loop probe), QT_QPA_PLATFORM=offscreen "
                    "or xcb on Xvfb 1024x768x24\n")
            f.write("- wall: median over rounds; CPU: utime+stime of the relay process during the transfers "
                    "(Veilpost: /proc/PID/task/*/schedstat, ns; socat, one process per connection: wait4() "
                    "rusage less its start-up), summed over rounds ÷ MB; peak RSS: VmHWM, reset before each "
                    "transfer, highest of the rounds; stall: longest late firing of a 5 ms timer in the window "
                    "during a transfer\n\n")
            f.write(text + "\n\n" + "\n".join(goal_lines) + "\n")
            notes = os.path.join(os.path.dirname(os.path.abspath(__file__)), "profile-notes.md")
            if os.path.exists(notes):
                with open(notes) as n:
                    f.write("\n" + n.read())
    return 0


if __name__ == "__main__":
    sys.exit(main())
