// The DOS names of partial files. partial_dos.cpp is plain C++, so these
// run wherever the tests are built, not only on DOS.
#include <gtest/gtest.h>

#include <string>

#include "varfile/partial.h"

namespace varfile {
namespace {

struct Case {
  const char* target;
  int k;
  const char* partial;
};

TEST(DosPartialNamesTest, TheFilesOwnExtensionGivesWayToThreeCharacters) {
  for (const Case& c : {
           Case{"PROG.83P", 1, "PROG.PAR"},
           Case{"PROG.83P", 2, "PROG.002"},
           Case{"UNKNOW~2.83_", 999, "UNKNOW~2.999"},
           Case{"BACKUP.83B", 1, "BACKUP.PAR"},
           Case{"PROG", 3, "PROG.003"},
           // A dot in the directory's name is not the file's.
           Case{"SAVED\\L0.83L", 1, "SAVED\\L0.PAR"},
           Case{"A:L0.83L", 2, "A:L0.002"},
           Case{"C:\\MY.DIR\\PIC0.83I", 1, "C:\\MY.DIR\\PIC0.PAR"},
           Case{"MY.DIR/PROG", 1, "MY.DIR/PROG.PAR"},
       }) {
    EXPECT_EQ(PartialName(c.target, c.k), c.partial) << c.target << " " << c.k;
  }
}

}  // namespace
}  // namespace varfile
