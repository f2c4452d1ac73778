/*
 * Pins down the byte layout, the walk, the refusals and the disk reader of variable files. Most
 * tests make a file with Build, change or cut its bytes, and check the verdict, reason and entries
 * that Walk gives back, so the two are held against each other as well as against fixed offsets.
 * The ReadTest cases go through Read with a scratch directory and also check how much of a file
 * was taken into memory. The last test writes a file in steps and compares it with Build's result.
 */
#include "varfile/varfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bytes/bytes.h"
#include "tests/support/scratch.h"
#include "tests/support/wire_bytes.h"

namespace varfile {
namespace {

using Bytes = std::vector<std::uint8_t>;
// The longest header or part these tests allow; a length of 31997 must be refused.
constexpr std::uint32_t kMax = 31996;

// `length` is the data size that the header states, not the size of the header; Walk compares it
// with an ordinary variable's data part. The default of 3 suits the tests with three bytes of
// data.
Bytes Header(std::uint8_t type, const char* name, std::uint16_t length = 3) {
  return testsupport::Header(type, name, length);
}

TEST(VarfileTest, OneVariableFileHasTheFixedLayout) {
  Bytes data = {0xAA, 0xBB, 0xCC};
  Bytes file = Build({{Header(0x05, "PROG"), {data}}});
  // 55 bytes of beginning, 2 + 11 for the header record, 2 for the data part's length and 2 for
  // the checksum make 72; the data adds its own 3.
  ASSERT_EQ(file.size(), 72u + 3);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "**TI83**");
  EXPECT_EQ(Bytes(file.begin() + 8, file.begin() + 11), (Bytes{0x1A, 0x0A, 0}));
  for (int i = 11; i < 53; ++i) EXPECT_EQ(file[i], 0);
  EXPECT_EQ(file[53], 15 + 3);
  EXPECT_EQ(file[54], 0);
  EXPECT_EQ(file[55], 11);
  EXPECT_EQ(file[68], 3);
  // Summed here byte by byte over offsets 55 to 72, the 18 bytes of the area, so the checksum is
  // not held against the library's own Sum.
  std::uint32_t sum = 0;
  for (int i = 55; i <= 69 + 3; ++i) sum += file[i];
  EXPECT_EQ(file[file.size() - 2], sum & 0xFF);
  EXPECT_EQ(file[file.size() - 1], (sum >> 8) & 0xFF);

  // Build does not compare sizes: the header states 3 and the part is empty, yet the file comes
  // out at the fixed 72 bytes.
  EXPECT_EQ(Build({{Header(0x01, "\x5D\x01"), {Bytes{}}}}).size(), 72u);
}

// A TI-83 Plus file: "**TI83F*", its entries' headers as long as their
// records say (13 with version and flag, 11 without, 9 for a backup), and
// 0x0F a one-part window settings entry where a TI-83 file has a backup.
TEST(VarfileTest, PlusFilesAreWalkedByTheirOwnFamily) {
  const Bytes real_a = {0x09, 0x00, 0x00, 0x41, 0,    0,   0,
                        0,    0,    0,    0,    0x00, 0x80};
  const Bytes number = {0x00, 0x80, 0x12, 0x56, 0x34, 0x78, 0x85, 0x25, 0x55};
  const Bytes window = {0x02, 0x00, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes backup = {0x01, 0x00, 0x13, 0x02, 0x00, 0x00, 0x00, 0x00, 0x80};
  // Headers of 13, 13, 11 and 9 bytes follow one another, so a walk that assumed one header length
  // or one part count would lose its place.
  const Bytes file = Build({{real_a, {number}},
                            {window, {Bytes{7, 7}}},
                            {Header(0x05, "P", 1), {Bytes{9}}},
                            {backup, {Bytes{1}, Bytes{2, 2}, Bytes{}}}},
                           wire::Family::kTi83Plus);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 11),
            (Bytes{'*', '*', 'T', 'I', '8', '3', 'F', '*', 0x1A, 0x0A, 0}));
  // The first entry as the file holds it: header length 0x0D, the header,
  // the data size again, the data.
  const Bytes entry = {0x0D, 0x00, 0x09, 0x00, 0x00, 0x41, 0,    0,    0,
                       0,    0,    0,    0,    0x00, 0x80, 0x09, 0x00, 0x00,
                       0x80, 0x12, 0x56, 0x34, 0x78, 0x85, 0x25, 0x55};
  EXPECT_EQ(Bytes(file.begin() + 55, file.begin() + 55 + 26), entry);
  Contents c = Walk(file, kMax);
  ASSERT_EQ(c.verdict, Verdict::kOk) << c.reason;
  EXPECT_EQ(c.family, wire::Family::kTi83Plus);
  ASSERT_EQ(c.entries.size(), 4u);
  EXPECT_EQ(c.entries[0].header.length, 13);
  EXPECT_EQ(c.entries[1].type, 0x0F);
  EXPECT_EQ(c.entries[1].parts.size(), 1u);
  EXPECT_EQ(c.entries[2].header.length, 11);
  EXPECT_EQ(c.entries[3].parts.size(), 3u);
  EXPECT_EQ(Extract(file, c.entries[0]).header, real_a);
  // The same 13-byte header under the TI-83 signature: the family comes from the signature, not
  // from the length of a header.
  EXPECT_EQ(Walk(Build({{real_a, {number}}}), kMax).family,
            wire::Family::kTi83);

  // The data-size check holds for a Plus entry too.
  Bytes wrong = real_a;
  wrong[0] = 8;
  EXPECT_EQ(
      Walk(Build({{wrong, {number}}}, wire::Family::kTi83Plus), kMax).verdict,
      Verdict::kDamaged);
}

TEST(VarfileTest, EntriesTakeThePartCountOfTheirOwnType) {
  // Read as an ordinary header this would state 16 bytes of data against a first part of 1; the
  // file passes because a backup's header is not compared.
  Bytes backup = {0x10, 0x00, 0x0F, 1, 2, 3, 4, 5, 6};  // not 11 bytes
  // The TI-83 marks the backup it sends with 0x13: three parts as well.
  Bytes own_backup = {0x01, 0x00, 0x13, 0x01, 0x00, 0x00, 0x00, 0x00, 0x80};
  // The ordinary entry between the backups exposes a wrong part count: its header would be taken
  // for a part, or a part for its header.
  Bytes file = Build({{backup, {Bytes{1}, Bytes{2, 2}, Bytes{3, 3, 3}}},
                      {Header(0x06, "A", 1), {Bytes{9}}},
                      {own_backup, {Bytes{4}, Bytes{5}, Bytes{}}}});
  // A backup's data area: 8 + H + D1 + D2 + D3, then the other entries.
  EXPECT_EQ(wire::ReadLe16(file.data() + 53), 8 + 9 + 6 + 15 + 1 + 8 + 9 + 2);
  Contents c = Walk(file, kMax);
  ASSERT_EQ(c.verdict, Verdict::kOk) << c.reason;
  ASSERT_EQ(c.entries.size(), 3u);
  EXPECT_EQ(c.entries[0].type, 0x0F);
  EXPECT_EQ(c.entries[0].parts.size(), 3u);
  EXPECT_EQ(c.entries[1].parts.size(), 1u);
  EXPECT_EQ(c.entries[2].parts.size(), 3u);
  EntryBytes first = Extract(file, c.entries[0]);
  EXPECT_EQ(first.header, backup);
  EXPECT_EQ(first.parts[2], (Bytes{3, 3, 3}));
}

TEST(VarfileTest, SignatureDecidesAlone) {
  Bytes good = Build({{Header(0x05, "P", 1), {Bytes{1}}}});
  Bytes wrong_eighth = good;
  wrong_eighth[7] = '!';
  Bytes plus = good;
  plus[6] = 'F';  // "**TI83F*"
  Bytes lower = good;
  lower[6] = 'f';
  EXPECT_EQ(Walk(wrong_eighth, kMax).verdict, Verdict::kNotVariableFile);
  EXPECT_EQ(Walk(lower, kMax).verdict, Verdict::kNotVariableFile);
  EXPECT_EQ(Walk(plus, kMax).family, wire::Family::kTi83Plus);
  EXPECT_EQ(Walk(Bytes(good.begin(), good.begin() + 7), kMax).verdict,
            Verdict::kNotVariableFile);
  // Tail, comment and checksum play no part, nor a data-area length that
  // the file holds: the entries end where the file's size says.
  Bytes scribbled = good;
  for (int i = 8; i < 53; ++i) scribbled[i] = 0xEE;
  // The area really holds 16 bytes. A stated length of 1 asks only for a file of 56 bytes, so the
  // walk goes on and still finds the entry.
  scribbled[53] = 0x01;
  scribbled[54] = 0x00;
  scribbled.back() ^= 0xFF;
  EXPECT_EQ(Walk(scribbled, kMax).entries.size(), 1u);
}

TEST(VarfileTest, EmptyDataAreaHoldsNoEntry) {
  // A data area of length 0: the beginning alone is the whole file, with or
  // without its checksum.
  Bytes file = Beginning(0);
  // The checksum's place works out at 53, 54 and 55, not beyond the first entry's offset of 55, so
  // no entry starts; a size of 58 would start one.
  for (std::size_t size : {55u, 56u, 57u}) {
    file.resize(size, 0);
    Contents c = Walk(file, kMax);
    EXPECT_EQ(c.verdict, Verdict::kOk) << size << " " << c.reason;
    EXPECT_TRUE(c.entries.empty()) << size;
  }
}

TEST(VarfileTest, FileCutShortOfItsDataAreaIsDamaged) {
  // One program with 12 bytes of data: a data area of 27 bytes, 84 in all.
  const Bytes file = Build({{Header(0x05, "HELLO", 12), {Bytes(12, 0x20)}}});
  ASSERT_EQ(file.size(), 84u);
  struct Case {
    std::size_t size;
    const char* reason;
  };
  // 54 and 55 stand on either side of the test for a whole beginning, and 81 is one byte short of
  // 55 + 27 = 82.
  for (const Case& c :
       {Case{8,
             "the file ends after 8 bytes, before its data area at offset "
             "55"},
        Case{30,
             "the file ends after 30 bytes, before its data area at "
             "offset 55"},
        Case{54,
             "the file ends after 54 bytes, before its data area at "
             "offset 55"},
        Case{55,
             "the file ends after 55 bytes, inside its data area of 27 "
             "bytes at offset 55"},
        Case{57,
             "the file ends after 57 bytes, inside its data area of 27 "
             "bytes at offset 55"},
        Case{81,
             "the file ends after 81 bytes, inside its data area of 27 "
             "bytes at offset 55"}}) {
    Contents contents = Walk(Bytes(file.begin(), file.begin() + c.size), kMax);
    EXPECT_EQ(contents.verdict, Verdict::kDamaged) << c.size;
    EXPECT_EQ(contents.reason, c.reason) << c.size;
    EXPECT_TRUE(contents.entries.empty()) << c.size;
  }
  // The data area whole and no checksum: read by its size, as ever.
  Contents whole = Walk(Bytes(file.begin(), file.begin() + 82), kMax);
  EXPECT_EQ(whole.verdict, Verdict::kOk) << whole.reason;
  EXPECT_EQ(whole.entries.size(), 1u);
}

TEST(VarfileTest, OtherCalculatorsFilesAreNamed) {
  struct Case {
    const char* first;
    const char* kind;  // nullptr: not another calculator's file
  };
  for (const Case& c :
       {Case{"**TI83F*", nullptr}, Case{"**TI82**", "a TI-82 file"},
        Case{"**TI85**", "a TI-85 file"}, Case{"**TI86**", "a TI-86 file"},
        Case{"**TI73**", "a TI-73 file"}, Case{"**TI89**", "a TI-89 file"},
        Case{"**TI92**", "a TI-92 file"}, Case{"**TI83**", nullptr},
        Case{"**TI82*", nullptr}, Case{"**ti82**", nullptr},
        Case{"hello!!!", nullptr}}) {
    // strlen leaves the terminating zero out, so "**TI82*" comes to seven bytes and is refused for
    // its length.
    Bytes bytes(c.first, c.first + std::strlen(c.first));
    const char* kind = OtherCalculatorFile(bytes.data(), bytes.size());
    // EXPECT_STREQ takes two null pointers as equal, which the nullptr cases rely on.
    EXPECT_STREQ(kind, c.kind) << c.first;
  }
}

TEST(VarfileTest, LastEntryMayReachIntoTheChecksumPlace) {
  Bytes file = Build({{Header(0x05, "P"), {Bytes{1, 2, 3}}}});
  // 73 bytes are left, so Walk puts the checksum's place at 71 though the entry ends at 73; what
  // counts is that it starts at 55.
  file.resize(file.size() - 2);  // no checksum at all
  Contents c = Walk(file, kMax);
  ASSERT_EQ(c.verdict, Verdict::kOk) << c.reason;
  EXPECT_EQ(c.entries.size(), 1u);
}

TEST(VarfileTest, EveryCutOfAFileIsReadOrRefusedNeverOverrun) {
  // The backup with its 4-byte header takes 30 bytes and the program 55, so the area ends at 140
  // and the file at 142.
  Bytes file =
      Build({{Bytes{0x10, 0, 0x0F, 1}, {Bytes(5, 1), Bytes(6, 2), Bytes(7, 3)}},
             {Header(0x05, "P", 40), {Bytes(40, 9)}}});
  const std::size_t whole_area = kDataOffset + wire::ReadLe16(file.data() + 53);
  // Cuts of 0 to 7 bytes have no whole signature, those of 8 to 139 are damaged, and those of 140
  // to 142 give both entries.
  for (std::size_t size = 0; size <= file.size(); ++size) {
    Bytes cut(file.begin(), file.begin() + size);
    Contents c = Walk(cut, kMax);
    if (size < 8) {
      EXPECT_EQ(c.verdict, Verdict::kNotVariableFile) << size;
      continue;
    }
    // Only a cut that leaves the data area whole is read; every shorter
    // one is damaged, with a reason.
    if (size < whole_area) {
      EXPECT_EQ(c.verdict, Verdict::kDamaged) << size;
      EXPECT_FALSE(c.reason.empty()) << size;
      continue;
    }
    ASSERT_EQ(c.verdict, Verdict::kOk) << size << " " << c.reason;
    EXPECT_EQ(c.entries.size(), 2u) << size;
    for (const Entry& e : c.entries) {
      EXPECT_LE(e.header.end(), size);
      for (const Record& p : e.parts) EXPECT_LE(p.end(), size);
    }
  }
}

TEST(VarfileTest, DamagedFilesAreRefusedWithAReason) {
  Bytes good = Build({{Header(0x05, "P", 10), {Bytes(10, 1)}}});
  struct Case {
    const char* what;
    Bytes file;
    const char* reason_part;
  };
  Bytes long_part = good;
  // One byte over the limit. The file has only 82 bytes, so this length and the 40000 below run
  // past its end too; finding "31996" in the reason shows that the limit is tested first.
  wire::WriteLe16(long_part.data() + 68, 31997);
  Bytes long_header = good;
  wire::WriteLe16(long_header.data() + 55, 40000);
  Bytes tiny_header = Beginning(0);
  // A header of length 2 ends just before its type byte at index 2. The eight bytes make the file
  // 63 long, so an entry does start before the checksum's place at 61.
  tiny_header.insert(tiny_header.end(), {2, 0, 0x11, 0x22, 0, 0, 0, 0});
  Bytes runs_past = good;
  // 100 is within the limit, but 68 + 2 + 100 = 170 lies past the 82 bytes of the file.
  wire::WriteLe16(runs_past.data() + 68, 100);
  // In this file and the next the part fits both the limit and the file, so only the comparison
  // with the header's stated size can refuse them.
  Bytes longer = Build({{Header(0x05, "P", 3), {Bytes(300, 1)}}});
  Bytes shorter = Build({{Header(0x05, "P", 3), {Bytes(2, 1)}}});
  for (const Case& c : {Case{"part too long", long_part, "31996"},
                        Case{"header too long", long_header, "31996"},
                        Case{"no type byte", tiny_header, "type byte"},
                        Case{"runs past end", runs_past, "past the end"},
                        Case{"part longer than its size", longer,
                             "gives a data size of 3 bytes, its data part at "
                             "offset 68 holds 300"},
                        Case{"part shorter than its size", shorter,
                             "gives a data size of 3 bytes, its data part at "
                             "offset 68 holds 2"}}) {
    Contents contents = Walk(c.file, kMax);
    EXPECT_EQ(contents.verdict, Verdict::kDamaged) << c.what;
    EXPECT_NE(contents.reason.find(c.reason_part), std::string::npos)
        << c.what << ": " << contents.reason;
  }
}

// A file of the reader's own in a scratch directory, removed with it.
class ReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::NewScratchDirectory("varfile_read.");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Each call writes the same name, so a second one in a test replaces the first file. ASSERT_NE
  // could not stand here: it returns without a value, and this function returns a string.
  std::string Put(const Bytes& bytes) {
    const std::string path = (dir / "FILE.83P").string();
    std::FILE* fd = std::fopen(path.c_str(), "wb");
    EXPECT_NE(fd, nullptr);
    if (fd == nullptr) return path;
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), fd), bytes.size());
    std::fclose(fd);
    return path;
  }
  std::filesystem::path dir;
};

TEST_F(ReadTest, AFileIsReadWholeAndWalked) {
  const Bytes good = Build({{Header(0x05, "P", 10), {Bytes(10, 1)}}});
  Bytes file;
  Contents c = Read(Put(good), kMax, file);
  ASSERT_EQ(c.verdict, Verdict::kOk) << c.reason;
  EXPECT_EQ(file, good);
  ASSERT_EQ(c.entries.size(), 1u);
  EXPECT_EQ(Extract(file, c.entries[0]).parts[0], Bytes(10, 1));
}

TEST_F(ReadTest, RefusedFilesSayWhyAndAreReadNoFurtherThanTheirSignature) {
  // Past the largest variable file by one byte, by many, a disk image: a
  // file with the signature is refused by its size, any other by its first
  // eight bytes, and of neither more than those eight bytes is read.
  Bytes too_large = Build({{Header(0x05, "P", 10), {Bytes(10, 1)}}});
  // Growing with zeros keeps the signature in front, so the size alone decides: 55 + 65535 + 2 =
  // 65592 is the largest, and this is one more.
  too_large.resize(kMaxFileSize + 1, 0);
  Bytes far_too_large = too_large;
  far_too_large.resize(3 * kMaxFileSize, 0);
  const Bytes image(3 * kMaxFileSize, 0xF6);
  Bytes cut = Build({{Header(0x05, "P", 10), {Bytes(10, 1)}}});
  // The data area of 13 + 12 = 25 bytes needs a file of 80. The 60 left pass the signature and
  // size checks, so they are all taken in and Walk refuses them.
  cut.resize(60);
  struct Case {
    const char* what;
    Bytes bytes;
    Verdict verdict;
    std::string reason;
    // 8 for a file refused by its signature or size, and fewer only when the file itself ends
    // sooner, as the one of seven bytes does.
    std::size_t read;  // bytes taken into memory
  };
  for (const Case& c :
       {Case{"one byte too large", too_large, Verdict::kTooLarge,
             "the file is 65593 bytes long; a variable file is 65592 bytes "
             "at most",
             8},
        Case{"far too large", far_too_large, Verdict::kTooLarge,
             "the file is 196776 bytes long; a variable file is 65592 bytes "
             "at most",
             8},
        Case{"disk image", image, Verdict::kNotVariableFile,
             "it begins with neither **TI83** nor **TI83F*", 8},
        Case{"seven bytes", Bytes(kSignature, kSignature + 7),
             Verdict::kNotVariableFile,
             "it begins with neither **TI83** nor **TI83F*", 7},
        Case{"cut", cut, Verdict::kDamaged,
             "the file ends after 60 bytes, inside its data area of 25 bytes "
             "at offset 55",
             60}}) {
    Bytes file;
    Contents contents = Read(Put(c.bytes), kMax, file);
    EXPECT_EQ(contents.verdict, c.verdict) << c.what;
    EXPECT_EQ(contents.reason, c.reason) << c.what;
    EXPECT_EQ(file.size(), c.read) << c.what;
    EXPECT_TRUE(contents.entries.empty()) << c.what;
  }
}

TEST_F(ReadTest, AMissingFileCannotBeOpened) {
  Bytes file;
  Contents c = Read((dir / "NONE.83P").string(), kMax, file);
  EXPECT_EQ(c.verdict, Verdict::kCannotOpen);
  EXPECT_EQ(c.reason, std::strerror(ENOENT));
  EXPECT_TRUE(file.empty());
}

TEST(VarfileTest, StepByStepWriterMatchesTheWholeFileBuilder) {
  const std::filesystem::path dir =
      testsupport::NewScratchDirectory("varfile_test.");
  const std::filesystem::path path = dir / "writer";
  Bytes header_record = {11, 0};
  Bytes header = Header(0x01, "\x5D\x00");
  header_record.insert(header_record.end(), header.begin(), header.end());
  Bytes part_record = {2, 0, 0x33, 0x44};
  std::FILE* fd = std::fopen(path.c_str(), "wb");
  ASSERT_NE(fd, nullptr);
  // 13 counts the header record alone, 2 + 11; the data record brings the area to 17. The
  // comparison at the end would fail if WriteEnd did not replace this length.
  ASSERT_TRUE(WriteBeginning(fd, 13));
  ASSERT_TRUE(WriteBytes(fd, header_record.data(), header_record.size()));
  ASSERT_TRUE(WriteBytes(fd, part_record.data(), part_record.size()));
  std::uint16_t sum = wire::Sum(header_record.data(), header_record.size());
  // Carrying the first sum into the second call gives the sum of the whole area, as if the two
  // records were one buffer.
  sum = wire::Sum(part_record.data(), part_record.size(), sum);
  ASSERT_TRUE(WriteEnd(fd, 17, sum));
  std::fclose(fd);
  Bytes written;
  ASSERT_TRUE(ReadWhole(path, written));
  std::filesystem::remove_all(dir);
  EXPECT_EQ(written, Build({{header, {Bytes{0x33, 0x44}}}}));
}

}  // namespace
}  // namespace varfile
