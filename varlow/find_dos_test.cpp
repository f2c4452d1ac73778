// varlow's DOS search, built here against the declarations of DJGPP's
// headers in tests/dos-stubs, with DOS's directory search played by the
// test: what it asks DOS for and what it makes of the bare names.
#include <dir.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "varlow/varlow.h"

namespace {

std::vector<std::string> found;  // what the search gives, in its order
std::size_t next = 0;
std::string asked;
int attributes = -1;

int Give(struct ffblk* block) {
  if (next == found.size()) return -1;
  std::strcpy(block->ff_name, found[next++].c_str());
  return 0;
}

}  // namespace

extern "C" {
int findfirst(const char* pattern, struct ffblk* block, int attrib) {
  asked = pattern;
  attributes = attrib;
  next = 0;
  return Give(block);
}
int findnext(struct ffblk* block) { return Give(block); }
}

namespace varlow {
namespace {

using Names = std::vector<std::string>;

TEST(DosFindFilesTest, AsksForOrdinaryFilesAndPutsTheDirectoryBack) {
  struct Case {
    const char* pattern;
    Names found;
    Names names;
  };
  for (const Case& c : {
           Case{"*.83P", {"B.83P", "A.83P"}, {"A.83P", "B.83P"}},
           Case{"C:\\CALC\\*.83P", {"HELLO.83P"}, {"C:\\CALC\\HELLO.83P"}},
           Case{"A:*.83?", {"L0.83L"}, {"A:L0.83L"}},
           Case{"sub/*.83p", {"A.83P"}, {"sub/A.83P"}},
           Case{"D:\\X/Y\\HELLO.83P", {"HELLO.83P"}, {"D:\\X/Y\\HELLO.83P"}},
           Case{"NONE.83P", {}, {}},
       }) {
    found = c.found;
    EXPECT_EQ(FindFiles(c.pattern), c.names) << c.pattern;
    EXPECT_EQ(asked, c.pattern);
    EXPECT_EQ(attributes, 0) << c.pattern;
  }
}

}  // namespace
}  // namespace varlow
