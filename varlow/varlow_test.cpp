/*
 * Drives the sender against a scripted calculator on a fake port and compares the bytes on the
 * cable, the console text and the exit status with fixed expectations. A typical test writes its
 * variable files, queues on `fake` what the calculator takes and sends, and starts the console
 * capture; only then does it run one file through SendOne or the whole program through RunWith.
 * The script has to follow the protocol step by step, since an answer is queued behind the packet
 * it answers. Where the moment matters, the `on_read` hook acts in the middle of the conversation,
 * for instance to cut a file short or to set the signal flag. Tables of cases share one test body
 * for damaged files, refusals, resends, ports and options.
 */
#include "varlow/varlow_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

namespace varlow {
namespace {

// The packets are spelled out byte by byte instead of being built with sent(), so this test also
// holds the layout that the helpers assume: machine byte, command, length with the low byte first,
// body, checksum. A change of the layout has to show up here even if the helpers change with it.
TEST_F(VarlowTest, OneVariableGoesOutAsLiteralPackets) {
  WriteFile("A.83P",
            varfile::Build({Program("A", {0xAA, 0xBB, 0xCC}).entry()}));
  // The CTS carries 12 34 where its length field stands.
  fake.Receive(17)
      .Send({0x83, 0x56, 0x0B, 0x00, 0x83, 0x09, 0x12, 0x34})
      .Receive(4)
      .Receive(9)
      .Send(kAck);
  CaptureStdout();
  EXPECT_EQ(SendOne("A.83P"), -1);
  EXPECT_EQ(GetCapturedStdout(), "Sending A.83P ...OK\n");
  // Each checksum is the 16-bit sum of the body, low byte first: 03 + 05 + 41 gives 49 00 for the
  // VAR, and AA + BB + CC = 231 hex gives 31 02 for the DATA. The third packet, the ACK of the
  // CTS, repeats the 12 34 that the CTS had in its length field.
  EXPECT_EQ(
      fake.received,
      (Bytes{0x02, 0x06, 0x0B, 0x00, 0x03, 0x00, 0x05, 0x41, 0,
             0,    0,    0,    0,    0,    0,    0x49, 0x00,  // VAR: 17 bytes
             0x02, 0x56, 0x12, 0x34,                          // V4
             0x02, 0x15, 0x03, 0x00, 0xAA, 0xBB, 0xCC, 0x31, 0x02}));
  // A pause of 1 ms after each of the 8 + 4 bytes received, none after a
  // byte sent.
  EXPECT_EQ(fake.delays, std::vector<unsigned>(12, 1));
  // The last value written has to be the idle one: otherwise the lines would stay pulled after the
  // file, and the next transfer would start from a wrong state.
  EXPECT_EQ(fake.writes.back(), port::kIdle);
  EXPECT_TRUE(CalculatorDone());
  EXPECT_EQ(status, 0);
}

// A backup has three data parts where a program has one. The ordinary entry behind it shows that
// `parts` goes back to 1: left at 3, it would make varlow look for two more parts after B's single
// DATA packet.
TEST_F(VarlowTest, BackupSendsThreePartsAndTheNextEntryOne) {
  // The type byte 0F marks the backup. The part lengths stand at 03 00, 00 00 and 2C 01, that is
  // 3, 0 and 300 bytes. The leading 06 00 equals none of them, and the file is sent all the same,
  // so the comparison of header size and part size that refuses a program is not made here.
  const Bytes backup = {0x06, 0x00, 0x0F, 0x03, 0x00, 0x00, 0x00, 0x2C, 0x01};
  const Bytes ff300(300, 0xFF);
  WriteFile("MIX.83P", varfile::Build({{backup, {{1, 2, 3}, {}, ff300}},
                                       Program("B", {0x07}).entry()}));
  Takes(9, {3, 0, 300});
  Takes(11, {1});
  CaptureStdout();
  EXPECT_EQ(SendOne("MIX.83P"), -1);
  EXPECT_EQ(GetCapturedStdout(), "Sending MIX.83P ...OK\n");
  // The empty second part still goes out as a packet of its own, with length 0 and checksum 0. For
  // the third part the sum is 300 * 255 = 76500 = 12AD4 hex, of which 16 bits remain: 2AD4, sent
  // as D4 2A.
  EXPECT_EQ(fake.received,
            Cat({{0x02, 0x06, 0x09, 0x00, 0x06, 0x00, 0x0F, 0x03, 0x00, 0x00,
                  0x00, 0x2C, 0x01, 0x45, 0x00},
                 kAckCtsOut,
                 {0x02, 0x15, 0x03, 0x00, 0x01, 0x02, 0x03, 0x06, 0x00},
                 {0x02, 0x15, 0x00, 0x00, 0x00, 0x00},
                 {0x02, 0x15, 0x2C, 0x01},
                 ff300,
                 {0xD4, 0x2A},
                 {0x02, 0x06, 0x0B, 0x00, 0x01, 0x00, 0x05, 0x42, 0, 0, 0, 0, 0,
                  0, 0, 0x48, 0x00},
                 kAckCtsOut,
                 {0x02, 0x15, 0x01, 0x00, 0x07, 0x07, 0x00}}));
  EXPECT_TRUE(CalculatorDone());
}

// The names are out of alphabetical order on purpose: FindFiles sorts files, but the entries
// inside a file keep their places. MID has no data, so it also covers a program whose DATA packet
// has an empty body.
TEST_F(VarlowTest, EntriesGoInFileOrder) {
  const Variable a = Program("ZETA", {1}), b = Program("ALPHA", {2, 2}),
                 c = Program("MID", {});
  WriteFile("THREE.83P", varfile::Build({a.entry(), b.entry(), c.entry()}));
  Takes(a);
  Takes(b);
  Takes(c);
  CaptureStdout();
  EXPECT_EQ(SendOne("THREE.83P"), -1);
  EXPECT_EQ(GetCapturedStdout(), "Sending THREE.83P ...OK\n");
  EXPECT_EQ(fake.received, Cat({a.sent(), b.sent(), c.sent()}));
  EXPECT_TRUE(CalculatorDone());
}

TEST_F(VarlowTest, LastEntryReachingIntoTheChecksumPlaceIsSent) {
  // Some files carry no checksum: the entry ends where the file ends.
  const Variable a = Program("A", {9});
  Bytes file = varfile::Build({a.entry()});
  // The file shrinks from 73 bytes to 71: 55 bytes before the data area and the 16 of the area
  // itself (2 + 11 for the header, 2 + 1 for the data). One byte less would cut into the area, and
  // the file would be refused as damaged.
  file.resize(file.size() - 2);
  WriteFile("A.83P", file);
  Takes(a);
  CaptureStdout();
  EXPECT_EQ(SendOne("A.83P"), -1);
  EXPECT_EQ(GetCapturedStdout(), "Sending A.83P ...OK\n");
  EXPECT_EQ(fake.received, a.sent());
}

// A body of 31996 bytes is kMaxBody: with its length field and checksum it takes exactly the 32000
// bytes of `Data`. On the cable the packet is 32002 bytes long, because the machine byte and the
// command come on top.
TEST_F(VarlowTest, LargestPartFillsData) {
  const Variable a = Program("BIG", Bytes(31996, 0x01));
  WriteFile("BIG.83P", varfile::Build({a.entry()}));
  Takes(a);
  CaptureStdout();
  EXPECT_EQ(SendOne("BIG.83P"), -1);
  EXPECT_EQ(GetCapturedStdout(), "Sending BIG.83P ...OK\n");
  // An ASSERT, because the iterators below reach to offset 25 and back from the end, which is
  // undefined on a shorter vector. The DATA packet begins at offset 21, behind the 17 bytes of the
  // VAR and the 4 of the ACK.
  ASSERT_EQ(fake.received.size(), 17u + 4 + 32002);
  // Length 31996 and checksum 31996, both 7CFC.
  EXPECT_EQ(Bytes(fake.received.begin() + 21, fake.received.begin() + 25),
            (Bytes{0x02, 0x15, 0xFC, 0x7C}));
  EXPECT_EQ(Bytes(fake.received.end() - 2, fake.received.end()),
            (Bytes{0xFC, 0x7C}));
}

// Here 57 bytes are the 55 before the data area and a checksum, with no entry between them. For
// the file alone that counts as success; a whole run that has nothing else to send still ends with
// status 3, as the NothingSent cases show.
TEST_F(VarlowTest, SignatureOnlyFileSendsNothing) {
  WriteFile("EMPTY.83P", varfile::Build({}));  // 57 bytes
  CaptureStdout();
  EXPECT_EQ(SendOne("EMPTY.83P"), -1);
  EXPECT_EQ(GetCapturedStdout(), "Sending EMPTY.83P ...OK\n");
  EXPECT_TRUE(fake.writes.empty());
  EXPECT_EQ(status, 0);
}

TEST_F(VarlowTest, FileThatCannotBeOpenedIsReported) {
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(SendOne("NOPE.83P"), -1);
  EXPECT_EQ(GetCapturedStdout(), "Sending NOPE.83P ...Unable to open.\n");
  // The reason comes from strerror, because its wording belongs to the C library and may differ
  // between systems.
  EXPECT_EQ(GetCapturedStderr(),
            std::string("varlow: NOPE.83P: ") + std::strerror(ENOENT) + "\n");
  EXPECT_TRUE(fake.writes.empty());
  EXPECT_EQ(status, 3);
}

// SendFile works from the copy it read at the start, while a later file is opened only when its
// turn comes. Reading A piece by piece during the transmission would send half an entry here, or
// bytes of something else in a packet already announced.
TEST_F(VarlowTest, FilesThatShrinkWhileTheTransmissionRunsNeverMixPackets) {
  // A.83P has two entries; while A's first VAR goes out, A is cut down to
  // its first 60 bytes and B to the middle of its only entry.
  const Variable a1 = Program("A1", {1, 2, 3}), a2 = Program("A2", {4, 5});
  const Variable b = Program("B", Bytes(100, 0x42));
  WriteFile("A.83P", varfile::Build({a1.entry(), a2.entry()}));
  WriteFile("B.83P", varfile::Build({b.entry()}));
  Takes(a1);
  Takes(a2);
  TakesEot();
  // Five bytes received means that the calculator is in the middle of the 17-byte VAR. The port is
  // read many times while the count stands at 5, so `cut` keeps the files from being resized more
  // than once.
  fake.on_read = [cut = false](port::FakePort& f) mutable {
    if (cut || f.received.size() != 5) return;
    fs::resize_file("A.83P", 60);
    fs::resize_file("B.83P", 100);
    cut = true;
  };
  CaptureStdout();
  EXPECT_EQ(RunWith({"*.83P"}), 3);
  // A goes out as it was read, whole; B is read only when its turn comes
  // and is refused then, without a byte on the cable.
  EXPECT_EQ(GetCapturedStdout(),
            kBanner +
                "Using Port 0x378.\n"
                "Sending A.83P ...OK\n"
                "Sending B.83P ... damaged, not sent: the file ends after 100 "
                "bytes, inside its data area of 115 bytes at offset 55.\n"
                "\n Done.\n\n");
  EXPECT_EQ(fake.received, Cat({a1.sent(), a2.sent(), kEotOut}));
  // Confirms that the hook did fire and A really was cut; without this the test would pass just as
  // well if the files had never changed. B's area of 115 bytes in the message is 2 + 11 + 2 + 100,
  // and 100 bytes of file end inside it.
  EXPECT_EQ(fs::file_size("A.83P"), 60u);
  EXPECT_TRUE(CalculatorDone());
}

struct SignalCase {
  const char* what;
  int signo;
  std::size_t received;  // bytes the calculator has when the signal comes
  std::size_t sent;      // bytes the calculator has sent by then
  bool inside_byte;      // varlow drives a bit of its next byte
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.what; }

class SignalAt : public VarlowTest,
                 public ::testing::WithParamInterface<SignalCase> {};

// The signal may come at any point of a packet; whatever the point, the byte under way is
// abandoned, the lines go back to idle, and neither the rest of the entry nor the EOT follows.
// CalculatorDone is not asked for, since part of the script is left over by design.
TEST_P(SignalAt, EndsWithTheLinesReleasedAndNothingMoreSent) {
  const SignalCase& c = GetParam();
  const Variable a = Program("A", {1, 2, 3}), b = Program("B", {4});
  WriteFile("A.83P", varfile::Build({a.entry(), b.entry()}));
  Takes(a);
  Takes(b);
  TakesEot();
  // The calculator takes a moment over each step, so that varlow's sends
  // wait, and poll, too.
  fake.latency = 1;
  fake.ticks_per_read = 1;
  // The hook compares both byte counts with the case and fires once. `fired` is needed because the
  // same counts hold over many port reads.
  fake.on_read = [c, fired = false](port::FakePort& f) mutable {
    if (fired || f.received.size() != c.received || f.bytes_sent != c.sent)
      return;
    // The counts alone do not tell a pause from a bit being driven. The computer's side differs
    // from idle while varlow drives a line, so a case with inside_byte set fires only during a
    // bit, the others only while the lines are at rest.
    if (c.inside_byte != (f.computer != port::kIdle)) return;
    // Sets the flag directly instead of raising a real signal, so the moment is the same in each
    // run of the test.
    wire::signalled = c.signo;
    fired = true;
  };
  CaptureStdout();
  EXPECT_EQ(RunWith({"A.83P"}), wire::testing::StatusForSignal(c.signo));
  EXPECT_EQ(GetCapturedStdout(), kBanner +
                                     "Using Port 0x378.\n"
                                     "Sending A.83P ...\nInterrupted.\n");
  // What the calculator holds is a prefix of the normal traffic, cut at exactly the count where
  // the signal came: the byte being sent at that moment never arrives whole.
  const Bytes all = Cat({a.sent(), b.sent()});
  EXPECT_EQ(fake.received, Bytes(all.begin(), all.begin() + c.received));
  EXPECT_EQ(fake.writes.back(), port::kIdle);
}

// The counts are sums of packet sizes: 17 for the VAR, 4 for the ACK of the CTS, 9 for the DATA (3
// bytes of body and 6 around it). On the calculator's side 8 bytes are its ACK and CTS, and 4 more
// its ACK of the DATA. So 17 + 4 + 2 with 8 is two bytes into the DATA packet.
INSTANTIATE_TEST_SUITE_P(
    Moments, SignalAt,
    ::testing::Values(
        SignalCase{"inside_a_byte_of_the_VAR", SIGINT, 5, 0, true},
        SignalCase{"waiting_for_the_ACK", SIGTERM, 17, 0, false},
        SignalCase{"inside_a_byte_of_the_DATA", SIGTERM, 17 + 4 + 2, 8, true},
        SignalCase{"as_the_next_VAR_begins", SIGINT, 17 + 4 + 9, 8 + 4, true}),
    [](const auto& info) { return std::string(info.param.what); });

struct DamagedCase {
  const char* what;
  Bytes file;
  const char* completion;  // what the progress line ends with, in part
};

void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.what; }

// Drops the end of the file; the length stored in front of the data area stays as it was, which is
// what lets the reader notice the cut.
Bytes Cut(Bytes file, std::size_t size) {
  file.resize(size);
  return file;
}

// Overwrites in place, so `at` plus the number of new bytes must not exceed the file's size. The
// checksum at the end is not brought up to date; the expected messages name the changed field
// instead.
Bytes With(Bytes file, std::size_t at, Bytes bytes) {
  std::copy(bytes.begin(), bytes.end(), file.begin() + at);
  return file;
}

// The offsets come from the layout of Good(): the header's length field at 55, its 11 bytes from
// 57, the length field of the data part at 68 and one byte of data at 70. That makes an area of 16
// bytes, from 55 to 70, so the changes at 55 and 68 hit the two length fields. A cut to 57 bytes
// has the size of an empty file, yet is refused because the stored area length still says 16.
std::vector<DamagedCase> DamagedCases() {
  Bytes good = Good();
  return {
      {"seven bytes", Bytes(good.begin(), good.begin() + 7),
       " not a valid .83-file\n"},
      {"wrong eighth byte", With(good, 7, {'!'}), " not a valid .83-file\n"},
      {"header past the end", With(good, 55, {200, 0}),
       " damaged, not sent: the variable header at offset 55 (200 bytes) runs "
       "past the end"},
      // A file cut short: before its data area, or inside it.
      {"cut to 8 bytes", Cut(good, 8),
       " damaged, not sent: the file ends after 8 bytes, before its data "
       "area at offset 55.\n"},
      {"cut to 30 bytes", Cut(good, 30),
       " damaged, not sent: the file ends after 30 bytes, before its data "
       "area at offset 55.\n"},
      {"cut to 55 bytes", Cut(good, 55),
       " damaged, not sent: the file ends after 55 bytes, inside its data "
       "area of 16 bytes at offset 55.\n"},
      {"cut to 57 bytes", Cut(good, 57),
       " damaged, not sent: the file ends after 57 bytes, inside its data "
       "area of 16 bytes at offset 55.\n"},
      {"cut inside its entry", Cut(good, 62),
       " damaged, not sent: the file ends after 62 bytes, inside its data "
       "area of 16 bytes at offset 55.\n"},
      {"part past the end", With(good, 68, {50, 0}),
       " damaged, not sent: the data part at offset 68 (50 bytes) runs past "
       "the end"},
      {"header too long for a packet",
       varfile::Build({{Bytes(31997, 0x05), {{1}}}}),
       " damaged, not sent: the variable header at offset 55 is 31997 bytes "
       "long, more than the 31996"},
      {"part too long for a packet",
       varfile::Build({Program("A", Bytes(31997, 0)).entry()}),
       " damaged, not sent: the data part at offset 68 is 31997 bytes long, "
       "more than the 31996"},
      {"data part longer than its header gives",
       varfile::Build({{Header(0x05, "A", 3), {Bytes(300, 1)}}}),
       " damaged, not sent: the variable header at offset 55 gives a data "
       "size of 3 bytes, its data part at offset 68 holds 300.\n"},
      {"data part shorter than its header gives",
       varfile::Build({{Header(0x05, "A", 3), {{1, 2}}}}),
       " damaged, not sent: the variable header at offset 55 gives a data "
       "size of 3 bytes, its data part at offset 68 holds 2.\n"},
      {"header without a type byte", varfile::Build({{{3, 0}, {{1}}}}),
       " damaged, not sent: the variable header at offset 55 is 2 bytes long "
       "and has no type byte"},
  };
}

class DamagedFile : public VarlowTest,
                    public ::testing::WithParamInterface<DamagedCase> {};

// A damaged file costs only itself: the loop goes on to B, and the EOT still ends the
// transmission, but the status remembers the refusal as 3. The line is searched for instead of
// compared whole, because some table entries give only the beginning of the message.
TEST_P(DamagedFile, IsRefusedWithItsReasonAndTheLoopGoesOn) {
  WriteFile("A.83P", GetParam().file);
  const Variable b = Program("B", {2});
  WriteFile("B.83P", varfile::Build({b.entry()}));
  Takes(b);
  TakesEot();
  CaptureStdout();
  EXPECT_EQ(RunWith({"*.83p"}), 3);
  std::string out = GetCapturedStdout();
  const std::string line =
      std::string("Sending A.83P ...") + GetParam().completion;
  EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_NE(out.find("Sending B.83P ...OK\n\n Done.\n\n"), std::string::npos)
      << out;
  // Nothing of the damaged file crossed the cable.
  EXPECT_EQ(fake.received, Cat({b.sent(), kEotOut}));
  EXPECT_TRUE(CalculatorDone());
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedFile,
                         ::testing::ValuesIn(DamagedCases()),
                         [](const auto& info) {
                           // Googletest takes only letters, digits and underscores in the name of
                           // a parameterised test, so "cut to 8 bytes" becomes "cut_to_8_bytes".
                           // The cast to unsigned char matters because isalnum is undefined for a
                           // negative char.
                           std::string name = info.param.what;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           return name;
                         });

// The calculator's answer to a VAR that it refuses: its ACK, then SKIP/EXIT
// with the reason.
Bytes Refusal(std::uint8_t reason) {
  // The 0B 00 in the ACK is the length of the VAR's body, 11. The SKIP/EXIT has a body of one
  // byte, so its checksum equals the reason itself, and the reason stands there twice. In all the
  // answer is 11 bytes long.
  return {0x83, 0x56, 0x0B, 0x00, 0x83, 0x36, 0x01, 0x00, reason, reason, 0x00};
}

struct RefusalCase {
  std::uint8_t reason;
  const char* text;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << "reason_" << static_cast<int>(c.reason);
}

class RefusedVariable : public VarlowTest,
                        public ::testing::WithParamInterface<RefusalCase> {};

// A refusal where the CTS belongs concerns one variable: varlow acknowledges it, sends no DATA for
// A and goes straight to the VAR of B in the same file.
TEST_P(RefusedVariable, IsAcknowledgedAndTheNextEntryGoesOut) {
  const Variable a = Program("A", {1}), b = Program("B", {2});
  WriteFile("AB.83P", varfile::Build({a.entry(), b.entry()}));
  fake.Receive(17).Send(Refusal(GetParam().reason)).Receive(4);
  Takes(b);
  CaptureStdout();
  EXPECT_EQ(SendOne("AB.83P"), -1);
  EXPECT_EQ(
      GetCapturedStdout(),
      std::string("Sending AB.83P ... refused by the calculator: \"A\" (") +
          GetParam().text + ")\n");
  // No DATA for A: its VAR, the ACK of the SKIP/EXIT, then B.
  EXPECT_EQ(
      fake.received,
      Cat({FromComputer(0x06, a.header), {0x02, 0x56, 0x00, 0x00}, b.sent()}));
  // One pause for each byte received: 11 for the refusal, 8 for the ACK and CTS of B, 4 for the
  // ACK of its DATA. A refusal that was read only in part would give a smaller number.
  EXPECT_EQ(fake.delays.size(), 11u + 8 + 4);
  EXPECT_TRUE(CalculatorDone());
  EXPECT_EQ(status, 3);
  // The status has turned to 3, but `done` is still kMoreFiles, so a run would go on with the next
  // file. Only the reason 0x01 changes that, as the test of EXIT below shows.
  EXPECT_EQ(done, 0);
}

// Reasons with known wording are put in words; 0x07 stands for the others, which are shown as a
// number instead of being dropped.
INSTANTIATE_TEST_SUITE_P(Reasons, RefusedVariable,
                         ::testing::Values(RefusalCase{0x02, "skipped"},
                                           RefusalCase{0x03, "out of memory"},
                                           RefusalCase{0x07, "reason 0x07"}));

// EXIT calls off the whole transmission: the second entry of A.83P and the file B.83P stay unsent.
// Run sees kCancelled and returns the status before EndTransmission, so the script has no EOT and
// the output no "Done." line.
TEST_F(VarlowTest, ExitOnTheCalculatorEndsTheRunWithoutEot) {
  const Variable a = Program("A", {1}), b = Program("B", {2});
  WriteFile("A.83P", varfile::Build({a.entry(), b.entry()}));
  WriteFile("B.83P", varfile::Build({b.entry()}));
  fake.Receive(17).Send(Refusal(0x01)).Receive(4);
  CaptureStdout();
  EXPECT_EQ(RunWith({"*.83P"}), 3);
  EXPECT_EQ(GetCapturedStdout(),
            kBanner +
                "Using Port 0x378.\n"
                "Sending A.83P ... refused by the calculator: \"A\" "
                "(transmission cancelled)\n");
  EXPECT_EQ(fake.received,
            Cat({FromComputer(0x06, a.header), {0x02, 0x56, 0x00, 0x00}}));
  EXPECT_TRUE(CalculatorDone());
}

// The calculator's answer to a body packet whose checksum it finds wrong.
const Bytes kErr = {0x83, 0x5A, 0x00, 0x00};

// An ERR in place of the ACK asks for the same packet again. The copy must match the first byte
// for byte, and because it gets through, the run counts as a success with status 0.
TEST_F(VarlowTest, ErrInPlaceOfTheAckOfAVarSendsTheVarAgain) {
  WriteFile("A.83P",
            varfile::Build({Program("A", {0xAA, 0xBB, 0xCC}).entry()}));
  // ERR is four bytes; after it the calculator waits for the VAR again.
  fake.Receive(17)
      .Send(kErr)
      .Receive(17)
      .Send(kAckCts)
      .Receive(4)
      .Receive(9)
      .Send(kAck);
  CaptureStdout();
  EXPECT_EQ(SendOne("A.83P"), -1);
  EXPECT_EQ(GetCapturedStdout(), "Sending A.83P ...OK\n");
  const Bytes var = {0x02, 0x06, 0x0B, 0x00, 0x03, 0x00, 0x05, 0x41, 0x00,
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x49, 0x00};
  EXPECT_EQ(fake.received,
            Cat({var,
                 var,
                 {0x02, 0x56, 0x00, 0x00},
                 {0x02, 0x15, 0x03, 0x00, 0xAA, 0xBB, 0xCC, 0x31, 0x02}}));
  // 1 ms after each byte received: the ERR's four, then 8 and 4.
  EXPECT_EQ(fake.delays, std::vector<unsigned>(4 + 8 + 4, 1));
  EXPECT_TRUE(CalculatorDone());
  EXPECT_EQ(status, 0);
}

enum class Noisy { kVar, kData, kBackupPart2 };

// One row of the table: which packet the calculator finds faulty, and how often in a row.
// `failure` is used only when the fourth ERR ends the run, so rows with fewer leave it empty.
struct ErrCase {
  Noisy packet;
  int errs;  // ERRs in a row that the calculator answers the packet with
  const char* failure;      // how A.83P's line ends after the fourth ERR
  std::vector<Bytes> sent;  // what goes out for A.83P, each copy written out
};

// What goes out for A.83P: the VAR and DATA of the program "A" (10 20), or
// the VAR of the backup and its three parts (01; 02 02; 03 03 03).
const Bytes kVarA = {0x02, 0x06, 0x0B, 0x00, 0x02, 0x00, 0x05, 0x41, 0x00,
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x48, 0x00};
const Bytes kDataA = {0x02, 0x15, 0x02, 0x00, 0x10, 0x20, 0x30, 0x00};
const Bytes kVarBackup = {0x02, 0x06, 0x09, 0x00, 0x06, 0x00, 0x0F, 0x03,
                          0x00, 0x00, 0x00, 0x2C, 0x01, 0x45, 0x00};
const Bytes kPart1 = {0x02, 0x15, 0x01, 0x00, 0x01, 0x01, 0x00};
const Bytes kPart2 = {0x02, 0x15, 0x02, 0x00, 0x02, 0x02, 0x04, 0x00};
const Bytes kPart3 = {0x02, 0x15, 0x03, 0x00, 0x03, 0x03, 0x03, 0x09, 0x00};

void PrintTo(const ErrCase& c, std::ostream* os) {
  *os << static_cast<int>(c.packet) << "_" << c.errs;
}

class ErrAnswers : public VarlowTest,
                   public ::testing::WithParamInterface<ErrCase> {};

// Builds the calculator's script and the expected traffic from the case, then checks both ways
// out: up to three ERRs the run goes on as if nothing had happened, with the fourth it stops on
// the spot.
TEST_P(ErrAnswers, AreResentUpToThreeTimesThenTheRunEnds) {
  const ErrCase& c = GetParam();
  const bool backup = c.packet == Noisy::kBackupPart2;
  const Bytes header =
      backup ? Bytes{0x06, 0x00, 0x0F, 0x03, 0x00, 0x00, 0x00, 0x2C, 0x01}
             : Header(0x05, "A", 2);
  const std::vector<Bytes> parts =
      backup ? std::vector<Bytes>{{1}, {2, 2}, {3, 3, 3}}
             : std::vector<Bytes>{{0x10, 0x20}};
  WriteFile("A.83P", varfile::Build({{header, parts}}));
  const Variable b = Program("B", {0x42});
  WriteFile("B.83P", varfile::Build({b.entry()}));

  // The packet goes out once more than there are ERRs, but four times at most: 1 ERR gives 2
  // copies and 3 give 4, while 4 also give 4, as the fourth ERR is not followed by a fifth copy.
  const int copies = std::min(c.errs + 1, 4);
  // The calculator: ERR after each of the first copies of the noisy packet,
  // the right answer to the copy that gets through.
  auto answer = [&](std::size_t packet_size, bool noisy, const Bytes& right) {
    for (int copy = 1; copy <= (noisy ? copies : 1); ++copy) {
      fake.Receive(packet_size);
      // Copies up to number c.errs get ERR, the next one the right answer. With four ERRs the loop
      // is over before a right answer is due, so none is queued.
      fake.Send(noisy && copy <= c.errs ? kErr : right);
    }
  };
  // A packet is 6 bytes longer than its body: machine byte, command, two of length and two of
  // checksum. The program's VAR thus has 11 + 6 = 17 bytes and the backup's 9 + 6 = 15.
  answer(header.size() + 6, c.packet == Noisy::kVar, kAckCts);
  const bool through = c.errs < 4;
  // Data parts are scripted only if the VAR was accepted in the end; otherwise the conversation is
  // over before the ACK of the CTS.
  if (c.packet != Noisy::kVar || through) {
    fake.Receive(4);
    for (std::size_t k = 0; k < parts.size(); ++k) {
      // Only one part is noisy: for a backup the middle one, index 1, so that one part before it
      // and one after it show that just this packet is repeated and the order of the parts is
      // kept.
      const bool noisy = c.packet != Noisy::kVar && k == (backup ? 1 : 0);
      answer(parts[k].size() + 6, noisy, kAck);
      // After the fourth ERR on a part the calculator waits for nothing more, so the third part of
      // the backup must not be in the script.
      if (noisy && !through) break;
    }
  }
  Bytes sent;
  for (const Bytes& piece : c.sent) sent = Cat({sent, piece});
  if (through) {
    Takes(b);
    TakesEot();
    sent = Cat({sent, b.sent(), kEotOut});
  }

  CaptureStdout();
  EXPECT_EQ(RunWith({"*.83P"}), through ? 0 : 3);
  const std::string start = kBanner + "Using Port 0x378.\nSending A.83P ...";
  EXPECT_EQ(GetCapturedStdout(),
            through ? start + "OK\nSending B.83P ...OK\n\n Done.\n\n"
                    : start + c.failure);
  // Every copy byte for byte the same; after the fourth ERR nothing more,
  // not even the EOT, and the lines released.
  EXPECT_EQ(fake.received, sent);
  EXPECT_EQ(fake.writes.back(), port::kIdle);
  EXPECT_TRUE(CalculatorDone());
}

// The `sent` lists write each copy out. With three ERRs on the DATA there are four times kDataA,
// the same number as with four ERRs; the difference lies in what follows, B and the EOT or
// nothing. The backup has no real name: the line shows the byte 03 behind its type byte, escaped.
INSTANTIATE_TEST_SUITE_P(
    Table, ErrAnswers,
    ::testing::Values(
        ErrCase{Noisy::kVar, 1, "", {kVarA, kVarA, kAckCtsOut, kDataA}},
        ErrCase{Noisy::kVar,
                3,
                "",
                {kVarA, kVarA, kVarA, kVarA, kAckCtsOut, kDataA}},
        ErrCase{Noisy::kVar,
                4,
                " failed: the calculator answered ERR (checksum error) to all "
                "4 copies of the VAR packet of \"A\"; nothing more is "
                "sent.\n",
                {kVarA, kVarA, kVarA, kVarA}},
        ErrCase{Noisy::kData, 1, "", {kVarA, kAckCtsOut, kDataA, kDataA}},
        ErrCase{
            Noisy::kData, 2, "", {kVarA, kAckCtsOut, kDataA, kDataA, kDataA}},
        ErrCase{Noisy::kData,
                3,
                "",
                {kVarA, kAckCtsOut, kDataA, kDataA, kDataA, kDataA}},
        ErrCase{Noisy::kData,
                4,
                " failed: the calculator answered ERR (checksum error) to all "
                "4 copies of the DATA packet of \"A\"; nothing more is "
                "sent.\n",
                {kVarA, kAckCtsOut, kDataA, kDataA, kDataA, kDataA}},
        ErrCase{Noisy::kBackupPart2,
                1,
                "",
                {kVarBackup, kAckCtsOut, kPart1, kPart2, kPart2, kPart3}},
        ErrCase{
            Noisy::kBackupPart2,
            4,
            " failed: the calculator answered ERR (checksum error) to all "
            "4 copies of the DATA packet 2 of 3 of \"\\x03\"; nothing "
            "more is sent.\n",
            {kVarBackup, kAckCtsOut, kPart1, kPart2, kPart2, kPart2, kPart2}}));

// An answer other than ACK where the ACK of the VAR (V2) or of the DATA
// (V6) belongs.
struct NotAckCase {
  const char* what;
  bool at_data;      // in place of the DATA's ACK, else of the VAR's
  Bytes answer;      // what the calculator sends there
  const char* line;  // how A's line ends
};

void PrintTo(const NotAckCase& c, std::ostream* os) { *os << c.what; }

class NotAck : public VarlowTest,
               public ::testing::WithParamInterface<NotAckCase> {};

// A SKIP/EXIT is read whole and acknowledged; any other packet is left
// unread. Either way the run ends with status 3 and nothing more goes out:
// neither B nor the EOT.
TEST_P(NotAck, EndsTheRunNamingWhatCame) {
  // The script is the normal conversation up to the place of the case, then the odd answer. For
  // the DATA's place this means that ACK, CTS and the 7-byte DATA packet of one data byte come
  // first.
  const NotAckCase& c = GetParam();
  const Variable a = Program("A", {1}), b = Program("B", {2});
  WriteFile("AB.83P", varfile::Build({a.entry(), b.entry()}));
  Bytes sent = FromComputer(0x06, a.header);
  fake.Receive(sent.size());
  if (c.at_data) {
    fake.Send(kAckCts).Receive(4).Receive(7);
    sent = Cat({sent, kAckCtsOut, FromComputer(0x15, a.data)});
  }
  fake.Send(c.answer);
  // The second byte of a packet is its command, and 0x36 is SKIP/EXIT. Only then does varlow send
  // an ACK, so only then do the script and the expected bytes grow by four.
  const bool skip = c.answer[1] == 0x36;
  if (skip) {
    fake.Receive(4);
    sent = Cat({sent, {0x02, 0x56, 0x00, 0x00}});
  }
  CaptureStdout();
  EXPECT_EQ(RunWith({"AB.83P"}), 3);
  EXPECT_EQ(GetCapturedStdout(),
            kBanner + "Using Port 0x378.\nSending AB.83P ..." + c.line);
  EXPECT_EQ(fake.received, sent);
  EXPECT_EQ(fake.writes.back(), port::kIdle);
  EXPECT_TRUE(CalculatorDone());
}

// Where an ACK belongs, a skip is as final as an exit: both end the run, although a skip in the
// place of the CTS costs one variable only. Commands with a known name are called by it, while
// 0x77 appears as "a packet".
INSTANTIATE_TEST_SUITE_P(
    Answers, NotAck,
    ::testing::Values(
        NotAckCase{"skip_out_of_memory_for_the_DATA", true,
                   FromCalculator(0x36, {0x03}),
                   " cancelled by the calculator: a SKIP/EXIT (out of memory) "
                   "came where the ACK of the DATA packet of \"A\" belongs; "
                   "nothing more is sent.\n"},
        NotAckCase{"exit_for_the_DATA", true, FromCalculator(0x36, {0x01}),
                   " cancelled by the calculator: a SKIP/EXIT (transmission "
                   "cancelled) came where the ACK of the DATA packet of \"A\" "
                   "belongs; nothing more is sent.\n"},
        NotAckCase{"EOT_for_the_DATA",
                   true,
                   {0x83, 0x92, 0x00, 0x00},
                   " failed: the calculator sent EOT (command 0x92) where the "
                   "ACK of the DATA packet of \"A\" belongs; nothing more is "
                   "sent.\n"},
        NotAckCase{"CTS_for_the_DATA",
                   true,
                   {0x83, 0x09, 0x00, 0x00},
                   " failed: the calculator sent CTS (command 0x09) where the "
                   "ACK of the DATA packet of \"A\" belongs; nothing more is "
                   "sent.\n"},
        NotAckCase{"skip_for_the_VAR", false, FromCalculator(0x36, {0x02}),
                   " cancelled by the calculator: a SKIP/EXIT (skipped) came "
                   "where the ACK of the VAR packet of \"A\" belongs; nothing "
                   "more is sent.\n"},
        NotAckCase{"unknown_command_for_the_VAR",
                   false,
                   {0x83, 0x77, 0x0B, 0x00},
                   " failed: the calculator sent a packet (command 0x77) where "
                   "the ACK of the VAR packet of \"A\" belongs; nothing more "
                   "is sent.\n"}),
    [](const auto& info) { return std::string(info.param.what); });

// The place decides what an answer means. ERR where the ACK belongs makes varlow send the VAR
// again; behind a proper ACK, where the CTS belongs, the same command is reported on standard
// error and the DATA goes out as usual.
TEST_F(VarlowTest, OtherCommandInPlaceOfCtsIsTakenAsCts) {
  const Variable a = Program("A", {1});
  WriteFile("A.83P", varfile::Build({a.entry()}));
  fake.Receive(17)
      .Send({0x83, 0x56, 0x0B, 0x00, 0x83, 0x5A, 0x00, 0x00})
      .Receive(4)
      .Receive(7)
      .Send(kAck);
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(SendOne("A.83P"), -1);
  std::string err = GetCapturedStderr();
  EXPECT_EQ(GetCapturedStdout(), "Sending A.83P ...OK\n");
  EXPECT_NE(err.find("0x5A (ERR)"), std::string::npos) << err;
  EXPECT_NE(err.find("taken as CTS"), std::string::npos) << err;
  EXPECT_EQ(fake.received, a.sent());
  EXPECT_TRUE(CalculatorDone());
}

// Without a pattern Run prints its short usage on standard output and returns status 2 before
// StartOnPort, so no back end is chosen and no value reaches a port.
TEST_F(VarlowTest, UsageTouchesNoPort) {
  CaptureStdout();
  EXPECT_EQ(RunWith({}), 2);
  EXPECT_EQ(GetCapturedStdout(),
            kBanner + "\n\nUsage: varlow <filename> [port].\n\n");
  EXPECT_EQ(fake_selection.calls, 0);
  EXPECT_TRUE(fake.writes.empty());
}

// B is written before A, yet A goes first, because the names found are sorted. The A.83P outside
// `sub` holds B's variable, so taking the wrong file would show in the bytes received. One EOT at
// the end covers both files.
TEST_F(VarlowTest, PatternWithADirectoryPartSendsItsFilesInOneTransmission) {
  fs::create_directory("sub");
  const Variable a = Program("A", {1}), b = Program("B", {2});
  WriteFile("sub/B.83P", varfile::Build({b.entry()}));
  WriteFile("sub/A.83P", varfile::Build({a.entry()}));
  WriteFile("sub/C.TXT", varfile::Build({b.entry()}));
  WriteFile("A.83P", varfile::Build({b.entry()}));  // not the one in sub
  Takes(a);
  Takes(b);
  TakesEot();
  CaptureStdout();
  EXPECT_EQ(RunWith({"sub/*.83p"}), 0);
  EXPECT_EQ(GetCapturedStdout(), kBanner +
                                     "Using Port 0x378.\n"
                                     "Sending sub/A.83P ...OK\n"
                                     "Sending sub/B.83P ...OK\n"
                                     "\n Done.\n\n");
  EXPECT_EQ(fake.received, Cat({a.sent(), b.sent(), kEotOut}));
  // The idle value goes to the port before anything else.
  ASSERT_FALSE(fake.writes.empty());
  EXPECT_EQ(fake.writes[0], port::kIdle);
  EXPECT_EQ(fake.out_addresses[0], 0x378);
  EXPECT_EQ(fake_selection.calls, 1);
  EXPECT_TRUE(CalculatorDone());
}

struct NothingSentCase {
  const char* what;
  std::vector<std::pair<const char*, Bytes>> files;
  const char* lines;  // what standard output holds between port and end
};

void PrintTo(const NothingSentCase& c, std::ostream* os) { *os << c.what; }

class NothingSent : public VarlowTest,
                    public ::testing::WithParamInterface<NothingSentCase> {};

// With no VAR sent there is no transmission to end, so Run leaves out the EOT and returns status
// 3. An EOT sent here would wait for a calculator that the script does not provide.
TEST_P(NothingSent, EndsAtOnceWithoutEndingATransmission) {
  for (const auto& [name, bytes] : GetParam().files) WriteFile(name, bytes);
  // No calculator at all: any byte that varlow tried to move would stall.
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(RunWith({"*.83p"}), 3);
  EXPECT_EQ(GetCapturedStdout(), kBanner + "Using Port 0x378.\n" +
                                     GetParam().lines + "\n Done.\n\n");
  EXPECT_NE(GetCapturedStderr().find("varlow: nothing was sent, so there is "
                                     "no transmission to end\n"),
            std::string::npos);
  // The cable is only ever left idle.
  EXPECT_TRUE(fake.received.empty());
  // Starting on the port writes the idle value, so the list is not empty, but no line may be
  // pulled at any time in such a run.
  EXPECT_FALSE(fake.writes.empty());
  for (std::uint8_t value : fake.writes) EXPECT_EQ(value, port::kIdle);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, NothingSent,
    ::testing::Values(
        NothingSentCase{"no_file_matches", {}, "No file matches *.83p.\n"},
        NothingSentCase{
            "every_file_refused",
            {{"A.83P", Bytes{'h', 'e', 'l', 'l', 'o', '!', '!', '!', '!'}},
             {"B.83P", Cut(Good(), 57)}},
            "Sending A.83P ... not a valid .83-file\n"
            "Sending B.83P ... damaged, not sent: the file ends "
            "after 57 bytes, inside its data area of 16 bytes at "
            "offset 55.\n"},
        // A well-formed file without entries is sent whole, and sends no VAR.
        NothingSentCase{"only_an_empty_file",
                        {{"EMPTY.83P", varfile::Build({})}},
                        "Sending EMPTY.83P ...OK\n"}),
    [](const auto& info) { return std::string(info.param.what); });

// Run decides by the number of VAR packets sent, not by the variables accepted. A's VAR makes
// vars_sent 1, so the EOT follows although the variable was skipped; the skip still gives status
// 3.
TEST_F(VarlowTest, VariablesAllRefusedStillEndTheTransmission) {
  // A VAR went out, so the calculator is inside a transmission.
  const Variable a = Program("A", {1});
  WriteFile("A.83P", varfile::Build({a.entry()}));
  fake.Receive(17)
      .Send({0x83, 0x56, 0x0B, 0x00, 0x83, 0x36, 0x01, 0x00, 0x02, 0x02, 0x00})
      .Receive(4);
  TakesEot();
  CaptureStdout();
  EXPECT_EQ(RunWith({"A.83P"}), 3);
  EXPECT_EQ(GetCapturedStdout(),
            kBanner +
                "Using Port 0x378.\n"
                "Sending A.83P ... refused by the calculator: \"A\" "
                "(skipped)\n\n Done.\n\n");
  EXPECT_EQ(
      fake.received,
      Cat({FromComputer(0x06, a.header), {0x02, 0x56, 0x00, 0x00}, kEotOut}));
  EXPECT_TRUE(CalculatorDone());
}

// The calculator takes the whole VAR and then says nothing. The wait for its ACK runs out, the
// lines are released and the run ends with status 1, without "Done." and without an EOT to a
// partner that does not answer.
TEST_F(VarlowTest, SilentCalculatorTimesOut) {
  WriteFile("A.83P", Good());
  fake.Receive(17);
  CaptureStdout();
  EXPECT_EQ(RunWith({"A.83P"}), 1);
  EXPECT_EQ(GetCapturedStdout(), kBanner +
                                     "Using Port 0x378.\n"
                                     "Sending A.83P ...\nTimeout.");
  EXPECT_EQ(fake.writes.back(), port::kIdle);
}

// The line naming the port is printed before the back end is attached, so it appears even when
// that fails. The run then stops with status 2 before the idle value is written.
TEST_F(VarlowTest, BackEndThatCannotBeAttachedEndsWithStatus2) {
  fake_selection.refusal = "no cable here";
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(RunWith({"*.83p"}), 2);
  EXPECT_EQ(GetCapturedStderr(), "varlow: no cable here\n");
  EXPECT_EQ(GetCapturedStdout(), kBanner + "Using Port 0x378.\n");
  EXPECT_TRUE(fake.writes.empty());
}

struct PortCase {
  std::vector<std::string> args;
  std::uint16_t base;
  const char* line;
  const char* err = "";  // standard error
};

void PrintTo(const PortCase& c, std::ostream* os) {
  *os << (c.args.size() > 1 ? c.args.back() : "none");
}

class PortArgument : public VarlowTest,
                     public ::testing::WithParamInterface<PortCase> {};

// The idle value must be the first thing written, and each write must go to the chosen base
// address; one left at the default address would fail the loop. Only the start of the output is
// compared, since the rest is the same as in the other runs.
TEST_P(PortArgument, ChoosesThePort) {
  const Variable a = Program("A", {1});
  WriteFile("A.83P", varfile::Build({a.entry()}));
  Takes(a);
  TakesEot();
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(RunWith(GetParam().args), 0);
  EXPECT_EQ(GetCapturedStdout().substr(
                0, kBanner.size() + std::strlen(GetParam().line)),
            kBanner + GetParam().line);
  EXPECT_EQ(GetCapturedStderr(), GetParam().err);
  EXPECT_EQ(fake_selection.base, GetParam().base);
  ASSERT_FALSE(fake.writes.empty());
  EXPECT_EQ(fake.writes[0], port::kIdle);
  for (std::uint16_t address : fake.out_addresses)
    EXPECT_EQ(address, GetParam().base);
}

// A leading 0 makes the number octal: in "0378" the digits 37 count and 8 ends the number, which
// gives 3 * 8 + 7 = 31 = 0x1F. The run goes on with this address, and the note on standard error
// makes the slip visible.
INSTANTIATE_TEST_SUITE_P(
    Table, PortArgument,
    ::testing::Values(
        PortCase{{"*.83p", "0x3bc"}, 0x3BC, "Using Port 0x3BC.\n"},
        PortCase{{"*.83p"}, 0x378, "Using Port 0x378.\n"},
        PortCase{{"--wait=5", "*.83p", "0x278"}, 0x278, "Using Port 0x278.\n"},
        // Below 0x100 the port is still taken, and said to be none.
        PortCase{{"*.83p", "0378"},
                 0x1F,
                 "Using Port 0x1F.\n",
                 "varlow: no parallel port has the address 0x1F\n"}));

struct BadPortCase {
  const char* arg;
  const char* says;
};

void PrintTo(const BadPortCase& c, std::ostream* os) { *os << c.arg; }

class BadPortArgument : public VarlowTest,
                        public ::testing::WithParamInterface<BadPortCase> {};

TEST_P(BadPortArgument, EndsWithStatus2AndTouchesNoPort) {
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(RunWith({"*.83p", GetParam().arg}), 2);
  std::string err = GetCapturedStderr();
  EXPECT_EQ(GetCapturedStdout(), kBanner);
  // rfind with position 0 looks only at the start of the text, so this checks that the message
  // begins with the argument in quotes.
  EXPECT_EQ(err.rfind(std::string("varlow: the port argument \"") +
                          GetParam().arg + "\"",
                      0),
            0u)
      << err;
  EXPECT_NE(err.find(GetParam().says), std::string::npos) << err;
  EXPECT_EQ(fake_selection.calls, 0);
  EXPECT_TRUE(fake.writes.empty());
}

// A file name in the port's place is what a shell leaves when it expands a wildcard without
// quotes. For that case the message shows the pattern in quotes.
INSTANTIATE_TEST_SUITE_P(
    Table, BadPortArgument,
    ::testing::Values(BadPortCase{"port", "holds no number"},
                      BadPortCase{"B.83P", "varlow \"*.83p\""}));

// An exception from deep inside a send is caught in Run, which hands it to EndOnFailure. The end
// is then the ordinary one: lines idle, cleanup called with status 3, and the message on a new
// line, as the progress line was still open.
TEST_F(VarlowTest, FailureInsideTheRunEndsThroughTheEnding) {
  WriteFile("A.83P", Good());
  // Memory that cannot be had in the middle of the VAR's second byte.
  fake.Receive(17);
  fake.on_read = [](port::FakePort& f) {
    if (f.received.size() == 1) throw std::bad_alloc();
  };
  // Static, so that the lambda can set it without a capture; the assignment below starts it at 0
  // again if the test is repeated in one process.
  static int cleaned = 0;
  cleaned = 0;
  wire::cleanup = [](int status) { cleaned = status; };
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(RunWith({"A.83P"}), 3);
  EXPECT_EQ(GetCapturedStdout(),
            kBanner + "Using Port 0x378.\nSending A.83P ...");
  EXPECT_EQ(GetCapturedStderr(),
            "\nvarlow: out of memory; the run ends here\n");
  EXPECT_EQ(cleaned, 3);
  EXPECT_EQ(fake.writes.back(), port::kIdle);
}

// A file of another calculator gets the same line on standard output as any other invalid file;
// only the note on standard error says what it is. C.TXT has 6 bytes, fewer than the 8 of a
// signature, so it gets no note.
TEST_F(VarlowTest, OtherCalculatorsFilesAreNamedOnStandardError) {
  Bytes ti82 = Good();
  std::memcpy(ti82.data(), "**TI82**", 8);
  Bytes ti86 = Good();
  std::memcpy(ti86.data(), "**TI86**", 8);
  WriteFile("A.86P", ti86);
  WriteFile("B.82P", ti82);
  WriteFile("C.TXT", Bytes{'*', '*', 'T', 'I', '8', '3'});
  CaptureStdout();
  CaptureStderr();
  // "*.*": on DOS "*" matches only names without an extension.
  EXPECT_EQ(RunWith({"*.*"}), 3);
  EXPECT_EQ(GetCapturedStdout(), kBanner +
                                     "Using Port 0x378.\n"
                                     "Sending A.86P ... not a valid .83-file\n"
                                     "Sending B.82P ... not a valid .83-file\n"
                                     "Sending C.TXT ... not a valid .83-file\n"
                                     "\n Done.\n\n");
  EXPECT_EQ(GetCapturedStderr(),
            "varlow: A.86P: a TI-86 file, which a TI-83 cannot take\n"
            "varlow: B.82P: a TI-82 file, which a TI-83 cannot take\n"
            "varlow: nothing was sent, so there is no transmission to end\n");
}

const Bytes kAckOfVar = {0x83, 0x56, 0x0B, 0x00};
const Bytes kCts = {0x83, 0x09, 0x00, 0x00};
const std::string kNameHint =
    "\nThe calculator may be asking what to do with a variable of a name it "
    "already has (rename, overwrite, omit, quit): answer it there. Ctrl-C "
    "ends the run.\n";

// The calculator's ACK comes at once, but its CTS may depend on a person. Without --wait that wait
// has no limit, and the hint must appear a single time however long it lasts: standard error is
// compared whole, so a second one would fail the test.
TEST_F(VarlowTest, CalculatorThatAsksItsUserIsWaitedForWithOneHint) {
  const Variable a = Program("A", {1});
  WriteFile("A.83P", varfile::Build({a.entry()}));
  // The calculator acknowledges the VAR at once and sends its CTS 5000
  // ticks (about 4.6 minutes) later, once its user has answered.
  person_wait_ticks = 0;
  fake.on_read = nullptr;
  // The clock of the fake moves with the port reads, so thousands of ticks pass without the test
  // having to wait for them.
  fake.ticks_per_read = 1;
  fake.Receive(17).Send(kAckOfVar).Send(kCts, 5000).Receive(4);
  fake.Receive(7).Send(kAck);
  TakesEot();
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(RunWith({"A.83P"}), 0);
  EXPECT_EQ(GetCapturedStdout(),
            kBanner + "Using Port 0x378.\nSending A.83P ...OK\n\n Done.\n\n");
  EXPECT_EQ(GetCapturedStderr(), kNameHint);
  EXPECT_EQ(fake.received, Cat({a.sent(), kEotOut}));
  EXPECT_TRUE(CalculatorDone());
}

// The calculator acknowledges the VAR and then stays silent. --wait=3 is 3 * 18.2 = 54.6 ticks,
// rounded to 55, and the run has to end with status 1 after about that time, counted from the ACK.
TEST_F(VarlowTest, WaitOptionBoundsTheWaitForTheAnswerToAVar) {
  WriteFile("A.83P", Good());
  person_wait_ticks = 0;
  fake.ticks_per_read = 1;
  fake.Receive(17).Send(kAckOfVar);
  std::uint16_t acknowledged = 0;
  // Notes the tick at which the fourth byte of the ACK has been sent; 0 means not noted yet, so
  // later reads do not move the starting point.
  fake.on_read = [&acknowledged](port::FakePort& f) {
    if (f.bytes_sent == 4 && acknowledged == 0) acknowledged = f.tick;
  };
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(RunWith({"--wait=3", "A.83P"}), 1);
  EXPECT_EQ(GetCapturedStdout(),
            kBanner + "Using Port 0x378.\nSending A.83P ...\nTimeout.");
  // The hint after about two seconds; the end after three (55 ticks), not
  // after the 72 ticks of a byte.
  EXPECT_EQ(GetCapturedStderr(), kNameHint);
  EXPECT_EQ(wire::settings.first_send_wait_ticks, 55);
  // The cast keeps the difference within 16 bits, so it stays right even if the tick count passes
  // 65535 and begins again at 0 between the two readings.
  const int waited = static_cast<std::uint16_t>(fake.tick - acknowledged);
  EXPECT_GE(waited, 54);
  EXPECT_LT(waited, 60);
  EXPECT_EQ(fake.writes.back(), port::kIdle);
}

TEST_F(VarlowTest, WaitOptionBoundsTheFirstWaitOfASend) {
  WriteFile("A.83P", Good());
  person_wait_ticks = 0;
  fake.on_read = nullptr;
  fake.ticks_per_read = 1;
  fake.Silent();
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(RunWith({"--wait=1", "A.83P", "0x378"}), 1);
  EXPECT_EQ(GetCapturedStdout(),
            kBanner + "Using Port 0x378.\nSending A.83P ...\nTimeout.");
  GetCapturedStderr();
  EXPECT_EQ(wire::settings.first_send_wait_ticks, 18);
  EXPECT_LT(fake.tick, 25);
  EXPECT_EQ(fake.writes.back(), port::kIdle);
}

// No file matches, which is enough here, because Run sets the driver's settings before it looks
// for files. 3599 is the largest value accepted: it gives 65525 ticks, while 3600 would give
// 65543, more than the 65535 that 16 bits hold.
TEST_F(VarlowTest, LongestWaitFitsTheTickCount) {
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(RunWith({"--wait=1", "--wait=3599", "*.83p"}), 3);
  GetCapturedStdout();
  GetCapturedStderr();
  // 3599 s of 1193182 / 65536 ticks each; the last option counts.
  EXPECT_EQ(wire::settings.first_send_wait_ticks, 65525);
}

class BadWaitOption : public VarlowTest,
                      public ::testing::WithParamInterface<const char*> {};

TEST_P(BadWaitOption, IsAUsageErrorThatTouchesNoPort) {
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(RunWith({GetParam(), "*.83p"}), 2);
  EXPECT_EQ(GetCapturedStdout(), kBanner);
  EXPECT_EQ(GetCapturedStderr(),
            std::string("varlow: the option \"") + GetParam() +
                "\" needs a whole number of seconds from 1 to 3599, as in "
                "--wait=60; without it varlow waits for the calculator as "
                "long as it takes\n");
  EXPECT_EQ(fake_selection.calls, 0);
  EXPECT_TRUE(fake.writes.empty());
}

// Only plain decimal digits from 1 to 3599 will do: a sign, a unit, a fraction, a hexadecimal
// number and nothing at all are refused, as is a number of twenty digits that would not fit in 64
// bits.
INSTANTIATE_TEST_SUITE_P(Values, BadWaitOption,
                         ::testing::Values("--wait", "--wait=", "--wait=0",
                                           "--wait=3600", "--wait=-1",
                                           "--wait=+5", "--wait=5s",
                                           "--wait=1.5", "--wait=0x10",
                                           "--wait=99999999999999999999"),
                         [](const auto& info) {
                           // The options contain characters that a test name may not have, so the
                           // cases are numbered: case0, case1 and so on.
                           std::string name = "case";
                           name += std::to_string(info.index);
                           return name;
                         });

class OptionAfterAPositional
    : public VarlowTest,
      public ::testing::WithParamInterface<std::vector<std::string>> {};

// Whatever the option, after the pattern or the port it is no port and no
// second pattern.
TEST_P(OptionAfterAPositional, IsAUsageError) {
  CaptureStdout();
  CaptureStderr();
  const std::vector<std::string> args = GetParam();
  EXPECT_EQ(RunWith(args), 2);
  EXPECT_EQ(GetCapturedStdout(), kBanner);
  // The misplaced option is the last argument in each case, hence args.back(). In the last row
  // --replace does belong to --silent, and the message is still about its place, because Run
  // checks that before the pair.
  EXPECT_EQ(GetCapturedStderr(),
            "varlow: the option \"" + args.back() +
                "\" comes before the pattern: varlow [--wait=SECONDS] "
                "[--calc=83|83+|84+] [--silent [--replace]] [--dry-run] "
                "PATTERN [port]\n");
  EXPECT_EQ(fake_selection.calls, 0);
  EXPECT_TRUE(fake.writes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, OptionAfterAPositional,
    ::testing::Values(std::vector<std::string>{"*.83p", "--wait=5"},
                      std::vector<std::string>{"*.83p", "--silent"},
                      std::vector<std::string>{"*.83p", "0x378", "--dry-run"},
                      std::vector<std::string>{"--silent", "*.83p", "0x378",
                                               "--replace"}));

// An option is consumed before the pattern is looked for, so none is left and the short usage
// follows. The three runs share one process; Reset at the start of Run keeps the --dry-run of one
// from acting on the next.
TEST_F(VarlowTest, AnOptionAloneIsNoPattern) {
  for (const char* option : {"--wait=5", "--dry-run", "--silent"}) {
    CaptureStdout();
    EXPECT_EQ(RunWith({option}), 2);
    EXPECT_EQ(GetCapturedStdout(),
              kBanner + "\n\nUsage: varlow <filename> [port].\n\n");
  }
  EXPECT_EQ(fake_selection.calls, 0);
}

TEST_F(VarlowTest, ReplaceWithoutSilentIsAUsageError) {
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(RunWith({"--replace", "*.83p"}), 2);
  GetCapturedStdout();
  EXPECT_NE(GetCapturedStderr().find("--replace goes with --silent"),
            std::string::npos);
  EXPECT_EQ(fake_selection.calls, 0);
}

// Two files of variables, one that is none, one cut short.
void WriteDryRunFiles() {
  // The sizes in the headers (29, 9 and 12) match the lengths of the parts, as an entry whose
  // sizes differ would be refused. A and B together give four variables.
  WriteFile("A.83P", varfile::Build({Program("HELLO", {1, 0, 0xD6}).entry()}));
  WriteFile(
      "B.83G",
      varfile::Build(
          {{Header(0x01, Bytes{0x5D, 0x00}, 29), {Bytes(29, 0)}},
           {Header(0x00, Bytes{0x5B}, 9), {Bytes(9, 0)}},
           {Header(0x01, Bytes{0x5D, 'C', 'H', 'S'}, 12), {Bytes(12, 0)}}}));
  WriteFile("C.83P", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r'});
  Bytes cut = varfile::Build({Program("CUT", {1, 0, 0xD6}).entry()});
  // Four bytes less are the two of the checksum and the last two of the data area. Taking off only
  // the checksum would leave a file that is accepted.
  cut.resize(cut.size() - 4);
  WriteFile("D.83P", cut);
}

TEST_F(VarlowTest, DryRunShowsEachVariableOrWhyItsFileIsRefused) {
  WriteDryRunFiles();
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(RunWith({"--dry-run", "*.83?"}), 3);
  const std::string out = GetCapturedStdout();
  EXPECT_EQ(out.substr(0, kBanner.size()), kBanner);
  // Names are padded by characters, not bytes: the theta is two bytes in UTF-8 and still gets nine
  // spaces to fill ten columns. The literal is split before "CHS" because C is a hexadecimal digit
  // and would be read as part of the \x9F escape.
  EXPECT_EQ(out.substr(kBanner.size(), out.find("D.83P") - kBanner.size()),
            "A.83P ...\n"
            "  HELLO     program               3 bytes\n"
            "B.83G ...\n"
            "  L1        list                  29 bytes\n"
            "  \xCE\xB8         real number           9 bytes\n"
            "  \xCA\x9F"
            "CHS      list                  12 bytes\n"
            "C.83P ... not a valid .83-file\n");
  EXPECT_NE(out.find("D.83P ... damaged, not sent: "), std::string::npos)
      << out;
  EXPECT_NE(out.find("\n 4 variables would be sent.\n\n"), std::string::npos)
      << out;
  GetCapturedStderr();
  EXPECT_EQ(fake_selection.calls, 0);
  EXPECT_TRUE(fake.writes.empty());
}

// Only B.83G matches, so the refused files of the set do not count and the status is 0. The second
// run shows that a port is an error with --dry-run, as no cable is used.
TEST_F(VarlowTest, DryRunOfGoodFilesEndsWithStatus0) {
  WriteDryRunFiles();
  CaptureStdout();
  EXPECT_EQ(RunWith({"--dry-run", "?.83G"}), 0);
  EXPECT_NE(GetCapturedStdout().find(" 3 variables would be sent."),
            std::string::npos);
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(RunWith({"--dry-run", "A.83P", "0x378"}), 2);
  GetCapturedStdout();
  EXPECT_NE(GetCapturedStderr().find("takes no port"), std::string::npos);
}

// An answer to an RTS that does not fit (here a packet from a machine byte
// of nobody's) may leave the rest of itself on the line: the run asks
// nothing more, so B's RTS never goes out, and ends with status 3.
TEST_F(VarlowTest, SilentSendStopsAtAnAnswerThatDoesNotFit) {
  // The first exchange is the listing, which comes before any file: a request of 17 bytes, then
  // one data packet and an EOT, each acknowledged with 4 bytes. The body 66 5B is the free memory,
  // low byte first: 5B66 hex, 23398 bytes.
  WriteFile("A.83P", varfile::Build({Program("A", {1}).entry()}));
  WriteFile("B.83P", varfile::Build({Program("B", {2}).entry()}));
  fake.Receive(17)
      .Send({0x83, 0x56, 0x0B, 0x00})
      .Send(FromCalculator(0x15, {0x66, 0x5B}))
      .Receive(4)
      .Send({0x83, 0x92, 0x00, 0x00})
      .Receive(4);
  fake.Receive(17).Send({0x99, 0x56, 0x00, 0x00});
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(RunWith({"--silent", "?.83P"}), 3);
  const std::string out = GetCapturedStdout();
  GetCapturedStderr();
  EXPECT_NE(out.find("Sending A.83P ..."), std::string::npos) << out;
  EXPECT_NE(out.find("nothing more is sent"), std::string::npos) << out;
  EXPECT_EQ(out.find("B.83P"), std::string::npos) << out;
  // 17 + 4 + 4 bytes for the listing and 17 for A's RTS. Any further byte would mean that varlow
  // went on after the answer that does not fit.
  EXPECT_EQ(fake.received.size(), 17u + 4 + 4 + 17);
}

// The RTS answered with the other family's machine byte is no ACK: the
// variable is not sent, and nothing more is asked.
TEST_F(VarlowTest, SilentSendAnsweredByTheOtherFamilyIsNotSent) {
  WriteFile("A.83P", varfile::Build({Program("A", {1}).entry()}));
  WriteFile("B.83P", varfile::Build({Program("B", {2}).entry()}));
  fake.Receive(17)
      .Send({0x83, 0x56, 0x0B, 0x00})
      .Send(FromCalculator(0x15, {0x66, 0x5B}))
      .Receive(4)
      .Send({0x83, 0x92, 0x00, 0x00})
      .Receive(4);
  fake.Receive(17).Send({0x73, 0x56, 0x00, 0x00});
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(RunWith({"--silent", "?.83P"}), 3);
  const std::string out = GetCapturedStdout();
  GetCapturedStderr();
  EXPECT_NE(out.find("Sending A.83P ... A not sent: "), std::string::npos)
      << out;
  EXPECT_NE(out.find("nothing more is sent"), std::string::npos) << out;
  // B's name must not appear at all: the loop stops before B's progress line begins, not just
  // before its packets.
  EXPECT_EQ(out.find("B.83P"), std::string::npos) << out;
  EXPECT_EQ(out.find("OK"), std::string::npos) << out;
}

// An entry whose data part is not as long as its header says is refused
// before anything of it goes out: by --dry-run, and by the silent send
// after its listing.
TEST_F(VarlowTest, EntryOfAnotherDataSizeThanItsHeaderIsRefusedEveryWay) {
  WriteFile("A.83P", varfile::Build({{Header(0x05, "A", 3), {Bytes(300, 1)}}}));
  const std::string refusal =
      "A.83P ... damaged, not sent: the variable header at offset 55 gives a "
      "data size of 3 bytes, its data part at offset 68 holds 300.\n";
  CaptureStdout();
  EXPECT_EQ(RunWith({"--dry-run", "A.83P"}), 3);
  std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("\n" + refusal), std::string::npos) << out;
  EXPECT_NE(out.find(" 0 variables would be sent."), std::string::npos) << out;
  // The listing: no variable, 100 bytes free.
  fake.Receive(17)
      .Send({0x83, 0x56, 0x0B, 0x00})
      .Send(FromCalculator(0x15, {100, 0}))
      .Receive(4)
      .Send({0x83, 0x92, 0x00, 0x00})
      .Receive(4);
  CaptureStdout();
  EXPECT_EQ(RunWith({"--silent", "A.83P"}), 3);
  out = GetCapturedStdout();
  EXPECT_NE(out.find("Sending " + refusal), std::string::npos) << out;
  // Only the listing went over the cable, 17 + 4 + 4 = 25 bytes; A is refused before its RTS.
  EXPECT_EQ(fake.received.size(), 17u + 4 + 4);
  EXPECT_TRUE(CalculatorDone());
}

// The same file gives status 0 for an ordinary send and 3 with --silent, so the dry run has to
// follow the way of sending that the options choose. Its line shows "-" in the place of the name.
TEST_F(VarlowTest, SilentDryRunRefusesABackup) {
  WriteFile(
      "BACKUP.83B",
      varfile::Build({{Header(0x0F, Bytes{}, 3), {{1, 2, 3}, {4}, {5}}}}));
  CaptureStdout();
  EXPECT_EQ(RunWith({"--dry-run", "BACKUP.83B"}), 0);
  EXPECT_NE(
      GetCapturedStdout().find("  -         backup                3 bytes\n"),
      std::string::npos);
  CaptureStdout();
  EXPECT_EQ(RunWith({"--silent", "--dry-run", "BACKUP.83B"}), 3);
  EXPECT_NE(GetCapturedStdout().find(
                "  -         backup                3 bytes: a backup is not "
                "sent silently"),
            std::string::npos);
  EXPECT_EQ(fake_selection.calls, 0);
}

// The calculator's SKIP/EXIT with a body of `length` bytes (the reason
// first, then zeros) behind its ACK of the VAR.
Bytes SkipOf(std::uint16_t length, std::uint8_t reason) {
  // The body is made of zeros with the reason in front. Length 0 is a valid packet without a
  // reason, so the first byte is written only if there is one.
  Bytes body(length, 0);
  if (length > 0) body[0] = reason;
  return Cat({kAckOfVar, FromCalculator(0x36, body)});
}

struct SkipCase {
  const char* what;
  std::uint16_t length;
  const char* refusal;  // what the line names "A" with
};

void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.what; }

class SkipBody : public VarlowTest,
                 public ::testing::WithParamInterface<SkipCase> {};

// The length field says how much has to be read before the ACK goes out. Were a long body left
// partly unread, its rest would be taken for the calculator's answer to B's VAR; that B goes
// through shows that the count was right.
TEST_P(SkipBody, IsReadAsItsLengthGives) {
  const Variable a = Program("A", {1}), b = Program("B", {2});
  WriteFile("AB.83P", varfile::Build({a.entry(), b.entry()}));
  fake.Receive(17).Send(SkipOf(GetParam().length, 0x02)).Receive(4);
  Takes(b);
  CaptureStdout();
  EXPECT_EQ(SendOne("AB.83P"), -1);
  EXPECT_EQ(
      GetCapturedStdout(),
      std::string("Sending AB.83P ... refused by the calculator: \"A\" ") +
          GetParam().refusal + "\n");
  EXPECT_EQ(
      fake.received,
      Cat({FromComputer(0x06, a.header), {0x02, 0x56, 0x00, 0x00}, b.sent()}));
  EXPECT_TRUE(CalculatorDone());
  EXPECT_EQ(status, 3);
}

// 31996 is kMaxBody, the longest body for which `Data` also has room for the length field and the
// checksum.
INSTANTIATE_TEST_SUITE_P(
    Lengths, SkipBody,
    ::testing::Values(SkipCase{"empty", 0, "(no reason given)"},
                      SkipCase{"three_bytes", 3, "(skipped)"},
                      SkipCase{"as_much_as_Data_holds", 31996, "(skipped)"}),
    [](const auto& info) { return std::string(info.param.what); });

// FD 7C is 7CFD hex, 31997, one more than fits. Varlow stops after the four bytes that announce
// it, before a body that would overrun `Data` is read, and sends no ACK, so the script has no
// further bytes.
TEST_F(VarlowTest, SkipBodyLongerThanDataEndsTheRunWithNothingMoreSent) {
  const Variable a = Program("A", {1});
  WriteFile("A.83P", varfile::Build({a.entry()}));
  WriteFile("B.83P", Good());
  // Only the length field of the SKIP/EXIT is read: 31997 bytes.
  fake.Receive(17).Send(Cat({kAckOfVar, {0x83, 0x36, 0xFD, 0x7C}}));
  CaptureStdout();
  EXPECT_EQ(RunWith({"*.83P"}), 3);
  EXPECT_EQ(GetCapturedStdout(),
            kBanner +
                "Using Port 0x378.\n"
                "Sending A.83P ... failed: the calculator answered the VAR "
                "packet of \"A\" with a SKIP/EXIT packet of 31997 bytes, more "
                "than the 31996 bytes varlow can take; nothing more is "
                "sent.\n");
  EXPECT_EQ(fake.received, FromComputer(0x06, a.header));
  EXPECT_EQ(fake.writes.back(), port::kIdle);
  EXPECT_TRUE(CalculatorDone());
}

TEST(MatchesTest, DosWildcards) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // "a*a" against "abca" needs the star to cover "bc" and the last a to match the end, while
  // "abcab" has a letter left over. "*.*" and "x.*" also match names without a dot, the DOS rule
  // that an empty extension needs none; "XY" fails because the part before the dot has to match in
  // full.
  const Case cases[] = {
      {"*.83p", "HELLO.83P", true}, {"hello.83p", "HELLO.83P", true},
      {"?.83P", "AB.83P", false},   {"??", "ABC", false},
      {"a*a", "abca", true},        {"a*a", "abcab", false},
      {"*b*c", "xbybc", true},      {"*.*", "NOEXT", true},
      {"*.*", "a.b.c", true},       {"x.*", "X", true},
      {"x.*", "XY", false},         {"", "A", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Matches(c.pattern, c.name), c.matches)
        << c.pattern << " " << c.name;
}

}  // namespace
}  // namespace varlow
