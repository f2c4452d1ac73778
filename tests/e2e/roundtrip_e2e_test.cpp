// The round trip of the README's first command: varlow to the simulated
// calculator, and back from it to kestrum, byte for byte.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {

class RoundTrip : public EndToEnd {};

TEST_F(RoundTrip, EveryExampleComesBackIdentical) {
  std::vector<std::string> examples;
  for (const std::string& name : Names(ExamplesDir()))
    if (name != "README.md") examples.push_back(name);
  ASSERT_EQ(examples.size(), 6u);

  Process calc = Calculator({"receive", "--dir", memory.string()});
  auto [varlow, received] =
      Run(Computer("varlow", {"*.83?"}, ExamplesDir()), std::move(calc));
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
  EXPECT_EQ(Names(back), examples);
  for (const std::string& name : examples)
    EXPECT_EQ(ReadFile(back / name), ReadFile(ExamplesDir() / name)) << name;
}

}  // namespace
}  // namespace e2e
