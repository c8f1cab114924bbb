/*
 * Tests the tar header encoder and reader against archives held in memory. The input comes from
 * EncodeHeader itself, from encoded blocks that are patched and given a new checksum, or from
 * fixture blocks spelled out byte by byte. A MemorySource then feeds it to ReadHeader, and the
 * test compares the returned code and the filled entry. ReadHeader stops at an entry's data, so a
 * test that reads on must first skip the padded size, or the next call would take data for a
 * header.
 */
#include "plugin/tar_header.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "wcxhead.h"

namespace qarvtc {
namespace {

// Bytes in memory as a ByteSource. Optionally fails with `error` once a read
// reaches `error_at`.
class MemorySource : public ByteSource {
 public:
  // With the default `error_at` of npos, no offset compares greater, so the source never fails on
  // purpose.
  explicit MemorySource(std::string bytes, size_t error_at = std::string::npos, int error = 0)
      : bytes_(std::move(bytes)), error_at_(error_at), error_(error) {}

  // Reads n bytes or reports why not. A clean end gives E_END_ARCHIVE, while an end part-way gives
  // E_BAD_DATA, copies nothing and uses up the rest, so the next read sees a clean end.
  int Read(void* buf, size_t n) override {
    if (n == 0) return 0;
    // Tested before the end of the data, so the planned error wins over both end codes. A read
    // that ends exactly at error_at_ still succeeds, and a failed one leaves pos_ where it was.
    if (pos_ + n > error_at_) return error_;
    if (pos_ == bytes_.size()) return E_END_ARCHIVE;
    if (bytes_.size() - pos_ < n) {
      pos_ = bytes_.size();
      return E_BAD_DATA;
    }
    std::memcpy(buf, bytes_.data() + pos_, n);
    pos_ += n;
    return 0;
  }
  // Cuts the request down to what is left, so a short tail is delivered and not reported as
  // E_BAD_DATA. *got is set before the read and counts delivered bytes only when 0 is returned.
  int ReadSome(void* buf, size_t n, size_t* got) override {
    const size_t left = bytes_.size() - pos_;
    *got = n < left ? n : left;
    // With nothing left the original n is passed on, because Read(buf, 0) would return 0 and hide
    // the end of the input.
    return Read(buf, *got == 0 ? n : *got);
  }
  // Follows the same order of checks and the same end codes as Read, without copying.
  int Skip(uint64_t n) override {
    if (n == 0) return 0;
    if (pos_ + n > error_at_) return error_;
    if (pos_ == bytes_.size()) return E_END_ARCHIVE;
    if (bytes_.size() - pos_ < n) {
      pos_ = bytes_.size();
      return E_BAD_DATA;
    }
    pos_ += static_cast<size_t>(n);
    return 0;
  }
  size_t pos() const { return pos_; }

 private:
  std::string bytes_;
  // Never exceeds bytes_.size(); the unsigned subtractions above rely on that.
  size_t pos_ = 0;
  // Offset that a read or skip may reach but not cross without failing.
  size_t error_at_;
  int error_;
};

// The defaults fit in a plain ustar header as long as the name does, so a test states just the
// field it is about.
TarEntry File(std::string name, uint64_t size = 5, int64_t mtime = 1700000000, uint32_t nsec = 0,
              uint32_t mode = 0644) {
  TarEntry e;
  e.name = std::move(name);
  e.size = size;
  e.mtime = mtime;
  e.mtime_nsec = nsec;
  e.mode = mode;
  return e;
}

// Directories carry no data, hence size 0. The name is given without a trailing '/', the form in
// which ReadHeader returns it.
TarEntry Dir(std::string name) {
  TarEntry e = File(std::move(name), 0, 1700000000, 0, 0755);
  e.type = EntryType::kDirectory;
  return e;
}

// EXPECT rather than ASSERT, so one run reports each field that differs.
void ExpectSameEntry(const TarEntry& want, const TarEntry& got) {
  EXPECT_EQ(want.name, got.name);
  EXPECT_EQ(want.type, got.type);
  EXPECT_EQ(want.size, got.size);
  EXPECT_EQ(want.mtime, got.mtime);
  EXPECT_EQ(want.mtime_nsec, got.mtime_nsec);
  EXPECT_EQ(want.mode, got.mode);
}

// Rewrites the checksum of a header block after a test changed it.
void Reseal(char* block) {
  // The checksum is defined with its own eight bytes counted as spaces, so they must be blanked
  // before summing.
  std::memset(block + 148, ' ', 8);
  unsigned sum = 0;
  for (size_t i = 0; i < kTarBlock; ++i) sum += static_cast<unsigned char>(block[i]);
  // Six digits are enough: 512 bytes of 255 add up to 130560, which is 377000 in octal. snprintf
  // puts its NUL at byte 154, and byte 155 is a space, the same layout that EncodeHeader writes.
  snprintf(block + 148, 8, "%06o", sum);
  block[155] = ' ';
}

// A header block of any type with a given data size, built from an encoded
// file header.
std::string RawHeader(char type, uint64_t size, const std::string& name = "x") {
  // The size must stay below 8 GiB. Otherwise a pax header would come first, and the patches below
  // would land in that block instead of the ustar header.
  std::string block = EncodeHeader(File("x", size));
  // Overwrites in place, so the block keeps its length. The name must fit the 100-byte field or it
  // would run into the mode.
  block.replace(0, name.size(), name);
  block[156] = type;
  // Must come last, since the name and type bytes count towards the checksum.
  Reseal(block.data());
  return block;
}

// 17 bytes become 512; an exact multiple, or empty data, gains nothing.
std::string Padded(std::string data) {
  data.resize(PaddedSize(data.size()), '\0');
  return data;
}

// A pax 'x' header with exactly these records.
std::string PaxHeader(const std::string& records) {
  // The header states the unpadded length, which is how a reader can tell the records from the
  // zero padding after them.
  return RawHeader('x', records.size(), "PaxHeaders/x") + Padded(records);
}

struct RoundTripCase {
  const char* label;
  TarEntry entry;
  // Whether a pax header must precede the ustar header; both directions are checked, so a needless
  // pax header fails too.
  bool needs_pax;
};

// The cases sit on both sides of each limit. Eleven octal digits end at 8^11 - 1, which is also 8
// GiB - 1, so size and time overflow at the same number. A negative time has no plain octal form.
// The fraction counts forward from the second, so -2 with 250000000 ns means -1.75.
TEST(TarHeader, RoundTrips) {
  const RoundTripCase cases[] = {
      {"short name", File("a.txt"), false},
      {"100-byte name", File(std::string(100, 'n')), false},
      {"101-byte name", File(std::string(101, 'n')), true},
      {"200-byte name with folders", File("dir/sub/" + std::string(192, 'f')), true},
      {"non-ASCII name", File("caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC.txt"), true},
      {"empty file", File("empty", 0), false},
      {"directory", Dir("dir/sub"), false},
      {"directory of 99 bytes (100 with its '/')", Dir(std::string(99, 'd')), false},
      {"directory of 100 bytes", Dir(std::string(100, 'd')), true},
      {"size just under 8 GiB", File("big", (8ULL << 30) - 1), false},
      {"size of 8 GiB", File("big", 8ULL << 30), true},
      {"sub-second time", File("t", 5, 1700000000, 123456700), true},
      {"time with nanoseconds", File("t", 5, 1700000000, 1), true},
      {"negative time", File("t", 5, -100), true},
      {"negative time with a fraction", File("t", 5, -2, 250000000), true},
      {"time past 11 octal digits", File("t", 5, 077777777777LL + 1), true},
      {"largest time of 11 octal digits", File("t", 5, 077777777777LL), false},
      {"read-only file", File("ro", 5, 1700000000, 0, 0444), false},
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string header = EncodeHeader(c.entry);
    ASSERT_EQ(0u, header.size() % kTarBlock);
    EXPECT_EQ(c.needs_pax, header[156] == 'x');
    EXPECT_EQ(c.needs_pax, header.size() > kTarBlock);
    // The last block is the ustar header, whether or not pax blocks come before it.
    EXPECT_TRUE(LooksLikeTarHeader(header.data() + header.size() - kTarBlock));

    // The extra bytes stand for entry data; the position check below shows that ReadHeader
    // consumed none of them.
    MemorySource source(header + "DATA");
    TarEntry got;
    // A value left over from an earlier entry must not survive the call.
    got.name = "stale";
    ASSERT_EQ(0, ReadHeader(source, &got));
    ExpectSameEntry(c.entry, got);
    EXPECT_EQ(header.size(), source.pos());
  }
}

TEST(TarHeader, UstarFieldsOfAPlainFile) {
  const std::string h = EncodeHeader(File("a.txt", 5, 1700000000, 0, 0444));
  ASSERT_EQ(kTarBlock, h.size());
  // The explicit lengths bring the terminating NUL into the comparison; a bare literal would stop
  // before it.
  EXPECT_EQ(std::string("a.txt\0", 6), h.substr(0, 6));
  EXPECT_EQ(std::string("0000444\0", 8), h.substr(100, 8));
  EXPECT_EQ(std::string("0000000\0", 8), h.substr(108, 8));  // uid
  EXPECT_EQ(std::string("0000000\0", 8), h.substr(116, 8));  // gid
  EXPECT_EQ(std::string("00000000005\0", 12), h.substr(124, 12));
  // 1700000000 in octal, filling all eleven digits.
  EXPECT_EQ(std::string("14524770400\0", 12), h.substr(136, 12));
  EXPECT_EQ('0', h[156]);
  // The literal is split because "\000" would be read as a single octal escape, losing the two
  // version digits.
  EXPECT_EQ(std::string("ustar\0" "00", 8), h.substr(257, 8));
  EXPECT_EQ(std::string(64, '\0'), h.substr(265, 64));  // uname, gname
  EXPECT_EQ(' ', h[155]);
  EXPECT_EQ('\0', h[154]);

  const std::string d = EncodeHeader(Dir("d"));
  // A directory gets its '/' back in the header, which is why its name may have 99 bytes at most
  // before a pax record is needed.
  EXPECT_EQ(std::string("d/\0", 3), d.substr(0, 3));
  EXPECT_EQ('5', d[156]);
}

TEST(TarHeader, PaxHeaderIsNamedAfterTheFile) {
  const std::string base(120, 'b');
  const std::string h = EncodeHeader(File("dir/" + base));
  // One block each for the pax header, its records and the ustar header.
  ASSERT_EQ(3 * kTarBlock, h.size());
  // "PaxHeaders/" takes 11 of the 100 bytes, leaving 89 for the last component of the path; "dir/"
  // is dropped.
  EXPECT_EQ("PaxHeaders/" + base.substr(0, 89), h.substr(0, 100));
  // The ustar name field keeps the first 100 bytes; the record has them all.
  EXPECT_EQ(("dir/" + base).substr(0, 100), h.substr(2 * kTarBlock, 100));

  // A multi-byte character that does not fit is left out whole.
  const std::string e_acute = "\xC3\xA9";
  std::string wide;
  for (int i = 0; i < 60; ++i) wide += e_acute;
  const std::string w = EncodeHeader(File(wide));
  // 89 bytes would cut the 45th two-byte character in half, so 44 characters (88 bytes) are kept
  // and the last byte of the field stays NUL.
  EXPECT_EQ("PaxHeaders/" + wide.substr(0, 88) + '\0', w.substr(0, 100));
}

// The length at the start of a pax record counts its own digits, so lengths
// that cross 10, 100 and 1000 are where an off-by-one shows. Names with a
// non-ASCII byte go into a record whatever their length.
TEST(TarHeader, PaxRecordLengthsAcrossDigitBoundaries) {
  // Without its length a record has n + 9 bytes. For n = 88 two digits make 99; for n = 89 they
  // would make 100, which needs a third digit, so the length is 101. In the same way n = 987 gives
  // 999 and n = 988 gives 1001.
  for (size_t n : {0, 1, 2, 87, 88, 89, 90, 91, 92, 986, 987, 988, 989, 990, 991}) {
    SCOPED_TRACE(n);
    const std::string name = "\xC3\xA9" + std::string(n, 'x');
    const std::string h = EncodeHeader(File(name));
    const std::string record = " path=" + name + "\n";
    // The search starts at the second block, where the records begin, since the header block holds
    // spaces of its own. It relies on the path record being the first one.
    const std::string length = h.substr(kTarBlock, h.find(' ', kTarBlock) - kTarBlock);
    // The length must equal its own digit count plus the rest of the record, including the space
    // and the newline.
    EXPECT_EQ(std::to_string(length.size() + record.size()), length);
    MemorySource source(h);
    TarEntry got;
    ASSERT_EQ(0, ReadHeader(source, &got));
    EXPECT_EQ(name, got.name);
  }
}

// Trailing zeros of the fraction are dropped, and a whole second gets no point. For a negative
// time the two parts are combined before printing: -1 s plus 0.25 s is written as -0.75, not
// -1.25.
TEST(TarHeader, PaxTimeRecords) {
  const struct {
    int64_t seconds;
    uint32_t nsec;
    const char* record;
  } cases[] = {
      {1700000000, 500000000, "22 mtime=1700000000.5\n"},
      {1700000000, 123456789, "30 mtime=1700000000.123456789\n"},
      {-1, 250000000, "15 mtime=-0.75\n"},
      {-100, 0, "14 mtime=-100\n"},
  };
  for (const auto& c : cases) {
    const std::string h = EncodeHeader(File("t", 5, c.seconds, c.nsec));
    // Compares just the length of the expected record, as zero padding fills the rest of the
    // block.
    EXPECT_EQ(c.record, h.substr(kTarBlock, std::strlen(c.record)));
  }
}

TEST(TarHeader, EndIsTwoZeroBlocks) {
  EXPECT_EQ(std::string(1024, '\0'), EncodeEnd());
}

// Small archives written by GNU tar and bsdtar, given as the non-zero runs
// of each 512-byte block (offset, bytes); the end-of-archive blocks are left
// out and added by the test.
struct Run {
  size_t offset;
  std::string bytes;
};
using Block = std::vector<Run>;

std::string Assemble(const std::vector<Block>& blocks) {
  std::string out;
  for (const Block& b : blocks) {
    std::string block(kTarBlock, '\0');
    // Replaces as many bytes as it inserts, so the block stays at 512. A run that went past the
    // end would lengthen it and shift the blocks that follow.
    for (const Run& r : b) block.replace(r.offset, r.bytes.size(), r.bytes);
    out += block;
  }
  return out;
}

// Takes the length from sizeof, so NUL bytes inside the literal are kept. It works on literals
// only; for a pointer, sizeof would give the size of the pointer.
#define S(literal) std::string(literal, sizeof(literal) - 1)

struct FixtureCase {
  const char* label;
  // Header blocks and data blocks, in archive order.
  std::vector<Block> blocks;
  // What successive ReadHeader calls must return; extension blocks have no entry of their own
  // here.
  std::vector<TarEntry> entries;
};

TEST(TarFixtures, PeerArchivesAreRead) {
  // Ten bytes more than the name field holds. The 'L' block carries the name with a NUL, hence its
  // size of octal 157 (111), and the header after it repeats the first 100 bytes.
  const std::string l110(110, 'l');
  const std::string unicode_name = "\xC3\x9Cn\xC3\xAF.txt";
  // Escapes in the fixtures use three octal digits so that a digit after them is not swallowed:
  // "\01222" is a newline followed by "22". In the ustar case the prefix starts at byte 345, after
  // two 8-byte fields at 329, and is joined to the name with a '/'. In the pax cases the record's
  // mtime with its .5 overrides the whole seconds of the header, and atime and ctime leave no
  // trace in the entry.
  const FixtureCase cases[] = {
      {"GNU tar --format=gnu, 110-byte name (GNU long name block)",
       {
           {{0, S("././@LongLink")},
            {100, S("0000644\0000000000\0000000000\00000000000157\00000000000000\000007776\000 L")},
            {257, S("ustar  ")}},
           {{0, l110}},
           {{0, l110.substr(0, 100) + S("0000644\0000000000\0000000000\00000000000006\00014524770400\000033025\000 0")},
            {257, S("ustar  ")}},
           {{0, S("hello\012")}},
       },
       {File(l110, 6)}},
      {"GNU tar --format=ustar, name split into prefix and name",
       {
           {{0, std::string(60, 'f')},
            {100, S("0000644\0000000000\0000000000\00000000000001\00014524770400\000041156\000 0")},
            {257, S("ustar\00000")},
            {329, S("0000000\0000000000\000pre_") + std::string(60, 'p')}},
           {{0, S("x")}},
       },
       {File("pre_" + std::string(60, 'p') + "/" + std::string(60, 'f'), 1)}},
      {"GNU tar --format=posix, non-ASCII name, atime and ctime records",
       {
           {{0, S("./PaxHeaders/\303\234n\303\257.txt")},
            {100, S("0000644\0000000000\0000000000\00000000000134\00014524770400\000012615\000 x")},
            {257, S("ustar\00000")}},
           {{0, S("18 path=\303\234n\303\257.txt\01222 mtime=1700000000.5\01222 atime=1700000000.5\012"
                  "30 ctime=1797308126.596783532\012")}},
           {{0, unicode_name},
            {100, S("0000644\0000000000\0000000000\00000000000002\00014524770400\000011556\000 0")},
            {257, S("ustar\00000")},
            {329, S("0000000\0000000000")}},
           {{0, S("ab")}},
       },
       {File(unicode_name, 2, 1700000000, 500000000)}},
      {"GNU tar -C dir . (names start with ./)",
       {
           {{0, S("./")},
            {100, S("0000755\0000000000\0000000000\00000000000000\00014524770400\000006104\000 5")},
            {257, S("ustar  ")}},
           {{0, S("./a")},
            {100, S("0000644\0000000000\0000000000\00000000000001\00014524770400\000006236\000 0")},
            {257, S("ustar  ")}},
           {{0, S("z")}},
       },
       {[] {
          TarEntry root = Dir("");
          // Without its "./" the root has no name left, so it is reported as kOther rather than as
          // a directory; mode and time are still filled in.
          root.type = EntryType::kOther;
          return root;
        }(),
        File("a", 1)}},
      {"bsdtar: directory, file, pax header for a non-ASCII name",
       {
           {{0, S("sub/")},
            {100, S("000755 \000000000 \000000000 \00000000000000 14524770400 011630\000 5")},
            {257, S("ustar\00000root")},
            {297, S("root")},
            {329, S("000000 \000000000 ")}},
           {{0, S("sub/a")},
            {100, S("000644 \000000000 \000000000 \00000000000001 14524770400 011762\000 0")},
            {257, S("ustar\00000root")},
            {297, S("root")},
            {329, S("000000 \000000000 ")}},
           {{0, S("z")}},
           {{0, S("PaxHeader/\303\234n\303\257.txt")},
            {100, S("000644 \000000000 \000000000 \00000000000050 14524770400 015322\000 x")},
            {257, S("ustar\00000root")},
            {297, S("root")},
            {329, S("000000 \000000000 ")}},
           {{0, S("18 path=\303\234n\303\257.txt\01222 mtime=1700000000.5\012")}},
           {{0, unicode_name},
            {100, S("000644 \000000000 \000000000 \00000000000002 14524770400 013346\000 0")},
            {257, S("ustar\00000root")},
            {297, S("root")},
            {329, S("000000 \000000000 ")}},
           {{0, S("ab")}},
       },
       {Dir("sub"), File("sub/a", 1), File(unicode_name, 2, 1700000000, 500000000)}},
  };
  for (const FixtureCase& c : cases) {
    SCOPED_TRACE(c.label);
    MemorySource source(Assemble(c.blocks) + EncodeEnd());
    for (const TarEntry& want : c.entries) {
      TarEntry got;
      ASSERT_EQ(0, ReadHeader(source, &got));
      ExpectSameEntry(want, got);
      // Skips by the size just read, so a wrong size also shows up as a failure on the next
      // header.
      ASSERT_EQ(0, source.Skip(PaddedSize(got.size)));
    }
    TarEntry after;
    // The first zero block after the last entry already ends the archive.
    EXPECT_EQ(E_END_ARCHIVE, ReadHeader(source, &after));
  }
}

// A NUL type is the old form of a regular file, unless the name ends in '/', which makes it a
// directory. A directory named "." comes back as kOther.
TEST(TarFixtures, TypeFlags) {
  const struct {
    char type;
    const char* name;
    uint64_t size;
    EntryType want;
    const char* want_name;
  } cases[] = {
      {'0', "f", 3, EntryType::kFile, "f"},
      {'\0', "f", 3, EntryType::kFile, "f"},
      {'7', "f", 3, EntryType::kFile, "f"},
      {'\0', "old-dir/", 0, EntryType::kDirectory, "old-dir"},
      {'1', "hard", 0, EntryType::kOther, "hard"},
      {'2', "sym", 0, EntryType::kOther, "sym"},
      {'3', "chr", 0, EntryType::kOther, "chr"},
      {'6', "fifo", 0, EntryType::kOther, "fifo"},
      {'S', "sparse", 700, EntryType::kOther, "sparse"},
      {'5', ".", 0, EntryType::kOther, "."},
  };
  for (const auto& c : cases) {
    // A NUL type is shown as '@' to keep a zero byte out of the trace text.
    SCOPED_TRACE(std::string("type ") + (c.type ? c.type : '@') + " " + c.name);
    MemorySource source(RawHeader(c.type, c.size, c.name) + Padded(std::string(c.size, 'd')) +
                        EncodeHeader(File("next")));
    TarEntry got;
    ASSERT_EQ(0, ReadHeader(source, &got));
    EXPECT_EQ(c.want, got.type);
    EXPECT_EQ(c.want_name, got.name);
    EXPECT_EQ(c.size, got.size);
    // The sparse case has 700 bytes, so 1024 are skipped; finding "next" afterwards shows that the
    // size of a kOther entry can be used for skipping.
    ASSERT_EQ(0, source.Skip(PaddedSize(got.size)));
    ASSERT_EQ(0, ReadHeader(source, &got));
    EXPECT_EQ("next", got.name);
  }
}

TEST(TarFixtures, GlobalHeadersAndLongLinksAreSkipped) {
  const std::string records = "17 comment=hello\n";
  const std::string link(300, 'k');
  // Neither the 'g' nor the 'K' block may surface as an entry. The 300-byte link target must not
  // replace the name "lnk" either, as an 'L' block would.
  MemorySource source(RawHeader('g', records.size(), "global") + Padded(records) +
                      RawHeader('K', link.size() + 1, "././@LongLink") + Padded(link + '\0') +
                      RawHeader('2', 0, "lnk") + EncodeHeader(File("f")));
  TarEntry got;
  ASSERT_EQ(0, ReadHeader(source, &got));
  EXPECT_EQ("lnk", got.name);
  EXPECT_EQ(EntryType::kOther, got.type);
  ASSERT_EQ(0, ReadHeader(source, &got));
  EXPECT_EQ("f", got.name);
}

TEST(TarHeader, NumberForms) {
  // GNU base-256: a size of 8 GiB + 1 and a time of -1.
  std::string b256 = RawHeader('0', 0, "b");
  std::memset(&b256[124], 0, 12);
  // The high bit of the first byte marks a base-256 number.
  b256[124] = static_cast<char>(0x80);
  // Byte 131 is four places above the last byte, 135, so it counts 2^32 units: 2 * 2^32 is 8 GiB,
  // and the final byte adds 1.
  b256[131] = 0x02;
  b256[135] = 0x01;
  // Twelve 0xFF bytes are -1 in two's complement; a time may be negative.
  std::memset(&b256[136], 0xFF, 12);
  Reseal(b256.data());
  // Octal with leading spaces and a space terminator.
  std::string spaced = RawHeader('0', 0, "s");
  std::memcpy(&spaced[100], "  644 \0\0", 8);
  // Octal 17, hence the 15 expected below.
  std::memcpy(&spaced[124], "     17 \0\0\0\0", 12);
  Reseal(spaced.data());
  // A checksum summed over signed bytes, as some old writers did.
  std::string signed_sum = RawHeader('0', 3, "\xE9");
  {
    std::memset(&signed_sum[148], ' ', 8);
    int sum = 0;
    // Reseal cannot be used here because it sums unsigned bytes. 0xE9 counts as 233 there and as
    // -23 here, so the two sums differ by 256.
    for (char c : signed_sum) sum += static_cast<signed char>(c);
    snprintf(&signed_sum[148], 8, "%06o", sum);
    signed_sum[155] = ' ';
  }

  TarEntry got;
  MemorySource a(b256);
  ASSERT_EQ(0, ReadHeader(a, &got));
  EXPECT_EQ((8ULL << 30) + 1, got.size);
  EXPECT_EQ(-1, got.mtime);
  MemorySource b(spaced);
  ASSERT_EQ(0, ReadHeader(b, &got));
  EXPECT_EQ(15u, got.size);
  EXPECT_EQ(0644u, got.mode);
  MemorySource c(signed_sum);
  ASSERT_EQ(0, ReadHeader(c, &got));
  EXPECT_EQ("\xE9", got.name);
}

TEST(TarHeader, LooksLikeTarHeader) {
  const std::string good = EncodeHeader(File("a"));
  EXPECT_TRUE(LooksLikeTarHeader(good.data()));
  std::string flipped = good;
  // Changes the sum by one and leaves the stored checksum alone, so the checksum test is what must
  // refuse the block.
  flipped[0] = 'b';
  EXPECT_FALSE(LooksLikeTarHeader(flipped.data()));
  std::string no_magic = good;
  std::memset(&no_magic[257], 0, 8);
  // With a matching checksum, the missing magic is the sole reason left to refuse the block.
  Reseal(no_magic.data());
  EXPECT_FALSE(LooksLikeTarHeader(no_magic.data()));
  EXPECT_FALSE(LooksLikeTarHeader(std::string(kTarBlock, '\0').data()));
  EXPECT_FALSE(LooksLikeTarHeader(std::string(kTarBlock, 'A').data()));
}

struct HostileCase {
  const char* label;
  // The whole input, from the first header on.
  std::string bytes;
};

TEST(TarHostile, DamagedHeadersAreBadArchives) {
  const std::string file = EncodeHeader(File("f", 0));
  std::string bad_sum = file;
  bad_sum[0] = 'g';
  std::string octal_garbage = file;
  std::memcpy(&octal_garbage[124], "0000000x12\0", 12);
  // The checksum is made valid again, here and for the next two blocks, so that ReadHeader gets as
  // far as the damaged number.
  Reseal(octal_garbage.data());
  std::string negative_size = file;
  // The same bytes that mean -1 in a time field; a size must not be negative.
  std::memset(&negative_size[124], 0xFF, 12);
  Reseal(negative_size.data());
  std::string bad_mtime = file;
  std::memcpy(&bad_mtime[136], "1452477040Z\0", 12);
  Reseal(bad_mtime.data());

  const std::string huge_name(40000, 'n');
  // Where the length of a pax record is not itself the damage, it is correct, so the record fails
  // for the reason in its label. A valid header follows most of the damaged blocks, so a reader
  // that passed over the damage would return 0 and fail the test.
  const HostileCase cases[] = {
      {"bad checksum", bad_sum},
      {"octal garbage in size", octal_garbage},
      {"negative base-256 size", negative_size},
      {"garbage in mtime", bad_mtime},
      {"header cut short", file.substr(0, 300)},
      {"pax record longer than its data", PaxHeader("99 path=a\n") + file},
      {"pax record of length 0", PaxHeader("0 path=a\n") + file},
      {"pax record without a length", PaxHeader(" path=a\n") + file},
      {"pax record not ending in a newline", PaxHeader("10 path=ab") + file},
      {"pax record without '='", PaxHeader("10 pathab\n") + file},
      {"pax record with an empty key", PaxHeader("6 =ab\n") + file},
      {"pax path with a NUL", PaxHeader(std::string("12 path=a\0b\n", 12)) + file},
      {"pax path over 32 KiB", [] {
         // The name is one byte over 32 KiB. The record without its length has 32776 bytes, and
         // adding the five digits gives 32781, still five digits.
         std::string r = " path=" + std::string(32769, 'p') + "\n";
         return PaxHeader(std::to_string(r.size() + 5) + r) + EncodeHeader(File("f", 0));
       }()},
      {"pax size not a number", PaxHeader("12 size=12a\n") + file},
      {"pax size past 2^63", PaxHeader("28 size=9223372036854775808\n") + file},
      {"pax mtime not a number", PaxHeader("15 mtime=1.2.3\n") + file},
      {"pax data over 1 MiB", RawHeader('x', (1 << 20) + 1, "PaxHeaders/x") + file},
      {"pax header with no entry after it", PaxHeader("12 path=abc\n")},
      {"pax header then the end blocks", PaxHeader("12 path=abc\n") + EncodeEnd()},
      {"pax data cut short", RawHeader('x', 1000, "PaxHeaders/x") + std::string(600, '9')},
      {"GNU long name over 32 KiB",
       RawHeader('L', huge_name.size() + 1, "././@LongLink") + Padded(huge_name + '\0') + file},
      {"GNU long name data over 1 MiB", RawHeader('L', 2 << 20, "././@LongLink") + file},
      {"GNU long link with no entry after it", RawHeader('K', 4, "././@LongLink") + Padded("abc")},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.label);
    MemorySource source(c.bytes);
    TarEntry got;
    // MemorySource reports a cut as E_BAD_DATA or E_END_ARCHIVE. Inside a header, or after an 'x',
    // 'L' or 'K' block that still waits for its entry, either must come out as E_BAD_ARCHIVE.
    EXPECT_EQ(E_BAD_ARCHIVE, ReadHeader(source, &got));
  }
}

// A single zero block is enough, and what follows it does not matter.
TEST(TarHeader, EndOfArchive) {
  const HostileCase cases[] = {
      {"empty input", ""},
      {"one zero block", std::string(kTarBlock, '\0')},
      {"two zero blocks", EncodeEnd()},
      {"a zero block then garbage", std::string(kTarBlock, '\0') + std::string(kTarBlock, 'G')},
      {"a global header then the end", [] {
         // A global header belongs to no particular entry, so the archive may end after it; after
         // an 'x' header the same end blocks are an error.
         const std::string r = "17 comment=hello\n";
         return RawHeader('g', r.size(), "g") + Padded(r) + EncodeEnd();
       }()},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.label);
    MemorySource source(c.bytes);
    TarEntry got;
    EXPECT_EQ(E_END_ARCHIVE, ReadHeader(source, &got));
  }
}

TEST(TarHeader, SourceErrors) {
  // The first file is empty, so the second header follows it directly and no skip is needed
  // between the calls.
  const std::string two = EncodeHeader(File("a", 0)) + EncodeHeader(File("b"));
  TarEntry got;
  // A read error passes through, also in the middle of extended data.
  MemorySource failing(two, kTarBlock, E_EREAD);
  ASSERT_EQ(0, ReadHeader(failing, &got));
  EXPECT_EQ(E_EREAD, ReadHeader(failing, &got));
  const std::string pax = EncodeHeader(File(std::string(300, 'p')));
  // The long name forces a pax header. Its own block is readable, and the failure comes in the
  // records behind it.
  MemorySource failing_pax(pax, kTarBlock + 1, E_EREAD);
  EXPECT_EQ(E_EREAD, ReadHeader(failing_pax, &got));
  // Damaged compressed data under a header means damaged headers.
  MemorySource damaged(two, 0, E_BAD_DATA);
  EXPECT_EQ(E_BAD_ARCHIVE, ReadHeader(damaged, &got));
}

}  // namespace
}  // namespace qarvtc
