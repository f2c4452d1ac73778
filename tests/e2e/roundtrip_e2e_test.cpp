// The round trip of the README's first command: varlow to the simulated
// calculator, and back from it to kestrum, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/harness.h"
#include "tests/support/samples.h"

namespace e2e {
namespace {

class RoundTrip : public EndToEnd {};

TEST_F(RoundTrip, EveryExampleComesBackIdentical) {
  // The examples and, as the demo sends them too, the filler backup and
  // graph database, each under the name it comes back as.
  std::vector<std::string> names;
  for (const std::string& name : Names(ExamplesDir()))
    if (name != "README.md") names.push_back(name);
  ASSERT_EQ(names.size(), 4u);
  names.insert(names.end(), {"BACKUP.83B", "GDB0.83G"});
  std::sort(names.begin(), names.end());
  fs::path send = dir / "send";
  fs::create_directories(send);
  for (const std::string& name : names) {
    fs::path file = testsupport::Sample(name);
    fs::copy_file(file, send / file.filename());
  }

  Process calc = Calculator({"receive", "--dir", memory.string()});
  auto [varlow, received] =
      Run(Computer("varlow", {"*.83?"}, send), std::move(calc));
  ASSERT_EQ(varlow.status, 0) << varlow.out << varlow.err;
  ASSERT_EQ(received.status, 0) << received.err;

  // Ordinary variables in one transmission; the backup in one of its own,
  // since a backup always ends a transmission.
  std::vector<std::string> ordinary, backup;
  for (const std::string& name : Names(memory))
    (name.rfind("0F-", 0) == 0 ? backup : ordinary)
        .push_back((memory / name).string());
  ASSERT_EQ(ordinary.size(), 5u);
  ASSERT_EQ(backup.size(), 1u);

  fs::path back = dir / "back";
  fs::create_directories(back);
  for (const auto& files : {ordinary, backup}) {
    std::vector<std::string> args = {"send"};
    args.insert(args.end(), files.begin(), files.end());
    Process kestrum = Computer("kestrum", {}, back);
    auto [k, sent] = Run(std::move(kestrum), Calculator(args));
    ASSERT_EQ(k.status, 0) << k.out << k.err;
    ASSERT_EQ(sent.status, 0) << sent.err;
  }
  EXPECT_EQ(Names(back), names);
  for (const std::string& name : names)
    EXPECT_EQ(ReadFile(back / name), ReadFile(testsupport::Sample(name)))
        << name;
}

}  // namespace
}  // namespace e2e
