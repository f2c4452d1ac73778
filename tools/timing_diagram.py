#!/usr/bin/env python3
"""Draws an SVG timing diagram of one byte crossing the link cable.

The input is a Value Change Dump that a program recorded with
LINK_TRACE=vcd:FILE: the two lines of the cable as the recording end senses
them (cable.line_A, cable.line_B) and the two lines as it drives them
(END.drive_A, END.drive_B); 1 is a released line, 0 an asserted one.

What the other end drives is not in the dump; it shows where this end senses
a line asserted that it does not drive itself, and is drawn as such.

A byte is eight bits, least significant first. Every bit takes four steps:
the sender asserts the line of the bit's value (line A for a 1, line B for a
0), the receiver acknowledges on the other line, the sender releases its
line, the receiver releases its own.

    timing_diagram.py RECORDING.vcd [-o OUT.svg] [--byte N] [--peer NAME]
                      [--scale steps|time]

Python 3 standard library only.
"""

import argparse
import sys
from xml.sax.saxutils import escape

RELEASED, ASSERTED, UNKNOWN = "1", "0", "x"


class DumpError(ValueError):
    pass


class Dump:
    """The parts of a Value Change Dump that the line recorder writes."""

    def __init__(self):
        self.timescale_ns = 1.0
        self.names = {}  # identifier code -> "scope.name"
        self.changes = []  # (time, "scope.name", value), in file order


def read_dump(text):
    dump = Dump()
    scope = ""
    in_definitions = True
    time = None
    tokens = []
    for number, line in enumerate(text.splitlines(), 1):
        words = line.split()
        if not words:
            continue
        if in_definitions:
            tokens.extend(words)
            if "$end" not in words:
                continue
            kind = tokens[0]
            if kind == "$timescale":
                dump.timescale_ns = _timescale(" ".join(tokens[1:-1]), number)
            elif kind == "$scope":
                scope = tokens[2]
            elif kind == "$upscope":
                scope = ""
            elif kind == "$var":
                if len(tokens) < 6:
                    raise DumpError(f"line {number}: a $var without a name")
                dump.names[tokens[3]] = f"{scope}.{tokens[4]}"
            elif kind == "$enddefinitions":
                in_definitions = False
            tokens = []
            continue
        for word in words:
            if word in ("$dumpvars", "$end"):
                continue
            if word.startswith("#"):
                stamp = int(word[1:])
                if time is not None and stamp <= time:
                    raise DumpError(f"line {number}: time stamps must increase")
                time = stamp
                continue
            value, code = word[0], word[1:]
            if value not in "01xX" or code not in dump.names:
                raise DumpError(f"line {number}: not a change of a known signal")
            if time is None:
                raise DumpError(f"line {number}: a change before any time stamp")
            dump.changes.append(
                (time * dump.timescale_ns, dump.names[code], value.lower()))
    if in_definitions:
        raise DumpError("no $enddefinitions")
    return dump


def _timescale(text, number):
    units = {"s": 1e9, "ms": 1e6, "us": 1e3, "ns": 1.0, "ps": 1e-3, "fs": 1e-6}
    text = text.replace(" ", "")
    digits = text.rstrip("munpfs")
    unit = text[len(digits):]
    if digits not in ("1", "10", "100") or unit not in units:
        raise DumpError(f"line {number}: timescale {text} is not understood")
    return int(digits) * units[unit]


def recording_end(dump):
    """The scope whose drive lines the dump holds: the recording end."""
    ends = sorted({name.split(".")[0] for name in dump.names.values()
                   if name.endswith(".drive_A")})
    if len(ends) != 1 or "cable.line_A" not in dump.names.values():
        raise DumpError("not a recording of the link cable's lines")
    return ends[0]


def events_of(dump):
    """The changes as events: a write of a drive line, or one sample of the
    two cable lines (the changes of both that one read saw, together)."""
    events = []
    for time, name, value in dump.changes:
        if name.startswith("cable."):
            if events and events[-1][0] == "sense" and events[-1][1] == time:
                events[-1][2][name] = value
            else:
                events.append(("sense", time, {name: value}))
        else:
            events.append(("drive", time, {name: value}))
    return events


LINES = ("cable.line_A", "cable.line_B")
PEER = {"cable.line_A": "peer.A", "cable.line_B": "peer.B"}


def timeline(dump, end):
    """Every change in time order, (time, name, value), with the other
    end's drive lines (peer.A, peer.B) worked out: the other end drives a
    line that this end senses asserted and does not drive itself.

    The recorder looks at the lines right after every write that changes
    this end's drive lines and notes a change only. So a write that
    releases a line, with no sample right behind it that shows the line
    released, is a line that stayed asserted: the other end had taken it
    over by then.
    """
    own = {"cable.line_A": f"{end}.drive_A", "cable.line_B": f"{end}.drive_B"}
    line_of = {drive: line for line, drive in own.items()}
    level = {name: UNKNOWN for name in dump.names.values()}
    level.update({peer: UNKNOWN for peer in PEER.values()})
    events = events_of(dump)
    changes = []

    def peer_is(line, value, time):
        if level[PEER[line]] != value:
            level[PEER[line]] = value
            changes.append((time, PEER[line], value))

    for k, (kind, time, values) in enumerate(events):
        for name, value in values.items():
            if level[name] != value:
                level[name] = value
                changes.append((time, name, value))
        if kind == "drive":
            (name, value), = values.items()
            line = line_of.get(name)
            following = events[k + 1] if k + 1 < len(events) else None
            if line is not None and value == RELEASED and \
                    level[line] == ASSERTED and not (
                        following is not None and following[0] == "sense"
                        and line in following[2]):
                peer_is(line, ASSERTED, time)
            continue
        for line in LINES:
            if UNKNOWN in (level[line], level[own[line]]):
                continue
            if level[own[line]] == RELEASED:
                peer_is(line, level[line], time)
            elif level[line] == RELEASED:
                peer_is(line, RELEASED, time)
    changes.sort(key=lambda change: change[0])
    return changes


class Bit:
    def __init__(self, direction, value, start):
        self.direction = direction  # "sent" or "received"
        self.value = value
        self.steps = [start]  # the times of its four steps, as far as seen


class Byte:
    def __init__(self, bits):
        self.bits = bits
        self.direction = bits[0].direction
        self.value = sum(bit.value << i for i, bit in enumerate(bits))


def bits_of(changes, end):
    """Every bit of the timeline, in the order they crossed, with its steps.

    This end asserting a line while the other end drives nothing sends a
    bit (line A a 1, line B a 0); the other end asserting a line while this
    end drives nothing sends one to this end (line A alone a 1, otherwise a
    0). Each answer, and each release, is the next step of the bit at hand.
    """
    own_a, own_b = f"{end}.drive_A", f"{end}.drive_B"
    level = {own_a: UNKNOWN, own_b: UNKNOWN, "peer.A": UNKNOWN,
             "peer.B": UNKNOWN}
    bits = []
    current = None

    def asserted(*names):
        return any(level[name] == ASSERTED for name in names)

    for time, name, value in changes:
        if name not in level:
            continue
        was_peer = asserted("peer.A", "peer.B")
        was_own = asserted(own_a, own_b)
        level[name] = value
        is_peer = asserted("peer.A", "peer.B")
        is_own = asserted(own_a, own_b)
        if name in (own_a, own_b):
            if is_own and not was_own:
                if was_peer and current is not None and \
                        current.direction == "received":
                    current.steps.append(time)  # the acknowledgement
                else:
                    current = Bit("sent", 1 if name == own_a else 0, time)
                    bits.append(current)
            elif was_own and not is_own and current is not None:
                current.steps.append(time)  # a release
        else:
            if is_peer and not was_peer:
                if current is not None and current.direction == "sent" \
                        and len(current.steps) == 1:
                    current.steps.append(time)  # the acknowledgement
                else:
                    one = level["peer.A"] == ASSERTED and \
                        level["peer.B"] != ASSERTED
                    current = Bit("received", 1 if one else 0, time)
                    bits.append(current)
            elif was_peer and not is_peer and current is not None:
                current.steps.append(time)  # a release
    return bits


def bytes_of(bits):
    result = []
    run = []
    for bit in bits:
        if run and bit.direction != run[0].direction:
            raise DumpError("a byte changes direction after "
                            f"{len(run)} bits")
        run.append(bit)
        if len(run) == 8:
            result.append(Byte(run))
            run = []
    return result


# Layout of the drawing, in pixels.
LEFT = 210
COLUMN = 26
ROW = 46
SWING = 26
TOP = 96


def draw(dump, end, index, peer_name, scale):
    changes = timeline(dump, end)
    bits = bits_of(changes, end)
    crossed = bytes_of(bits)
    if not 0 <= index < len(crossed):
        raise DumpError(f"the recording holds {len(crossed)} bytes, "
                        f"not a byte {index}")
    byte = crossed[index]
    start = byte.bits[0].steps[0]
    following = bits.index(byte.bits[-1]) + 1
    stop = bits[following].steps[0] if following < len(bits) else None

    own_a, own_b = f"{end}.drive_A", f"{end}.drive_B"
    rows = [("line A", "the cable, as sensed", "cable.line_A", "#222222"),
            ("line B", "the cable, as sensed", "cable.line_B", "#222222"),
            (f"{end} drives A", "this end", own_a, "#1f5fbf"),
            (f"{end} drives B", "this end", own_b, "#1f5fbf"),
            (f"{peer_name} drives A", "the other end, inferred", "peer.A",
             "#c0561a"),
            (f"{peer_name} drives B", "the other end, inferred", "peer.B",
             "#c0561a")]

    # The levels where the byte begins, and the changes until the next bit
    # begins (or, after the last byte, until the end of the recording).
    initial = {row[2]: UNKNOWN for row in rows}
    inside = []
    last = byte.bits[-1].steps[-1]
    for time, name, value in changes:
        if stop is not None and time >= stop and time > last:
            break
        if time < start:
            initial[name] = value
        else:
            inside.append((time, name, value))

    times = sorted({time for time, _, _ in inside})
    if scale == "time":
        span = (times[-1] - start) or 1.0
        width = COLUMN * 34
        def x_of(t):
            return LEFT + COLUMN + (t - start) / span * width
        right = LEFT + COLUMN * 2 + width
    else:
        column = {t: i for i, t in enumerate(times)}
        def x_of(t):
            return LEFT + COLUMN + column[t] * COLUMN
        right = LEFT + COLUMN * (len(times) + 1)

    height = TOP + ROW * len(rows) + 150
    out = []
    out.append(f'<svg xmlns="http://www.w3.org/2000/svg" '
               f'width="{right + 20:.0f}" height="{height}" '
               f'viewBox="0 0 {right + 20:.0f} {height}" '
               'font-family="DejaVu Sans, Arial, sans-serif" font-size="13">')
    direction = "sent by" if byte.direction == "sent" else "received by"
    title = (f"One byte, 0x{byte.value:02X}, {direction} {end} over the "
             "link cable")
    out.append(f"<title>{escape(title)}</title>")
    bits_text = " ".join(str(bit.value) for bit in byte.bits)
    out.append(f"<desc>byte {index}: 0x{byte.value:02X} {byte.direction} by "
               f"{escape(end)}; bits {bits_text}, least significant first; "
               "drawn by tools/timing_diagram.py from a recording made with "
               "LINK_TRACE=vcd:FILE</desc>")
    out.append('<rect width="100%" height="100%" fill="white"/>')
    out.append(f'<text x="20" y="28" font-size="17" font-weight="bold">'
               f"{escape(title)}</text>")
    columns = "time to scale" if scale == "time" else "one column per change"
    out.append(f'<text x="20" y="50" fill="#555555">high: released, low: '
               f"asserted; {columns}; least significant bit first</text>")

    # Bits: a dashed line where each begins, its number and value above.
    bottom = TOP + ROW * len(rows)
    starts = [x_of(bit.steps[0]) for bit in byte.bits] + [right - COLUMN / 2]
    for i, bit in enumerate(byte.bits):
        x = starts[i]
        out.append(f'<line class="bit" x1="{x:.1f}" y1="{TOP - 30}" '
                   f'x2="{x:.1f}" y2="{bottom}" stroke="#999999" '
                   'stroke-dasharray="4 3"/>')
        middle = (starts[i] + starts[i + 1]) / 2
        out.append(f'<text class="bit-label" x="{middle:.1f}" y="{TOP - 16}" '
                   f'text-anchor="middle">bit {i} = {bit.value}</text>')
        out.append(f'<text class="time" x="{x:.1f}" y="{bottom + 18}" '
                   f'font-size="10" fill="#555555" text-anchor="middle">'
                   f"{(bit.steps[0] - start) / 1000:.1f}</text>")
    out.append(f'<text x="{LEFT - 8}" y="{bottom + 18}" font-size="10" '
               'fill="#555555" text-anchor="end">µs from the first step</text>')

    # The four steps of the first bit.
    first = byte.bits[0]
    for number, time in enumerate(first.steps[:4], 1):
        x = x_of(time)
        out.append(f'<circle class="step" cx="{x:.1f}" cy="{TOP - 2}" r="8" '
                   'fill="#fff3c4" stroke="#8a6d00"/>')
        out.append(f'<text x="{x:.1f}" y="{TOP + 2}" font-size="11" '
                   f'text-anchor="middle">{number}</text>')

    # The six rows.
    for r, (label, note, name, colour) in enumerate(rows):
        high = TOP + 10 + r * ROW
        low = high + SWING
        out.append(f'<text x="{LEFT - 12}" y="{high + 12}" '
                   f'text-anchor="end">{escape(label)}</text>')
        out.append(f'<text x="{LEFT - 12}" y="{high + 26}" font-size="10" '
                   f'fill="#777777" text-anchor="end">{escape(note)}</text>')
        value = initial[name]
        x = LEFT
        points = []

        def y_of(v):
            return high if v == RELEASED else low if v == ASSERTED \
                else (high + low) / 2

        points.append((x, y_of(value)))
        for time, changed, new in inside:
            if changed != name:
                continue
            x = x_of(time)
            points.append((x, y_of(value)))
            points.append((x, y_of(new)))
            value = new
        points.append((right, y_of(value)))
        path = " ".join(f"{px:.1f},{py:.1f}" for px, py in points)
        out.append(f'<polyline class="signal" data-signal="{escape(name)}" '
                   f'points="{path}" fill="none" stroke="{colour}" '
                   'stroke-width="2"/>')

    # What the four steps are.
    sender, receiver = (end, peer_name) if byte.direction == "sent" \
        else (peer_name, end)
    legend = [
        f"1  the sender ({sender}) asserts the line of the bit's value: "
        "line A for a 1, line B for a 0",
        f"2  the receiver ({receiver}) acknowledges on the other line",
        "3  the sender releases its line",
        "4  the receiver releases its line; the next bit may begin",
    ]
    for i, text in enumerate(legend):
        out.append(f'<text class="legend" x="20" y="{bottom + 48 + 20 * i}">'
                   f"{escape(text)}</text>")
    out.append("</svg>")
    return "\n".join(out) + "\n", byte


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="Draws an SVG timing diagram of one byte crossing the "
        "link cable, from a recording made with LINK_TRACE=vcd:FILE.")
    parser.add_argument("vcd", help="the recording")
    parser.add_argument("-o", "--output", help="the SVG file (default: "
                        "standard output)")
    parser.add_argument("--byte", type=int, default=0,
                        help="which byte, counted from 0 in the order the "
                        "bytes crossed, both ways together (default 0)")
    parser.add_argument("--peer", default="calculator",
                        help="the other end's name (default calculator)")
    parser.add_argument("--scale", choices=("steps", "time"), default="steps",
                        help="one column per change (steps, the default) or "
                        "time to scale")
    args = parser.parse_args(argv)
    try:
        with open(args.vcd, encoding="ascii") as f:
            dump = read_dump(f.read())
        end = recording_end(dump)
        svg, byte = draw(dump, end, args.byte, args.peer, args.scale)
    except (OSError, UnicodeDecodeError, DumpError) as error:
        print(f"timing_diagram: {args.vcd}: {error}", file=sys.stderr)
        return 2
    if args.output:
        with open(args.output, "w", encoding="utf-8") as f:
            f.write(svg)
    else:
        sys.stdout.write(svg)
    bits = " ".join(str(bit.value) for bit in byte.bits)
    print(f"byte {args.byte}: 0x{byte.value:02X} {byte.direction} by {end}, "
          f"bits {bits} (least significant first)", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
