// kestrum's tests that need a POSIX system: links, FIFOs and other things
// planted under kestrum's names, hostile names and names that differ in
// case alone, streams that watch or fail the writes (fopencookie),
// directories that cannot be written, the file-size limit, and the POSIX
// forms of the partial and numbered names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kestrum/kestrum_test.h"
#include "tests/support/permissions.h"

namespace kestrum {
namespace {

TEST(TakeName, GivesTildeNumbersBeforeTheExtension) {
  written.clear();
  // In order: each name as the variable asks for it, then what it gets.
  const std::pair<const char*, const char*> kTaken[] = {
      {"UNKNOWN.83_", "UNKNOWN.83_"},
      {"UNKNOWN.83_", "UNKNOWN~2.83_"},
      {"L1.83L", "L1.83L"},
      {"L1.83L", "L1~2.83L"},
      {"UNKNOWN.83_", "UNKNOWN~3.83_"},
      {".83P", ".83P"},
      {".83P", "~2.83P"},
      {"A.B.83P", "A.B.83P"},
      {"A.B.83P", "A.B~2.83P"},
      // A program's own name that looks like a later variant is taken as
      // such.
      {"A~2.83P", "A~2.83P"},
      {"A.83P", "A.83P"},
      {"A.83P", "A~3.83P"},
  };
  for (const auto& [asked, chosen] : kTaken) {
    int err = -1;
    EXPECT_EQ(TakeName(asked, false, err), chosen);
    EXPECT_EQ(err, 0) << asked;
  }
  written.clear();
}

// Clashes are judged by what this run has written, not by what the directory holds. The two files
// planted here are therefore replaced, while repeated names within the run get numbers.
TEST_F(KestrumTest, NoVariableOfOneRunReplacesAnotherButOlderFilesGo) {
  WriteFile("L1.83L", "from before");
  WriteFile("UNKNOWN~2.83_", "from before");
  struct Sent {
    std::uint8_t type;
    Bytes name;
    std::string file;
  };
  // Types 0x05 and 0x06 share the extension .83P, so PR clashes with itself across types. Types
  // 0x02, 0x00 and 0x10 all become UNKNOWN and number each other, whatever name they carry.
  const std::vector<Sent> sent = {
      {0x01, {0x5D, 0x01}, "L1.83L"},   {0x01, {0x5D, 0x01}, "L1~2.83L"},
      {0x01, {0x5D, 0x01}, "L1~3.83L"}, {0x02, {'A'}, "UNKNOWN.83_"},
      {0x00, {'B'}, "UNKNOWN~2.83_"},   {0x10, {'C'}, "UNKNOWN~3.83_"},
      {0x05, {'P', 'R'}, "PR.83P"},     {0x06, {'P', 'R'}, "PR~2.83P"},
  };
  std::string lines;
  Bytes answers;
  for (std::size_t k = 0; k < sent.size(); ++k) {
    // The index k is the single data byte of variable k, so a file that was overwritten by another
    // variable, or stored under the wrong name, shows up in the content check below.
    Variable(FromCalculator(0x06, Header(sent[k].type, sent[k].name, 1)),
             FromCalculator(0x15, {static_cast<std::uint8_t>(k)}));
    lines += Line(sent[k].file);
    answers = Cat({answers, kAckVar, kCts, kAck});
  }
  EndOfTransmission();

  Outcome r = Go();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, kStart + lines + kDone);
  // Three answers go out per variable (ACK of the VAR, CTS, ACK of the DATA), and the extra ACK at
  // the end answers the end of the transmission.
  EXPECT_EQ(fake.received, Cat({answers, kAck}));
  std::vector<std::string> files;
  for (std::size_t k = 0; k < sent.size(); ++k) {
    files.push_back(sent[k].file);
    EXPECT_EQ(ReadFile(sent[k].file),
              FileOf(Header(sent[k].type, sent[k].name, 1),
                     {{static_cast<std::uint8_t>(k)}}))
        << sent[k].file;
  }
  std::sort(files.begin(), files.end());
  // Comparing the whole listing also shows that no partial file was left behind. The expected
  // names are sorted first because they were collected in sending order.
  EXPECT_EQ(NamesIn(dir), files);
}

TEST_F(KestrumTest, NameWithSeparatorsAndControlBytesStaysHere) {
  const Bytes name = {'A', '/', 'B', 0x01, 0x7F, '\\', 0xC1};
  Variable(FromCalculator(0x06, Header(0x05, name, 1)),
           FromCalculator(0x15, {1}));
  EndOfTransmission();
  // With a directory "A" in place, a name whose slash got through would really open a file inside
  // it, instead of failing because the path does not exist. The check that "A" is empty would
  // catch that.
  fs::create_directory("A");

  Outcome r = Go();
  EXPECT_EQ(r.status, 0) << r.out;
  // The file name keeps the calculator's byte 0xC1; the console shows it
  // escaped.
  EXPECT_EQ(r.out, kStart + Line("A_B___\\xC1.83P") + kDone);
  EXPECT_EQ(NamesIn(dir), (std::vector<std::string>{"A", "A_B___\xC1.83P"}));
  EXPECT_TRUE(fs::is_empty("A"));
}

// What a directory may hold under the names kestrum writes: each is left
// as it is, nothing outside the directory changes, and the variable ends up
// as a regular file of its own.
struct PlantedCase {
  // Becomes part of the test's name through the lambda at the end of the instantiation, so it may
  // hold just letters, digits and underscores and must differ between cases.
  const char* what;
  // Puts the thing in place; `outside` is a directory beside the one
  // kestrum runs in.
  void (*plant)(const fs::path& outside);
  std::string partial;  // the partial file kestrum writes into
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const PlantedCase& c, std::ostream* os) { *os << c.what; }

class Planted : public KestrumTest,
                public ::testing::WithParamInterface<PlantedCase> {};

// Takes a snapshot of the tree after planting, runs one transmission, and compares with a second
// snapshot. "here" and "outside" are both below `dir`, so one walk covers the planted thing and
// whatever it points at.
TEST_P(Planted, IsLeftAloneAndNothingOutsideChanges) {
  const PlantedCase& c = GetParam();
  const fs::path outside = dir / "outside";
  fs::create_directories("here");
  fs::create_directory(outside);
  WriteFile(outside / "file", "outside");
  fs::current_path("here");
  c.plant(outside);
  // Lists each entry with something that reveals a change: a link by "->" and its target text, a
  // regular file by its bytes, the rest by path alone. FIFOs fall in the last group and are never
  // opened, as reading one with no writer would hang the test.
  const auto before = [&] {
    std::vector<std::pair<std::string, Bytes>> seen;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      std::error_code error;
      // This must come before the regular-file test, which follows links: a link to a file would
      // otherwise be recorded by its target's bytes, and replacing the link with a copy would go
      // unnoticed.
      if (entry.is_symlink(error)) {
        seen.push_back({entry.path().string(), Bytes{'-', '>'}});
        const std::string to = fs::read_symlink(entry.path()).string();
        seen.back().second.insert(seen.back().second.end(), to.begin(),
                                  to.end());
      } else if (entry.is_regular_file(error)) {
        seen.push_back({entry.path().string(), ReadFile(entry.path())});
      } else {
        seen.push_back({entry.path().string(), {}});
      }
    }
    // Directory iteration has no defined order, so two walks of the same tree can be compared only
    // once sorted.
    std::sort(seen.begin(), seen.end());
    return seen;
  };
  auto planted = before();
  const Bytes header = Header(0x05, {'H', 'E', 'L', 'L', 'O'}, 2);
  Variable(FromCalculator(0x06, header), FromCalculator(0x15, {0xAA, 0xBB}));
  EndOfTransmission();
  Outcome r = Go();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, kStart + Line("HELLO.83P") + kDone);
  // symlink_status does not follow links, so a link left at the final name fails here even if it
  // leads to a regular file with the right content.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("HELLO.83P")));
  EXPECT_EQ(ReadFile("HELLO.83P"), FileOf(header, {{0xAA, 0xBB}}));
  // `partial` still holds the last path after the run, which tells which candidate name was chosen
  // although the file itself has been renamed by then.
  EXPECT_EQ(partial, c.partial);
  // Everything else in the tree is as it was, the final name aside.
  auto after = before();
  const std::string final_name = (dir / "here" / "HELLO.83P").string();
  // The final name is dropped from both lists because it legitimately changes: it is new in some
  // cases and replaces the planted entry in others. A partial file of this run that stayed behind
  // would still break the comparison.
  std::erase_if(planted, [&](const auto& e) { return e.first == final_name; });
  std::erase_if(after, [&](const auto& e) { return e.first == final_name; });
  EXPECT_EQ(after, planted);
}

// A partial name that is taken is passed over, whatever occupies it, and the number goes after
// ".partial", unlike TakeName's, which goes before the extension. Something planted at the final
// name does not affect the partial name, since the rename simply replaces it.
INSTANTIATE_TEST_SUITE_P(
    Things, Planted,
    ::testing::Values(
        PlantedCase{"link_to_a_file_outside",
                    [](const fs::path& outside) {
                      fs::create_symlink(outside / "file", "HELLO.83P.partial");
                    },
                    "HELLO.83P.partial~2"},
        PlantedCase{"dangling_link_out_of_the_directory",
                    [](const fs::path& outside) {
                      // A check that follows links would report this name as free, and an ordinary
                      // create would then make "new" in the outside directory. The second snapshot
                      // would show that file.
                      fs::create_symlink(outside / "new", "HELLO.83P.partial");
                    },
                    "HELLO.83P.partial~2"},
        PlantedCase{"link_to_dev_null",
                    [](const fs::path&) {
                      // Writing through this link would succeed and lose the variable without any
                      // error.
                      fs::create_symlink("/dev/null", "HELLO.83P.partial");
                    },
                    "HELLO.83P.partial~2"},
        PlantedCase{"hard_link_to_a_file_outside",
                    [](const fs::path& outside) {
                      // A hard link cannot be told from an ordinary file by its type. Truncating
                      // or writing it would change outside/file, which shares its data.
                      fs::create_hard_link(outside / "file",
                                           "HELLO.83P.partial");
                    },
                    "HELLO.83P.partial~2"},
        PlantedCase{"fifo",
                    [](const fs::path&) {
                      // Opening a FIFO for writing blocks until a reader comes, so touching it
                      // would hang the run. A failed assertion here leaves just this lambda, not
                      // the test.
                      ASSERT_EQ(mkfifo("HELLO.83P.partial", 0600), 0);
                    },
                    "HELLO.83P.partial~2"},
        PlantedCase{"partial_file_of_an_interrupted_run_and_its_second",
                    [](const fs::path&) {
                      WriteFile("HELLO.83P.partial", "interrupted");
                      WriteFile("HELLO.83P.partial~2", "interrupted too");
                    },
                    "HELLO.83P.partial~3"},
        PlantedCase{"link_to_a_file_outside_as_the_final_name",
                    [](const fs::path& outside) {
                      // rename acts on the link itself and not on its target, so the link
                      // disappears and outside/file keeps its content.
                      fs::create_symlink(outside / "file", "HELLO.83P");
                    },
                    "HELLO.83P.partial"},
        PlantedCase{"hard_link_as_the_final_name",
                    [](const fs::path& outside) {
                      // The rename takes this one name away from the shared file. The data lives
                      // on under outside/file.
                      fs::create_hard_link(outside / "file", "HELLO.83P");
                    },
                    "HELLO.83P.partial"}),
    [](const auto& info) { return std::string(info.param.what); });

struct HostileName {
  const char* what;
  std::uint8_t type;
  Bytes name;         // the variable name as it comes, up to 8 bytes
  std::string file;   // the file that must appear in the current directory
  std::string shown;  // its name on the console
};

void PrintTo(const HostileName& c, std::ostream* os) { *os << c.what; }

class HostileNames : public KestrumTest,
                     public ::testing::WithParamInterface<HostileName> {};

// Sends one variable with a troublesome name and checks the complete listing of both directory
// levels, so a file that escaped to the parent or into "sub" is caught as well as a misnamed one.
TEST_P(HostileNames, LandInTheCurrentDirectoryUnderASaneName) {
  const HostileName& c = GetParam();
  // kestrum runs in "here"; nothing may appear beside it or anywhere else
  // in the tree.
  fs::create_directories("here/sub");
  fs::current_path("here");
  const Bytes header = Header(c.type, c.name, 2);
  Variable(FromCalculator(0x06, header), FromCalculator(0x15, {0x5A, 0xA5}));
  EndOfTransmission();

  Outcome r = Go();
  fs::current_path(dir);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, kStart + Line(c.shown) + kDone);
  EXPECT_EQ(NamesIn(dir), std::vector<std::string>{"here"});
  std::vector<std::string> names = {c.file, "sub"};
  // The file name may sort before or after "sub": "_tmp_X.83P" comes first, while a name starting
  // with byte 0x80 comes last, since std::string compares its characters as unsigned.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(NamesIn(dir / "here"), names);
  EXPECT_TRUE(fs::is_empty(dir / "here/sub"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "here" / c.file)));
  EXPECT_EQ(ReadFile(dir / "here" / c.file), FileOf(header, {{0x5A, 0xA5}}));
}

// Dots may stay, because with the extension added ".." becomes the harmless plain name "...83P".
// Eight 0xFF bytes fill the name field with no terminator, and eight zeros give an empty stem.
// Lists and pictures use the second name byte as a decimal number, so 0xFF gives L255 and a slash,
// 0x2F, gives PIC47; the slash after the list's number is ignored. The percent signs must reach
// file and console unchanged, so the name may never serve as a format string.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileNames,
    ::testing::Values(
        HostileName{"slash", 0x05, {'/'}, "_.83P", "_.83P"},
        HostileName{"backslash", 0x05, {'\\'}, "_.83P", "_.83P"},
        HostileName{"dot_dot", 0x05, {'.', '.'}, "...83P", "...83P"},
        HostileName{"one_dot", 0x05, {'.'}, "..83P", "..83P"},
        HostileName{"up_and_into_sub",
                    0x05,
                    {'.', '.', '/', 's', 'u', 'b', '/', 'X'},
                    ".._sub_X.83P",
                    ".._sub_X.83P"},
        HostileName{"absolute",
                    0x06,
                    {'/', 't', 'm', 'p', '/', 'X'},
                    "_tmp_X.83P",
                    "_tmp_X.83P"},
        HostileName{"control_bytes",
                    0x05,
                    {0x01, 0x09, 0x0A, 0x0D, 0x1B, 0x7F, 0x08, 0x1F},
                    "________.83P",
                    "________.83P"},
        HostileName{"above_7F",
                    0x05,
                    {0x80, 0xC1, 0xFE},
                    "\x80\xC1\xFE.83P",
                    "\\x80\\xC1\\xFE.83P"},
        HostileName{"all_zero", 0x05, Bytes(8, 0), ".83P", ".83P"},
        HostileName{"eight_FF", 0x06, Bytes(8, 0xFF),
                    std::string(8, '\xFF') + ".83P",
                    "\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF.83P"},
        HostileName{"format_directives",
                    0x05,
                    {'%', 's', '%', 'n', '%', 'x'},
                    "%s%n%x.83P",
                    "%s%n%x.83P"},
        HostileName{
            "list_named_FF", 0x01, {0x5D, 0xFF, '/'}, "L255.83L", "L255.83L"},
        HostileName{
            "picture_named_slash", 0x07, {0x60, '/'}, "PIC47.83I", "PIC47.83I"},
        HostileName{"unknown_type_with_slash",
                    0x0B,
                    {'/', '.', '.'},
                    "UNKNOWN.83_",
                    "UNKNOWN.83_"}),
    [](const auto& info) { return std::string(info.param.what); });

// A file that kestrum creates through `create_new` in the tests below: the
// real file, behind a stream whose writes the test watches, fails, or
// answers with a signal.
struct Watched {
  std::FILE* file = nullptr;
  // Bytes in the order they were written. A write after a seek is appended here too, so this
  // matches the file only as long as nothing has been rewritten.
  Bytes written;
  int fail_with = 0;       // errno of every write, 0 for none
  long signal_after = -1;  // raise SIGTERM at the write past this offset
  // Makes the signal come once, although later writes also lie past the offset.
  bool signalled = false;
};
// Global because `create_new` is a plain function pointer and the stream callbacks capture
// nothing. It describes one file at a time: creating the next replaces `file`, while `written`
// keeps growing.
Watched watched;

// The real CreateNew runs first, so the refusal to open existing things and the error in `err`
// stay those of the program. Just the stream on top is different.
std::FILE* CreateWatched(const std::string& path, int& err) {
  watched.file = varfile::CreateNew(path, err);
  if (watched.file == nullptr) return nullptr;
  cookie_io_functions_t io{};
  io.write = [](void*, const char* bytes, std::size_t n) -> ssize_t {
    if (watched.fail_with != 0) {
      errno = watched.fail_with;
      return -1;
    }
    // raise returns after the handler has run, and the write then carries on as normal. The chunk
    // that triggers the signal is therefore still recorded and stored.
    if (watched.signal_after >= 0 && !watched.signalled &&
        static_cast<long>(watched.written.size() + n) > watched.signal_after) {
      watched.signalled = true;
      std::raise(SIGTERM);
    }
    watched.written.insert(watched.written.end(), bytes, bytes + n);
    return static_cast<ssize_t>(std::fwrite(bytes, 1, n, watched.file));
  };
  // The stream needs this to go back in the file. The resulting position must be handed back
  // through `offset`, as fopencookie requires.
  io.seek = [](void*, off64_t* offset, int whence) -> int {
    std::fflush(watched.file);
    if (fseeko(watched.file, *offset, whence) != 0) return -1;
    *offset = ftello(watched.file);
    return 0;
  };
  // Bytes can still sit in the inner stream's own buffer, so its fclose may be what fails. Passing
  // the result on lets kestrum's fclose see it.
  io.close = [](void*) -> int { return std::fclose(watched.file); };
  return fopencookie(nullptr, "wb", io);
}

class WatchedFileTest : public KestrumTest {
 protected:
  void SetUp() override {
    KestrumTest::SetUp();
    // Clears the settings and bytes of the previous test, which would otherwise carry over in the
    // global.
    watched = Watched{};
    create_new = CreateWatched;
  }
  void TearDown() override {
    // The hook is global as well, so leaving it in place would send the files of later tests
    // through this stream.
    create_new = varfile::CreateNew;
    KestrumTest::TearDown();
  }
};

TEST_F(WatchedFileTest, SignalWhileAFileIsWrittenEndsBeforeTheNextPacket) {
  // The signal comes while the DATA is written, when no poll runs.
  WriteFile("SECRET.83P", "earlier");
  const Bytes secret = Header(0x05, {'S', 'E', 'C', 'R', 'E', 'T'}, 20000);
  const Bytes part = Pattern(20000, 5);
  Variable(FromCalculator(0x06, secret), FromCalculator(0x15, part));
  EndOfTransmission();
  // Byte 168 of the file: 55 bytes before the data area, 13 bytes of it written for the VAR, and
  // 100 of those the DATA adds. The VAR's 68 bytes cannot reach it, so the signal has to come
  // during the DATA.
  watched.signal_after = 55 + 13 + 100;

  Outcome r = Go();
  EXPECT_TRUE(watched.signalled);
  // 128 plus 15, the number of SIGTERM, as a shell reports a process ended by that signal.
  EXPECT_EQ(r.status, 143);
  EXPECT_EQ(r.out, kStart + Line("SECRET.83P", "") + "\nInterrupted.\n" +
                       "The incomplete variable is kept in "
                       "SECRET.83P.partial.\n");
  // No ACK for the DATA: the signal ended the run before it.
  EXPECT_EQ(fake.received, Cat({kAckVar, kCts}));
  EXPECT_EQ(fake.writes.back(), port::kIdle);
  // Everything that arrived went into the file; only its end is missing.
  const Bytes whole = FileOf(secret, {part});
  // The last two bytes are the checksum, which is written at completion. The length at offsets 53
  // and 54, low byte first, still says 13, the data area as it stood after the VAR, because it too
  // is brought up to date only at completion.
  Bytes want(whole.begin(), whole.end() - 2);
  want[53] = 13;
  want[54] = 0;
  EXPECT_EQ(watched.written, want);
  EXPECT_EQ(ReadFile("SECRET.83P.partial"), want);
  // The rename comes after the file is complete, so an interrupted run leaves the earlier file
  // under that name alone.
  EXPECT_EQ(ReadFile("SECRET.83P"), Bytes({'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
}

TEST_F(KestrumTest, FileThatCannotBeCreatedEndsAfterTheAckOfTheVar) {
  // Even root cannot create a file in a directory that has been removed.
  fs::create_directory("gone");
  fs::current_path("gone");
  // The process stays in the removed directory, so creating any relative path there fails with
  // ENOENT, the source of the message expected below.
  fs::remove(dir / "gone");
  Variable(FromCalculator(0x06, Header(0x05, {'H', 'E', 'L', 'L', 'O'}, 1)),
           FromCalculator(0x15, {1}));

  Outcome r = Go();
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, kStart + "Recieving ...Unable to create HELLO.83P.\n");
  EXPECT_EQ(r.err, "kestrum: HELLO.83P.partial: No such file or directory\n");
  EXPECT_EQ(fake.received, kAckVar);  // no CTS
  EXPECT_EQ(fake.writes.back(), port::kIdle);
  // The receive buffer must be released on this early way out too.
  EXPECT_EQ(Data, nullptr);
  // Leaves the removed directory, where relative paths no longer work, before the listing.
  fs::current_path(dir);
  EXPECT_EQ(NamesIn(dir), std::vector<std::string>{});
}

// A file cannot be renamed onto a directory, so the final step fails after all data has arrived.
// The run goes on to L0, but the status stays 3 although the last variable succeeded.
TEST_F(KestrumTest, RenameThatFailsKeepsThePartialFile) {
  fs::create_directory("HELLO.83P");
  WriteFile("HELLO.83P/inside", "x");
  const Bytes header = Header(0x05, {'H', 'E', 'L', 'L', 'O'}, 1);
  Variable(FromCalculator(0x06, header), FromCalculator(0x15, {1}));
  Variable(FromCalculator(0x06, Header(0x01, {0x5D, 0x00}, 1)),
           FromCalculator(0x15, {2}));
  EndOfTransmission();

  Outcome r = Go();
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out,
            kStart +
                Line("HELLO.83P",
                     "not stored: renaming HELLO.83P.partial to HELLO.83P "
                     "failed (Is a directory); HELLO.83P.partial is kept.\n") +
                Line("L0.83L") + kDone);
  EXPECT_EQ(ReadFile("HELLO.83P.partial"), FileOf(header, {{1}}));
  // The calculator sees the same answers as in a faultless run: a local storage failure is
  // reported on the console and not over the link.
  EXPECT_EQ(fake.received,
            Cat({kAckVar, kCts, kAck, kAckVar, kCts, kAck, kAck}));
}

TEST_F(WatchedFileTest, WriteFailureIsReportedAndTheConversationGoesOn) {
  watched.fail_with = ENOSPC;
  const Bytes big = Pattern(40000, 9);
  Variable(FromCalculator(0x06, Header(0x05, {'H', 'E', 'L', 'L', 'O'}, 40000)),
           FromCalculator(0x15, big));
  const Bytes header = Header(0x01, {0x5D, 0x00}, 1);
  Variable(FromCalculator(0x06, header), FromCalculator(0x15, {2}));
  EndOfTransmission();
  // Only HELLO's file fails; L0's is written through the same stream.
  fake.on_read = [](port::FakePort& f) {
    // ACK, CTS and ACK for HELLO make 12 bytes. More than that means kestrum is already answering
    // the second VAR, so HELLO's file is finished and L0's writes may succeed.
    if (f.received.size() > 12) watched.fail_with = 0;
  };

  Outcome r = Go();
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out,
            kStart +
                Line("HELLO.83P",
                     "not stored: writing HELLO.83P.partial failed (No space "
                     "left on device); HELLO.83P.partial is kept.\n") +
                Line("L0.83L") + kDone);
  EXPECT_FALSE(fs::exists("HELLO.83P"));
  EXPECT_EQ(ReadFile("L0.83L"), FileOf(header, {{2}}));
  EXPECT_EQ(fake.received,
            Cat({kAckVar, kCts, kAck, kAckVar, kCts, kAck, kAck}));
}

TEST_F(KestrumTest, FileSizeLimitFailsTheWriteWhichIsReported) {
  WriteFile("HELLO.83P", "earlier");
  // At the limit the kernel sends SIGXFSZ, which would end the process
  // silently; kestrum ignores it, so the write fails with EFBIG instead.
  std::signal(SIGXFSZ, SIG_DFL);
  static int ignored;
  // A static keeps its value when the test is repeated in one process, so it is set back to "not
  // looked yet" here.
  ignored = -1;
  fake.on_read = [](port::FakePort&) {
    // Looks at the first read alone. After it the handler set below is in force and would make the
    // answer meaningless.
    if (ignored != -1) return;
    struct sigaction now {};
    sigaction(SIGXFSZ, nullptr, &now);
    ignored = now.sa_handler == SIG_IGN;
    // Keep this test process alive to report the failure.
    std::signal(SIGXFSZ, SIG_IGN);
  };
  const Bytes header = Header(0x05, {'H', 'E', 'L', 'L', 'O'}, 40000);
  const Bytes big = Pattern(40000, 9);
  Variable(FromCalculator(0x06, header), FromCalculator(0x15, big));
  const Bytes small = Header(0x01, {0x5D, 0x00}, 1);
  Variable(FromCalculator(0x06, small), FromCalculator(0x15, {2}));
  EndOfTransmission();

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  // Lowers just the soft limit, which an unprivileged process may raise again up to the hard one.
  // 10000 bytes stop HELLO but leave ample room for L0.
  limited.rlim_cur = 10000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  Outcome r = Go();
  // Restored before the checks, since the limit holds for the whole test process and would also
  // cut off files it writes itself.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);

  EXPECT_EQ(ignored, 1);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out,
            kStart +
                Line("HELLO.83P",
                     "not stored: writing HELLO.83P.partial failed (File too "
                     "large); HELLO.83P.partial is kept.\n") +
                Line("L0.83L") + kDone);
  // The earlier file is untouched; the partial one holds what fitted.
  EXPECT_EQ(ReadFile("HELLO.83P"), Bytes({'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
  const Bytes whole = FileOf(header, {big});
  // The kernel accepts bytes up to the limit and fails the write after that, so exactly the first
  // 10000 are there. The length field still has its early value of 13.
  Bytes want(whole.begin(), whole.begin() + 10000);
  want[53] = 13;
  want[54] = 0;
  EXPECT_EQ(ReadFile("HELLO.83P.partial"), want);
  EXPECT_EQ(ReadFile("L0.83L"), FileOf(small, {{2}}));
  EXPECT_EQ(fake.received,
            Cat({kAckVar, kCts, kAck, kAckVar, kCts, kAck, kAck}));
}

// Failing to create a file ends the run, unlike a failed write or rename, after which the
// conversation goes on. HELLO, stored earlier, must stay intact.
TEST_F(KestrumTest, DirectoryThatTurnsReadOnlyEndsTheRunAtTheNextVariable) {
  WriteFile("SECRET.83P", "earlier");
  const Bytes hello = Header(0x05, {'H', 'E', 'L', 'L', 'O'}, 1);
  Variable(FromCalculator(0x06, hello), FromCalculator(0x15, {1}));
  Variable(
      FromCalculator(0x06, Header(0x05, {'S', 'E', 'C', 'R', 'E', 'T'}, 1)),
      FromCalculator(0x15, {2}));
  testsupport::WithoutPermissionOverride ordinary;
  // Once HELLO is stored, the directory becomes read-only.
  static fs::path here;
  here = dir;
  fake.on_read = [](port::FakePort& f) {
    // 12 bytes are the answers for HELLO, so this is the wait for the second VAR. It relies on
    // kestrum renaming HELLO's file before it reads on: a rename in a read-only directory would
    // fail as well.
    if (f.received.size() == 12)
      fs::permissions(here,
                      fs::perms::owner_write | fs::perms::group_write |
                          fs::perms::others_write,
                      fs::perm_options::remove);
  };
  {
    // Skip where even a read-only directory takes new files.
    fs::permissions(dir, fs::perms::owner_write, fs::perm_options::remove);
    // A privileged process can ignore the permission bits, so the effect is tried out instead of
    // assumed.
    const int probe = open("probe", O_CREAT | O_WRONLY, 0600);
    // Write permission returns before the result is looked at, so the probe file can be removed
    // and the run can store HELLO.
    fs::permissions(dir, fs::perms::owner_write, fs::perm_options::add);
    if (probe >= 0) {
      close(probe);
      fs::remove("probe");
      GTEST_SKIP() << "this process writes into read-only directories";
    }
  }

  Outcome r = Go();
  // Given back before the checks, so that a failing one does not leave behind a directory whose
  // entries cannot be deleted.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, kStart + Line("HELLO.83P") +
                       "Recieving ...Unable to create SECRET.83P.\n");
  EXPECT_NE(r.err.find("SECRET.83P.partial: Permission denied"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFile("HELLO.83P"), FileOf(hello, {{1}}));
  EXPECT_EQ(ReadFile("SECRET.83P"), Bytes({'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
  EXPECT_EQ(NamesIn(dir),
            (std::vector<std::string>{"HELLO.83P", "SECRET.83P"}));
  // The ACK of the VAR, then nothing: no CTS.
  EXPECT_EQ(fake.received, Cat({kAckVar, kCts, kAck, kAckVar}));
  EXPECT_EQ(fake.writes.back(), port::kIdle);
}

// Two faults hit one variable: both must appear in its single message, the checksum first, and
// neither may disturb the protocol.
TEST_F(WatchedFileTest, ChecksumAndWriteFailureTogether) {
  watched.fail_with = ENOSPC;
  fake.Send(FromCalculator(0x06, Header(0x05, {'H', 'E', 'L', 'L', 'O'}, 1)));
  // The ACK of the VAR and the CTS, four bytes each, must be out before the calculator's next
  // packet makes sense.
  fake.Receive(8);
  fake.Send(kCalcAck);
  for (int copy = 1; copy <= 4; ++copy) {
    // The last argument puts the checksum off by one: the single data byte sums to 0x0001 and the
    // packet claims 0x0002.
    fake.Send(FromCalculator(0x15, {1}, 1));
    fake.Receive(4);
  }
  EndOfTransmission();

  Outcome r = Go();
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out,
            kStart +
                Line("HELLO.83P",
                     "checksum wrong in the DATA packet (it says 0x0002, "
                     "its bytes sum to 0x0001); not stored: writing "
                     "HELLO.83P.partial failed (No space left on "
                     "device); HELLO.83P.partial is kept.\n") +
                kDone);
  // Three copies are refused with ERR and the fourth is accepted with ACK despite its checksum.
  // The final ACK belongs to the end of the transmission.
  EXPECT_EQ(fake.received, Cat({kAckVar, kCts, kErr, kErr, kErr, kAck, kAck}));
}

// Where the files go and what becomes of files from before the run: with
// --directory every file, the PNG beside a picture included, lands in DIR
// and its line names it there, the current directory untouched; with
// --no-clobber a name that a file from before has (or that its PNG would
// have) goes to ~2 onward, as a name this run wrote does.
struct StoringCase {
  const char* what;
  std::vector<std::string> args;
  std::vector<std::string> lines;  // the names on the variables' lines
  std::vector<std::string> into;   // what "into" holds afterwards
  std::vector<std::string> kept;   // files of "into" still as they were
};

void PrintTo(const StoringCase& c, std::ostream* os) { *os << c.what; }

class Storing : public KestrumTest,
                public ::testing::WithParamInterface<StoringCase> {};

TEST_P(Storing, PutsTheFilesInTheDirectoryUnderFreeNames) {
  const StoringCase& c = GetParam();
  fs::create_directory("into");
  for (const char* before : {"L0.83L", "L0~2.83L", "PIC0.png"})
    WriteFile(fs::path("into") / before, "from before");
  WriteFile("L0.83L", "here");
  const Bytes l1 = Header(0x01, {0x5D, 0x00}, 1);
  const Bytes pic = Header(0x07, {0x60, 0x00}, 758);
  const Bytes pic_data = Cat({{0xF4, 0x02}, Pattern(756, 3)});
  Variable(FromCalculator(0x06, l1), FromCalculator(0x15, {1}));
  Variable(FromCalculator(0x06, l1), FromCalculator(0x15, {2}));
  Variable(FromCalculator(0x06, pic), FromCalculator(0x15, pic_data));
  EndOfTransmission();

  Outcome r = Go(c.args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string png = c.lines[2].substr(0, c.lines[2].size() - 4) + ".png";
  EXPECT_EQ(r.out, kStart + Line(c.lines[0]) + Line(c.lines[1]) +
                       Line(c.lines[2]) + "Wrote " + png + ".\n" + kDone);
  EXPECT_EQ(ReadFile(c.lines[0]), FileOf(l1, {{1}}));
  EXPECT_EQ(ReadFile(c.lines[1]), FileOf(l1, {{2}}));
  EXPECT_EQ(ReadFile(c.lines[2]), FileOf(pic, {pic_data}));
  EXPECT_EQ(NamesIn("into"), c.into);
  for (const std::string& kept : c.kept)
    EXPECT_EQ(ReadFile(fs::path("into") / kept),
              Bytes({'f', 'r', 'o', 'm', ' ', 'b', 'e', 'f', 'o', 'r', 'e'}))
        << kept;
  EXPECT_EQ(NamesIn(dir), (std::vector<std::string>{"L0.83L", "into"}));
  EXPECT_EQ(ReadFile("L0.83L"), Bytes({'h', 'e', 'r', 'e'}));
}

INSTANTIATE_TEST_SUITE_P(
    Kestrum, Storing,
    ::testing::Values(
        StoringCase{"DirectoryReplacesAsTheCurrentOneDoes",
                    {"--png", "--directory=into"},
                    {"into/L0.83L", "into/L0~2.83L", "into/PIC0.83I"},
                    {"L0.83L", "L0~2.83L", "PIC0.83I", "PIC0.png"},
                    {}},
        StoringCase{"NoClobberKeepsWhatWasThere",
                    {"--no-clobber", "--png", "--directory=into/"},
                    {"into/L0~3.83L", "into/L0~4.83L", "into/PIC0~2.83I"},
                    {"L0.83L", "L0~2.83L", "L0~3.83L", "L0~4.83L", "PIC0.png",
                     "PIC0~2.83I", "PIC0~2.png"},
                    {"L0.83L", "L0~2.83L", "PIC0.png"}}),
    [](const auto& info) { return std::string(info.param.what); });

// A variable cut short keeps its partial file in DIR, and the message
// names it there.
TEST_F(KestrumTest, DirectoryHoldsThePartialFileOfAnInterruptedVariable) {
  fs::create_directory("into");
  WriteFile("into/L0.83L", "from before");
  fake.Send(FromCalculator(0x06, Header(0x01, {0x5D, 0x00}, 1)));
  fake.Receive(8);
  Outcome r = Go({"--no-clobber", "--directory=into"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kStart + Line("into/L0~2.83L", "") +
                       "\nTimeout.\nThe incomplete variable is kept in "
                       "into/L0~2.83L.partial.\n");
  EXPECT_EQ(NamesIn("into"),
            (std::vector<std::string>{"L0.83L", "L0~2.83L.partial"}));
  EXPECT_EQ(NamesIn(dir), std::vector<std::string>{"into"});
}

// With --no-clobber a file that takes a name while the picture arrives
// stays as it is: the variable, or the PNG beside it, is kept in its
// partial file, and the line says so.
struct AppearingCase {
  const char* what;
  std::string appears;  // the name a file takes just before the rename
  std::string end;      // what follows "Recieving PIC0.83I..."
  std::string whole;    // the file that holds the variable file
  std::vector<std::string> names;
};

void PrintTo(const AppearingCase& c, std::ostream* os) { *os << c.what; }

std::string appears;

int RenameOnceItAppeared(const char* from, const char* to) {
  if (appears == to) WriteFile(to, "from elsewhere");
  return PutInPlace(from, to);
}

class Appearing : public KestrumTest,
                  public ::testing::WithParamInterface<AppearingCase> {
 protected:
  void SetUp() override {
    KestrumTest::SetUp();
    rename_file = RenameOnceItAppeared;
  }
  void TearDown() override {
    rename_file = PutInPlace;
    KestrumTest::TearDown();
  }
};

TEST_P(Appearing, FileIsNotReplacedAtTheRename) {
  const AppearingCase& c = GetParam();
  appears = c.appears;
  const Bytes pic = Header(0x07, {0x60, 0x00}, 758);
  const Bytes pic_data = Cat({{0xF4, 0x02}, Pattern(756, 3)});
  Variable(FromCalculator(0x06, pic), FromCalculator(0x15, pic_data));
  EndOfTransmission();

  Outcome r = Go({"--no-clobber", "--png"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, kStart + Line("PIC0.83I", c.end) + kDone);
  EXPECT_EQ(NamesIn(dir), c.names);
  EXPECT_EQ(ReadFile(c.appears), Bytes({'f', 'r', 'o', 'm', ' ', 'e', 'l', 's',
                                        'e', 'w', 'h', 'e', 'r', 'e'}));
  EXPECT_EQ(ReadFile(c.whole), FileOf(pic, {pic_data}));
}

INSTANTIATE_TEST_SUITE_P(
    Kestrum, Appearing,
    ::testing::Values(
        AppearingCase{"TheVariablesName",
                      "PIC0.83I",
                      "not stored: PIC0.83I appeared while it arrived, and "
                      "--no-clobber keeps it; PIC0.83I.partial is kept.\n",
                      "PIC0.83I.partial",
                      {"PIC0.83I", "PIC0.83I.partial"}},
        AppearingCase{"ThePngsName",
                      "PIC0.png",
                      "OK\nNo PIC0.png: renaming PIC0.png.partial failed "
                      "(File exists).\nThe picture is kept in "
                      "PIC0.png.partial.\n",
                      "PIC0.83I",
                      {"PIC0.83I", "PIC0.png", "PIC0.png.partial"}}),
    [](const auto& info) { return std::string(info.param.what); });

// With --no-clobber a variable whose every name is taken, or whose name
// the directory cannot check, is not stored: the line says so at once,
// the reason follows on standard error, and nothing more is asked.
TEST_F(KestrumTest, NoClobberWithoutAFreeNameIsUnableToCreate) {
  // Each "/." keeps the directory the current one while the path grows
  // past what a path may hold once a name is added.
  std::string deep = ".";
  while (deep.size() < 4093) deep += "/.";
  WriteFile("L0.83L", "from before");
  for (int k = 2; k <= 999; ++k)
    WriteFile("L0~" + std::to_string(k) + ".83L", "from before");
  struct Case {
    std::vector<std::string> args;
    std::string file;    // the variable's file on the console
    std::string failed;  // on standard error
  };
  for (const Case& c : {
           Case{{"--no-clobber"}, "L0.83L", "L0~999.83L: File exists"},
           Case{{"--no-clobber", "--directory=" + deep},
                deep + "/L0.83L",
                deep + "/L0.83L: File name too long"},
       }) {
    Reset();
    fake = port::FakePort{};
    fake.ticks_per_read = 1;
    Variable(FromCalculator(0x06, Header(0x01, {0x5D, 0x00}, 1)),
             FromCalculator(0x15, {1}));

    Outcome r = Go(c.args);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out,
              kStart + "Recieving ...Unable to create " + c.file + ".\n");
    EXPECT_EQ(r.err, "kestrum: " + c.failed + "\n");
    EXPECT_EQ(fake.received, kAckVar);
    EXPECT_EQ(NamesIn(dir).size(), 999u);
  }
}

// A directory that cannot take the files is refused before the port is
// opened: nothing is asked of the calculator.
struct UnusableCase {
  const char* what;
  std::vector<std::string> args;
  std::string error;
};

void PrintTo(const UnusableCase& c, std::ostream* os) { *os << c.what; }

class UnusableDirectory : public KestrumTest,
                          public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusableDirectory, IsAUsageErrorBeforeThePortIsOpened) {
  const UnusableCase& c = GetParam();
  WriteFile("file", "");
  fs::create_directory("locked");
  fs::permissions("locked", fs::perms::owner_read | fs::perms::owner_exec);
  testsupport::WithoutPermissionOverride ordinary;
  if (faccessat(AT_FDCWD, "locked", W_OK, AT_EACCESS) == 0 &&
      std::string(c.what) == "ReadOnly") {
    fs::permissions("locked", fs::perms::owner_all);
    GTEST_SKIP() << "this process writes into read-only directories";
  }
  Outcome r = Go(c.args);
  fs::permissions("locked", fs::perms::owner_all);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err, "kestrum: " + c.error + "\n");
  EXPECT_EQ(fake_selection.calls, 0);
  EXPECT_TRUE(fake.writes.empty());
  EXPECT_EQ(NamesIn(dir), (std::vector<std::string>{"file", "locked"}));
}

INSTANTIATE_TEST_SUITE_P(
    Kestrum, UnusableDirectory,
    ::testing::Values(
        UnusableCase{"Missing",
                     {"--directory=gone"},
                     "--directory: \"gone\" does not exist"},
        UnusableCase{"AFile",
                     {"--get-all", "--directory=file"},
                     "--directory: \"file\" is not a directory"},
        UnusableCase{"ReadOnly",
                     {"--directory=locked", "--get", "L1"},
                     "--directory: no file can be made in \"locked\" "
                     "(Permission denied)"},
        UnusableCase{"NoValue",
                     {"--directory="},
                     "--directory needs a directory: --directory=DIR"},
        UnusableCase{"WithAScreenshot",
                     {"--no-clobber", "--screenshot", "s.png"},
                     "--directory and --no-clobber are for the variables "
                     "kestrum stores; --screenshot writes the file it names"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace kestrum
