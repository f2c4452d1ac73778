// varlow against the simulated calculator receiving.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>

#include "tests/e2e/harness.h"
#include "tests/support/banner.h"
#include "tests/support/samples.h"
#include "varfile/varfile.h"

namespace e2e {
namespace {

// Runs varlow as a real process against calcsim, which plays the receiving calculator over a
// virtual cable. Each test first fills the directory `send`, varlow's working directory, then
// calls Send, which starts both programs and returns varlow's result followed by calcsim's. The
// test then checks exit statuses and console text. What crossed is judged by its contents: Memory
// reads back what calcsim stored, EntriesOf reads the source files, and ExpectSameEntries compares
// the two. The directories and the cable file belong to the fixture, so a test that loops over
// several runs has to reset them itself.
const std::string kBanner = testsupport::BannerOnPort("Varlow");

// What calcsim's memory holds: every stored variable as its entry.
std::vector<varfile::EntryBytes> Memory(const fs::path& memory) {
  std::vector<varfile::EntryBytes> entries;
  for (const std::string& name : Names(memory)) {
    Bytes file = ReadFile(memory / name);
    varfile::Contents c = varfile::Walk(file, 65535);
    // EXPECT_ is needed here because ASSERT_ returns without a value and so works only in void
    // functions. A bad file is reported by name, and the entries found in it still join the
    // result.
    EXPECT_EQ(c.verdict, varfile::Verdict::kOk) << name;
    EXPECT_EQ(c.entries.size(), 1u) << name;
    for (const auto& e : c.entries)
      entries.push_back(varfile::Extract(file, e));
  }
  return entries;
}

// Unlike Memory, this neither checks the verdict nor expects a single entry, since source files
// may be groups. A source that cannot be read shows up only later, as a difference in the
// comparison.
std::vector<varfile::EntryBytes> EntriesOf(const Bytes& file) {
  std::vector<varfile::EntryBytes> entries;
  for (const auto& e : varfile::Walk(file, 65535).entries)
    entries.push_back(varfile::Extract(file, e));
  return entries;
}

// Compares without regard to order, because calcsim's files come back in the order of their names
// and not in the order sent. Duplicates still count: two equal entries on one side need two on the
// other. The vectors are taken by value so that sorting leaves the caller's alone.
void ExpectSameEntries(std::vector<varfile::EntryBytes> got,
                       std::vector<varfile::EntryBytes> want) {
  auto key = [](const varfile::EntryBytes& e) {
    return std::make_pair(e.header, e.parts);
  };
  auto less = [&](const auto& a, const auto& b) { return key(a) < key(b); };
  std::sort(got.begin(), got.end(), less);
  std::sort(want.begin(), want.end(), less);
  // Stops before the loop indexes `want` past its end. ASSERT_ leaves only this function; the
  // calling test goes on.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].header, want[i].header) << i;
    EXPECT_EQ(got[i].parts, want[i].parts) << i;
  }
}

// `send` plays the computer's current directory, and `memory`, from the base class, plays the
// calculator's. A test fills the first and inspects the second.
class VarlowToCalculator : public EndToEnd {
 protected:
  void SetUp() override {
    // The base class goes first: `dir`, which the next line builds on, is its member.
    EndToEnd::SetUp();
    send = dir / "send";
    fs::create_directories(send);
  }
  // copy_file without options throws if the target exists, so a test that copies the same example
  // twice must empty `send` in between.
  void Copy(const std::string& example) {
    fs::copy_file(ExamplesDir() / example, send / example);
  }
  // `args` is varlow's command line and `calc` holds extra options for calcsim. Files must be in
  // place before the call, because varlow looks for them as soon as it starts.
  std::pair<Result, Result> Send(std::vector<std::string> args,
                                 std::vector<std::string> calc = {}) {
    // Put in front of the caller's options, so that the subcommand `receive` stays the first
    // argument.
    calc.insert(calc.begin(), {"receive", "--dir", memory.string()});
    // calcsim is started before varlow, so a receiver is already there when the first byte is
    // sent. Run then takes over the process to wait for it.
    Process calculator = Calculator(calc);
    return Run(Computer("varlow", args, send), std::move(calculator));
  }
  fs::path send;
};

TEST_F(VarlowToCalculator, OneFileArrivesWhole) {
  Copy("HELLO.83P");
  auto [varlow, calc] = Send({"HELLO.83P"});
  EXPECT_EQ(varlow.status, 0) << varlow.err;
  EXPECT_EQ(varlow.out, kBanner + "Sending HELLO.83P ...OK\n\n Done.\n\n");
  EXPECT_EQ(calc.status, 0) << calc.err;
  std::vector<std::string> names = Names(memory);
  // ASSERT_ and not EXPECT_, because names[0] is read next. The name itself is not checked:
  // calcsim chooses it.
  ASSERT_EQ(names.size(), 1u);
  // calcsim stores with the same writer, so the whole file comes back.
  EXPECT_EQ(ReadFile(memory / names[0]), ReadFile(ExamplesDir() / "HELLO.83P"));
  // 3 and 3 mean that both lines are released at both ends, so neither program has ended while
  // still holding one down.
  EXPECT_EQ(Lines(cable), std::make_pair(3, 3));
}

TEST_F(VarlowToCalculator, EveryMatchingFileInOneTransmission) {
  std::vector<fs::path> all;
  // Keep this list in name order: the expected console lines are built from it in this order,
  // while varlow sorts the matches itself.
  for (const char* name : {"BACKUP.83B", "GDB0.83G", "HELLO.83P", "L0.83L",
                           "PIC0.83I", "SECRET.83P"})
    all.push_back(testsupport::Sample(name));
  for (const auto& file : all) fs::copy_file(file, send / file.filename());
  // Sorted by name: the filler backup goes first and ordinary variables
  // follow it.
  auto [varlow, calc] = Send({"*.83?"});
  EXPECT_EQ(varlow.status, 0) << varlow.err;
  std::string lines;
  for (const auto& file : all)
    lines += "Sending " + file.filename().string() + " ...OK\n";
  EXPECT_EQ(varlow.out, kBanner + lines + "\n Done.\n\n");
  EXPECT_EQ(calc.status, 0) << calc.err;
  std::vector<varfile::EntryBytes> want;
  for (const auto& file : all) {
    auto entries = EntriesOf(ReadFile(file));
    want.insert(want.end(), entries.begin(), entries.end());
  }
  ExpectSameEntries(Memory(memory), want);
}

TEST_F(VarlowToCalculator, FileOfSeveralEntriesAndRealWorldGroup) {
  // Each entry is a header and its data parts; a header opens with the data length, low byte
  // first. The last one has 0x2C, 0x01, which is 44 + 256 = 300, the size of its data, so both
  // length bytes matter. The second has length 0 and still carries one part, an empty one.
  std::vector<varfile::EntryBytes> entries = {
      {{3, 0, 0x05, 'A'}, {{1, 2, 3}}},
      {{0, 0, 0x01, 0x5D, 0x02, 0, 0, 0, 0, 0, 0}, {{}}},
      {{9, 0, 0x0F, 1, 2, 3, 4, 5, 6, 7, 8}, {{1}, {2, 2}, {3, 3, 3}}},
      {{0x2C, 0x01, 0x06, 'B', 'B', 'B', 'B', 'B', 'B', 'B', 'B'},
       {Bytes(300, 0xFF)}},
  };
  WriteFile(send / "GROUP.83G", varfile::Build(entries));
  std::vector<std::string> args = {"GROUP.83G"};
  std::vector<varfile::EntryBytes> want = entries;
  fs::path chess = RealWorldDir() / "CHESSPRO.83G";
  // The real-world file is optional. Without it the test sends GROUP.83G alone by its exact name;
  // with it the pattern widens to take both, and its lower-case "g" must match the upper-case
  // names.
  if (fs::exists(chess)) {
    fs::copy_file(chess, send / "CHESSPRO.83G");
    auto more = EntriesOf(ReadFile(chess));
    // Makes sure the sample was read in full before it becomes the expectation; otherwise entries
    // missed here would be blamed on the transfer.
    ASSERT_EQ(more.size(), 13u);
    want.insert(want.end(), more.begin(), more.end());
    args = {"*.83g"};
  }
  auto [varlow, calc] = Send(args);
  EXPECT_EQ(varlow.status, 0) << varlow.out << varlow.err;
  EXPECT_EQ(calc.status, 0) << calc.err;
  ExpectSameEntries(Memory(memory), want);
}

TEST_F(VarlowToCalculator, PatternWithADirectoryPart) {
  fs::create_directories(send / "sub");
  fs::copy_file(ExamplesDir() / "HELLO.83P", send / "sub" / "HELLO.83P");
  fs::copy_file(ExamplesDir() / "SECRET.83P", send / "sub" / "SECRET.83P");
  // A file of the same name in the current directory must not be sent.
  WriteFile(send / "HELLO.83P", Bytes{'n', 'o'});
  auto [varlow, calc] = Send({"sub/*.83p"});
  EXPECT_EQ(varlow.status, 0) << varlow.err;
  // The lines keep the directory as typed and the file name in the case it has on disk, although
  // the pattern is in lower case. Had the decoy been opened instead, its two bytes would have been
  // refused and the status would not be 0.
  EXPECT_EQ(varlow.out, kBanner +
                            "Sending sub/HELLO.83P ...OK\n"
                            "Sending sub/SECRET.83P ...OK\n\n Done.\n\n");
  EXPECT_EQ(calc.status, 0) << calc.err;
  EXPECT_EQ(Names(memory).size(), 2u);
}

TEST_F(VarlowToCalculator, NothingSentEndsAtOnceWithoutTheEndOfTransmission) {
  // `files` fills varlow's directory, and `lines` is what must appear between the banner and the
  // closing "Done".
  struct Case {
    const char* what;
    std::string pattern;
    std::vector<std::pair<std::string, Bytes>> files;
    std::string lines;
  };
  const Bytes hello = ReadFile(ExamplesDir() / "HELLO.83P");
  // Three ways to send nothing: no match, matches that are all refused, and a valid file with no
  // entry in it. The last one still prints OK, so only the status and the error text tell it from
  // a success. The cut copy has 57 bytes, which leaves 2 of the 27 data bytes that start at offset
  // 55.
  const std::vector<Case> cases = {
      {"a typo",
       "HELO.83P",
       {{"HELLO.83P", hello}},
       "No file matches HELO.83P.\n"},
      {"every file refused",
       "HEL*.83P",
       {{"HELLO.83P", Bytes(hello.begin(), hello.begin() + 57)},
        {"HELLOW.83P", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'v', 'a', 'r'}}},
       "Sending HELLO.83P ... damaged, not sent: the file ends after 57 "
       "bytes, inside its data area of 27 bytes at offset 55.\n"
       "Sending HELLOW.83P ... not a valid .83-file\n"},
      {"a file without entries",
       "HEL*.83P",
       {{"HELLO.83P", varfile::Build({})}},
       "Sending HELLO.83P ...OK\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One fixture serves all the cases, so files of the previous case and its cable must go.
    // `memory` needs no reset, since every case expects it to stay empty.
    fs::remove_all(send);
    fs::create_directories(send);
    fs::remove(cable);
    for (const auto& [name, bytes] : c.files) WriteFile(send / name, bytes);
    // calcsim still waits for a VAR that never comes when varlow is over:
    // varlow has not waited for it.
    Process calculator =
        Calculator({"receive", "--dir", memory.string(), "--silence", "600"});
    auto [varlow, calc] = RunThenStop(Computer("varlow", {c.pattern}, send),
                                      std::move(calculator));
    EXPECT_EQ(varlow.status, 3) << varlow.err;
    EXPECT_EQ(varlow.out, kBanner + c.lines + "\n Done.\n\n");
    EXPECT_NE(varlow.err.find("nothing was sent"), std::string::npos)
        << varlow.err;
    // 128 + SIGTERM, that is 143, shows that calcsim was ended by the signal and had not finished
    // by itself, as it does after a complete transmission.
    EXPECT_EQ(calc.status, 128 + SIGTERM) << calc.out << calc.err;
    EXPECT_EQ(calc.out.find("calcsim: got"), std::string::npos) << calc.out;
    EXPECT_TRUE(Names(memory).empty());
    EXPECT_EQ(Lines(cable), std::make_pair(3, 3));
  }
}

TEST_F(VarlowToCalculator, FilesCutShortAreRefusedAndTheRestSent) {
  const Bytes hello = ReadFile(ExamplesDir() / "HELLO.83P");
  // The sizes lie on both sides of offset 55, where the data area starts. 8 and 30 end before it;
  // 55 holds bytes 0 to 54 and so counts as inside the area with none of its 27 bytes present; 57
  // has two of them.
  for (std::size_t size : {8u, 30u, 55u, 57u})
    WriteFile(send / ("CUT" + std::to_string(size) + ".83P"),
              Bytes(hello.begin(), hello.begin() + size));
  Copy("SECRET.83P");
  auto [varlow, calc] = Send({"*.83P"});
  // A refused file does not stop the run, but it is remembered in the exit status: 3 here,
  // although SECRET.83P went through and calcsim ended with 0.
  EXPECT_EQ(varlow.status, 3) << varlow.err;
  // The names sort as text, not as numbers, so CUT8 comes after CUT57.
  EXPECT_EQ(varlow.out,
            kBanner +
                "Sending CUT30.83P ... damaged, not sent: the file ends after "
                "30 bytes, before its data area at offset 55.\n"
                "Sending CUT55.83P ... damaged, not sent: the file ends after "
                "55 bytes, inside its data area of 27 bytes at offset 55.\n"
                "Sending CUT57.83P ... damaged, not sent: the file ends after "
                "57 bytes, inside its data area of 27 bytes at offset 55.\n"
                "Sending CUT8.83P ... damaged, not sent: the file ends after 8 "
                "bytes, before its data area at offset 55.\n"
                "Sending SECRET.83P ...OK\n\n Done.\n\n");
  EXPECT_EQ(calc.status, 0) << calc.err;
  ExpectSameEntries(Memory(memory),
                    EntriesOf(ReadFile(ExamplesDir() / "SECRET.83P")));
}

TEST_F(VarlowToCalculator, DiskImageThatAWildcardMatchesIsRefusedUnread) {
  // 3 GB that begin as a variable file does, sparse on disk.
  const fs::path image = send / "DISK.83P";
  // The right signature rules out a refusal as "not a valid .83-file"; only the size can be the
  // reason.
  WriteFile(image, {'*', '*', 'T', 'I', '8', '3', '*', '*'});
  // 3 * 2^30 = 3221225472, the number in the expected message. The `ull` matters: the value does
  // not fit a 32-bit int.
  fs::resize_file(image, 3ull << 30);
  struct stat st {};
  // st_blocks counts units of 512 bytes, so more than 1024 of them means over 512 KB really
  // allocated. On such a file system the test would fill the disk, and it is skipped.
  if (stat(image.c_str(), &st) != 0 || st.st_blocks > 1024)
    GTEST_SKIP() << "no sparse files here";
  Copy("HELLO.83P");
  auto [varlow, calc] = Send({"*.83P"});
  EXPECT_EQ(varlow.status, 3) << varlow.err;
  // The limit of 65592 is 55 bytes ahead of the data area, at most 65535 bytes in it and 2 of
  // checksum.
  EXPECT_EQ(varlow.out, kBanner +
                            "Sending DISK.83P ... too large, not sent: the "
                            "file is 3221225472 bytes long; a variable file "
                            "is 65592 bytes at most.\n"
                            "Sending HELLO.83P ...OK\n\n Done.\n\n");
  EXPECT_EQ(varlow.err, "");
  EXPECT_EQ(calc.status, 0) << calc.err;
  ExpectSameEntries(Memory(memory),
                    EntriesOf(ReadFile(ExamplesDir() / "HELLO.83P")));
}

// A variable of a TI-83 Plus file: its 13-byte header (or 11, without
// version and flag) and its data.
varfile::EntryBytes PlusEntry(std::uint8_t type, Bytes name, Bytes data,
                              std::uint8_t version = 0, std::uint8_t flag = 0,
                              bool full = true) {
  // Pads a short name with zeros to the fixed 8 bytes; a longer one would be cut.
  name.resize(8, 0);
  // The length is stored low byte first: 758 data bytes give 0xF6, 0x02. Data must stay within
  // 65535 bytes, as higher bits of the size are dropped.
  Bytes header = {static_cast<std::uint8_t>(data.size() & 0xFF),
                  static_cast<std::uint8_t>(data.size() >> 8), type};
  header.insert(header.end(), name.begin(), name.end());
  // 3 bytes of length and type plus 8 of name make the 11-byte header; version and flag bring it
  // to 13.
  if (full) header.insert(header.end(), {version, flag});
  return {header, {data}};
}

// Every kind of TI-83 Plus file reaches a TI-83 Plus whole: the real-world
// ones, a group of every type of the extension table (an 11-byte header
// among them, an archived program), a backup of type 0x13.
TEST_F(VarlowToCalculator, PlusFilesArriveWholeOnATi83Plus) {
  // Where data opens with a count of its own, the header's length includes that count: {2, 0,
  // 0xBB, 0x68} says 2 and is 4 bytes long, so its header begins with 4, 0.
  const std::vector<varfile::EntryBytes> group = {
      PlusEntry(0x00, {'A'}, Bytes(9, 0), 0, 0, false),
      PlusEntry(0x01, {0x5D, 0x00}, {1, 0, 0, 0x80, 0x10, 0, 0, 0, 0, 0, 0}),
      PlusEntry(0x02, {0x5C, 0x00}, {0, 0}),
      PlusEntry(0x03, {0x5E, 0x10}, {1, 0, 0x58}),
      PlusEntry(0x04, {0xAA, 0x00}, {1, 0, 0x41}),
      PlusEntry(0x05, {'P', 'R', 'O', 'G'}, {2, 0, 0xBB, 0x68}, 0x01, 0x80),
      PlusEntry(0x06, {'L', 'O', 'C', 'K'}, {1, 0, 0x3F}),
      PlusEntry(0x07, {0x60, 0x00}, Bytes(758, 0)),
      PlusEntry(0x08, {0x61, 0x00}, Bytes(20, 1)),
      PlusEntry(0x0C, {'Z'}, Bytes(18, 0)),
      PlusEntry(0x0D, {0x5D, 0x01}, {0, 0}),
      PlusEntry(0x0F, {}, Bytes(10, 2)),
      PlusEntry(0x10, {}, Bytes(12, 3)),
      PlusEntry(0x11, {}, Bytes(7, 4)),
      PlusEntry(0x15, {'N', 'O', 'T', 'E', 'S'}, {3, 0, 1, 2, 3}),
      PlusEntry(0x17, {'G', 'R', 'P'}, Bytes(5, 6)),
  };
  WriteFile(send / "GROUP.8xg", varfile::Build(group, wire::Family::kTi83Plus));
  // Written out by hand because PlusEntry makes only named variables of one part. The lengths 3, 1
  // and 2, the first ahead of the type and the others behind it, must match the sizes of the three
  // parts.
  const varfile::EntryBytes backup = {{3, 0, 0x13, 1, 0, 2, 0, 0x00, 0x80},
                                      {{1, 2, 3}, {4}, {5, 6}}};
  WriteFile(send / "BACKUP.8xb",
            varfile::Build({backup}, wire::Family::kTi83Plus));
  std::vector<varfile::EntryBytes> want = group;
  // The 11-byte header arrives with version 0 and flag 0.
  want[0].header.resize(13, 0);
  want.push_back(backup);
  std::vector<std::string> names = {"BACKUP.8xb", "GROUP.8xg"};
  for (const char* name : {"FISH.8xl", "PRIME.8xp"}) {
    const fs::path real = RealWorldDir() / name;
    if (!fs::exists(real)) continue;
    fs::copy_file(real, send / name);
    names.push_back(name);
    const auto entries = EntriesOf(ReadFile(real));
    want.insert(want.end(), entries.begin(), entries.end());
  }
  // The optional files were appended last, but varlow reports in name order, FISH.8xl before
  // GROUP.8xg for example. `want` needs no such sorting.
  std::sort(names.begin(), names.end());
  std::string lines;
  for (const std::string& name : names) lines += "Sending " + name + " ...OK\n";
  auto [varlow, calc] = Send({"*"}, {"--model", "83+"});
  EXPECT_EQ(varlow.status, 0) << varlow.err;
  EXPECT_EQ(varlow.out, kBanner + lines + "\n Done.\n\n");
  EXPECT_EQ(varlow.err, "");
  EXPECT_EQ(calc.status, 0) << calc.err;
  ExpectSameEntries(Memory(memory), want);
}

// One run sends a TI-83 file in the TI-83's form and a Plus file in its
// own; a TI-83 Plus takes both, the TI-83's variable with version 0 and
// flag 0.
TEST_F(VarlowToCalculator, OneRunMixesBothFamiliesOnATi83Plus) {
  Copy("HELLO.83P");
  // The flag 0x80 differs from the 0 that the TI-83 variable is given, so a run that cleared every
  // flag would fail the comparison.
  const varfile::EntryBytes real = PlusEntry(0x00, {'B'}, Bytes(9, 1), 0, 0x80);
  WriteFile(send / "NUMBER.8xn",
            varfile::Build({real}, wire::Family::kTi83Plus));
  auto [varlow, calc] = Send({"*"}, {"--model", "83+"});
  EXPECT_EQ(varlow.status, 0) << varlow.err;
  EXPECT_EQ(varlow.out, kBanner +
                            "Sending HELLO.83P ...OK\n"
                            "Sending NUMBER.8xn ...OK\n\n Done.\n\n");
  EXPECT_EQ(calc.status, 0) << calc.err;
  std::vector<varfile::EntryBytes> want =
      EntriesOf(ReadFile(ExamplesDir() / "HELLO.83P"));
  // Growing the 11-byte header to 13 appends two zeros, the version and flag expected on arrival.
  want.at(0).header.resize(13, 0);
  want.push_back(real);
  ExpectSameEntries(Memory(memory), want);
}

// --calc=84+: a TI-83 file reaches a TI-84 Plus in its form, version 0 and
// flag 0 behind the name.
TEST_F(VarlowToCalculator, Calc84PlusSendsATi83FileInThePlusForm) {
  Copy("HELLO.83P");
  // The model is named twice, since each program is told separately: --calc goes to varlow and
  // --model to calcsim.
  auto [varlow, calc] = Send({"--calc=84+", "HELLO.83P"}, {"--model", "84+"});
  EXPECT_EQ(varlow.status, 0) << varlow.err;
  EXPECT_EQ(varlow.out, kBanner + "Sending HELLO.83P ...OK\n\n Done.\n\n");
  EXPECT_EQ(calc.status, 0) << calc.err;
  std::vector<varfile::EntryBytes> want =
      EntriesOf(ReadFile(ExamplesDir() / "HELLO.83P"));
  want.at(0).header.resize(13, 0);
  ExpectSameEntries(Memory(memory), want);
}

// With --calc=83 a TI-83 takes TI-83 Plus files in its own form (11-byte
// headers, machine byte 02); another calculator's file is refused, named.
TEST_F(VarlowToCalculator, PlusFilesReachATi83WithCalc83AndOthersAreNamed) {
  const Bytes hello = ReadFile(ExamplesDir() / "HELLO.83P");
  // Only the 8 signature bytes differ from HELLO.83P, so the refusal can come from nothing but the
  // calculator they name.
  Bytes ti82 = hello;
  std::copy_n("**TI82**", 8, ti82.begin());
  WriteFile(send / "HELLO.82P", ti82);
  // HELLO as the program HI of a TI-83 Plus file, version 0, in RAM.
  varfile::EntryBytes hi = EntriesOf(hello).at(0);
  // The whole name is cleared first; writing just two letters over HELLO would leave HILLO.
  std::fill(hi.header.begin() + 3, hi.header.end(), 0);
  hi.header[3] = 'H';
  hi.header[4] = 'I';
  hi.header.resize(13, 0);
  WriteFile(send / "HI.8xp", varfile::Build({hi}, wire::Family::kTi83Plus));
  Copy("HELLO.83P");
  std::vector<varfile::EntryBytes> want = EntriesOf(hello);
  std::string lines;
  const fs::path fish = RealWorldDir() / "FISH.8xl";
  // FISH.8xl sorts ahead of every other name here, so its line can simply precede the fixed ones.
  // Its expected header is cut to 11 bytes, the form in which a TI-83 receives it.
  if (fs::exists(fish)) {
    fs::copy_file(fish, send / "FISH.8xl");
    lines += "Sending FISH.8xl ...OK\n";
    want.push_back(EntriesOf(ReadFile(fish)).at(0));
    want.back().header.resize(11);
  }
  // Must come after the file is built: HI.8xp needs the 13-byte header on disk, while the
  // comparison needs the 11 bytes that arrive.
  hi.header.resize(11);
  want.push_back(hi);
  auto [varlow, calc] = Send({"--calc=83", "*"});
  EXPECT_EQ(varlow.status, 3) << varlow.err;
  EXPECT_EQ(varlow.out, kBanner + lines +
                            "Sending HELLO.82P ... not a valid .83-file\n"
                            "Sending HELLO.83P ...OK\n"
                            "Sending HI.8xp ...OK\n"
                            "\n Done.\n\n");
  // The console line only says that the file is not valid; which calculator it belongs to appears
  // on standard error alone.
  EXPECT_EQ(varlow.err,
            "varlow: HELLO.82P: a TI-82 file, which a TI-83 cannot take\n");
  EXPECT_EQ(calc.status, 0) << calc.err;
  ExpectSameEntries(Memory(memory), want);
}

TEST_F(VarlowToCalculator, FileNamesReachTheConsoleEscaped) {
  // The carriage return and the escape sequence would overwrite the line and clear the screen if
  // they were printed raw.
  fs::copy_file(ExamplesDir() / "HELLO.83P", send / "HELLO\r\x1b[2J.83P");
  WriteFile(send / "\xff\x1b]0;x\x07.83P", Bytes{'n', 'o'});
  auto [varlow, calc] = Send({"*.83P"});
  EXPECT_EQ(varlow.status, 3) << varlow.err;
  // Each unprintable byte becomes four visible characters, a backslash, x and two upper-case
  // digits. The name that begins with 0xFF comes last, so names are ordered by unsigned byte
  // values.
  EXPECT_EQ(varlow.out, kBanner +
                            "Sending HELLO\\x0D\\x1B[2J.83P ...OK\n"
                            "Sending \\xFF\\x1B]0;x\\x07.83P ... not a "
                            "valid .83-file\n\n Done.\n\n");
  // Reads the text as unsigned char so that a stray byte above 0x7F is reported as its positive
  // value. Besides the newline only 0x20 to 0x7E may appear, on either stream.
  for (unsigned char c : varlow.out + varlow.err)
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << static_cast<int>(c);
  EXPECT_EQ(calc.status, 0) << calc.err;
  EXPECT_EQ(Names(memory).size(), 1u);
}

TEST_F(VarlowToCalculator, DamagedFileIsRefusedAndNothingOfItCrosses) {
  Bytes damaged = ReadFile(ExamplesDir() / "HELLO.83P");
  // The data area starts at 55 with a 2-byte header length and the 11-byte header, so 55 + 2 + 11
  // = 68 is the low byte of the data length. It was 12 and becomes 240, far more than the file
  // holds.
  damaged[68] = 0xF0;  // the part length now runs past the end
  WriteFile(send / "BAD.83P", damaged);
  WriteFile(send / "NOTVAR.83P",
            Bytes{'h', 'e', 'l', 'l', 'o', '!', '!', '!', '!'});
  Copy("SECRET.83P");
  auto [varlow, calc] = Send({"*.83P"});
  EXPECT_EQ(varlow.status, 3);
  // The wording of the damage message is left open here: the line must begin, and must not end in
  // OK.
  EXPECT_NE(varlow.out.find("Sending BAD.83P ..."), std::string::npos);
  EXPECT_EQ(varlow.out.find("Sending BAD.83P ...OK"), std::string::npos);
  EXPECT_NE(varlow.out.find("Sending NOTVAR.83P ... not a valid .83-file\n"),
            std::string::npos)
      << varlow.out;
  EXPECT_NE(varlow.out.find("Sending SECRET.83P ...OK\n"), std::string::npos);
  EXPECT_EQ(calc.status, 0) << calc.err;
  ExpectSameEntries(Memory(memory),
                    EntriesOf(ReadFile(ExamplesDir() / "SECRET.83P")));
}

TEST_F(VarlowToCalculator, RefusedVariables) {
  // `refuse` is the value of calcsim's --refuse option: a variable and the manner of refusal.
  // `second_sent` says whether varlow goes on to SECRET.83P: skip and memory turn down one
  // variable, exit ends the whole run.
  struct Case {
    std::string refuse;
    bool second_sent;
  };
  for (const Case& c : {Case{"HELLO=skip", true}, Case{"HELLO=memory", true},
                        Case{"HELLO=exit", false}}) {
    SCOPED_TRACE(c.refuse);
    fs::remove_all(send);
    fs::create_directories(send);
    // Here `memory` has to be emptied as well: the skip and memory cases leave SECRET stored,
    // which would spoil the count of the case after them.
    fs::remove_all(memory);
    fs::create_directories(memory);
    fs::remove(cable);
    Copy("HELLO.83P");
    Copy("SECRET.83P");
    auto [varlow, calc] = Send({"*.83P"}, {"--refuse", c.refuse});
    EXPECT_EQ(varlow.status, 3) << varlow.out << varlow.err;
    EXPECT_EQ(calc.status, 0) << calc.err;
    EXPECT_EQ(varlow.out.find("Sending HELLO.83P ...OK"), std::string::npos);
    EXPECT_NE(varlow.out.find("HELLO"), std::string::npos);
    // Compares two truth values, so the line must be there when `second_sent` is true and must be
    // missing when it is false.
    EXPECT_EQ(
        varlow.out.find("Sending SECRET.83P ...OK\n") != std::string::npos,
        c.second_sent)
        << varlow.out;
    EXPECT_EQ(Names(memory).size(), c.second_sent ? 1u : 0u);
    EXPECT_EQ(Lines(cable), std::make_pair(3, 3));
  }
}

}  // namespace
}  // namespace e2e
