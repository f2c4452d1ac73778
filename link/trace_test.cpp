/*
 * Checks the link trace from the bottom up: first the decoder that cuts a stream of bytes into
 * packets, then the reading of LINK_TRACE, then the tracer that prints packets and feeds the
 * progress line, and last the line driver's byte hook. Bytes go in one at a time, and what comes
 * out is mostly compared as whole text, so a change of wording shows up here. Output is caught in
 * memory and time comes from a fake clock. That clock, its counter and the hook's record are
 * globals that carry over between tests.
 */
#include "link/trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "link/packet.h"
#include "link/progress.h"
#include "link/test_support.h"

namespace wire::trace {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The VAR of HELLO.83P: data length 12, type 05, name HELLO; its body sums
// to 0x0185.
const Bytes kHelloVar = {0x02, 0x06, 0x0B, 0x00, 0x0C, 0x00, 0x05, 0x48, 0x45,
                         0x4C, 0x4C, 0x4F, 0x00, 0x00, 0x00, 0x85, 0x01};

// A FILE that collects what is written to it.
class Capture {
 public:
  Capture() : file_(open_memstream(&data_, &size_)) {}
  ~Capture() {
    // Closing comes first because the stream may still write to the buffer; once it is closed, the
    // buffer is the caller's to free.
    std::fclose(file_);
    std::free(data_);
  }
  std::FILE* file() { return file_; }
  std::string text() {
    // open_memstream brings the pointer and the size up to date only on a flush or close, and the
    // buffer may move as it grows, so both are read after the flush.
    std::fflush(file_);
    return std::string(data_, size_);
  }

 private:
  // Members are set up in the order they are declared. With `file_` last, these two initializers
  // run before open_memstream stores its own values; declared after it, they would wipe them out.
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

// Feeds one direction's bytes to a decoder and gives back a line for each
// packet and closing byte, as the trace shows them.
std::vector<std::string> Decode(const Bytes& bytes) {
  Decoder decoder;
  std::vector<std::string> lines;
  for (std::uint8_t byte : bytes) {
    switch (decoder.Feed(byte)) {
      case Decoder::Event::kPacket:
        lines.push_back(Describe(decoder.packet()));
        break;
      case Decoder::Event::kClosingByte:
        lines.push_back("closing 00");
        break;
      // The events for the begin and end of a body, and for a byte that completes nothing, add no
      // line.
      default:
        break;
    }
  }
  // The bytes ran out inside a packet, so what has arrived of it is described as cut off.
  if (decoder.pending()) lines.push_back(DescribeCut(decoder.packet()));
  return lines;
}

// `what` only labels the row; the test compares `bytes`, once decoded, with `lines`.
struct DecodeCase {
  const char* what;
  Bytes bytes;
  std::vector<std::string> lines;
};

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, ShowsEachPacketAsItCrossed) {
  EXPECT_EQ(Decode(GetParam().bytes), GetParam().lines);
}

// The sum outgrows the 16-bit checksum: 76500 - 65536 = 10964, or 0x2AD4, which goes low byte
// first as D4 2A.
Bytes Body300xFF() {
  Bytes packet = {0x02, 0x15, 0x2C, 0x01};
  packet.insert(packet.end(), 300, 0xFF);
  packet.insert(packet.end(), {0xD4, 0x2A});  // 76500 mod 65536
  return packet;
}

// The packet stops inside its body and has no checksum, so the decoder is still pending when the
// bytes end.
Bytes CutData() {
  Bytes packet = {0x02, 0x15, 0xB8, 0x0B};  // 3000 body bytes announced
  packet.insert(packet.end(), 1200, 0x11);
  return packet;
}

// Lengths and checksums cross low byte first, and a checksum is the sum of the body alone. In the
// row with the odd name, the 41 behind the name's zero is left out of the name but still counts:
// 01 + 5D + 01 + 22 + 41 = C2. A 00 is a closing byte only straight after an EOT; elsewhere it is
// the machine byte of a new packet. An ACK may carry a nonzero length with no body behind it, so
// the decoder must not wait for one.
INSTANTIATE_TEST_SUITE_P(
    Packets, DecodeTable,
    ::testing::Values(
        DecodeCase{"var",
                   kHelloVar,
                   {"02 VAR  length 11, type 05 (program), name \"HELLO\", "
                    "checksum 0x0185 ok"}},
        DecodeCase{"var of an edit-locked program",
                   {0x02, 0x06, 0x0B, 0x00, 0x0C, 0x00, 0x06, 0x48, 0x45, 0x4C,
                    0x4C, 0x4F, 0x00, 0x00, 0x00, 0x86, 0x01},
                   {"02 VAR  length 11, type 06 (edit-locked program), name "
                    "\"HELLO\", checksum 0x0186 ok"}},
        DecodeCase{"var with a wrong checksum",
                   {0x02, 0x06, 0x0B, 0x00, 0x0C, 0x00, 0x05, 0x48, 0x45, 0x4C,
                    0x4C, 0x4F, 0x00, 0x00, 0x00, 0x84, 0x01},
                   {"02 VAR  length 11, type 05 (program), name \"HELLO\", "
                    "checksum 0x0184 BAD, the body sums to 0x0185"}},
        DecodeCase{"replies of the calculator",
                   {0x83, 0x56, 0x00, 0x00, 0x83, 0x09, 0x00, 0x00},
                   {"83 ACK  length 0", "83 CTS  length 0"}},
        DecodeCase{"the receiver's ACK of a VAR",
                   {0x02, 0x56, 0x0B, 0x00},
                   {"02 ACK  length 11"}},
        DecodeCase{"end of the transmission and the closing byte",
                   {0x02, 0x92, 0x00, 0x00, 0x00},
                   {"02 EOT  length 0", "closing 00"}},
        DecodeCase{"a 00 that follows no EOT begins a packet",
                   {0x02, 0x56, 0x00, 0x00, 0x00, 0x56, 0x00, 0x00},
                   {"02 ACK  length 0", "00 ACK  length 0"}},
        DecodeCase{"backup header",
                   {0x02, 0x06, 0x09, 0x00, 0x18, 0x00, 0x0F, 0x0C, 0x00, 0x00,
                    0x9D, 0x00, 0x00, 0xD0, 0x00},
                   {"02 VAR  length 9, type 0F (backup), checksum 0x00D0 ok"}},
        DecodeCase{"names that are not plain text",
                   {0x02, 0x06, 0x0B, 0x00, 0x00, 0x00, 0x01, 0x5D, 0x01, 0x22,
                    0x00, 0x41, 0x00, 0x00, 0x00, 0xC2, 0x00},
                   {"02 VAR  length 11, type 01 (list), name \"]\\x01\"\", "
                    "checksum 0x00C2 ok"}},
        DecodeCase{"a type without a name of its kind",
                   {0x02, 0x06, 0x0B, 0x00, 0x09, 0x00, 0x09, 0x41, 0x00, 0x00,
                    0x00, 0x00, 0x00, 0x00, 0x00, 0x53, 0x00},
                   {"02 VAR  length 11, type 09, name \"A\", checksum 0x0053 "
                    "ok"}},
        DecodeCase{"skip/exit",
                   {0x83, 0x36, 0x01, 0x00, 0x01, 0x01, 0x00},
                   {"83 SKIP/EXIT length 1, reason 01 (exit), checksum 0x0001 "
                    "ok"}},
        DecodeCase{"an empty data part",
                   {0x02, 0x15, 0x00, 0x00, 0x00, 0x00},
                   {"02 DATA length 0, checksum 0x0000 ok"}},
        DecodeCase{"a checksum that wraps",
                   Body300xFF(),
                   {"02 DATA length 300, checksum 0x2AD4 ok"}},
        DecodeCase{
            "the silent requests and the calculator's ACK of them",
            {0x03, 0x6D, 0x00, 0x00, 0x83, 0x56, 0x0B, 0x00, 0x03, 0xA2, 0x0B,
             0x00, 0x00, 0x00, 0x19, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
             0x00, 0x19, 0x00, 0x03, 0xC9, 0x0B, 0x00, 0x09, 0x00, 0x00, 0x41,
             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4A, 0x00},
            {"03 SCR  length 0", "83 ACK  length 11",
             "03 REQ  length 11, type 19 (directory), name \"\", "
             "checksum 0x0019 ok",
             "03 RTS  length 11, type 00 (real number), name \"A\", "
             "checksum 0x004A ok"}},
        DecodeCase{"an unknown command",
                   {0x83, 0x3F, 0x00, 0x00},
                   {"83 command 3F length 0 (an unknown command, read as a "
                    "four-byte packet)"}},
        DecodeCase{"cut off in the body",
                   CutData(),
                   {"02 DATA length 3000, cut off after 1200 of 3000 body "
                    "bytes"}},
        DecodeCase{"cut off after the machine byte",
                   {0x02},
                   {"02, cut off after 1 of its first 4 bytes"}},
        DecodeCase{"cut off after the command byte",
                   {0x83, 0x56},
                   {"83 ACK, cut off after 2 of its first 4 bytes"}},
        DecodeCase{"cut off in the checksum",
                   {0x02, 0x15, 0x01, 0x00, 0x07, 0x07},
                   {"02 DATA length 1, cut off before the end of its "
                    "checksum"}}));

// The body begins with the fourth byte, which completes the length, and so before any body byte
// has crossed. It ends with the last body byte, 0B, and the packet is complete only two bytes
// later, with the checksum 0A + 0B = 0x0015.
TEST(DecoderTest, MarksWhereABodyBeginsAndEnds) {
  Decoder decoder;
  std::vector<Decoder::Event> events;
  for (std::uint8_t byte :
       Bytes{0x02, 0x15, 0x02, 0x00, 0x0A, 0x0B, 0x15, 0x00})
    events.push_back(decoder.Feed(byte));
  using E = Decoder::Event;
  EXPECT_EQ(events,
            (std::vector<E>{E::kNone, E::kNone, E::kNone, E::kBodyBegins,
                            E::kNone, E::kBodyEnds, E::kNone, E::kPacket}));
  EXPECT_FALSE(decoder.pending());
  // The finished packet can still be read: 4 header bytes, 2 of body and 2 of checksum make 8.
  EXPECT_EQ(decoder.packet().taken(), 8u);
  EXPECT_EQ(decoder.packet().body_done(), 2u);
}

// The third byte, the type, decides: 0F gives the bare word backup, while a variable's name comes
// in quotes.
TEST(VariableLabelTest, NamesTheVariableOrTheBackup) {
  EXPECT_EQ(VariableLabel({0x0C, 0x00, 0x05, 'H', 'I', 0, 0, 0, 0, 0, 0}),
            "\"HI\"");
  EXPECT_EQ(VariableLabel({0x18, 0x00, 0x0F, 0x0C, 0x00}), "backup");
}

struct RequestCase {
  const char* value;
  bool ok;
  bool packets;
  std::string vcd;
};

class RequestTable : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestTable, ReadsLinkTrace) {
  Request request;
  std::string error;
  EXPECT_EQ(ParseRequest(GetParam().value, request, error), GetParam().ok)
      << error;
  // A refused value must be quoted in the message along with the forms that are accepted. The null
  // row has to stay an accepted one, because a null pointer cannot be appended to a string here.
  if (!GetParam().ok) {
    EXPECT_NE(error.find(std::string("LINK_TRACE=") + GetParam().value),
              std::string::npos)
        << error;
    EXPECT_NE(error.find("packets,vcd:FILE"), std::string::npos) << error;
    return;
  }
  EXPECT_EQ(request.packets, GetParam().packets);
  EXPECT_EQ(request.vcd, GetParam().vcd);
}

// Unset and empty both ask for nothing. The two parts may come in either order but must match in
// case, and vcd needs a file name and may be given once.
INSTANTIATE_TEST_SUITE_P(
    Values, RequestTable,
    ::testing::Values(RequestCase{nullptr, true, false, ""},
                      RequestCase{"", true, false, ""},
                      RequestCase{"packets", true, true, ""},
                      RequestCase{"vcd:/tmp/a.vcd", true, false, "/tmp/a.vcd"},
                      RequestCase{"packets,vcd:x.vcd", true, true, "x.vcd"},
                      RequestCase{"vcd:x.vcd,packets", true, true, "x.vcd"},
                      RequestCase{"bogus", false, false, ""},
                      RequestCase{"Packets", false, false, ""},
                      RequestCase{"vcd:", false, false, ""},
                      RequestCase{"vcd", false, false, ""},
                      RequestCase{"packets,bytes", false, false, ""},
                      RequestCase{"vcd:a,vcd:b", false, false, ""}));

TEST(RequestTest, NamesTheUnknownPart) {
  Request request;
  std::string error;
  ASSERT_FALSE(ParseRequest("packets,bytes", request, error));
  EXPECT_EQ(error,
            "LINK_TRACE=packets,bytes is not a trace this program knows "
            "(bytes); use packets, vcd:FILE, or both as packets,vcd:FILE");
}

// A clock that the test moves: one millisecond for every byte that crosses,
// and a count of the looks at it.
std::int64_t now_ns = 0;
// Not reset between tests, so a test that counts looks sets it to zero first.
int looks = 0;
std::int64_t FakeClock() {
  ++looks;
  return now_ns;
}

// Each direction is decoded by itself and labelled sent or got. With a null progress line the
// tracer only prints.
TEST(TracerTest, PrintsEveryPacketBothWaysWithTheProgramsName) {
  Capture out;
  Tracer tracer("varlow", true, out.file(), nullptr);
  for (std::uint8_t byte : kHelloVar) tracer.Byte(Crossing::kSent, byte);
  for (std::uint8_t byte : Bytes{0x83, 0x56, 0x00, 0x00})
    tracer.Byte(Crossing::kReceived, byte);
  for (std::uint8_t byte : Bytes{0x02, 0x92, 0x00, 0x00, 0x00})
    tracer.Byte(Crossing::kSent, byte);
  // One byte leaves a packet open; it is Finish that reports it as cut off.
  tracer.Byte(Crossing::kReceived, 0x83);
  tracer.Finish();
  EXPECT_EQ(out.text(),
            "varlow: packet sent 02 VAR  length 11, type 05 (program), name "
            "\"HELLO\", checksum 0x0185 ok\n"
            "varlow: packet got  83 ACK  length 0\n"
            "varlow: packet sent 02 EOT  length 0\n"
            "varlow: packet sent 00, the single byte that closes the "
            "transmission\n"
            "varlow: packet got  83, cut off after 1 of its first 4 bytes\n");
}

// Sends the VAR of HELLO and then a DATA of `length` bytes through
// `tracer`, one millisecond a byte.
void CrossBody(Tracer& tracer, Crossing way, std::uint16_t length) {
  for (std::uint8_t byte : kHelloVar) tracer.Byte(way, byte);
  Bytes data = {0x02, 0x15, static_cast<std::uint8_t>(length & 0xFF),
                static_cast<std::uint8_t>(length >> 8)};
  data.insert(data.end(), length, 0x01);
  // A body of `length` bytes of 01 sums to `length`, so the checksum repeats the two length bytes:
  // 3000 gives B8 0B both times.
  data.insert(data.end(), {static_cast<std::uint8_t>(length & 0xFF),
                           static_cast<std::uint8_t>(length >> 8)});
  for (std::uint8_t byte : data) {
    tracer.Byte(way, byte);
    // The clock moves after the byte has been traced, and only for the DATA packet. The fourth
    // header byte crosses at 3 ms and the 64th body byte at 67 ms, so 64 bytes take 64 ms, the
    // 1000 B/s expected below.
    now_ns += 1000000;
  }
}

TEST(TracerTest, ProgressLooksAtTheClockOnlyEverySoManyBytes) {
  // Declared before the line and the tracer, so that the files are closed after both are gone.
  Capture line_out, trace_out;
  ProgressLine line(line_out.file(), FakeClock);
  Tracer tracer("kestrum", false, trace_out.file(), &line);
  now_ns = 0;
  looks = 0;
  CrossBody(tracer, Crossing::kReceived, 3000);
  // One look when the body begins, one every 64 bytes; at a millisecond a
  // byte the line is drawn at 64 bytes and then every 128 (the first step
  // at least 100 ms after the last drawing).
  EXPECT_EQ(looks, 1 + 3000 / 64);
  // 3000 / 64 gives 46 steps. The line is drawn at steps 1, 3, 5 and so on up to 45, which makes
  // 23 drawings, the last at 2880 bytes.
  EXPECT_EQ(line.drawings(), 1 + (3000 / 64 - 1) / 2);
  EXPECT_FALSE(line.running());
  const std::string text = line_out.text();
  // An octal escape takes at most three digits, so this is ESC followed by 7, which saves the
  // cursor position; later drawings start with ESC 8, which goes back to it. ESC [K clears the
  // rest of the row.
  EXPECT_EQ(
      text.rfind("\0337 \"HELLO\" 64 of 3000 bytes, 2%, 1000 B/s\033[K", 0), 0u)
      << text;
  EXPECT_NE(text.find("\0338 \"HELLO\" 192 of 3000 bytes, 6%, 1000 B/s\033[K"),
            std::string::npos)
      << text;
  // Erased at the end, so the program's own text goes on where it stood.
  EXPECT_EQ(text.substr(text.size() - 5), "\0338\033[K");
  EXPECT_EQ(trace_out.text(), "");
}

TEST(TracerTest, ShortBodiesShowNoProgress) {
  Capture line_out, trace_out;
  ProgressLine line(line_out.file(), FakeClock);
  Tracer tracer("varlow", false, trace_out.file(), &line);
  looks = 0;
  // A body of exactly kLeast bytes still counts as short: it must not even cost a look at the
  // clock.
  CrossBody(tracer, Crossing::kSent, ProgressLine::kLeast);
  EXPECT_EQ(looks, 0);
  EXPECT_EQ(line_out.text(), "");
}

// The backup header makes the tracer count the DATA packets that follow as parts. The clock stands
// still here, so the first drawing of a part, at 64 bytes, does not wait for time to pass.
TEST(TracerTest, BackupPartsAreNamedInTheProgressLine) {
  Capture line_out, trace_out;
  ProgressLine line(line_out.file(), FakeClock);
  Tracer tracer("kestrum", false, trace_out.file(), &line);
  for (std::uint8_t byte : Bytes{0x83, 0x06, 0x09, 0x00, 0x18, 0x00, 0x0F, 0x0C,
                                 0x00, 0x00, 0x9D, 0x00, 0x00, 0xD0, 0x00})
    tracer.Byte(Crossing::kReceived, byte);
  for (int part = 0; part < 2; ++part) {
    Bytes data = {0x83, 0x15, 0x00, 0x08};  // 2048 bytes
    data.insert(data.end(), 2048, 0x00);
    data.insert(data.end(), {0x00, 0x00});
    for (std::uint8_t byte : data) tracer.Byte(Crossing::kReceived, byte);
  }
  const std::string text = line_out.text();
  EXPECT_NE(text.find(" backup part 1 of 3 64 of 2048 bytes"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" backup part 2 of 3 64 of 2048 bytes"),
            std::string::npos)
      << text;
}

// The byte hook of the line driver: every byte, both ways, once it has
// crossed.
std::vector<std::pair<Crossing, std::uint8_t>> seen;
void Remember(Crossing way, std::uint8_t byte) { seen.emplace_back(way, byte); }

class WatchTest : public wire::testing::FakePortTest {
 protected:
  void TearDown() override {
    // The hook outlives a test; left set, it would record the bytes of later tests and fail the
    // one that expects it unset.
    watch = nullptr;
    FakePortTest::TearDown();
  }
};

TEST_F(WatchTest, SeesEveryByteBothWaysOnceItHasCrossed) {
  seen.clear();
  watch = Remember;
  fake.Receive(7).Send({0x83, 0x56, 0x00, 0x00});
  // Two length bytes, one body byte and two zero bytes at the end. What crosses in the last two
  // places is the checksum 07 00, so the send works it out itself. With the machine and command
  // bytes that makes the 7 bytes the fake port is told to receive.
  std::uint8_t record[2 + 1 + 2] = {0x01, 0x00, 0x07};
  SendBodyPacket(kMachineComputer, kDATA, record);
  std::uint8_t reply[4];
  GetBytes(reply, 4);
  using P = std::pair<Crossing, std::uint8_t>;
  const Crossing s = Crossing::kSent, r = Crossing::kReceived;
  EXPECT_EQ(seen, (std::vector<P>{{s, 0x02},
                                  {s, 0x15},
                                  {s, 0x01},
                                  {s, 0x00},
                                  {s, 0x07},
                                  {s, 0x07},
                                  {s, 0x00},
                                  {r, 0x83},
                                  {r, 0x56},
                                  {r, 0x00},
                                  {r, 0x00}}));
}

TEST_F(WatchTest, IsUnsetUnlessATraceOrProgressAsksForIt) {
  EXPECT_EQ(watch, nullptr);
}

}  // namespace
}  // namespace wire::trace
