// LINK_TRACE on the real programs over a virtual cable: the decoded packets
// on standard error, and the Value Change Dump of the lines read back.
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/cli_fixture.h"
#include "tests/support/banner.h"
#include "tests/support/samples.h"
#include "tests/support/wire_bytes.h"
#include "varfile/varfile.h"

namespace clitest {
namespace {

// Varlow's standard output for one HELLO, shared by tests with different traces, since a trace
// must not change what goes there.
const std::string kVarlowHello = testsupport::BannerOnPort("Varlow") +
                                 "Sending HELLO.83P ...OK\n\n Done.\n\n";

TEST_F(ProgramRun, VarlowShowsEveryPacketBothWays) {
  fs::copy(ExamplesDir() / "HELLO.83P", dir / "HELLO.83P");
  Process calc = Calculator("receive", {"--dir", memory.string()});
  Result r =
      Start("varlow", {"HELLO.83P"}, dir, {{"LINK_TRACE", "packets"}}).Wait();
  Result c = calc.Wait();
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kVarlowHello);
  // The checksum is the sum of the body bytes. The VAR body is 0C 00, 05, HELLO and three zeros:
  // 12 + 5 + 372 = 389, which is 0x0185. The first byte of a packet tells the sender, 02 for the
  // computer and 83 for the calculator.
  EXPECT_EQ(r.err,
            "varlow: packet sent 02 VAR  length 11, type 05 (program), name "
            "\"HELLO\", checksum 0x0185 ok\n"
            "varlow: packet got  83 ACK  length 0\n"
            "varlow: packet got  83 CTS  length 0\n"
            "varlow: packet sent 02 ACK  length 0\n"
            "varlow: packet sent 02 DATA length 12, checksum 0x03D0 ok\n"
            "varlow: packet got  83 ACK  length 0\n"
            "varlow: packet sent 02 EOT  length 0\n"
            "varlow: packet got  83 ACK  length 0\n"
            "varlow: packet sent 00, the single byte that closes the "
            "transmission\n");
}

TEST_F(ProgramRun, KestrumShowsEveryPacketBothWays) {
  // The receiver starts first, as the next statement waits until the sending calculator has ended.
  Process receiver = Start("kestrum", {}, dir, {{"LINK_TRACE", "packets"}});
  Result c =
      Calculator("send", {(ExamplesDir() / "HELLO.83P").string()}).Wait();
  Result r = receiver.Wait();
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(r.status, 0) << r.out;
  // Kestrum's ACK of a VAR carries 11 in its length field but has no body: on the line it is just
  // 02 56 0B 00. The transfer ends with the ACK of the EOT, without the single 00 that varlow
  // sends.
  EXPECT_EQ(r.err,
            "kestrum: packet got  83 VAR  length 11, type 05 (program), name "
            "\"HELLO\", checksum 0x0185 ok\n"
            "kestrum: packet sent 02 ACK  length 11\n"
            "kestrum: packet sent 02 CTS  length 0\n"
            "kestrum: packet got  83 ACK  length 0\n"
            "kestrum: packet got  83 DATA length 12, checksum 0x03D0 ok\n"
            "kestrum: packet sent 02 ACK  length 0\n"
            "kestrum: packet got  83 EOT  length 0\n"
            "kestrum: packet sent 02 ACK  length 0\n");
  EXPECT_EQ(testsupport::ReadFile(dir / "HELLO.83P"),
            testsupport::ReadFile(ExamplesDir() / "HELLO.83P"));
}

TEST_F(ProgramRun, KestrumShowsTheThreePartsOfABackup) {
  Process receiver = Start("kestrum", {}, dir, {{"LINK_TRACE", "packets"}});
  Result c =
      Calculator("send", {testsupport::Sample("BACKUP.83B").string()}).Wait();
  Result r = receiver.Wait();
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(r.status, 0) << r.out;
  // A backup sends three DATA packets after one CTS, each acknowledged by itself. It ends with the
  // ACK of the third, and no EOT follows.
  EXPECT_EQ(r.err,
            "kestrum: packet got  83 VAR  length 9, type 0F (backup), "
            "checksum 0x00F8 ok\n"
            "kestrum: packet sent 02 ACK  length 11\n"
            "kestrum: packet sent 02 CTS  length 0\n"
            "kestrum: packet got  83 ACK  length 0\n"
            "kestrum: packet got  83 DATA length 40, checksum 0x02A8 ok\n"
            "kestrum: packet sent 02 ACK  length 0\n"
            "kestrum: packet got  83 DATA length 24, checksum 0x0330 ok\n"
            "kestrum: packet sent 02 ACK  length 0\n"
            "kestrum: packet got  83 DATA length 12, checksum 0x0264 ok\n"
            "kestrum: packet sent 02 ACK  length 0\n");
}

TEST_F(ProgramRun, CalcsimTracesWithItsOwnLinkTrace) {
  fs::copy(ExamplesDir() / "HELLO.83P", dir / "HELLO.83P");
  // Only calcsim gets LINK_TRACE. Varlow's empty standard error below shows that tracing one end
  // does not switch it on at the other.
  Process calc = Calculator("receive", {"--dir", memory.string()},
                            {{"LINK_TRACE", "packets"}});
  Result r = Start("varlow", {"HELLO.83P"}, dir).Wait();
  Result c = calc.Wait();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(c.status, 0) << c.err;
  // rfind from position 0 gives 0 only if the text begins with these lines. Just the beginning and
  // the end are checked, because calcsim writes console lines of its own to the same stream.
  EXPECT_EQ(c.err.rfind("calcsim: packet got  02 VAR  length 11, type 05 "
                        "(program), name \"HELLO\", checksum 0x0185 ok\n"
                        "calcsim: packet sent 83 ACK  length 0\n",
                        0),
            0u)
      << c.err;
  const std::string last =
      "calcsim: packet got  00, the single byte that closes the "
      "transmission\n";
  // Must stop the test if it fails: with a shorter text the subtraction below would wrap around
  // and substr would throw.
  ASSERT_GE(c.err.size(), last.size());
  EXPECT_EQ(c.err.substr(c.err.size() - last.size()), last) << c.err;
}

TEST_F(ProgramRun, ACutOffPacketIsShownAsFarAsItCrossed) {
  fs::copy(ExamplesDir() / "HELLO.83P", dir / "HELLO.83P");
  // The calculator hangs in the middle of the DATA's body: 17 bytes
  // of VAR, 8 of ACK and CTS, 4 of ACK, then 4 bytes of the DATA's head and
  // 5 of its 12 body bytes.
  Process calc = Calculator(
      "send", {"--hang-after", "38", (ExamplesDir() / "HELLO.83P").string()});
  Result r = Start("kestrum", {}, dir,
                   {{"LINK_TRACE", "packets"}, testsupport::kOwnLimit})
                 .Wait();
  // calcsim still hangs: it is killed with the test.
  EXPECT_EQ(r.status, 1);
  // The head crossed whole, so the length 12 is known, but the body stopped early and there is no
  // checksum to show. The line must come last, as nothing crosses after it.
  const std::string last =
      "kestrum: packet got  83 DATA length 12, cut off after 5 of 12 body "
      "bytes\n";
  ASSERT_GE(r.err.size(), last.size());
  EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last) << r.err;
}

struct RefusalCase {
  const char* program;
  std::vector<std::string> args;
  // The text for LINK_TRACE. A bare vcd: is completed by the test with a path.
  const char* value;
  // A piece of the message expected on standard error, not the whole of it.
  const char* says;
};

class UnknownTrace : public ProgramRun,
                     public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(UnknownTrace, IsRefusedWithStatus2BeforeAnythingCrosses) {
  const RefusalCase& c = GetParam();
  std::vector<std::string> args = c.args;
  // The option goes behind the subcommand, giving receive --cable PATH, so a calcsim case must
  // have at least one argument.
  if (std::string(c.program) == "calcsim")
    args.insert(args.begin() + 1, {"--cable", cable.string()});
  std::string value = c.value;
  // The path lies in a directory that does not exist, so the dump cannot be opened. It is built
  // here because dir is not known yet when the cases are listed.
  if (value == "vcd:") value += (dir / "no" / "such" / "dir.vcd").string();
  Result r = Start(c.program, args, dir, {{"LINK_TRACE", value}}).Wait();
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(std::string(c.program) + ": LINK_TRACE=" + value),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  // No cable file at all means that the trace setting was refused before the cable was opened.
  EXPECT_FALSE(fs::exists(cable));
}

// One good word does not save a list: packets,bytes is refused and the message names bytes. The
// last two cases are well formed but name a file that cannot be created.
INSTANTIATE_TEST_SUITE_P(
    Values, UnknownTrace,
    ::testing::Values(
        RefusalCase{"varlow",
                    {"HELLO.83P"},
                    "bogus",
                    "is not a trace this program knows; use packets, "
                    "vcd:FILE, or both as packets,vcd:FILE"},
        RefusalCase{"kestrum", {}, "packets,bytes", "(bytes)"},
        RefusalCase{"calcsim", {"receive"}, "vcd", "vcd: needs a file name"},
        RefusalCase{
            "varlow", {"HELLO.83P"}, "vcd:", ": No such file or directory"},
        RefusalCase{"kestrum", {}, "vcd:", "fopen on "}));

// A Value Change Dump as the line recorder writes it, read back.
struct Dump {
  std::string timescale;
  std::map<std::string, std::string> names;  // identifier code -> scope.name
  struct Change {
    std::int64_t time;
    std::string code;
    char value;
  };
  // In file order, which is also time order, as ReadDump checks that the stamps increase.
  std::vector<Change> changes;
};

// Reads `path`; every malformed line fails the test.
Dump ReadDump(const fs::path& path) {
  Dump dump;
  std::ifstream in(path);
  std::string line, scope;
  bool definitions = true;
  // Below any valid stamp, so a dump that starts at #0 passes the test for increasing time.
  std::int64_t time = -1;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (definitions) {
      if (word == "$timescale") {
        words >> dump.timescale;
      } else if (word == "$scope") {
        std::string kind;
        // The scope is kept for the $var lines that follow, so line_A inside cable becomes
        // cable.line_A.
        words >> kind >> scope;
        EXPECT_EQ(kind, "module") << line;
      } else if (word == "$var") {
        std::string type, code, name;
        int width = 0;
        words >> type >> width >> code >> name;
        EXPECT_EQ(type, "wire") << line;
        EXPECT_EQ(width, 1) << line;
        EXPECT_EQ(dump.names.count(code), 0u) << "twice: " << line;
        dump.names[code] = scope + "." + name;
      } else if (word == "$enddefinitions") {
        definitions = false;
      }
      // Each definition must be closed on its own line, since the reader takes one line at a time.
      EXPECT_EQ(line.substr(line.size() - 4), "$end") << line;
      continue;
    }
    // Only the frame of the initial block is skipped. The values inside it are read as ordinary
    // changes.
    if (word == "$dumpvars" || word == "$end") continue;
    if (word[0] == '#') {
      std::int64_t t = std::stoll(word.substr(1));
      // Strictly greater: changes at the same moment have to share one stamp.
      EXPECT_GT(t, time) << "time stamps must increase: " << line;
      time = t;
      continue;
    }
    // A one-bit change is the value with the identifier code right behind it, so 0! sets the
    // signal with code ! to 0.
    const char value = word[0];
    const std::string code = word.substr(1);
    EXPECT_TRUE(value == '0' || value == '1' || value == 'x') << line;
    EXPECT_EQ(dump.names.count(code), 1u) << "undefined code: " << line;
    EXPECT_GE(time, 0) << "a change before the first time stamp: " << line;
    dump.changes.push_back({time, code, value});
  }
  // This also catches a file that is missing or empty: no line is read, so the flag is never
  // cleared.
  EXPECT_FALSE(definitions) << "no $enddefinitions in " << path;
  return dump;
}

// The bytes that crossed, each way, as the recording end's lines show
// them. Each assertion of a line by this end is one bit: while the other
// end drives nothing it is a bit sent (line A a 1, line B a 0); while the
// other end drives a line it is the acknowledgement of a bit received (on
// line B for a 1, on line A for a 0). The other end drives a line that
// this end senses asserted but does not drive itself.
struct Crossed {
  Bytes sent, received;
};

Crossed BytesOf(const Dump& dump, const std::string& end) {
  std::map<std::string, char> level;
  // No level is known before the first change. An x is not a 0, so a first change to 0 would count
  // as an assertion.
  for (const auto& [code, name] : dump.names) level[name] = 'x';
  Crossed crossed;
  int sent_bits = 0, received_bits = 0;
  std::uint8_t sent = 0, received = 0;
  // Bits arrive lowest first: each enters at the top and moves down as others follow. For 0x02 the
  // second bit sets 0x80, and six more shifts bring it to 0x02.
  auto bit = [](Bytes& bytes, std::uint8_t& byte, int& bits, bool one) {
    byte = static_cast<std::uint8_t>((byte >> 1) | (one ? 0x80 : 0));
    if (++bits == 8) {
      bytes.push_back(byte);
      byte = 0;
      bits = 0;
    }
  };
  const std::string drive_a = end + ".drive_A", drive_b = end + ".drive_B";
  for (const Dump::Change& change : dump.changes) {
    const std::string& name = dump.names.at(change.code);
    const char before = level[name];
    // Only the step down to 0 counts as a bit. Releases and a repeated 0 are passed over, so each
    // assertion is counted once.
    if ((name == drive_a || name == drive_b) && change.value == '0' &&
        before != '0') {
      // A line that is low while this end releases it is held by the other end. For a received 1
      // the other end holds line A and this end answers on drive_B, so the bit is the opposite of
      // on_a.
      const bool other_drives =
          (level["cable.line_A"] == '0' && level[drive_a] == '1') ||
          (level["cable.line_B"] == '0' && level[drive_b] == '1');
      const bool on_a = name == drive_a;
      if (other_drives)
        bit(crossed.received, received, received_bits, !on_a);
      else
        bit(crossed.sent, sent, sent_bits, on_a);
    }
    // Updated only after the tests above, which need the levels as they were before this change.
    level[name] = change.value;
  }
  // A count other than 0 means that the recording stopped in the middle of a byte, whose bits are
  // not in the result.
  EXPECT_EQ(sent_bits, 0) << "a byte sent in part";
  EXPECT_EQ(received_bits, 0) << "a byte received in part";
  return crossed;
}

// A body packet as it goes on the line, from the record (length field and
// body) at `record` in a variable file.
Bytes Packet(std::uint8_t machine, std::uint8_t command, const Bytes& file,
             std::size_t record) {
  // The length is stored low byte first: 0B 00 gives 11, and the body starts behind these two
  // bytes.
  const std::size_t n = file[record] | file[record + 1] << 8;
  const auto body = file.begin() + static_cast<std::ptrdiff_t>(record + 2);
  return testsupport::BodyPacket(
      machine, command, Bytes(body, body + static_cast<std::ptrdiff_t>(n)));
}

void ExpectDefinitions(const Dump& dump, const std::string& end) {
  EXPECT_EQ(dump.timescale, "1ns");
  std::vector<std::string> names;
  for (const auto& [code, name] : dump.names) names.push_back(name);
  // The map is ordered by identifier code, which says nothing about the names, so they are sorted
  // before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"cable.line_A", "cable.line_B",
                                      end + ".drive_A", end + ".drive_B"}));
}

// The last level of each signal.
std::map<std::string, char> LastLevels(const Dump& dump) {
  // Later changes overwrite earlier ones. A signal that never changes is absent, so the caller's
  // at() throws for it.
  std::map<std::string, char> level;
  for (const Dump::Change& change : dump.changes)
    level[dump.names.at(change.code)] = change.value;
  return level;
}

TEST_F(ProgramRun, VarlowRecordsTheLinesOfEveryByte) {
  fs::copy(ExamplesDir() / "HELLO.83P", dir / "HELLO.83P");
  const fs::path vcd = dir / "varlow.vcd";
  Process calc = Calculator("receive", {"--dir", memory.string()});
  Result r = Start("varlow", {"HELLO.83P"}, dir,
                   {{"LINK_TRACE", "vcd:" + vcd.string()}})
                 .Wait();
  Result c = calc.Wait();
  EXPECT_EQ(c.status, 0) << c.err;
  // Stops here on failure, since the dump of a broken run would only add misleading errors.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kVarlowHello);
  // A vcd trace alone prints no packets.
  EXPECT_EQ(r.err, "");

  const Dump dump = ReadDump(vcd);
  ExpectDefinitions(dump, "varlow");
  const Bytes file = testsupport::ReadFile(ExamplesDir() / "HELLO.83P");
  // The expected bytes come from the file itself: the variable's header is the VAR body and its
  // data is the DATA body.
  Bytes sent = Packet(0x02, 0x06, file, varfile::kDataOffset);
  for (std::uint8_t b : {0x02, 0x56, 0x00, 0x00}) sent.push_back(b);
  // The data record starts 13 bytes further on, behind the header's 2 length bytes and 11 body
  // bytes.
  Bytes data = Packet(0x02, 0x15, file, varfile::kDataOffset + 13);
  sent.insert(sent.end(), data.begin(), data.end());
  // The EOT, 02 92 00 00, and then the single 00 that closes the transmission.
  for (std::uint8_t b : {0x02, 0x92, 0x00, 0x00, 0x00}) sent.push_back(b);
  const Crossed crossed = BytesOf(dump, "varlow");
  EXPECT_EQ(crossed.sent, sent);
  // Four packets of four bytes: ACK and CTS for the VAR, then the ACKs of DATA and EOT.
  EXPECT_EQ(crossed.received,
            (Bytes{0x83, 0x56, 0x00, 0x00, 0x83, 0x09, 0x00, 0x00, 0x83, 0x56,
                   0x00, 0x00, 0x83, 0x56, 0x00, 0x00}));
  // Every bit is four changes of the drive lines, two by this end for a bit
  // it sends or acknowledges; the run ends with both lines released.
  std::size_t drive_changes = 0;
  for (const Dump::Change& change : dump.changes)
    if (dump.names.at(change.code).rfind("varlow.", 0) == 0 &&
        change.value != 'x')
      ++drive_changes;
  // Varlow sends 17 + 4 + 18 + 5 = 44 bytes and receives 16. With 8 bits a byte and 2 changes a
  // bit that is 960, and the first known level of each of the two drive lines makes 962.
  EXPECT_EQ(drive_changes, 2 + 8 * 2 * (sent.size() + 16));
  const auto last = LastLevels(dump);
  for (const char* name :
       {"cable.line_A", "cable.line_B", "varlow.drive_A", "varlow.drive_B"})
    EXPECT_EQ(last.at(name), '1') << name;
}

TEST_F(ProgramRun, KestrumAndCalcsimRecordTheSameBytes) {
  const fs::path computer = dir / "kestrum.vcd", calculator = dir / "calc.vcd";
  Process receiver =
      Start("kestrum", {}, dir, {{"LINK_TRACE", "vcd:" + computer.string()}});
  // Both kinds of trace at once: packets on standard error and the dump in its file.
  Result c = Calculator("send", {(ExamplesDir() / "HELLO.83P").string()},
                        {{"LINK_TRACE", "packets,vcd:" + calculator.string()}})
                 .Wait();
  Result r = receiver.Wait();
  EXPECT_EQ(c.status, 0) << c.err;
  ASSERT_EQ(r.status, 0) << r.out;
  const Dump kestrum_dump = ReadDump(computer),
             calc_dump = ReadDump(calculator);
  ExpectDefinitions(kestrum_dump, "kestrum");
  ExpectDefinitions(calc_dump, "calcsim");
  const Crossed at_kestrum = BytesOf(kestrum_dump, "kestrum");
  const Crossed at_calcsim = BytesOf(calc_dump, "calcsim");
  // Both ends watch the same cable, so what one sent must be what the other received. Only the
  // bytes are compared, as the time stamps of two processes need not agree.
  EXPECT_EQ(at_kestrum.sent, at_calcsim.received);
  EXPECT_EQ(at_kestrum.received, at_calcsim.sent);
  EXPECT_EQ(at_kestrum.sent,
            (Bytes{0x02, 0x56, 0x0B, 0x00, 0x02, 0x09, 0x00, 0x00, 0x02, 0x56,
                   0x00, 0x00, 0x02, 0x56, 0x00, 0x00}));
  // VAR 17, ACK 4, DATA 18 and EOT 4, together 43 bytes. It must stop the test on failure, because
  // the first two bytes are indexed next.
  ASSERT_EQ(at_kestrum.received.size(), 17u + 4 + 18 + 4);
  EXPECT_EQ(at_kestrum.received[0], 0x83);
  EXPECT_EQ(at_kestrum.received[1], 0x06);
  // calcsim's packet trace is there as well, beside its own console lines.
  EXPECT_NE(c.err.find("calcsim: packet sent 83 EOT  length 0\n"),
            std::string::npos)
      << c.err;
}

}  // namespace
}  // namespace clitest
