#!/usr/bin/env python3
"""Transfer benchmark on the virtual cable, figures as ratios of one run.

  a  the cable's limit: the bare four-step handshake, two processes
  b  varlow sending a program to calcsim receive, against its floor: the
     bare handshake's time for every byte that crosses, 1 ms after each
     byte varlow receives and calcsim's turnaround before each answer
  c  kestrum receiving the same program from calcsim send, against its
     floor: the bare handshake's time for every byte, 2 ms after each byte
     kestrum receives and calcsim's turnaround before each answer
  d  CPU that waiting costs, as a share of one core: varlow for 5 s with no
     calculator, kestrum in its 4 s wait for a first packet, on the virtual
     cable and on the ppdev back end through the tests' fake ppdev device
     (which also counts the status reads a second)
  d0 the same share for a bare loop of the longest sleep: what the
     machine's wake-ups alone cost
  f  the time from the calculator's first step after 2 s of silence to the
     program's answer: kestrum waiting for a first packet, varlow waiting
     for the calculator to take its first bit
  e  varlow as in b, but through the serial back end and the tests' fake
     serial port, against b (a section of its own: --only serial measures
     a, b and e alone and rewrites only that section)

Every figure is the median of several runs, with the spread (min..max).
The computer's end runs on one core and the calculator's end on another
(taskset), the two least busy cores when the run begins unless --cores
names them, and every ratio's two figures come from those two cores in
the same run, measured one right after the other.

  bench/run.py [--build build] [--runs 5] [--c-runs 3] [--cores C,D]
               [--only serial] [--write docs/performance.md]
"""
import argparse
import os
import platform
import signal
import statistics
import struct
import subprocess
import tempfile
import time

MAGIC = b"VCABLE01"


def fresh_cable(path):
    if os.path.exists(path):
        os.remove(path)
    with open(path, "wb") as f:
        f.write(MAGIC + bytes([3, 3]) + bytes(4096 - 10))


def program_file(path, size):
    """A variable file holding one program whose data part is `size` bytes."""
    data = bytes((i * 7) & 0xFF for i in range(size))
    header = struct.pack("<HB8s", size, 0x05, b"BENCH")
    area = struct.pack("<H", len(header)) + header + struct.pack("<H", size) + data
    with open(path, "wb") as f:
        f.write(b"**TI83**\x1a\x0a\x00" + bytes(42) + struct.pack("<H", len(area) & 0xFFFF))
        f.write(area + struct.pack("<H", sum(area) & 0xFFFF))


def wire_bytes(size):
    # VAR 17, ACK + CTS 8, ACK 4, DATA size + 6, ACK 4, EOT 4, ACK 4, 00 1.
    return 17 + 8 + 4 + size + 6 + 4 + 4 + 4 + 1


def received_by_varlow():
    # ACK + CTS 8, ACK of the DATA 4, ACK of the EOT 4.
    return 8 + 4 + 4


# calcsim's answers that follow a receive, each after its turnaround: the
# ACK of the VAR (the CTS follows at once), of the DATA and of the EOT.
VARLOW_TURNAROUNDS = 3


def kestrum_wire_bytes(size):
    # VAR 17, ACK + CTS 8, ACK 4, DATA size + 6, ACK 4, EOT 4, ACK 4.
    return 17 + 8 + 4 + size + 6 + 4 + 4 + 4


def received_by_kestrum(size):
    # VAR 17, ACK 4, DATA size + 6, EOT 4.
    return 17 + 4 + size + 6 + 4


# calcsim's sends that follow a receive: the ACK of kestrum's CTS (the DATA
# follows at once) and the EOT.
KESTRUM_TURNAROUNDS = 2


def busy_ticks():
    """Busy and total time of each core so far, from /proc/stat."""
    cores = {}
    for line in open("/proc/stat"):
        name = line.split()[0]
        if name.startswith("cpu") and name != "cpu":
            ticks = [int(t) for t in line.split()[1:]]
            idle = ticks[3] + ticks[4]
            cores[int(name[3:])] = (sum(ticks) - idle, sum(ticks))
    return cores


def quietest_cores():
    """The two cores that were least busy over half a second."""
    before = busy_ticks()
    time.sleep(0.5)
    after = busy_ticks()
    allowed = os.sched_getaffinity(0)
    load = []
    for core, (busy, total) in after.items():
        if core in allowed and core in before:
            spent = total - before[core][1]
            load.append(((busy - before[core][0]) / spent if spent else 1.0, core))
    load.sort()
    return [load[0][1], load[1][1]]


def pinned(core, argv):
    return ["taskset", "-c", str(core)] + argv


def timed(argv, env=None, cwd=None):
    start = time.perf_counter()
    proc = subprocess.Popen(argv, env=env, cwd=cwd, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    return wall, os.waitstatus_to_exitcode(status), usage


class Bench:
    def __init__(self, args):
        self.build = os.path.abspath(args.build)
        self.cores = ([int(c) for c in args.cores.split(",")] if args.cores
                      else quietest_cores())
        self.dir = tempfile.mkdtemp(prefix="bench-")
        self.cable = os.path.join(self.dir, "cable")
        self.turnaround = str(args.turnaround)

    def bin(self, name):
        return os.path.join(self.build, name, name)

    def env(self, serial=False, ppdev=False):
        env = dict(os.environ)
        env["LINK_CABLE"] = "virtual:" + self.cable
        if serial:
            # The fake serial port, with the virtual cable behind its lines.
            env["LINK_CABLE"] = "serial:/dev/ttyFAKE0"
            env["LD_PRELOAD"] = os.path.join(self.build, "tests", "serial",
                                             "libtty_fake.so")
            env["FAKE_TTY_CABLE"] = self.cable
        if ppdev:
            # The fake ppdev device at 0x378, the port's default, which
            # counts the status reads.
            env["LINK_CABLE"] = ""
            env["LD_PRELOAD"] = os.path.join(self.build, "tests", "ppdev",
                                             "libppdev_fake.so")
            env["FAKE_PPDEV_CABLE"] = self.cable
            env["FAKE_PPDEV_READS"] = os.path.join(self.dir, "reads")
        return env

    def handshake(self, count):
        """Seconds of the bare handshake for `count` bytes."""
        fresh_cable(self.cable)
        hs = os.path.join(self.build, "bench", "handshake")
        ack = subprocess.Popen(pinned(self.cores[1], [hs, "ack", self.cable, str(count)]))
        wall, status, _ = timed(pinned(self.cores[0], [hs, "send", self.cable, str(count)]))
        ack.wait()
        assert status == 0
        return wall

    def varlow(self, size, serial=False):
        """Seconds of the whole varlow process sending a `size`-byte program."""
        fresh_cable(self.cable)
        program = os.path.join(self.dir, "BENCH.83P")
        program_file(program, size)
        memory = os.path.join(self.dir, "memory")
        os.makedirs(memory, exist_ok=True)
        calc = subprocess.Popen(
            pinned(self.cores[1], [self.bin("calcsim"), "receive", "--cable", self.cable,
                                   "--dir", memory, "--turnaround", self.turnaround]),
            stdout=subprocess.DEVNULL, env=self.env())
        time.sleep(0.05)
        wall, status, _ = timed(pinned(self.cores[0], [self.bin("varlow"), program]),
                                env=self.env(serial), cwd=self.dir)
        assert calc.wait() == 0 and status == 0, "varlow transfer failed"
        return wall

    def kestrum(self, size):
        """Seconds of the whole kestrum process receiving a `size`-byte program."""
        fresh_cable(self.cable)
        program = os.path.join(self.dir, "BENCH.83P")
        program_file(program, size)
        out = os.path.join(self.dir, "received")
        os.makedirs(out, exist_ok=True)
        for name in os.listdir(out):
            os.remove(os.path.join(out, name))
        calc = subprocess.Popen(
            pinned(self.cores[1], [self.bin("calcsim"), "send", "--cable", self.cable,
                                   "--turnaround", self.turnaround, program]),
            stdout=subprocess.DEVNULL)
        wall, status, _ = timed(pinned(self.cores[0], [self.bin("kestrum")]),
                                env=self.env(), cwd=out)
        assert calc.wait() == 0 and status == 0, "kestrum transfer failed"
        return wall

    def start(self, program, env, extra=()):
        path = os.path.join(self.dir, "BENCH.83P")
        program_file(path, 100)
        argv = [self.bin(program)] + list(extra) + ([path] if program == "varlow" else [])
        return subprocess.Popen(pinned(self.cores[0], argv), env=env, cwd=self.dir,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def waiting(self, program, ppdev=False, seconds=5):
        """Share of a core that a wait with nobody at the other end costs,
        and for ppdev the status reads a second; varlow waits `seconds`."""
        fresh_cable(self.cable)
        reads = os.path.join(self.dir, "reads")
        if os.path.exists(reads):
            os.remove(reads)
        proc = self.start(program, self.env(ppdev=ppdev))
        start = time.perf_counter()
        if program == "varlow":
            time.sleep(seconds)
            proc.send_signal(signal.SIGTERM)
        _, _, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        rate = None
        if ppdev:
            rate = int(open(reads).read()) / wall
        return (usage.ru_utime + usage.ru_stime) / wall, rate

    def wakeups(self):
        """Share of a core that sleeping 1850 us again and again takes."""
        hs = os.path.join(self.build, "bench", "handshake")
        out = subprocess.run(pinned(self.cores[0], [hs, "sleeps", "1850", "4"]),
                             capture_output=True, text=True, check=True).stdout
        return float(out)

    def answer(self, program):
        """Microseconds from the calculator's first step after 2 s of
        silence to the program's answer."""
        fresh_cable(self.cable)
        proc = self.start(program, self.env(),
                          ["--wait"] if program == "kestrum" else [])
        hs = os.path.join(self.build, "bench", "handshake")
        out = subprocess.run(pinned(self.cores[1], [hs, "answer", self.cable, "2000"]),
                             capture_output=True, text=True, check=True).stdout
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        return int(out)


def spread(values, fmt):
    return "%s (%s..%s)" % (fmt % statistics.median(values), fmt % min(values),
                            fmt % max(values))


SERIAL_HEADING = "## The serial back end, through the fake serial port"


def serial_section(bench, runs, size, command):
    """The serial back end's section: a, b and e, measured alternately."""
    a, b, e, ratio = [], [], [], []
    for _ in range(runs):
        a.append(wire_bytes(size) / bench.handshake(wire_bytes(size)))
        b.append(wire_bytes(size) / bench.varlow(size))
        e.append(wire_bytes(size) / bench.varlow(size, serial=True))
        ratio.append(e[-1] / b[-1])
    rows = [
        "| figure | median (min..max) |",
        "|---|---|",
        "| a: bare handshake, bytes/s | %s |" % spread(a, "%.0f"),
        "| b: varlow to calcsim receive, %d-byte program, virtual cable, bytes/s | %s |" % (
            size, spread(b, "%.0f")),
        "| e: the same through the serial back end and the fake serial port, bytes/s | %s |" % (
            spread(e, "%.0f")),
        "| e / b | %s |" % spread(ratio, "%.3f"),
    ]
    for row in rows:
        print(row, flush=True)
    return (SERIAL_HEADING + "\n\n" + SERIAL_TEXT +
            "Measured %s on %s, with `%s`; %d runs of a, b and e, alternately, on "
            "cores %d and %d.\n\n" % (
                time.strftime("%Y-%m-%d"), machine(), command, runs,
                bench.cores[0], bench.cores[1]) +
            "\n".join(rows) + "\n")


def write_serial_section(path, section):
    """Puts `section` in place of the file's serial section, or after it."""
    text = open(path).read() if os.path.exists(path) else ""
    at = text.find(SERIAL_HEADING)
    if at >= 0:
        text = text[:at]
    if text and not text.endswith("\n\n"):
        text = text.rstrip("\n") + "\n\n"
    with open(path, "w") as f:
        f.write(text + section)


def svg_plot(points, path):
    """Throughput of varlow against the size of the variable."""
    w, h, left, bottom, top, right = 560, 320, 70, 50, 20, 20
    xs = [p[0] for p in points]
    ymax = max(p[1] for p in points) * 1.15
    import math
    lx = lambda x: left + (math.log10(x) - math.log10(xs[0])) / (
        math.log10(xs[-1]) - math.log10(xs[0])) * (w - left - right)
    ly = lambda y: h - bottom - y / ymax * (h - bottom - top)
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
           'font-family="sans-serif" font-size="12">' % (w, h),
           '<rect width="100%" height="100%" fill="white"/>',
           '<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="black"/>' % (
               left, h - bottom, w - right, h - bottom),
           '<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="black"/>' % (
               left, top, left, h - bottom)]
    last_label = None
    for x in xs:
        # Sizes whose labels would run into each other keep only the first.
        if last_label is not None and lx(x) - last_label < 45:
            continue
        last_label = lx(x)
        out.append('<text x="%.1f" y="%d" text-anchor="middle">%d</text>' % (
            lx(x), h - bottom + 16, x))
    for i in range(6):
        y = ymax * i / 5
        out.append('<text x="%d" y="%.1f" text-anchor="end">%.0f</text>' % (
            left - 6, ly(y) + 4, y / 1000))
        out.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="#ddd"/>' % (
            left, ly(y), w - right, ly(y)))
    path_d = " ".join("%s%.1f,%.1f" % ("M" if i == 0 else "L", lx(x), ly(y))
                      for i, (x, y) in enumerate(points))
    out.append('<path d="%s" fill="none" stroke="#1f5fa8" stroke-width="2"/>' % path_d)
    for x, y in points:
        out.append('<circle cx="%.1f" cy="%.1f" r="3" fill="#1f5fa8"/>' % (lx(x), ly(y)))
    out.append('<text x="%d" y="%d" text-anchor="middle">size of the program '
               '(bytes, log scale)</text>' % ((w + left) / 2, h - 12))
    out.append('<text x="16" y="%d" transform="rotate(-90 16 %d)" text-anchor="middle">'
               'varlow to calcsim, KB/s on the wire</text>' % (h / 2, h / 2))
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def machine():
    model = "unknown"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return "%s, %d processors, Linux %s" % (model, os.cpu_count(), platform.release())


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--c-runs", type=int, default=3)
    parser.add_argument("--cores", help="C,D: the computer's core and the calculator's")
    parser.add_argument("--turnaround", type=int, default=1)
    parser.add_argument("--size", type=int, default=24000)
    parser.add_argument("--only", choices=["serial"],
                        help="measure only the serial section (a, b and e)")
    parser.add_argument("--write", help="write the figures to this Markdown file")
    args = parser.parse_args()
    bench = Bench(args)
    size = args.size
    lines = []
    command = " ".join(["bench/run.py"] + os.sys.argv[1:])

    if args.only == "serial":
        section = serial_section(bench, args.runs, size, command)
        if args.write:
            write_serial_section(args.write, section)
        return

    def say(text):
        print(text, flush=True)
        lines.append(text)

    turnaround = int(bench.turnaround) / 1000.0
    a, b, b_floor, c, c_floor = [], [], [], [], []
    for _ in range(args.runs):
        hs = bench.handshake(wire_bytes(size))
        a.append(wire_bytes(size) / hs)
        wall = bench.varlow(size)
        b.append(wire_bytes(size) / wall)
        b_floor.append(wall / (hs + 0.001 * received_by_varlow() +
                               turnaround * VARLOW_TURNAROUNDS))
    for _ in range(args.c_runs):
        hs = bench.handshake(kestrum_wire_bytes(size))
        wall = bench.kestrum(size)
        c.append(wall)
        c_floor.append(wall / (hs + 0.002 * received_by_kestrum(size) +
                               turnaround * KESTRUM_TURNAROUNDS))
    d = {}
    for program in ("varlow", "kestrum"):
        for ppdev in (False, True):
            d[(program, ppdev)] = [bench.waiting(program, ppdev) for _ in range(3)]
    d_long = [bench.waiting("varlow", False, seconds=20)[0]]
    d0 = [bench.wakeups() for _ in range(3)]
    f = {program: [bench.answer(program) for _ in range(5)]
         for program in ("kestrum", "varlow")}

    sizes = [100, 300, 1000, 3000, 8000, 16000, 24000]
    curve = [(s, statistics.median(wire_bytes(s) / bench.varlow(s) for _ in range(3)))
             for s in sizes]

    say("| figure | median (min..max) |")
    say("|---|---|")
    say("| a: bare handshake, bytes/s | %s |" % spread(a, "%.0f"))
    say("| b: varlow to calcsim receive, %d-byte program, bytes/s | %s |" % (size, spread(b, "%.0f")))
    say("| b / a | %s |" % spread([x / y for x, y in zip(b, a)], "%.3f"))
    say("| b: varlow's time / its floor | %s |" % spread(b_floor, "%.4f"))
    say("| c: kestrum's time for the same program, s | %s |" % spread(c, "%.3f"))
    say("| c: kestrum's time / its floor | %s |" % spread(c_floor, "%.4f"))
    say("| d0: the machine's wake-ups alone, sleeps of 1850 us for 4 s, share of a core | %s |" % (
        spread(d0, "%.4f")))
    for program, wait in (("varlow", "5 s with no calculator"),
                          ("kestrum", "4 s wait for a first packet")):
        say("| d: %s CPU, %s, virtual cable, share of a core | %s |" % (
            program, wait, spread([x for x, _ in d[(program, False)]], "%.4f")))
        say("| d: %s CPU, %s, ppdev (fake device), share of a core | %s |" % (
            program, wait, spread([x for x, _ in d[(program, True)]], "%.4f")))
        say("| d: %s status reads a second, %s, ppdev (fake device) | %s |" % (
            program, wait, spread([r for _, r in d[(program, True)]], "%.0f")))
    say("| d: varlow CPU, 20 s with no calculator, virtual cable, share of a core (one run) | %s |" % (
        spread(d_long, "%.4f")))
    say("| f: kestrum's answer to the first bit after 2 s of silence, us | %s |" % (
        spread(f["kestrum"], "%.0f")))
    say("| f: varlow's answer to the calculator's first step after 2 s of silence, us | %s |" % (
        spread(f["varlow"], "%.0f")))
    say("")
    say("| size (bytes) | varlow to calcsim, bytes/s |")
    say("|---|---|")
    for s, rate in curve:
        say("| %d | %.0f |" % (s, rate))

    if args.write:
        plot = os.path.splitext(args.write)[0] + "-throughput.svg"
        svg_plot(curve, plot)
        med = statistics.median
        worst_cpu = lambda ppdev: max(med([x for x, _ in d[(p, ppdev)]])
                                      for p in ("varlow", "kestrum"))
        targets = [
            ("b: varlow within 5% of its floor", med(b_floor) <= 1.05,
             "%.4f" % med(b_floor)),
            ("c: kestrum within 5% of its floor", med(c_floor) <= 1.05,
             "%.4f" % med(c_floor)),
            ("d: a wait costs at most 1% of a core, virtual cable (the larger of the two)",
             worst_cpu(False) <= 0.01, "%.2f%%" % (100 * worst_cpu(False))),
            ("d: a wait costs at most 1% of a core, ppdev (the larger of the two)",
             worst_cpu(True) <= 0.01, "%.2f%%" % (100 * worst_cpu(True))),
            ("f: the first step after a long silence answered within 2 ms (slowest of 10)",
             max(f["kestrum"] + f["varlow"]) <= 2000,
             "%d us" % max(f["kestrum"] + f["varlow"])),
        ]
        with open(args.write, "w") as f:
            f.write(TEMPLATE_HEAD)
            f.write("Measured %s on %s, with `%s` (after `scripts/setup.sh`).\n" % (
                time.strftime("%Y-%m-%d"), machine(), command))
            f.write("The computer's end ran on core %d, the calculator's end on core %d; "
                    "calcsim's turnaround gap was %s ms; %d runs of a and b, %d of c "
                    "(each with a run of the bare handshake for its floor), 3 of each d, "
                    "5 of each f.\n\n" % (bench.cores[0], bench.cores[1], bench.turnaround,
                                          args.runs, args.c_runs))
            f.write("\n".join(lines) + "\n\n")
            f.write("| target | figure | met |\n|---|---|---|\n")
            for name, met, figure in targets:
                f.write("| %s | %s | %s |\n" % (name, figure, "yes" if met else "no"))
            f.write("\n![throughput against size](%s)\n\n" % os.path.basename(plot))
            f.write(TEMPLATE_TAIL)
        write_serial_section(args.write, serial_section(bench, args.runs, size, command))


TEMPLATE_HEAD = """# Performance on the virtual cable

A transfer can be no faster than its floor: the bare handshake's time for
every byte that crosses, plus the pauses that the programs must keep (1 ms
after each byte that `varlow` receives, 2 ms after each byte that `kestrum`
receives, and `calcsim`'s turnaround before each answer that follows a
receive). These figures come from one run of `bench/run.py`, as ratios
within that run: each ratio's two figures are measured one right after the
other on the same two cores, the computer's end pinned to one and the
calculator's end to the other (the two least busy cores when the run
began), so that a noisy machine moves both alike.

- **a** the cable's limit: `bench/handshake`, two processes doing the bare
  four-step handshake of every bit on a virtual cable file, spinning, for
  as many bytes as b moves in both directions.
- **b** `varlow` sending one program to `calcsim receive`, timed as the
  whole `varlow` process, against its floor: a (measured right before) for
  its bytes, 16 ms for the 16 bytes it receives and 3 turnarounds of
  calcsim (the ACK of the VAR, of the DATA, of the EOT).
- **c** `kestrum` receiving the same program from `calcsim send`, timed as
  the whole `kestrum` process, against its floor: the bare handshake for
  its bytes (measured right before), 2 ms for every byte it receives and 2
  turnarounds of calcsim (the ACK of kestrum's CTS, the EOT).
- **d** CPU that waiting costs, as a share of one core: `varlow` for 5 s with
  no calculator (its first bit waits for the calculator to be set to
  receive), and once for 20 s, `kestrum` in its 4 s wait for a first
  packet; on the virtual cable, and on the ppdev back end through the
  tests' fake ppdev device (`tests/ppdev`, preloaded), which counts the
  status reads a second that a real port would answer with a system call
  each. **d0** is the share
  that a bare loop of 1850 us sleeps takes, the longest sleep of a wait
  (`bench/handshake sleeps`): the part of d that is the machine's
  wake-ups, which varies with how busy the machine is.
- **f** how soon a waiting program answers after 2 s of silence: `bench/handshake
  answer` moves the calculator's end once (the first bit of a byte for
  `kestrum --wait`; the answer to `varlow`'s first bit) and times the
  program's answer on the virtual cable.

"""

TEMPLATE_TAIL = """## How the figures are reached

- The wait loops of `Put82` and `Get82` read the status register, mask it
  and compare; the virtual cable's read is two one-byte acquire loads. The
  time check reads the monotonic clock through the vDSO, with no system
  call. Nothing allocates, formats or takes a lock on that path.
- The pauses are `clock_nanosleep` to an absolute deadline, so a pause is
  its minimum plus the scheduler's wake-up, and the virtual cable sets the
  process's timer slack to 1 us so that the kernel does not stretch it.
- A wait that reads the lines unchanged backs off in the driver
  (`link/line.cpp`), the same on every back end; its yields and sleeps go
  through the back end's `Idle`, which the tests' fake counts on its own
  clock. The steps:
  - The first 64 reads spin. A running transfer is answered within a read
    or two, so it never reaches the back-off: no byte of a transfer waits
    for a sleep.
  - Then each read yields the processor, for the first 3 ms of silence.
    The longest silences inside a running transfer are the pauses after a
    byte (1 ms in varlow, 2 ms in kestrum) and calcsim's turnaround (1 ms
    here), and a yield costs no wake-up: the transfer goes on at once, and
    two ends on one core take turns instead of stalling each other for a
    scheduler slice. 3 ms of yields cost 3 ms of CPU once per wait; a
    longer turnaround is answered at most one 250 us sleep late.
  - From 3 ms to 20 ms of silence each read follows a sleep of 250 us, and
    from 20 ms to 100 ms one of 1000 us: a calculator that is busy for a
    moment is answered within about 0.3 ms, and one that takes longer
    within 1 ms. Those 150 wake-ups are a few milliseconds of CPU once per
    wait.
  - After 100 ms, when the other end is plainly a person or nobody, the
    sleep is 1850 us. A first bit after a long silence is then answered
    within the sleep and the wake-up, under 2 ms, and a wait costs some
    540 wake-ups a second.
  - A wait before the other end has answered any step of the handshake
    in the run is a person's from its start (setting the calculator to
    receive, choosing what to send): it takes the 1850 us sleep after its
    spins and one yield, so the yields and shorter sleeps, which serve
    pauses inside a transfer, cost it nothing, and it reads the lines half
    as often in its first 100 ms. Once the other end has answered, every
    wait backs off from the start of the steps again; a run pays for
    this with one step answered up to 1.85 ms late on each end.
- Why d lands near 1% here. Each wake-up of a sleeping process costs this
  machine about 15 us of CPU on its own (d0: the share that a bare loop of
  1850 us sleeps takes) and 18 to 20 us inside a program (its larger
  working set, the clock and line reads, the cable file's size check
  every 20 ms; no other system call). A wait's CPU grows by about 1% of a
  core for every second it lasts, on top of some 4 ms for the program's
  start, so d for a wait of 4 or 5 s is 1.0 to 1.2%, and a wait of
  minutes tends to the 1% itself. The sleep cannot grow to bring that
  down without missing f: 1850 us plus the wake-up's own delay (some 50 to
  150 us here) is all the 2 ms that f allows. Where d0 alone comes near
  1%, as here, the 1% of d and the 2 ms of f cannot both be had, and the
  back-off keeps the 2 ms, which the calculator's side of the cable
  needs. On a real port each read is also
  a system call; the status reads a second of d (ppdev) count them.
- Run the benchmark again with `bench/run.py --write docs/performance.md`
  after `scripts/setup.sh`; it needs `taskset` (util-linux) and two cores.
"""

SERIAL_TEXT = """**e** is b with `varlow` on the serial back end
(`LINK_CABLE=serial:/dev/ttyFAKE0`) and the tests' fake serial port
preloaded in front of the same virtual cable: every write of the line
driver is one `TIOCMBIS` or `TIOCMBIC`, every read of the status one
`TIOCMGET`, and the wait loops read the status only when they use it (the
serial tests check that no read goes unused). Through the fake each of
these is a function call into the preloaded library, which looks up the
descriptor and reads or writes the virtual cable, so e / b is the cost of
the serial code path and the fake's dispatch, without the system calls of
a real port. On a real serial port each is a system call into the serial
driver, which reads or writes the UART's modem registers; a bit takes at
least two writes and two reads. Through a USB adapter each also crosses
the bus, about a millisecond: some tens of bytes a second at best, where
the adapter passes the lines at all. A long wait on the serial port backs
off as on every back end (above).

"""

if __name__ == "__main__":
    main()
