// varlow against the simulated calculator receiving.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"
#include "tests/support/samples.h"
#include "varfile/varfile.h"

namespace e2e {
namespace {

const std::string kBanner =
    "Varlow v0.2 by the varlow and kestrum developers\n\nUsing Port 0x378.\n";

// What calcsim's memory holds: every stored variable as its entry.
std::vector<varfile::EntryBytes> Memory(const fs::path& memory) {
  std::vector<varfile::EntryBytes> entries;
  for (const std::string& name : Names(memory)) {
    Bytes file = ReadFile(memory / name);
    varfile::Contents c = varfile::Walk(file, 65535);
    EXPECT_EQ(c.verdict, varfile::Verdict::kOk) << name;
    EXPECT_EQ(c.entries.size(), 1u) << name;
    for (const auto& e : c.entries)
      entries.push_back(varfile::Extract(file, e));
  }
  return entries;
}

std::vector<varfile::EntryBytes> EntriesOf(const Bytes& file) {
  std::vector<varfile::EntryBytes> entries;
  for (const auto& e : varfile::Walk(file, 65535).entries)
    entries.push_back(varfile::Extract(file, e));
  return entries;
}

void ExpectSameEntries(std::vector<varfile::EntryBytes> got,
                       std::vector<varfile::EntryBytes> want) {
  auto key = [](const varfile::EntryBytes& e) {
    return std::make_pair(e.header, e.parts);
  };
  auto less = [&](const auto& a, const auto& b) { return key(a) < key(b); };
  std::sort(got.begin(), got.end(), less);
  std::sort(want.begin(), want.end(), less);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].header, want[i].header) << i;
    EXPECT_EQ(got[i].parts, want[i].parts) << i;
  }
}

class VarlowToCalculator : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    send = dir / "send";
    fs::create_directories(send);
  }
  void Copy(const std::string& example) {
    fs::copy_file(ExamplesDir() / example, send / example);
  }
  std::pair<Result, Result> Send(std::vector<std::string> args,
                                 std::vector<std::string> calc = {}) {
    calc.insert(calc.begin(), {"receive", "--dir", memory.string()});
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
  ASSERT_EQ(names.size(), 1u);
  // calcsim stores with the same writer, so the whole file comes back.
  EXPECT_EQ(ReadFile(memory / names[0]), ReadFile(ExamplesDir() / "HELLO.83P"));
  EXPECT_EQ(Lines(cable), std::make_pair(3, 3));
}

TEST_F(VarlowToCalculator, EveryMatchingFileInOneTransmission) {
  std::vector<fs::path> all;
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
  std::vector<varfile::EntryBytes> entries = {
      {{0, 0, 0x05, 'A'}, {{1, 2, 3}}},
      {{5, 0, 0x01, 0x5D, 0x02, 0, 0, 0, 0, 0, 0}, {{}}},
      {{9, 0, 0x0F, 1, 2, 3, 4, 5, 6, 7, 8}, {{1}, {2, 2}, {3, 3, 3}}},
      {{0, 0, 0x06, 'B', 'B', 'B', 'B', 'B', 'B', 'B', 'B'},
       {Bytes(300, 0xFF)}},
  };
  WriteFile(send / "GROUP.83G", varfile::Build(entries));
  std::vector<std::string> args = {"GROUP.83G"};
  std::vector<varfile::EntryBytes> want = entries;
  fs::path chess = RealWorldDir() / "CHESSPRO.83G";
  if (fs::exists(chess)) {
    fs::copy_file(chess, send / "CHESSPRO.83G");
    auto more = EntriesOf(ReadFile(chess));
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
  EXPECT_EQ(varlow.out, kBanner +
                            "Sending sub/HELLO.83P ...OK\n"
                            "Sending sub/SECRET.83P ...OK\n\n Done.\n\n");
  EXPECT_EQ(calc.status, 0) << calc.err;
  EXPECT_EQ(Names(memory).size(), 2u);
}

TEST_F(VarlowToCalculator, NoMatchStillEndsTheTransmission) {
  auto [varlow, calc] = Send({"nothing*.83p"});
  EXPECT_EQ(varlow.status, 3);
  EXPECT_NE(varlow.out.find("nothing*.83p"), std::string::npos) << varlow.out;
  EXPECT_NE(varlow.out.find("\n Done.\n\n"), std::string::npos);
  // calcsim checks the EOT exchange and the final 0x00 byte.
  EXPECT_EQ(calc.status, 0) << calc.err;
  EXPECT_TRUE(Names(memory).empty());
}

TEST_F(VarlowToCalculator, DamagedFileIsRefusedAndNothingOfItCrosses) {
  Bytes damaged = ReadFile(ExamplesDir() / "HELLO.83P");
  damaged[68] = 0xF0;  // the part length now runs past the end
  WriteFile(send / "BAD.83P", damaged);
  WriteFile(send / "NOTVAR.83P",
            Bytes{'h', 'e', 'l', 'l', 'o', '!', '!', '!', '!'});
  Copy("SECRET.83P");
  auto [varlow, calc] = Send({"*.83P"});
  EXPECT_EQ(varlow.status, 3);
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
  struct Case {
    std::string refuse;
    bool second_sent;
  };
  for (const Case& c : {Case{"HELLO=skip", true}, Case{"HELLO=memory", true},
                        Case{"HELLO=exit", false}}) {
    SCOPED_TRACE(c.refuse);
    fs::remove_all(send);
    fs::create_directories(send);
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
