/*
 * Feeds argument lists to ParseCommandLine and checks what comes back, and checks how SilenceTicks
 * rounds and clamps. One parameterised test runs a table of command lines and looks for a part of
 * the error message, or for success; the tests after it read the parsed Options field by field,
 * all but one through a helper that builds argv. ParseCommandLine falls back on the environment
 * variable LINK_CABLE, which the whole process shares, so the tests that depend on it set or clear
 * it themselves and the others pass --cable.
 */
#include <gtest/gtest.h>

#include "calcsim/calcsim_test_support.h"

namespace calcsim {
namespace {

TEST(SilenceTicks, SecondsToTimerTicks) {
  EXPECT_EQ(SilenceTicks(10), 182);
  EXPECT_EQ(SilenceTicks(1), 18);
  EXPECT_EQ(SilenceTicks(0.001), 1);
  EXPECT_EQ(SilenceTicks(4000), 65535);
}

// One command line without the program's name, which the test puts in front, and what should come
// of it.
struct Arguments {
  std::vector<std::string> argv;
  const char* error;  // a part of the message, or null when they are good
};

class CommandLine : public ::testing::TestWithParam<Arguments> {};

TEST_P(CommandLine, BadArgumentsAreUsageErrors) {
  std::vector<std::string> args = GetParam().argv;
  args.insert(args.begin(), "calcsim");
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, so `args` must not grow or change after this
  // loop; the program's name goes in before it.
  for (std::string& arg : args) argv.push_back(arg.data());
  // Closes argv with a null as main's is; argc comes from `args`, so the null is not counted.
  argv.push_back(nullptr);
  // A LINK_CABLE left in the tester's shell would supply the cable and make the bare `receive`
  // case, which expects "no cable", succeed or fail with another message.
  unsetenv("LINK_CABLE");
  Mode mode;
  Options options;
  std::string error;
  bool ok = ParseCommandLine(static_cast<int>(args.size()), argv.data(), mode,
                             options, error);
  if (GetParam().error == nullptr) {
    EXPECT_TRUE(ok) << error;
  } else {
    EXPECT_FALSE(ok);
    // The message need only contain the expected part, so a case can pin the words that matter and
    // leave the rest free.
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
  }
}

// An option missing from a command's table is expected as unknown. Many bad values sit just past a
// limit: 65536 for --free, bit 8 in `5.8`, a mask of 0x100, a fifth copy in `2:5`, nine bytes in
// `414243444546474849`. `9:5-4` fails since its range runs backwards, and `2F2` since one digit is
// left over. `--` ends the options, so the `--F` after it is a file. The cases without an error
// show the least that is enough: a cable for receive and silent, a file as well for send.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(
        Arguments{{}, "receive, send or silent"},
        Arguments{{"silent", "--cable", "c"}, nullptr},
        Arguments{{"silent", "--cable", "c", "FILE"}, "takes no file"},
        Arguments{{"silent", "--cable", "c", "--free", "65536"}, "0 to 65535"},
        Arguments{{"silent", "--cable", "c", "--requests", "0"}, "above 0"},
        Arguments{{"silent", "--cable", "c", "--hang-at", "V1"},
                  "unknown option \"--hang-at\" for calcsim"},
        Arguments{{"silent", "--cable", "c", "--wrong-packet", "V2=CTS"},
                  "unknown option \"--wrong-packet\" for calcsim"},
        Arguments{{"silent", "--cable", "c", "--refuse", "A=skip"},
                  "unknown option \"--refuse\" for calcsim"},
        Arguments{{"receive", "--cable", "c", "--free", "9"},
                  "unknown option \"--free\" for calcsim"},
        Arguments{{"fly"}, "unknown command fly"},
        Arguments{{"send", "--cable", "c", "--model", "84", "F"},
                  "--model 84: give 83 (the TI-83), 83+ (the TI-83 Plus) or "
                  "84+ (the TI-84 Plus)"},
        Arguments{{"receive"}, "no cable"},
        Arguments{{"receive", "--cable", "c"}, nullptr},
        Arguments{{"receive", "--cable"},
                  "the option \"--cable\" needs a value"},
        Arguments{{"receive", "--cable", "c", "FILE"}, "takes no file"},
        Arguments{{"receive", "--cable", "c", "--refuse", "A=maybe"},
                  "NAME=skip"},
        Arguments{{"receive", "--cable", "c", "--refuse", "NINELONGX=skip"},
                  "at most 8 bytes"},
        Arguments{{"receive", "--cable", "c", "--silence", "0"}, "above 0"},
        Arguments{{"receive", "--cable", "c", "--silence", "ten"}, "above 0"},
        Arguments{{"receive", "--cable", "c", "--turnaround", "-1"},
                  "milliseconds"},
        Arguments{{"receive", "--cable", "c", "--name", "41"},
                  "unknown option \"--name\" for calcsim"},
        Arguments{{"send", "--cable", "c"}, "at least one FILE"},
        Arguments{{"send", "--cable", "c", "--dir", "d", "F"},
                  "unknown option \"--dir\" for calcsim"},
        Arguments{{"send", "--cable", "c", "--hang-after", "x", "F"},
                  "number of bytes"},
        Arguments{{"send", "--cable=c", "--hang-after=0", "--", "--F"},
                  nullptr},
        Arguments{{"receive", "--cable", "c", "--hang-after", "5.3"}, nullptr},
        Arguments{{"receive", "--cable", "c", "--hang-after", "5.8"},
                  "B bits (1 to 7)"},
        Arguments{{"receive", "--cable", "c", "--hang-after", "5."},
                  "B bits (1 to 7)"},
        Arguments{{"receive", "--cable", "c", "--hang-at", "E3"}, nullptr},
        // The spellings the hangs had before.
        Arguments{{"receive", "--cable", "c", "--go-silent-after", "5",
                   "--silent-at", "E3", "--silent-for", "1"},
                  nullptr},
        Arguments{{"silent", "--cable", "c", "--silent-at", "V1"},
                  "unknown option \"--silent-at\" for calcsim"},
        Arguments{{"receive", "--cable", "c", "--silent-for", "x"},
                  "--hang-for x: give a number of seconds"},
        Arguments{{"send", "--cable", "c", "--hang-at", "E3", "F"}, "E1 to E2"},
        Arguments{{"send", "--cable", "c", "--hang-at", "V7", "F"},
                  "give a step"},
        Arguments{{"send", "--cable", "c", "--hang-at", "V2:0", "F"},
                  "give a step"},
        Arguments{{"send", "--cable", "c", "--hang-for", "-1", "F"},
                  "0 to 3600"},
        Arguments{{"send", "--cable", "c", "--flip", "0:0x01", "F"}, "N:MASK"},
        Arguments{{"send", "--cable", "c", "--flip", "3:0x100", "F"}, "N:MASK"},
        Arguments{{"send", "--cable", "c", "--flip-in", "3", "F"}, "N:MASK"},
        Arguments{{"send", "--cable", "c", "--bad-checksum", "2:5", "F"},
                  "1 to 4"},
        Arguments{{"send", "--cable", "c", "--bad-checksum", "0", "F"},
                  "packet K from 1"},
        Arguments{{"send", "--cable", "c", "--slow-bytes", "0", "F"},
                  "1 to 60000"},
        Arguments{{"send", "--cable", "c", "--slow-bytes", "9:5-4", "F"},
                  "1 to 60000"},
        Arguments{{"send", "--cable", "c", "--wrong-packet", "V2=ACK", "F"},
                  "V1, V4, V5, E1"},
        Arguments{{"receive", "--cable", "c", "--wrong-packet", "V1=ACK"},
                  "V2, V3, V6, E2"},
        Arguments{{"receive", "--cable", "c", "--wrong-packet", "V3=NAK"},
                  "0xNN"},
        Arguments{{"send", "--cable", "c", "--name", "2F2", "F"},
                  "two digits each"},
        Arguments{{"send", "--cable", "c", "--name", "414243444546474849", "F"},
                  "up to 8 bytes"},
        Arguments{{"send", "--cable", "c", "--name", "4G", "F"},
                  "two digits each"}));

// ParseCommandLine on `args`, the program's name first.
bool Parse(std::vector<std::string> args, Mode& mode, Options& options,
           std::string& error) {
  // `args` is this function's own copy, so the pointers hold until the call returns. LINK_CABLE is
  // not cleared here, so callers give --cable.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), mode,
                          options, error);
}

TEST(CommandLineValues, EveryOptionIsTaken) {
  // --refuse comes three times, to show that the values add up instead of replacing each other,
  // and once in the `--refuse=VALUE` form.
  std::vector<std::string> args = {"calcsim",
                                   "receive",
                                   "--cable",
                                   "/tmp/c",
                                   "--dir",
                                   "m",
                                   "--silence",
                                   "2.5",
                                   "--turnaround",
                                   "0",
                                   "--refuse",
                                   "HI=skip",
                                   "--refuse=A=B=exit",
                                   "--refuse",
                                   "=memory"};
  Mode mode;
  Options options;
  std::string error;
  ASSERT_TRUE(Parse(args, mode, options, error)) << error;
  EXPECT_EQ(mode, Mode::kReceive);
  EXPECT_EQ(options.cable, "/tmp/c");
  EXPECT_EQ(options.dir, "m");
  EXPECT_EQ(options.silence_seconds, 2.5);
  EXPECT_EQ(options.turnaround_ms, 0u);
  // Asserted so that the indexes below stay within the vector.
  ASSERT_EQ(options.refuse.size(), 3u);
  EXPECT_EQ(options.refuse[0].name, "HI");
  EXPECT_EQ(options.refuse[0].reason, wire::kSkipSkip);
  // From `--refuse=A=B=exit`: the first = ends the option and the last one parts name and reason,
  // so a name may hold a = itself.
  EXPECT_EQ(options.refuse[1].name, "A=B");
  EXPECT_EQ(options.refuse[1].reason, wire::kSkipExit);
  // `=memory` has nothing before the =, and the empty name is taken as it is.
  EXPECT_EQ(options.refuse[2].name, "");
  EXPECT_EQ(options.refuse[2].reason, wire::kSkipMemory);
}

// The TI-84 Plus is the TI-83 Plus's family on the cable; only the
// messages name it.
TEST(CommandLineValues, ModelInEveryMode) {
  const struct {
    const char* model;
    wire::Family family;
  } kModels[] = {{"83", wire::Family::kTi83},
                 {"83+", wire::Family::kTi83Plus},
                 {"84+", wire::Family::kTi83Plus}};
  for (const char* command : {"receive", "send", "silent"}) {
    for (const auto& model : kModels) {
      std::vector<std::string> args = {
          "calcsim", command, "--cable", "/tmp/c", "--model", model.model, "F"};
      // Only send takes a file; receive and silent would refuse the F.
      if (std::string(command) != "send") args.pop_back();
      Mode mode;
      Options options;
      std::string error;
      ASSERT_TRUE(Parse(args, mode, options, error)) << error;
      EXPECT_EQ(options.model, model.model);
      EXPECT_EQ(options.family, model.family);
    }
  }
  std::vector<std::string> args = {"calcsim", "receive", "--cable", "/tmp/c"};
  Mode mode;
  Options options;
  std::string error;
  ASSERT_TRUE(Parse(args, mode, options, error)) << error;
  EXPECT_EQ(options.family, wire::Family::kTi83);
}

// silent takes --dir because it counts as receive in ParseCommandLine, and --flip because that
// fault stays in its table; --screen, --free and --requests are its own.
TEST(CommandLineValues, EverySilentOptionIsTaken) {
  std::vector<std::string> args = {"calcsim", "silent", "--cable",    "/tmp/c",
                                   "--dir",   "m",      "--screen",   "s.bin",
                                   "--free",  "0",      "--requests", "3",
                                   "--flip",  "5:0x01"};
  Mode mode;
  Options options;
  std::string error;
  ASSERT_TRUE(Parse(args, mode, options, error)) << error;
  EXPECT_EQ(mode, Mode::kSilent);
  EXPECT_EQ(options.dir, "m");
  EXPECT_EQ(options.screen, "s.bin");
  EXPECT_EQ(options.free, 0u);
  EXPECT_EQ(options.requests, 3u);
  ASSERT_EQ(options.flips.size(), 1u);
}

TEST(CommandLineValues, EveryFaultIsTaken) {
  // --flip, --bad-checksum, --slow-bytes, --wrong-packet and --name come twice, to show that they
  // collect in order; --bad-checksum and --slow-bytes come once with and once without their second
  // part.
  std::vector<std::string> args = {"calcsim",
                                   "send",
                                   "--cable=c",
                                   "--hang-after",
                                   "85.4",
                                   "--hang-at",
                                   "v3:2",
                                   "--hang-for",
                                   "1.5",
                                   "--flip",
                                   "9:0x20",
                                   "--flip",
                                   "47:1",
                                   "--flip-in",
                                   "3:0200",
                                   "--bad-checksum",
                                   "2",
                                   "--bad-checksum=5:4",
                                   "--slow-bytes",
                                   "2000:26-27",
                                   "--slow-bytes",
                                   "6000",
                                   "--wrong-packet",
                                   "E1=var",
                                   "--wrong-packet",
                                   "V5:3=0x3f",
                                   "--name",
                                   "2F2E2E",
                                   "--name",
                                   "FFFFFFFFFFFFFFFF",
                                   "F.83P"};
  Mode mode;
  Options options;
  std::string error;
  ASSERT_TRUE(Parse(args, mode, options, error)) << error;
  // `85.4` parts into 85 bytes and 4 bits.
  EXPECT_EQ(options.hang_after, 85);
  EXPECT_EQ(options.hang_bits, 4u);
  // Given as `v3:2`: the label is put in capitals, and the number after the colon is the
  // occurrence.
  EXPECT_EQ(options.hang_at.label, "V3");
  EXPECT_EQ(options.hang_at.occurrence, 2u);
  EXPECT_EQ(options.hang_ms, 1500u);
  ASSERT_EQ(options.flips.size(), 2u);
  EXPECT_EQ(options.flips[0].byte, 9u);
  EXPECT_EQ(options.flips[0].mask, 0x20);
  EXPECT_EQ(options.flips[1].byte, 47u);
  EXPECT_EQ(options.flips[1].mask, 0x01);
  ASSERT_EQ(options.flips_in.size(), 1u);
  // `0200` is 2 * 64 = 128, which is 0x80; `0x20` and `1` above are read as hexadecimal and
  // decimal.
  EXPECT_EQ(options.flips_in[0].mask, 0x80);  // octal, as %i reads it
  ASSERT_EQ(options.bad_checksums.size(), 2u);
  EXPECT_EQ(options.bad_checksums[0].packet, 2u);
  // `2` alone means one copy; `5:4` asks for four, the most that is taken.
  EXPECT_EQ(options.bad_checksums[0].copies, 1u);
  EXPECT_EQ(options.bad_checksums[1].packet, 5u);
  EXPECT_EQ(options.bad_checksums[1].copies, 4u);
  ASSERT_EQ(options.slow.size(), 2u);
  EXPECT_EQ(options.slow[0].ms, 2000u);
  EXPECT_EQ(options.slow[0].first, 26u);
  EXPECT_EQ(options.slow[0].last, 27u);
  // `6000` has no range, so it covers everything from byte 1 on; UINT64_MAX serves as no end.
  EXPECT_EQ(options.slow[1].first, 1u);
  EXPECT_EQ(options.slow[1].last, UINT64_MAX);
  ASSERT_EQ(options.wrong_packets.size(), 2u);
  EXPECT_EQ(options.wrong_packets[0].at.label, "E1");
  EXPECT_EQ(options.wrong_packets[0].command, wire::kVAR);
  EXPECT_EQ(options.wrong_packets[1].at.occurrence, 3u);
  // A number may stand in place of a packet's name; `0x3f` goes in as it is.
  EXPECT_EQ(options.wrong_packets[1].command, 0x3F);
  ASSERT_EQ(options.names.size(), 2u);
  // Three bytes, padded with zeros to eight. The parentheses keep the commas in the braces from
  // splitting the macro's arguments.
  EXPECT_EQ(options.names[0], (Bytes{0x2F, 0x2E, 0x2E, 0, 0, 0, 0, 0}));
  EXPECT_EQ(options.names[1], Bytes(8, 0xFF));
  EXPECT_EQ(options.files, std::vector<std::string>{"F.83P"});
}

TEST(CommandLineValues, CableFromTheEnvironment) {
  std::vector<std::string> args = {"calcsim", "send", "F.83P"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  Mode mode;
  Options options;
  std::string error;
  setenv("LINK_CABLE", "virtual:/tmp/cable", 1);
  EXPECT_TRUE(ParseCommandLine(3, argv.data(), mode, options, error)) << error;
  EXPECT_EQ(options.cable, "/tmp/cable");
  EXPECT_EQ(options.files, std::vector<std::string>{"F.83P"});
  setenv("LINK_CABLE", "serial:/dev/ttyS0", 1);
  // `options` still holds the cable of the first call. The failure shows that ParseCommandLine
  // resets it, as otherwise the old path would be used and LINK_CABLE not read.
  EXPECT_FALSE(ParseCommandLine(3, argv.data(), mode, options, error));
  EXPECT_NE(error.find("LINK_CABLE=serial:/dev/ttyS0"), std::string::npos)
      << error;
  // The environment belongs to the process, so a value left here would reach tests run after this
  // one.
  unsetenv("LINK_CABLE");
}

}  // namespace
}  // namespace calcsim
