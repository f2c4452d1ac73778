#!/usr/bin/env python3
"""Transfer benchmark on the virtual cable, figures as ratios of one run.

  a  the cable's limit: the bare four-step handshake, two processes
  b  varlow sending a program to calcsim receive, and b / a
  c  kestrum receiving the same program from calcsim send, against the
     floor of 2 ms for every byte it receives
  d  CPU that waiting costs: varlow for 5 s with no calculator, kestrum in
     its 4 s wait for a first packet, as a share of one core
  e  varlow as in b, but through the serial back end and the tests' fake
     serial port, against b (a section of its own: --only serial measures
     a, b and e alone and rewrites only that section)

Every figure is the median of several runs, with the spread (min..max).
a and b run alternately, the computer's end on one core and the
calculator's end on another (taskset), since the figure depends strongly
on where the two processes run.

  bench/run.py [--build build] [--runs 5] [--c-runs 3] [--cores 0,1]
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


def received_by_kestrum(size):
    # VAR 17, ACK 4, DATA size + 6, EOT 4.
    return 17 + 4 + size + 6 + 4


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
        self.cores = [int(c) for c in args.cores.split(",")]
        self.dir = tempfile.mkdtemp(prefix="bench-")
        self.cable = os.path.join(self.dir, "cable")
        self.turnaround = str(args.turnaround)

    def bin(self, name):
        return os.path.join(self.build, name, name)

    def env(self, back_off=True, serial=False):
        env = dict(os.environ)
        env["LINK_CABLE"] = "virtual:" + self.cable
        if serial:
            # The fake serial port, with the virtual cable behind its lines.
            env["LINK_CABLE"] = "serial:/dev/ttyFAKE0"
            env["LD_PRELOAD"] = os.path.join(self.build, "tests", "serial",
                                             "libtty_fake.so")
            env["FAKE_TTY_CABLE"] = self.cable
        if not back_off:
            env["VCABLE_BACKOFF"] = "off"
        else:
            env.pop("VCABLE_BACKOFF", None)
        return env

    def handshake(self, count):
        fresh_cable(self.cable)
        hs = os.path.join(self.build, "bench", "handshake")
        ack = subprocess.Popen(pinned(self.cores[1], [hs, "ack", self.cable, str(count)]))
        wall, status, _ = timed(pinned(self.cores[0], [hs, "send", self.cable, str(count)]))
        ack.wait()
        assert status == 0
        return count / wall

    def varlow(self, size, back_off=True, serial=False):
        fresh_cable(self.cable)
        program = os.path.join(self.dir, "BENCH.83P")
        program_file(program, size)
        memory = os.path.join(self.dir, "memory")
        os.makedirs(memory, exist_ok=True)
        calc = subprocess.Popen(
            pinned(self.cores[1], [self.bin("calcsim"), "receive", "--cable", self.cable,
                                   "--dir", memory, "--turnaround", self.turnaround]),
            stdout=subprocess.DEVNULL, env=self.env(back_off))
        time.sleep(0.05)
        wall, status, _ = timed(pinned(self.cores[0], [self.bin("varlow"), program]),
                                env=self.env(back_off, serial), cwd=self.dir)
        assert calc.wait() == 0 and status == 0, "varlow transfer failed"
        return wire_bytes(size) / wall

    def kestrum(self, size):
        fresh_cable(self.cable)
        program = os.path.join(self.dir, "BENCH.83P")
        program_file(program, size)
        out = os.path.join(self.dir, "received")
        os.makedirs(out, exist_ok=True)
        calc = subprocess.Popen(
            pinned(self.cores[1], [self.bin("calcsim"), "send", "--cable", self.cable,
                                   "--turnaround", self.turnaround, program]),
            stdout=subprocess.DEVNULL)
        wall, status, _ = timed(pinned(self.cores[0], [self.bin("kestrum")]),
                                env=self.env(), cwd=out)
        assert calc.wait() == 0 and status == 0, "kestrum transfer failed"
        return wall / (0.002 * received_by_kestrum(size))

    def waiting(self, program, back_off):
        fresh_cable(self.cable)
        env = self.env(back_off)
        if program == "varlow":
            path = os.path.join(self.dir, "BENCH.83P")
            program_file(path, 100)
            proc = subprocess.Popen([self.bin("varlow"), path], env=env, cwd=self.dir,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            start = time.perf_counter()
            time.sleep(5)
            proc.send_signal(signal.SIGKILL)
        else:
            proc = subprocess.Popen([self.bin("kestrum")], env=env, cwd=self.dir,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            start = time.perf_counter()
        _, _, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        return (usage.ru_utime + usage.ru_stime) / wall


def spread(values, fmt):
    return "%s (%s..%s)" % (fmt % statistics.median(values), fmt % min(values),
                            fmt % max(values))


SERIAL_HEADING = "## The serial back end, through the fake serial port"


def serial_section(bench, runs, size, command):
    """The serial back end's section: a, b and e, measured alternately."""
    a, b, e, ratio = [], [], [], []
    for _ in range(runs):
        a.append(bench.handshake(wire_bytes(size)))
        b.append(bench.varlow(size))
        e.append(bench.varlow(size, serial=True))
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
    parser.add_argument("--cores", default="0,1")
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

    a, b, b_plain, ratio, ratio_plain = [], [], [], [], []
    for _ in range(args.runs):
        a.append(bench.handshake(wire_bytes(size)))
        b.append(bench.varlow(size))
        b_plain.append(bench.varlow(size, back_off=False))
        ratio.append(b[-1] / a[-1])
        ratio_plain.append(b_plain[-1] / a[-1])
    c = [bench.kestrum(size) for _ in range(args.c_runs)]
    d = {}
    for program in ("varlow", "kestrum"):
        for back_off in (True, False):
            d[(program, back_off)] = [bench.waiting(program, back_off) for _ in range(3)]

    sizes = [100, 300, 1000, 3000, 8000, 16000, 24000]
    curve = [(s, statistics.median(bench.varlow(s) for _ in range(3))) for s in sizes]

    say("| figure | median (min..max) |")
    say("|---|---|")
    say("| a: bare handshake, bytes/s | %s |" % spread(a, "%.0f"))
    say("| b: varlow to calcsim receive, %d-byte program, bytes/s | %s |" % (size, spread(b, "%.0f")))
    say("| b / a | %s |" % spread(ratio, "%.3f"))
    say("| b without back-off, bytes/s | %s |" % spread(b_plain, "%.0f"))
    say("| b / a without back-off | %s |" % spread(ratio_plain, "%.3f"))
    say("| c: kestrum time / floor of 2 ms a received byte | %s |" % spread(c, "%.4f"))
    for program, wait in (("varlow", "5 s with no calculator"),
                          ("kestrum", "4 s wait for a first packet")):
        say("| d: %s CPU, %s, share of a core (back-off on) | %s |" % (
            program, wait, spread(d[(program, True)], "%.3f")))
        say("| d: %s CPU, %s, share of a core (back-off off) | %s |" % (
            program, wait, spread(d[(program, False)], "%.3f")))
    say("")
    say("| size (bytes) | varlow to calcsim, bytes/s |")
    say("|---|---|")
    for s, rate in curve:
        say("| %d | %.0f |" % (s, rate))

    if args.write:
        plot = os.path.splitext(args.write)[0] + "-throughput.svg"
        svg_plot(curve, plot)
        med = statistics.median
        targets = [
            ("b / a at least 0.7", med(ratio) >= 0.7, "%.3f" % med(ratio)),
            ("c at most 1.05", med(c) <= 1.05, "%.4f" % med(c)),
            ("d at most 5% of a core, varlow", med(d[("varlow", True)]) <= 0.05,
             "%.1f%%" % (100 * med(d[("varlow", True)]))),
            ("d at most 5% of a core, kestrum", med(d[("kestrum", True)]) <= 0.05,
             "%.1f%%" % (100 * med(d[("kestrum", True)]))),
        ]
        with open(args.write, "w") as f:
            f.write(TEMPLATE_HEAD)
            f.write("Measured %s on %s, with `%s` (after `scripts/setup.sh`).\n" % (
                time.strftime("%Y-%m-%d"), machine(), command))
            f.write("The computer's end ran on core %d, the calculator's end on core %d; "
                    "calcsim's turnaround gap was %s ms; %d runs of a and b, %d of c, "
                    "3 of each d.\n\n" % (bench.cores[0], bench.cores[1], bench.turnaround,
                                          args.runs, args.c_runs))
            f.write("\n".join(lines) + "\n\n")
            f.write("| target | figure | met |\n|---|---|---|\n")
            for name, met, figure in targets:
                f.write("| %s | %s | %s |\n" % (name, figure, "yes" if met else "no"))
            f.write("\n![throughput against size](%s)\n\n" % os.path.basename(plot))
            f.write(TEMPLATE_TAIL)
        write_serial_section(args.write, serial_section(bench, args.runs, size, command))


TEMPLATE_HEAD = """# Performance on the virtual cable

A transfer can be no faster than the slower end's handshake and the pauses
that the programs must keep: 1 ms after each byte that `varlow` receives,
2 ms after each byte that `kestrum` receives. These figures come from one
run of `bench/run.py`, as ratios within that run, so that a noisy machine
moves both sides of a ratio alike.

- **a** the cable's limit: `bench/handshake`, two processes doing the bare
  four-step handshake of every bit on a virtual cable file, for as many
  bytes as b moves in both directions.
- **b** `varlow` sending one program to `calcsim receive` (no per-byte
  pauses of its own, as a fast calculator, but its turnaround gap kept),
  timed as the whole `varlow` process; bytes on the wire per second.
- **c** `kestrum` receiving the same program from `calcsim send`: wall time
  of the whole `kestrum` process against 2 ms for every byte it receives.
- **d** CPU that `varlow` uses in 5 s of waiting for a calculator that never
  answers, and `kestrum` in its 4 s wait for a first packet that never
  comes, as a share of one core, with the virtual cable's back-off and
  without it (`VCABLE_BACKOFF=off`).

"""

TEMPLATE_TAIL = """## How the figures are reached

- The wait loops of `Put82` and `Get82` read the status register, mask it
  and compare; the virtual cable's read is two one-byte acquire loads. The
  time check reads the monotonic clock through the vDSO, with no system
  call. Nothing allocates, formats or takes a lock on that path.
- The pauses are `clock_nanosleep` to an absolute deadline, so a pause is
  its minimum plus the scheduler's wake-up, and the virtual cable sets the
  process's timer slack to 1 us so that the kernel does not stretch it.
- A wait that sees no change of the lines yields the processor after 64
  reads (two ends on one core then take turns instead of stalling each
  other for a scheduler slice). After 1 ms of no change it sleeps 50 us
  between reads, after 10 ms 90 us: a handshake that resumes is answered
  within about 100 us. After 100 ms of silence, when the peer is plainly not
  there yet, it sleeps 190 us: each wake-up costs several microseconds of
  CPU on this machine, and at 100 us a long wait would still cost 6% of a
  core. The first bit after a long silence is therefore answered within
  about 200 us; no byte of a running transfer waits that long.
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
the adapter passes the lines at all. A long wait on the serial port polls
without a pause, as on the parallel port.

"""

if __name__ == "__main__":
    main()
