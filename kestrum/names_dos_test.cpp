// The DOS names of kestrum's files. names_dos.cpp is plain C++, so these
// run wherever the tests are built, not only on DOS.
#include <gtest/gtest.h>

#include <string>

#include "kestrum/names.h"

namespace kestrum::names {
namespace {

struct Case {
  const char* given;
  const char* local;
};

TEST(DosNamesTest, NamesFitEightDotThreeInOneCase) {
  for (const Case& c : {
           Case{"PROG.83P", "PROG.83P"},
           Case{"prog.83P", "PROG.83P"},
           Case{"ABCDEFGHIJ.83P", "ABCDEFGH.83P"},
           // Theta is "[" in a program's name; DOS refuses it.
           Case{"[AB.83P", "_AB.83P"},
           Case{"A B+C.83P", "A_B_C.83P"},
           Case{"A.B.83P", "A_B.83P"},
           Case{"\x01\x7F.83P", "__.83P"},
           Case{".83P", "_.83P"},
           Case{"UNKNOWN.83_", "UNKNOWN.83_"},
           Case{"L67.83L", "L67.83L"},
           Case{"\xC1.83P", "\xC1.83P"},
           // Device names are files only with something in front.
           Case{"CON.83P", "_CON.83P"},
           Case{"prn.83P", "_PRN.83P"},
           Case{"LPT1.83P", "_LPT1.83P"},
           Case{"CONS.83P", "CONS.83P"},
           Case{"NAME.EXTRA", "NAME.EXT"},
           // A TI-83 Plus family's names: one case, the stem cut.
           Case{"theta.8xn", "THETA.8XN"},
           Case{"RclWindow.8xz", "RCLWINDO.8XZ"},
           Case{"UNKNOWN.8x_", "UNKNOWN.8X_"},
       }) {
    EXPECT_EQ(Local(c.given), c.local) << c.given;
  }
}

TEST(DosNamesTest, NumberedNamesKeepTheirNumberWithinEightCharacters) {
  EXPECT_EQ(Numbered("UNKNOWN.83_", 2), "UNKNOW~2.83_");
  EXPECT_EQ(Numbered("ABCDEFGH.83P", 10), "ABCDE~10.83P");
  EXPECT_EQ(Numbered("L0.83L", 3), "L0~3.83L");
  EXPECT_EQ(Numbered("PROG.83P", 999), "PROG~999.83P");
}

TEST(DosNamesTest, FilesInADirectoryJoinWithABackslashOrNothing) {
  EXPECT_EQ(InDirectory("", "L0.83L"), "L0.83L");
  EXPECT_EQ(InDirectory("SAVED", "L0.83L"), "SAVED\\L0.83L");
  EXPECT_EQ(InDirectory("C:\\SAVED\\", "L0.83L"), "C:\\SAVED\\L0.83L");
  EXPECT_EQ(InDirectory("SAVED/", "L0.83L"), "SAVED/L0.83L");
  EXPECT_EQ(InDirectory("A:", "L0.83L"), "A:L0.83L");
}

}  // namespace
}  // namespace kestrum::names
