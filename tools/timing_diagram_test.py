#!/usr/bin/env python3
"""Tests of timing_diagram.py: on dumps written here line by line as the
line recorder writes them, on a recording of a real transfer over a virtual
cable (with VARLOW, CALCSIM and EXAMPLES in the environment), and on the
diagram in docs/, which must be exactly what the script draws from the
recording beside it.

    VARLOW=... CALCSIM=... EXAMPLES=... timing_diagram_test.py
"""

import os
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # nothing of the test in the source tree
import timing_diagram  # noqa: E402

SCRIPT = os.path.join(HERE, "timing_diagram.py")
DOCS = os.path.join(HERE, "..", "docs")
SVG = "{http://www.w3.org/2000/svg}"

HEADER = """$timescale 1ns $end
$scope module cable $end
$var wire 1 a line_A $end
$var wire 1 b line_B $end
$upscope $end
$scope module varlow $end
$var wire 1 A drive_A $end
$var wire 1 B drive_B $end
$upscope $end
$enddefinitions $end
#0
$dumpvars
xa
xb
xA
xB
$end
#100
1A
1B
1a
1b
"""


class Recorder:
    """Writes a dump the way the line recorder does: a write that changes
    this end's lines, then the sample right behind it; a sample of the
    driver's reads; each only with what changed."""

    def __init__(self):
        self.text = HEADER
        self.time = 100
        self.level = {"a": "1", "b": "1", "A": "1", "B": "1"}

    def _emit(self, changes):
        changed = [f"{v}{c}" for c, v in changes if self.level[c] != v]
        if not changed:
            return
        self.time += 100
        self.text += f"#{self.time}\n" + "\n".join(changed) + "\n"
        for c, v in changes:
            self.level[c] = v

    def write(self, drive_a, drive_b, peer_a, peer_b):
        self._emit([("A", drive_a), ("B", drive_b)])
        self.sample(peer_a, peer_b)

    def sample(self, peer_a, peer_b):
        line_a = "0" if "0" in (self.level["A"], peer_a) else "1"
        line_b = "0" if "0" in (self.level["B"], peer_b) else "1"
        self._emit([("a", line_a), ("b", line_b)])

    def send(self, byte):
        # The other end answers slowly: every step shows on its own.
        for i in range(8):
            if byte >> i & 1:
                self.write("0", "1", "1", "1")  # 1: assert A
                self.sample("1", "0")           # 2: the answer on B
                self.write("1", "1", "1", "0")  # 3: release A
                self.sample("1", "1")           # 4: B released
            else:
                self.write("1", "0", "1", "1")
                self.sample("0", "1")
                self.write("1", "1", "0", "1")
                self.sample("1", "1")

    def receive(self, byte, take_over=False):
        # With take_over, the other end asserts the next bit's line before
        # this end's read right behind its release: the line never shows
        # released.
        for i in range(8):
            one = byte >> i & 1
            peer = ("0", "1") if one else ("1", "0")
            following = byte >> (i + 1) & 1 if i < 7 else None
            if not (take_over and i > 0):
                self.sample(*peer)                     # 1: the other end
            if one:
                self.write("1", "0", *peer)            # 2: answer on B
                self.sample("1", "1")                  # 3: it releases A
            else:
                self.write("0", "1", *peer)            # 2: answer on A
                self.sample("1", "1")
            if take_over and following is not None:
                nxt = ("0", "1") if following else ("1", "0")
                self.write("1", "1", *nxt)             # 4, and the next 1
            else:
                self.write("1", "1", "1", "1")         # 4: release


def parse(text):
    return timing_diagram.read_dump(text)


def crossed(dump):
    end = timing_diagram.recording_end(dump)
    bits = timing_diagram.bits_of(timing_diagram.timeline(dump, end), end)
    return [(b.direction, b.value) for b in timing_diagram.bytes_of(bits)], bits


class ReadingTheRecording(unittest.TestCase):
    def test_bytes_both_ways_with_four_steps_a_bit(self):
        rec = Recorder()
        rec.send(0x02)
        rec.send(0xA5)
        rec.receive(0x83)
        rec.receive(0x56)
        got, bits = crossed(parse(rec.text))
        self.assertEqual(got, [("sent", 0x02), ("sent", 0xA5),
                               ("received", 0x83), ("received", 0x56)])
        self.assertEqual({len(bit.steps) for bit in bits}, {4})
        for bit in bits:
            self.assertEqual(bit.steps, sorted(bit.steps))

    def test_a_line_taken_over_at_its_release(self):
        rec = Recorder()
        rec.receive(0x56, take_over=True)
        rec.receive(0xFF, take_over=True)
        rec.send(0x00)
        got, bits = crossed(parse(rec.text))
        self.assertEqual(got, [("received", 0x56), ("received", 0xFF),
                               ("sent", 0x00)])
        self.assertEqual({len(bit.steps) for bit in bits}, {4})

    def test_malformed_recordings_are_refused(self):
        cases = {
            "no definitions end": "$timescale 1ns $end\n",
            "time going back": HEADER + "#50\n0A\n",
            "unknown code": HEADER + "#200\n0Q\n",
            "bad value": HEADER + "#200\n2A\n",
            "odd timescale": HEADER.replace("1ns", "3ns"),
        }
        for what, text in cases.items():
            with self.subTest(what), self.assertRaises(
                    timing_diagram.DumpError):
                parse(text)

    def test_timescale_sets_the_unit(self):
        dump = parse(HEADER.replace("1ns", "1us"))
        self.assertEqual(dump.changes[-1][0], 100 * 1000.0)

    def test_not_a_recording_of_the_lines(self):
        text = HEADER.replace("drive_A", "data_A")
        with self.assertRaises(timing_diagram.DumpError):
            timing_diagram.recording_end(parse(text))


def run_script(*args):
    return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True,
                          text=True, check=False)


def svg_facts(path):
    """The facts a reader takes from the picture."""
    root = ET.parse(path).getroot()
    assert root.tag == SVG + "svg", root.tag
    texts = ["".join(t.itertext()) for t in root.iter(SVG + "text")]
    return {
        "title": root.find(SVG + "title").text,
        "bits": [t for t in texts if t.startswith("bit ")],
        "signals": [p.get("data-signal") for p in root.iter(SVG + "polyline")],
        "steps": len([c for c in root.iter(SVG + "circle")
                      if c.get("class") == "step"]),
        "legend": [t for t in texts if t[:1] in "1234" and "  " in t],
    }


class Drawing(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        rec = Recorder()
        rec.send(0x02)
        rec.receive(0x83)
        self.vcd = os.path.join(self.dir.name, "r.vcd")
        with open(self.vcd, "w", encoding="ascii") as f:
            f.write(rec.text)

    def tearDown(self):
        self.dir.cleanup()

    def draw(self, *args):
        out = os.path.join(self.dir.name, "out.svg")
        result = run_script(self.vcd, "-o", out, *args)
        self.assertEqual(result.returncode, 0, result.stderr)
        return svg_facts(out), result.stderr

    def test_a_byte_sent(self):
        facts, said = self.draw("--peer", "calcsim")
        self.assertEqual(facts["title"],
                         "One byte, 0x02, sent by varlow over the link cable")
        self.assertEqual(facts["bits"],
                         [f"bit {i} = {v}" for i, v in
                          enumerate([0, 1, 0, 0, 0, 0, 0, 0])])
        self.assertEqual(facts["signals"],
                         ["cable.line_A", "cable.line_B", "varlow.drive_A",
                          "varlow.drive_B", "peer.A", "peer.B"])
        self.assertEqual(facts["steps"], 4)
        self.assertEqual(len(facts["legend"]), 4)
        self.assertIn("sender (varlow)", facts["legend"][0])
        self.assertIn("receiver (calcsim)", facts["legend"][1])
        self.assertIn("0x02 sent by varlow, bits 0 1 0 0 0 0 0 0", said)

    def test_a_byte_received(self):
        facts, _ = self.draw("--byte", "1", "--scale", "time")
        self.assertEqual(
            facts["title"],
            "One byte, 0x83, received by varlow over the link cable")
        self.assertEqual([b[-1] for b in facts["bits"]], list("11000001"))
        self.assertIn("sender (calculator)", facts["legend"][0])

    def test_the_levels_drawn_follow_the_recording(self):
        out = os.path.join(self.dir.name, "out.svg")
        self.assertEqual(run_script(self.vcd, "-o", out).returncode, 0)
        root = ET.parse(out).getroot()
        lines = {p.get("data-signal"): p.get("points").split()
                 for p in root.iter(SVG + "polyline")}
        # This end sends 0x02: it asserts line B, A, then B six times; each
        # assertion is one dip of its drive line.
        def dips(points):
            ys = [float(p.split(",")[1]) for p in points]
            high = min(ys)
            return sum(1 for y0, y1 in zip(ys, ys[1:])
                       if y0 == high and y1 > high)
        self.assertEqual(dips(lines["varlow.drive_A"]), 1)
        self.assertEqual(dips(lines["varlow.drive_B"]), 7)
        self.assertEqual(dips(lines["peer.A"]), 7)
        self.assertEqual(dips(lines["peer.B"]), 1)

    def test_refusals(self):
        result = run_script(self.vcd, "--byte", "2")
        self.assertEqual(result.returncode, 2)
        self.assertIn("holds 2 bytes, not a byte 2", result.stderr)
        result = run_script(os.path.join(self.dir.name, "missing.vcd"))
        self.assertEqual(result.returncode, 2)
        self.assertIn("missing.vcd", result.stderr)


def packet(machine, command, record):
    n = record[0] | record[1] << 8
    body = record[2:2 + n]
    total = sum(body) & 0xFFFF
    return bytes([machine, command]) + record[:2 + n] + bytes(
        [total & 0xFF, total >> 8])


@unittest.skipUnless(os.environ.get("VARLOW") and os.environ.get("CALCSIM"),
                     "VARLOW and CALCSIM name the programs to record")
class RealTransfer(unittest.TestCase):
    """varlow sends HELLO.83P to calcsim over a virtual cable with
    LINK_TRACE=vcd:FILE; the script reads the recording back."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        work = cls.dir.name
        cls.vcd = os.path.join(work, "varlow.vcd")
        examples = os.environ.get("EXAMPLES",
                                  os.path.join(HERE, "..", "examples"))
        cls.file = os.path.join(examples, "HELLO.83P")
        cable = os.path.join(work, "cable")
        env = dict(os.environ)
        env.pop("LINK_TRACE", None)
        env.pop("LINK_CABLE", None)
        # As every test of two programs runs them (tests/support/process.h):
        # with the long receive limit, the long turnaround and calcsim's
        # long silence, so that a loaded machine cannot make the transfer
        # fail; only a hang comes near the guards.
        env.update(LINK_TEST_LIMIT_TICKS="10923", LINK_TEST_TURNAROUND_MS="50")
        os.mkdir(os.path.join(work, "memory"))
        calc = subprocess.Popen(
            [os.environ["CALCSIM"], "receive", "--cable", cable, "--dir",
             os.path.join(work, "memory"), "--silence", "600"], env=env,
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        env.update(LINK_CABLE="virtual:" + cable, LINK_TRACE="vcd:" + cls.vcd)
        # calcsim goes on for minutes with the tests' silence: it is
        # stopped whatever ends the transfer.
        try:
            cls.varlow = subprocess.run([os.environ["VARLOW"], cls.file],
                                        env=env, capture_output=True,
                                        timeout=300, check=False)
            _, cls.calc_err = calc.communicate(timeout=300)
        finally:
            if calc.poll() is None:
                calc.kill()
                calc.wait()
        cls.calc_status = calc.returncode

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_the_transfer_went_through(self):
        self.assertEqual(self.varlow.returncode, 0, self.varlow.stderr)
        self.assertEqual(self.calc_status, 0, self.calc_err)

    def test_every_byte_is_read_back(self):
        with open(self.file, "rb") as f:
            data = f.read()
        header = data[55:55 + 13]
        part = data[68:68 + 2 + (data[68] | data[69] << 8)]
        sent = (packet(0x02, 0x06, header) + bytes([0x02, 0x56, 0, 0]) +
                packet(0x02, 0x15, part) + bytes([0x02, 0x92, 0, 0, 0]))
        received = bytes([0x83, 0x56, 0, 0, 0x83, 0x09, 0, 0] +
                         [0x83, 0x56, 0, 0] * 2)
        with open(self.vcd, encoding="ascii") as f:
            got, _ = crossed(parse(f.read()))
        self.assertEqual(bytes(v for d, v in got if d == "sent"), sent)
        self.assertEqual(bytes(v for d, v in got if d == "received"),
                         received)

    def test_the_diagram_of_the_first_byte_and_of_an_answer(self):
        out = os.path.join(self.dir.name, "first.svg")
        result = run_script(self.vcd, "-o", out, "--peer", "calcsim")
        self.assertEqual(result.returncode, 0, result.stderr)
        facts = svg_facts(out)
        self.assertEqual(facts["title"],
                         "One byte, 0x02, sent by varlow over the link cable")
        self.assertEqual([b[-1] for b in facts["bits"]], list("01000000"))
        self.assertEqual(facts["steps"], 4)
        # Byte 17 is the calculator's first: the ACK's machine byte.
        result = run_script(self.vcd, "-o", out, "--byte", "17")
        self.assertEqual(result.returncode, 0, result.stderr)
        facts = svg_facts(out)
        self.assertEqual(
            facts["title"],
            "One byte, 0x83, received by varlow over the link cable")
        self.assertEqual([b[-1] for b in facts["bits"]], list("11000001"))


class TheDiagramInTheDocs(unittest.TestCase):
    def test_is_what_the_script_draws_from_the_recording_beside_it(self):
        vcd = os.path.join(DOCS, "timing.vcd")
        svg = os.path.join(DOCS, "timing.svg")
        with tempfile.TemporaryDirectory() as work:
            out = os.path.join(work, "timing.svg")
            result = run_script(vcd, "-o", out, "--peer", "calcsim")
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(out, encoding="utf-8") as f:
                drawn = f.read()
        with open(svg, encoding="utf-8") as f:
            self.assertEqual(f.read(), drawn,
                             "docs/timing.svg is not what the script draws "
                             "from docs/timing.vcd; draw it again (see "
                             "docs/traces.md)")
        facts = svg_facts(svg)
        self.assertEqual([b[-1] for b in facts["bits"]], list("01000000"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
