// The fault matrix: the real kestrum and varlow, each against calcsim with
// one fault, over a virtual cable. Every case is one row of kCases.
//
// docs/faults.md holds the same cases in a table (fault, step, expected
// message, exit status, files afterwards). The two go together: a case
// added, changed or dropped here is added, changed or dropped there in the
// same change; FaultMatrixDocs.NameEveryCaseWithItsExitStatuses holds them
// to it.
//
// For every case the test checks the messages and the exit status of both
// ends; the computer's directory afterwards, file by file (an earlier file
// intact, the run's earlier variable whole, partial data kept under its
// name); what calcsim stored (varlow); the ERR packets that crossed; that
// nothing changed anywhere else around the run; and that both ends left
// the lines released.
//
// A row's program picks its runner (RunKestrum, RunVarlow): what that
// program needs set up, started and checked. A row that needs more than
// calcsim's fault names a set-up function, which arranges the run before
// it starts (the directory, the child's limits, what calcsim sends) and may
// leave hooks in it for later moments: before calcsim starts, once both
// ends run, after both have ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/support/banner.h"
#include "varfile/varfile.h"

namespace faults {
namespace {

using e2e::BeginningSize;
using e2e::Bytes;
using e2e::ExamplesDir;
using e2e::Names;
using e2e::Process;
using e2e::Provisional;
using e2e::ReadFile;
using e2e::Result;
using e2e::WriteFile;
namespace fs = std::filesystem;

enum class Program { kKestrum, kVarlow };

// What a file in the computer's directory holds after the run.
enum class Holds {
  kExample,    // the example file `from`, byte for byte
  kEarlier,    // what it held before the run
  kBeginning,  // kestrum's beginning of `from`: its first 55 bytes with the
               // provisional data-area length, and the header entry
  kPrefix,     // as much of that and the data as the disk took, at least
               // the beginning
  kDirectory,  // the directory that stood there, with its file
  kAsLeft,     // what the test left there while the run went on
};

struct File {
  std::string name;
  Holds holds;
  std::string from = {};  // the example; empty: the name less ".partial"
};

// A case's run as its runner and its set-up arrange it.
struct CaseRun;
// What a case does besides calcsim's fault: it arranges the run before it
// starts, and may leave hooks in it for the moments that follow.
using SetUp = void (*)(CaseRun& run);

// `signal` goes to the computer once calcsim has fallen silent.
void SignalOnceHung(CaseRun& run);
// kestrum runs under an RLIMIT_FSIZE of 512 bytes.
void LimitFileSize(CaseRun& run);
// HELLO.83P is a directory in kestrum's directory.
void MakeHelloADirectory(CaseRun& run);
// kestrum's directory cannot be written.
void MakeDirectoryReadOnly(CaseRun& run);
// varlow's HELLO.83P cannot be read.
void MakeHelloUnreadable(CaseRun& run);
// Both of varlow's files are cut short once it is sending the first.
void ShrinkInputsWhileSending(CaseRun& run);
// calcsim sends HELLO under eight hostile names.
void SendHostileNames(CaseRun& run);

struct Case {
  const char* name;
  Program program;
  SetUp setup = nullptr;
  std::vector<std::string> faults = {};  // calcsim's options
  // The examples that calcsim sends to kestrum, or that varlow finds in its
  // directory.
  std::vector<std::string> sent = {"HELLO.83P", "SECRET.83P"};
  int status = 0;  // the computer's exit status
  int calcsim_status = 0;
  std::vector<std::string> out = {};     // in its standard output, in order
  std::string err = {};                  // in its standard error, if not empty
  std::vector<File> files = {};          // its directory afterwards, exactly
  std::vector<std::string> stored = {};  // varlow: what calcsim stored
  int errs = 0;                          // ERR packets that crossed
  int signal = 0;
  // What the computer has printed before the signal goes to it.
  std::string signal_after = {};
  // A file that stands whole in the computer's directory (as the example
  // of that name) before the signal goes to it.
  std::string signal_once_stored = {};
  // How long the signal waits after all that, in milliseconds: longer
  // than the 72-tick limit shows a wait that has none.
  int signal_delay_ms = 0;
  // varlow's options, before its pattern.
  std::vector<std::string> options = {};
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::string kKestrumBanner = testsupport::BannerOnPort("Kestrum");
const std::string kVarlowBanner = testsupport::BannerOnPort("Varlow");

// The files in kestrum's directory before every run: one the run never
// touches, and an earlier SECRET.83P that only a whole new one replaces.
const Bytes kEarlierList = {'a', 'n', ' ', 'e', 'a', 'r', 'l', 'i',
                            'e', 'r', ' ', 'l', 'i', 's', 't'};
const Bytes kEarlierSecret = {'t', 'h', 'e', ' ', 'o', 'l', 'd',
                              ' ', 'S', 'E', 'C', 'R', 'E', 'T'};
// Decoys beside the computer's directory.
const Bytes kKeep = {'k', 'e', 'e', 'p', ' ', 'm', 'e'};

// kestrum's directory afterwards.
const File kEarlierFile = {"EARLIER.83L", Holds::kEarlier};
const std::vector<File> kAllRight = {kEarlierFile,
                                     {"HELLO.83P", Holds::kExample},
                                     {"SECRET.83P", Holds::kExample}};
const std::vector<File> kSecretLost = {kEarlierFile,
                                       {"HELLO.83P", Holds::kExample},
                                       {"SECRET.83P", Holds::kEarlier}};
const std::vector<File> kSecretPartial = {
    kEarlierFile,
    {"HELLO.83P", Holds::kExample},
    {"SECRET.83P", Holds::kEarlier},
    {"SECRET.83P.partial", Holds::kBeginning}};
// varlow's directory afterwards: its two files as they were.
const std::vector<File> kInputs = {{"HELLO.83P", Holds::kExample},
                                   {"SECRET.83P", Holds::kExample}};

const std::string kHelloOk = "Recieving ...\rRecieving HELLO.83P...OK\n";
const std::string kSecretOk = "Recieving ...\rRecieving SECRET.83P...OK\n";
const std::string kSecretBegun = "Recieving ...\rRecieving SECRET.83P...";
const std::string kDone = "\n Done.\n\n";
const std::string kTimeout = "\nTimeout.";
const std::string kInterrupted = "\nInterrupted.\n";
const std::string kAskingHint =
    "The calculator may be asking what to do with a variable of a name it "
    "already has";
const std::string kSecretKept =
    "The incomplete variable is kept in SECRET.83P.partial.\n";

// The bytes that cross in the runs of HELLO.83P and then SECRET.83P, as
// the byte counts of the faults count them:
//
//   calcsim send (kestrum)      sent by calcsim         crossed
//     HELLO   VAR               1-17 (body 5-15)        1-17
//             ACK, CTS          -                       18-25
//             ACK               18-21                   26-29
//             DATA              22-39 (body 26-37)      30-47
//             ACK               -                       48-51
//     SECRET  VAR               40-56                   52-68
//             ACK, CTS          -                       69-76
//             ACK               57-60                   77-80
//             DATA              61-77 (body 65-75)      81-97
//
//   calcsim receive (varlow)    received by calcsim     crossed
//     HELLO   VAR               1-17 (body 5-15)        1-17
//             ACK, CTS          sent 1-8                18-25
//             ACK               18-21                   26-29
//             DATA              22-39 (body 26-37)      30-47
//             ACK               sent 9-12               48-51
//     SECRET  VAR               40-56                   52-68
//             ACK, CTS          sent 13-20              69-76
//             ACK               57-60                   77-80
//             DATA              61-77 (body 65-75)      81-97
//
// A resent copy shifts every later byte by its length.
const std::vector<Case> kCases = {
    // kestrum: calcsim sends HELLO.83P and SECRET.83P.
    {.name = "KestrumNoFault",
     .program = Program::kKestrum,
     .out = {kKestrumBanner + kHelloOk + kSecretOk + kDone},
     .files = kAllRight},
    {.name = "KestrumHangBeforeTheSecondVar",
     .program = Program::kKestrum,
     .faults = {"--hang-at", "V1:2", "--hang-for", "1"},
     .status = 1,
     .out = {kHelloOk + kTimeout},
     .files = kSecretLost},
    {.name = "KestrumHangBeforeTheAckOfItsCts",
     .program = Program::kKestrum,
     .faults = {"--hang-at", "V4:2", "--hang-for", "1"},
     .status = 1,
     .out = {kHelloOk, kSecretBegun + kTimeout + "\n" + kSecretKept},
     .files = kSecretPartial},
    {.name = "KestrumHangInsideADataByte",
     .program = Program::kKestrum,
     .faults = {"--hang-after", "85.4", "--hang-for", "1"},
     .status = 1,
     .out = {kHelloOk, kSecretBegun + kTimeout + "\n" + kSecretKept},
     .files = kSecretPartial},
    {.name = "KestrumSigintWhileItsFileIsOpen",
     .program = Program::kKestrum,
     .setup = SignalOnceHung,
     .faults = {"--hang-at", "V3:2", "--hang-for", "1"},
     .status = 130,
     .out = {kHelloOk, kSecretBegun + kInterrupted + kSecretKept},
     .files = kSecretPartial,
     .signal = SIGINT,
     .signal_after = kSecretBegun},
    {.name = "KestrumSigtermInsideAByte",
     .program = Program::kKestrum,
     .setup = SignalOnceHung,
     .faults = {"--hang-after", "85.4", "--hang-for", "1"},
     .status = 143,
     .out = {kHelloOk, kSecretBegun + kInterrupted + kSecretKept},
     .files = kSecretPartial,
     .signal = SIGTERM},
    {.name = "KestrumSigtermBeforeItsLastAck",
     .program = Program::kKestrum,
     .setup = SignalOnceHung,
     .faults = {"--hang-at", "V6:2", "--hang-for", "1"},
     .status = 143,
     // "OK" is printed too when the signal comes while the file is
     // completed.
     .out = {kHelloOk, kSecretBegun, kInterrupted},
     .files = kAllRight,
     .signal = SIGTERM,
     .signal_once_stored = "SECRET.83P"},
    // Two damaged copies of HELLO's VAR, one of its DATA, one of SECRET's
    // DATA (a bit of its checksum); every file comes out right.
    {.name = "KestrumNoisyLineEveryFileRight",
     .program = Program::kKestrum,
     .faults = {"--flip", "9:0x20", "--flip", "26:0x01", "--flip", "64:0x80",
                "--flip", "128:0x10"},
     .out = {kKestrumBanner + kHelloOk + kSecretOk + kDone},
     .files = kAllRight,
     .errs = 4},
    {.name = "KestrumOneBadChecksumCopy",
     .program = Program::kKestrum,
     .faults = {"--bad-checksum", "2"},
     .out = {kKestrumBanner + kHelloOk + kSecretOk + kDone},
     .files = kAllRight,
     .errs = 1},
    {.name = "KestrumFourBadChecksumCopies",
     .program = Program::kKestrum,
     .faults = {"--bad-checksum", "2:4"},
     .status = 3,
     .out = {"Recieving ...\rRecieving HELLO.83P...checksum wrong in the DATA "
             "packet (it says 0xFC2F, its bytes sum to 0x03D0); stored as it "
             "came.\n" +
             kSecretOk + kDone},
     .files = kAllRight,
     .errs = 3},
    {.name = "KestrumSlowHalfTheLimit",
     .program = Program::kKestrum,
     .faults = {"--slow-bytes", "2000:26-27"},
     .out = {kKestrumBanner + kHelloOk + kSecretOk + kDone},
     .files = kAllRight},
    {.name = "KestrumSlowOneAndAHalfTimesTheLimit",
     .program = Program::kKestrum,
     .faults = {"--slow-bytes", "6000:26", "--silence", "1"},
     .status = 1,
     .calcsim_status = 4,
     .out = {"Recieving ...\rRecieving HELLO.83P..." + kTimeout +
             "\nThe incomplete variable is kept in HELLO.83P.partial.\n"},
     .files = {kEarlierFile,
               {"HELLO.83P.partial", Holds::kBeginning},
               {"SECRET.83P", Holds::kEarlier}}},
    {.name = "KestrumFirstPacketNotAVar",
     .program = Program::kKestrum,
     .faults = {"--wrong-packet", "V1=DATA"},
     .out = {kKestrumBanner + kHelloOk + kSecretOk + kDone},
     .files = kAllRight},
    {.name = "KestrumEotThatIsAVar",
     .program = Program::kKestrum,
     .faults = {"--wrong-packet", "E1=VAR", "--silence", "1"},
     .status = 1,
     .calcsim_status = 4,
     .out = {kHelloOk + kSecretOk + "Recieving ..." + kTimeout},
     .files = kAllRight},
    {.name = "KestrumHostileNames",
     .program = Program::kKestrum,
     .setup = SendHostileNames,
     .out = {kDone},
     .files = {kEarlierFile, {"SECRET.83P", Holds::kEarlier}}},
    {.name = "KestrumDiskFull",
     .program = Program::kKestrum,
     .setup = LimitFileSize,
     .sent = {"HELLO.83P", "PIC0.83I", "SECRET.83P"},
     .status = 3,
     .out = {kHelloOk,
             "Recieving ...\rRecieving PIC0.83I...not stored: writing "
             "PIC0.83I.partial failed (File too large); PIC0.83I.partial is "
             "kept.\n" +
                 kSecretOk + kDone},
     .files = {kEarlierFile,
               {"HELLO.83P", Holds::kExample},
               {"PIC0.83I.partial", Holds::kPrefix},
               {"SECRET.83P", Holds::kExample}}},
    {.name = "KestrumNameIsADirectory",
     .program = Program::kKestrum,
     .setup = MakeHelloADirectory,
     .status = 3,
     .out = {"Recieving ...\rRecieving HELLO.83P...not stored: renaming "
             "HELLO.83P.partial to HELLO.83P failed (Is a directory); "
             "HELLO.83P.partial is kept.\n" +
             kSecretOk + kDone},
     .files = {kEarlierFile,
               {"HELLO.83P", Holds::kDirectory},
               {"HELLO.83P.partial", Holds::kExample},
               {"SECRET.83P", Holds::kExample}}},
    {.name = "KestrumReadOnlyDirectory",
     .program = Program::kKestrum,
     .setup = MakeDirectoryReadOnly,
     .faults = {"--silence", "1"},
     .status = 3,
     .calcsim_status = 4,
     .out = {kKestrumBanner + "Recieving ...Unable to create HELLO.83P.\n"},
     .files = {kEarlierFile, {"SECRET.83P", Holds::kEarlier}}},

    // varlow: it sends HELLO.83P and SECRET.83P ("*.83?") to calcsim.
    {.name = "VarlowNoFault",
     .program = Program::kVarlow,
     .out = {kVarlowBanner +
             "Sending HELLO.83P ...OK\nSending SECRET.83P ...OK\n" + kDone},
     .files = kInputs,
     .stored = {"HELLO.83P", "SECRET.83P"}},
    {.name = "VarlowHangBeforeTheAckOfItsVar",
     .program = Program::kVarlow,
     .faults = {"--hang-at", "V2", "--hang-for", "1"},
     .status = 1,
     .out = {"Sending HELLO.83P ..." + kTimeout},
     .files = kInputs},
    {.name = "VarlowHangBeforeTheAckOfTheSecondData",
     .program = Program::kVarlow,
     .faults = {"--hang-at", "V6:2", "--hang-for", "1"},
     .status = 1,
     .out = {"Sending HELLO.83P ...OK\nSending SECRET.83P ..." + kTimeout},
     .files = kInputs,
     .stored = {"HELLO.83P"}},
    {.name = "VarlowHangBeforeTheAckOfItsEot",
     .program = Program::kVarlow,
     .faults = {"--hang-at", "E2", "--hang-for", "1"},
     .status = 1,
     .out = {"Sending SECRET.83P ...OK\n" + kTimeout},
     .files = kInputs,
     .stored = {"HELLO.83P", "SECRET.83P"}},
    {.name = "VarlowHangInsideAByteItSends",
     .program = Program::kVarlow,
     .faults = {"--hang-after", "85.3", "--hang-for", "1"},
     .status = 1,
     .out = {"Sending HELLO.83P ...OK\nSending SECRET.83P ..." + kTimeout},
     .files = kInputs,
     .stored = {"HELLO.83P"}},
    {.name = "VarlowSigintWhileItWaitsToSend",
     .program = Program::kVarlow,
     .setup = SignalOnceHung,
     .faults = {"--hang-at", "V5:2", "--hang-for", "1"},
     .status = 130,
     .out = {"Sending HELLO.83P ...OK\nSending SECRET.83P ..." + kInterrupted},
     .files = kInputs,
     .stored = {"HELLO.83P"},
     .signal = SIGINT},
    {.name = "VarlowSigtermInsideAByte",
     .program = Program::kVarlow,
     .setup = SignalOnceHung,
     .faults = {"--hang-after", "73.4", "--hang-for", "1"},
     .status = 143,
     .out = {"Sending HELLO.83P ...OK\nSending SECRET.83P ..." + kInterrupted},
     .files = kInputs,
     .stored = {"HELLO.83P"},
     .signal = SIGTERM},
    // The answer to the VAR waits for the calculator's user (a name it
    // already has): --wait bounds that wait, and without it only a signal
    // ends it.
    {.name = "VarlowHangBeforeItsCtsWithAWaitOfOneSecond",
     .program = Program::kVarlow,
     .faults = {"--hang-at", "V3", "--hang-for", "1"},
     .status = 1,
     .out = {kVarlowBanner + "Sending HELLO.83P ..." + kTimeout},
     .files = kInputs,
     .options = {"--wait=1"}},
    {.name = "VarlowSigintWhileTheCalculatorAsksItsUser",
     .program = Program::kVarlow,
     .setup = SignalOnceHung,
     .faults = {"--hang-at", "V3:2", "--hang-for", "1"},
     .status = 130,
     .out = {"Sending HELLO.83P ...OK\nSending SECRET.83P ..." + kInterrupted},
     .err = kAskingHint,
     .files = kInputs,
     .stored = {"HELLO.83P"},
     .signal = SIGINT,
     .signal_after = kAskingHint,
     .signal_delay_ms = 5000},
    // A damaged byte in HELLO's VAR, in its DATA, and in the checksum of
    // SECRET's DATA; every variable arrives right.
    {.name = "VarlowNoisyLineEveryVariableRight",
     .program = Program::kVarlow,
     .faults = {"--flip-in", "9:0x20", "--flip-in", "47:0x01", "--flip-in",
                "111:0x10"},
     .out = {kVarlowBanner +
             "Sending HELLO.83P ...OK\nSending SECRET.83P ...OK\n" + kDone},
     .files = kInputs,
     .stored = {"HELLO.83P", "SECRET.83P"},
     .errs = 3},
    {.name = "VarlowOneBadChecksumCopy",
     .program = Program::kVarlow,
     .faults = {"--bad-checksum", "1"},
     .out = {kVarlowBanner +
             "Sending HELLO.83P ...OK\nSending SECRET.83P ...OK\n" + kDone},
     .files = kInputs,
     .stored = {"HELLO.83P", "SECRET.83P"},
     .errs = 1},
    {.name = "VarlowFourBadChecksumCopies",
     .program = Program::kVarlow,
     .faults = {"--bad-checksum", "2:4"},
     .status = 3,
     .out = {kVarlowBanner +
             "Sending HELLO.83P ... failed: the calculator answered ERR "
             "(checksum error) to all 4 copies of the DATA packet of "
             "\"HELLO\"; nothing more is sent.\n"},
     .files = kInputs,
     .errs = 4},
    {.name = "VarlowSlowHalfTheLimit",
     .program = Program::kVarlow,
     .faults = {"--slow-bytes", "2000:9-10"},
     .out = {kVarlowBanner +
             "Sending HELLO.83P ...OK\nSending SECRET.83P ...OK\n" + kDone},
     .files = kInputs,
     .stored = {"HELLO.83P", "SECRET.83P"}},
    {.name = "VarlowSlowOneAndAHalfTimesTheLimit",
     .program = Program::kVarlow,
     .faults = {"--slow-bytes", "6000:9", "--silence", "1"},
     .status = 1,
     .calcsim_status = 4,
     .out = {"Sending HELLO.83P ..." + kTimeout},
     .files = kInputs},
    {.name = "VarlowCtsThatIsAnAck",
     .program = Program::kVarlow,
     .faults = {"--wrong-packet", "V3=ACK"},
     .out = {"Sending HELLO.83P ...", "Sending SECRET.83P ...OK\n" + kDone},
     .err = "the calculator answered with command 0x56 (ACK) where CTS "
            "belongs; taken as CTS",
     .files = kInputs,
     .stored = {"HELLO.83P", "SECRET.83P"}},
    {.name = "VarlowEotInPlaceOfTheAckOfItsData",
     .program = Program::kVarlow,
     .faults = {"--wrong-packet", "V6=EOT", "--silence", "1"},
     .status = 3,
     .calcsim_status = 4,
     .out = {kVarlowBanner +
             "Sending HELLO.83P ... failed: the calculator sent EOT (command "
             "0x92) where the ACK of the DATA packet of \"HELLO\" belongs; "
             "nothing more is sent.\n"},
     .files = kInputs,
     .stored = {"HELLO.83P"}},
    {.name = "VarlowUnreadableInput",
     .program = Program::kVarlow,
     .setup = MakeHelloUnreadable,
     .status = 3,
     .out = {kVarlowBanner +
             "Sending HELLO.83P ...Unable to open.\nSending SECRET.83P "
             "...OK\n" +
             kDone},
     .err = "varlow: HELLO.83P: Permission denied",
     .files = kInputs,
     .stored = {"SECRET.83P"}},
    {.name = "VarlowInputShrinksWhileSent",
     .program = Program::kVarlow,
     .setup = ShrinkInputsWhileSending,
     .status = 3,
     .out = {"Sending HELLO.83P ...OK\nSending SECRET.83P ... damaged, not "
             "sent: ",
             kDone},
     .err = "Waiting for the calculator to receive...",
     .files = {{"HELLO.83P", Holds::kAsLeft}, {"SECRET.83P", Holds::kAsLeft}},
     .stored = {"HELLO.83P"}},
};

// The hostile names of KestrumHostileNames, as calcsim's --name takes them:
// "/", "\", "..", "../../et", control bytes, bytes above 0x7F, all zero,
// eight 0xFF.
const std::vector<std::string> kHostileNames = {"2F",
                                                "5C",
                                                "2E2E",
                                                "2E2E2F2E2E2F6574",
                                                "010A0D1B7F",
                                                "80C3A9FF",
                                                "0000000000000000",
                                                "FFFFFFFFFFFFFFFF"};

// varlow's command line: the case's options, then the pattern.
std::vector<std::string> VarlowArgs(const Case& c) {
  std::vector<std::string> args = c.options;
  args.push_back("*.83?");
  return args;
}

// Everything under `root` but `skip`: each path with its kind, its
// permission bits and, for a file, its bytes.
std::map<std::string, std::string> Tree(const fs::path& root,
                                        const std::vector<fs::path>& skip) {
  std::map<std::string, std::string> tree;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const fs::path path = it->path();
    if (std::find(skip.begin(), skip.end(), path) != skip.end()) {
      it.disable_recursion_pending();
      continue;
    }
    fs::file_status status = fs::symlink_status(path);
    std::ostringstream what;
    what << static_cast<int>(status.type()) << " " << std::oct
         << static_cast<unsigned>(status.permissions());
    if (fs::is_regular_file(status)) {
      Bytes bytes = ReadFile(path);
      what << " " << std::string(bytes.begin(), bytes.end());
    }
    tree[fs::relative(path, root).string()] = what.str();
  }
  return tree;
}

// The paths where two trees differ.
std::string Differences(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after) {
  std::string text;
  for (const auto& [path, what] : before) {
    auto it = after.find(path);
    if (it == after.end())
      text += "  gone: " + path + "\n";
    else if (it->second != what)
      text += "  changed: " + path + "\n";
  }
  for (const auto& [path, what] : after)
    if (before.count(path) == 0) text += "  new: " + path + "\n";
  return text;
}

// Every piece of `wanted` in `text`, in this order.
void ExpectInOrder(const std::string& text,
                   const std::vector<std::string>& wanted) {
  std::size_t at = 0;
  for (const std::string& piece : wanted) {
    std::size_t found = text.find(piece, at);
    EXPECT_NE(found, std::string::npos)
        << "missing, or out of order: \"" << piece << "\"\nin: \"" << text
        << "\"";
    if (found != std::string::npos) at = found + piece.size();
  }
}

int CountOf(const std::string& text, const std::string& piece) {
  int n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos;
       at = text.find(piece, at + piece.size()))
    ++n;
  return n;
}

std::vector<varfile::EntryBytes> EntriesOf(const Bytes& file) {
  std::vector<varfile::EntryBytes> entries;
  for (const varfile::Entry& entry : varfile::Walk(file, 65535).entries)
    entries.push_back(varfile::Extract(file, entry));
  return entries;
}

using Entry = std::pair<Bytes, std::vector<Bytes>>;

std::vector<Entry> Sorted(const std::vector<varfile::EntryBytes>& entries) {
  std::vector<Entry> sorted;
  for (const varfile::EntryBytes& entry : entries)
    sorted.emplace_back(entry.header, entry.parts);
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

// A cable file laid out as the virtual cable fixes it, both lines
// released, that every user may attach to: for a computer's end that runs
// as another user, or under a file-size limit, and cannot create it.
void MakeCable(const fs::path& path) {
  Bytes cable(4096, 0);
  const char kMagic[] = "VCABLE01";
  std::copy(kMagic, kMagic + 8, cable.begin());
  cable[8] = 3;
  cable[9] = 3;
  WriteFile(path, cable);
  fs::permissions(
      path, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                               fs::perms::others_exec));
}

// The user that a computer's end runs as when file permissions must stop
// it and the test runs as root, which they would not stop.
constexpr long kNobody = 65534;

// True if a child of this test can become kNobody (a root without the
// capability, in some containers, cannot).
bool CanBecomeNobody() {
  pid_t pid = fork();
  if (pid == 0)
    _exit(setgid(static_cast<gid_t>(kNobody)) == 0 &&
                  setuid(static_cast<uid_t>(kNobody)) == 0
              ? 0
              : 1);
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// The run of one case, as its runner and its set-up arrange it.
struct CaseRun {
  const Case& row;
  fs::path cwd;  // the computer's directory
  testsupport::ChildLimits limits = {};
  // What kestrum's directory holds before the run, by name.
  std::map<std::string, Bytes> earlier = {};
  // What the test left in the computer's directory while the run went on.
  std::map<std::string, Bytes> left = {};
  // kestrum: what follows `calcsim send` and the case's faults, the files
  // that calcsim sends.
  std::vector<std::string> sends = {};
  // The names in the computer's directory before the run.
  std::vector<std::string> names_before = {};
  // The computer chooses the names it stores under: every name new in its
  // directory counts as one of the case's files.
  bool names_of_its_own = false;
  // varlow: when set, varlow starts first, and this runs before calcsim
  // starts.
  void (*before_calcsim)(CaseRun& run, Process& computer) = nullptr;
  // Runs once both ends have started.
  void (*once_started)(CaseRun& run, Process& computer,
                       Process& calculator) = nullptr;
  // Checks of the case's own, once both ends have ended.
  void (*check)(const CaseRun& run, const Result& computer) = nullptr;
};

// The names in the computer's directory that were not there before the run.
std::vector<std::string> NewNames(const CaseRun& run) {
  std::vector<std::string> fresh;
  for (const std::string& name : Names(run.cwd))
    if (std::find(run.names_before.begin(), run.names_before.end(), name) ==
        run.names_before.end())
      fresh.push_back(name);
  return fresh;
}

// File permissions stop a program that runs as root only when it runs as
// kNobody instead; the case is skipped when it cannot.
void RunAsNobodyIfRoot(CaseRun& run) {
  if (geteuid() != 0) return;
  if (!CanBecomeNobody())
    GTEST_SKIP() << "this test runs as root, which file permissions do not "
                    "stop, and cannot start the program as uid "
                 << kNobody << " either";
  run.limits.user = kNobody;
}

void SendTheSignal(CaseRun& run, Process& computer, Process& calculator) {
  const Case& c = run.row;
  EXPECT_TRUE(calculator.WaitForOutput("calcsim: hanging "))
      << "calcsim did not hang";
  if (!c.signal_after.empty()) {
    EXPECT_TRUE(computer.WaitForOutput(c.signal_after))
        << "the computer did not print: " << c.signal_after;
  }
  if (!c.signal_once_stored.empty()) {
    // kestrum puts a variable in place before its last ACK, and waits
    // for the calculator to take that ACK without limit.
    const Bytes whole = ReadFile(ExamplesDir() / c.signal_once_stored);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ReadFile(run.cwd / c.signal_once_stored) != whole &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(ReadFile(run.cwd / c.signal_once_stored), whole)
        << c.signal_once_stored << " was not stored";
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(c.signal_delay_ms));
  computer.Signal(c.signal);
}

void SignalOnceHung(CaseRun& run) { run.once_started = SendTheSignal; }

void LimitFileSize(CaseRun& run) { run.limits.file_size = 512; }

void MakeHelloADirectory(CaseRun& run) {
  fs::create_directories(run.cwd / "HELLO.83P");
  WriteFile(run.cwd / "HELLO.83P" / "inside", kKeep);
}

void MakeDirectoryReadOnly(CaseRun& run) {
  RunAsNobodyIfRoot(run);
  if (::testing::Test::IsSkipped()) return;
  fs::permissions(run.cwd, fs::perms::owner_read | fs::perms::owner_exec |
                               fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
}

void MakeHelloUnreadable(CaseRun& run) {
  RunAsNobodyIfRoot(run);
  if (::testing::Test::IsSkipped()) return;
  fs::permissions(run.cwd / "HELLO.83P", fs::perms::none);
}

void ShrinkInputs(CaseRun& run, Process& computer) {
  // Once varlow says it waits for the calculator, it is sending the first
  // byte of HELLO's VAR: it has read HELLO.83P, and SECRET.83P not yet.
  EXPECT_TRUE(
      computer.WaitForOutput("Waiting for the calculator to receive..."));
  Bytes hello = ReadFile(run.cwd / "HELLO.83P");
  Bytes secret = ReadFile(run.cwd / "SECRET.83P");
  hello.resize(30);   // shorter than a file's beginning
  secret.resize(75);  // inside its data part
  run.left = {{"HELLO.83P", hello}, {"SECRET.83P", secret}};
  for (const auto& [name, bytes] : run.left) WriteFile(run.cwd / name, bytes);
}

void ShrinkInputsWhileSending(CaseRun& run) {
  run.before_calcsim = ShrinkInputs;
}

// Every variable is stored in the current directory, under a name of its
// own that names no other directory and holds no control byte, and with
// the bytes that were sent.
void CheckHostileNames(const CaseRun& run, const Result& kestrum) {
  const Bytes hello = ReadFile(ExamplesDir() / "HELLO.83P");
  std::vector<varfile::EntryBytes> entries = EntriesOf(hello);
  ASSERT_EQ(entries.size(), 1u);
  const std::vector<std::string> fresh = NewNames(run);
  ASSERT_EQ(fresh.size(), kHostileNames.size());
  std::set<std::string> matched;
  for (const std::string& hex : kHostileNames) {
    SCOPED_TRACE(hex);
    varfile::EntryBytes entry = entries[0];
    std::fill(entry.header.begin() + 3, entry.header.begin() + 11, 0);
    for (std::size_t i = 0; i < hex.size(); i += 2)
      entry.header[3 + i / 2] =
          static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16));
    const Bytes want = varfile::Build({entry});
    int holding = 0;
    for (const std::string& name : fresh) {
      if (ReadFile(run.cwd / name) != want) continue;
      ++holding;
      matched.insert(name);
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(run.cwd / name)));
      EXPECT_NE(name, ".");
      EXPECT_NE(name, "..");
      EXPECT_EQ(name.find('/'), std::string::npos);
      for (unsigned char c : name) EXPECT_TRUE(c >= 0x20 && c != 0x7F);
      EXPECT_GE(name.size(), 4u);
      EXPECT_EQ(name.substr(name.size() - 4), ".83P");
    }
    EXPECT_EQ(holding, 1) << "files that hold the variable";
  }
  EXPECT_EQ(matched.size(), kHostileNames.size());
  // Nothing raw reaches the terminal either.
  for (unsigned char c : kestrum.out)
    EXPECT_TRUE(c == '\n' || c == '\r' || (c >= 0x20 && c < 0x7F))
        << "byte " << static_cast<int>(c) << " in " << kestrum.out;
}

void SendHostileNames(CaseRun& run) {
  run.sends.clear();
  for (const std::string& name : kHostileNames) {
    run.sends.insert(run.sends.end(), {"--name", name});
  }
  for (std::size_t i = 0; i < kHostileNames.size(); ++i)
    run.sends.push_back((ExamplesDir() / "HELLO.83P").string());
  run.names_of_its_own = true;
  run.check = CheckHostileNames;
}

void CheckFile(const CaseRun& run, const File& file) {
  SCOPED_TRACE(file.name);
  const fs::path path = run.cwd / file.name;
  std::string from = file.from;
  if (from.empty()) {
    from = file.name;
    const std::string partial = ".partial";
    if (from.size() > partial.size() &&
        from.compare(from.size() - partial.size(), partial.size(), partial) ==
            0)
      from.resize(from.size() - partial.size());
  }
  const Bytes example = ReadFile(ExamplesDir() / from);
  const Bytes got = fs::is_directory(path) ? Bytes() : ReadFile(path);
  switch (file.holds) {
    case Holds::kExample:
      EXPECT_EQ(got, example);
      break;
    case Holds::kEarlier:
      EXPECT_EQ(got, run.earlier.at(file.name));
      break;
    case Holds::kBeginning: {
      Bytes want = Provisional(example);
      want.resize(BeginningSize(example));
      EXPECT_EQ(got, want);
      break;
    }
    case Holds::kPrefix: {
      Bytes want = Provisional(example);
      EXPECT_GE(got.size(), BeginningSize(example));
      EXPECT_LT(got.size(), want.size());
      want.resize(std::min(got.size(), want.size()));
      EXPECT_EQ(got, want);
      break;
    }
    case Holds::kDirectory:
      EXPECT_TRUE(fs::is_directory(path));
      EXPECT_EQ(Names(path), std::vector<std::string>{"inside"});
      EXPECT_EQ(ReadFile(path / "inside"), kKeep);
      break;
    case Holds::kAsLeft:
      EXPECT_EQ(got, run.left.at(file.name));
      break;
  }
}

// A row whose outcome hangs on the computer's 72-tick receive limit: the
// calculator hangs or slows (a pause below the limit is waited out, one
// above it times out), or a signal comes after longer than the limit. Its
// computer runs with its own limit; every other row with the tests' long
// one, so that a loaded machine cannot turn its run into a time-out.
bool AboutTheLimit(const Case& c) {
  for (const std::string& fault : c.faults) {
    if (fault == "--slow-bytes" || fault == "--hang-at" ||
        fault == "--hang-after")
      return true;
  }
  for (const std::string& out : c.out) {
    if (out.find(kTimeout) != std::string::npos) return true;
  }
  return c.signal_delay_ms != 0;
}

class FaultMatrix : public e2e::EndToEnd,
                    public ::testing::WithParamInterface<Case> {
 protected:
  void TearDown() override {
    // A directory made read-only must be writable again to be removed.
    std::error_code error;
    if (!cwd.empty())
      fs::permissions(cwd, fs::perms::owner_all, fs::perm_options::add, error);
    EndToEnd::TearDown();
  }

  // calcsim sends the case's files to kestrum, whose directory holds
  // earlier files; only a whole new variable may replace one.
  void RunKestrum(const Case& c) {
    CaseRun run = Begin(c, "recv");
    run.earlier = {{"EARLIER.83L", kEarlierList},
                   {"SECRET.83P", kEarlierSecret}};
    for (const auto& [name, bytes] : run.earlier)
      WriteFile(run.cwd / name, bytes);
    for (const std::string& name : c.sent)
      run.sends.push_back((ExamplesDir() / name).string());
    if (!ApplySetUp(run)) return;

    // kestrum's directory is checked file by file afterwards.
    const std::vector<fs::path> skip = {dir / "logs", cable, memory, run.cwd,
                                        e2e::GrayTerminal(cable)};
    const auto before = Tree(dir, skip);
    run.names_before = Names(run.cwd);

    std::vector<std::string> calc = {"send"};
    calc.insert(calc.end(), c.faults.begin(), c.faults.end());
    calc.insert(calc.end(), run.sends.begin(), run.sends.end());
    Process computer = Computer("kestrum", {}, run.cwd, run.limits);
    Process calculator = Calculator(calc);
    EndAndCheck(run, computer, calculator, skip, before);
  }

  // varlow sends the case's files from its directory to calcsim, which
  // stores them in its memory; varlow's files stay as they were.
  void RunVarlow(const Case& c) {
    CaseRun run = Begin(c, "send");
    for (const std::string& name : c.sent)
      fs::copy_file(ExamplesDir() / name, run.cwd / name,
                    fs::copy_options::overwrite_existing);
    if (!ApplySetUp(run)) return;

    const std::vector<fs::path> skip = {dir / "logs", cable, memory,
                                        e2e::GrayTerminal(cable)};
    auto before = Tree(dir, skip);
    run.names_before = Names(run.cwd);

    std::vector<std::string> calc = {"receive", "--dir", memory.string()};
    calc.insert(calc.end(), c.faults.begin(), c.faults.end());
    std::optional<Process> computer, calculator;
    if (run.before_calcsim) {
      computer.emplace(Computer("varlow", VarlowArgs(c), run.cwd, run.limits));
      run.before_calcsim(run, *computer);
      // What the test changed there is what the run starts from.
      before = Tree(dir, skip);
      calculator.emplace(Calculator(calc));
    } else {
      calculator.emplace(Calculator(calc));
      computer.emplace(Computer("varlow", VarlowArgs(c), run.cwd, run.limits));
    }
    EndAndCheck(run, *computer, *calculator, skip, before);

    std::vector<varfile::EntryBytes> got, want;
    for (const std::string& name : Names(memory)) {
      auto entries = EntriesOf(ReadFile(memory / name));
      got.insert(got.end(), entries.begin(), entries.end());
    }
    for (const std::string& name : c.stored) {
      auto entries = EntriesOf(ReadFile(ExamplesDir() / name));
      want.insert(want.end(), entries.begin(), entries.end());
    }
    EXPECT_EQ(Sorted(got), Sorted(want)) << "what calcsim stored";
  }

  // The computer's directory `name`, and the decoys beside it.
  CaseRun Begin(const Case& c, const std::string& name) {
    cwd = dir / name;
    fs::create_directories(cwd);
    fs::create_directories(dir / "outside");
    WriteFile(dir / "outside" / "KEEP.83P", kKeep);
    WriteFile(dir / "NEIGHBOUR.83P", kKeep);
    own_limit = AboutTheLimit(c);
    return CaseRun{.row = c, .cwd = cwd};
  }

  // The case's own set-up; false if it skips the case. A computer's end
  // under limits of its own cannot create the cable, so it is made here.
  bool ApplySetUp(CaseRun& run) {
    if (run.row.setup) run.row.setup(run);
    if (IsSkipped()) return false;
    if (run.limits.file_size >= 0 || run.limits.user >= 0) MakeCable(cable);
    return true;
  }

  // Lets the set-up act once both ends run, waits for both, and checks what
  // every case checks.
  void EndAndCheck(CaseRun& run, Process& computer, Process& calculator,
                   const std::vector<fs::path>& skip,
                   const std::map<std::string, std::string>& before) {
    const Case& c = run.row;
    if (run.once_started) run.once_started(run, computer, calculator);
    const Result result = computer.Wait();
    const Result calcsim = calculator.Wait();

    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    EXPECT_EQ(calcsim.status, c.calcsim_status) << calcsim.out << calcsim.err;
    ExpectInOrder(result.out, c.out);
    if (!c.err.empty()) {
      EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    }
    EXPECT_EQ(CountOf(calcsim.out, " ERR  "), c.errs) << calcsim.out;
    ExpectReleased();
    const auto after = Tree(dir, skip);
    EXPECT_TRUE(after == before) << "changed around the run:\n"
                                 << Differences(before, after);

    std::vector<std::string> names;
    for (const File& file : c.files) names.push_back(file.name);
    if (run.names_of_its_own) {
      const std::vector<std::string> fresh = NewNames(run);
      names.insert(names.end(), fresh.begin(), fresh.end());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(Names(run.cwd), names);
    for (const File& file : c.files) CheckFile(run, file);
    if (run.check) run.check(run, result);
  }

  fs::path cwd;
};

// A row's program picks its runner.
TEST_P(FaultMatrix, EndsAsTheTableSays) {
  const Case& c = GetParam();
  switch (c.program) {
    case Program::kKestrum:
      RunKestrum(c);
      break;
    case Program::kVarlow:
      RunVarlow(c);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultMatrix, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// docs/faults.md names every case of the table above, once, in a row of its
// own with the exit statuses of the computer and of calcsim, and no other.
TEST(FaultMatrixDocs, NameEveryCaseWithItsExitStatuses) {
  std::ifstream docs(testsupport::SourceDir() / "docs" / "faults.md");
  ASSERT_TRUE(docs.good()) << "docs/faults.md is missing";
  std::map<std::string, std::string> rows;
  std::string line;
  while (std::getline(docs, line)) {
    if (line.rfind("| `", 0) != 0) continue;
    std::size_t end = line.find('`', 3);
    ASSERT_NE(end, std::string::npos) << line;
    std::string name = line.substr(3, end - 3);
    EXPECT_EQ(rows.count(name), 0u) << name << " has two rows";
    rows[name] = line;
  }
  std::set<std::string> names;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    names.insert(c.name);
    auto row = rows.find(c.name);
    ASSERT_NE(row, rows.end()) << "no row in docs/faults.md";
    EXPECT_NE(row->second.find("| " + std::to_string(c.status) + " / " +
                               std::to_string(c.calcsim_status) + " |"),
              std::string::npos)
        << row->second;
  }
  for (const auto& [name, row] : rows)
    EXPECT_EQ(names.count(name), 1u) << name << " is not in the test table";
}

}  // namespace
}  // namespace faults
