/*
 * Tests reading and writing of tar headers against entries held in memory. Small builders make a
 * TarEntry or the raw 512-byte blocks of a header, a MemorySource serves the bytes, and
 * ReadHeader's result is compared field by field with the entry expected. Header builders that
 * patch bytes finish with a checksum rewrite, so that a test fails for the field it is about and
 * not for the sum. Several helpers also skip the entry's padded stored data and read on, which
 * shows that the reader stopped at the right byte. The groups cover round trips through
 * EncodeHeader, archives of other tar programs, sparse maps, damaged or endless input, and the end
 * of an archive.
 */
#include "plugin/archive/tar/tar_header.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "plugin/archive/testing/memory_io.h"
#include "wcx_results.h"

namespace qarvtc {
namespace {

// Builds the plain entry that the other entry builders start from. The type is left at TarEntry's
// default, which has to be kFile for the round trips to compare equal, and stored_size equals size
// because a file without holes is stored whole. The default time and size recur in the expected
// bytes of several tests, so changing them here breaks those.
TarEntry File(std::string name, uint64_t size = 5, int64_t mtime = 1700000000, uint32_t nsec = 0,
              uint32_t mode = 0644) {
  TarEntry e;
  e.name = std::move(name);
  e.size = size;
  e.stored_size = size;
  e.mtime = mtime;
  e.mtime_nsec = nsec;
  e.mode = mode;
  return e;
}

// Takes the entry by value and returns it, so it can wrap any other builder, as in Owned(Dir("d"),
// 1000, 1000, "alice", "alice").
TarEntry Owned(TarEntry e, uint32_t uid, uint32_t gid, std::string uname, std::string gname) {
  e.uid = uid;
  e.gid = gid;
  e.uname = std::move(uname);
  e.gname = std::move(gname);
  return e;
}

// The name is given without a trailing '/': the encoder adds one to the header, and the reader's
// TidyName takes it off again, so both sides of a round trip use the bare name.
TarEntry Dir(std::string name) {
  TarEntry e = File(std::move(name), 0, 1700000000, 0, 0755);
  e.type = EntryType::kDirectory;
  return e;
}

// A link has size and stored_size 0. A test that expects a link with data after its header has to
// set stored_size itself, as the one for pax hard links does.
TarEntry Link(EntryType type, std::string name, std::string target, uint32_t mode = 0644) {
  TarEntry e = File(std::move(name), 0, 1700000000, 0, mode);
  e.type = type;
  e.link_target = std::move(target);
  return e;
}

// size is the file's length with its holes, stored_size the sum of the stretches that the archive
// holds. For {{0, 100}, {5000, 200}} and a real size of 10000 that gives size 10000 and
// stored_size 300. A pax 1.0 map does not count towards stored_size, since ReadHeader has already
// consumed it.
TarEntry SparseFile(std::string name, uint64_t real_size, std::vector<SparseSegment> segments) {
  TarEntry e = File(std::move(name), real_size);
  e.stored_size = 0;
  for (const SparseSegment& s : segments) e.stored_size += s.size;
  e.sparse = std::move(segments);
  e.is_sparse = true;
  return e;
}

// Turns the segments into standard pairs, which bring their own comparison and which gtest can
// print when a map differs.
std::vector<std::pair<uint64_t, uint64_t>> Pairs(const std::vector<SparseSegment>& segments) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (const SparseSegment& s : segments) out.emplace_back(s.offset, s.size);
  return out;
}

// Compares what an entry says about its file. The raw and globals members are left out, because
// builders such as File do not fill them; raw is checked against the consumed bytes in ReadChecked
// and ExpectEntries.
void ExpectSameEntry(const TarEntry& want, const TarEntry& got) {
  EXPECT_EQ(want.name, got.name);
  EXPECT_EQ(want.type, got.type);
  EXPECT_EQ(want.size, got.size);
  EXPECT_EQ(want.stored_size, got.stored_size);
  EXPECT_EQ(want.mtime, got.mtime);
  EXPECT_EQ(want.mtime_nsec, got.mtime_nsec);
  EXPECT_EQ(want.mode, got.mode);
  EXPECT_EQ(want.uid, got.uid);
  EXPECT_EQ(want.gid, got.gid);
  EXPECT_EQ(want.uname, got.uname);
  EXPECT_EQ(want.gname, got.gname);
  EXPECT_EQ(want.link_target, got.link_target);
  EXPECT_EQ(want.is_sparse, got.is_sparse);
  EXPECT_EQ(Pairs(want.sparse), Pairs(got.sparse));
}

// ReadHeader, and a check that the entry's raw bytes are exactly what it
// consumed.
int ReadChecked(MemorySource& source, TarEntry* entry, bool first = false) {
  // The start is taken before the read because a source often holds several entries, and raw must
  // cover just the one being read, with its extended headers and sparse map blocks. After a failed
  // read nothing is compared, so this helper also serves tests that expect an error code.
  const size_t start = source.pos();
  const int rc = ReadHeader(source, entry, first);
  if (rc == 0) {
    EXPECT_EQ(source.bytes().substr(start, source.pos() - start), entry->raw);
  }
  return rc;
}

// Rewrites the checksum of a header block after a test changed it.
void Reseal(char* block) {
  // The sum is defined with the eight bytes of the checksum field counted as spaces, so they are
  // blanked first. The largest possible sum, 512 * 255 = 130560, is 377000 in octal, so six digits
  // always suffice. snprintf puts the NUL at 154 and the last line the space at 155. Any change to
  // the block after this call makes the checksum wrong.
  std::memset(block + 148, ' ', 8);
  unsigned sum = 0;
  for (size_t i = 0; i < kTarBlock; ++i) sum += static_cast<unsigned char>(block[i]);
  snprintf(block + 148, 8, "%06o", sum);
  block[155] = ' ';
}

// A header block of any type with a given data size, built from an encoded
// file header.
std::string RawHeader(char type, uint64_t size, const std::string& name = "x") {
  // The size must stay below 8 GiB: from there on EncodeHeader puts a pax header in front, and the
  // patches at fixed offsets would land in the wrong block. The name is written over the start of
  // the block without a length check, so it must not exceed the 100 bytes of its field.
  std::string block = EncodeHeader(File("x", size));
  block.replace(0, name.size(), name);
  block[156] = type;
  Reseal(block.data());
  return block;
}

// A link header with the target in its link name field.
std::string LinkHeader(char type, const std::string& name, const std::string& target,
                       uint64_t size = 0) {
  // RawHeader has already sealed the block, so it needs a second Reseal once the target is in. The
  // target may fill all 100 bytes of the field from 157 to 256, in which case no NUL ends it; a
  // longer one would run into the magic at 257.
  std::string block = RawHeader(type, size, name);
  block.replace(157, target.size(), target);
  Reseal(block.data());
  return block;
}

// Fills the data with NULs up to the end of its last 512-byte block, as tar lays out data after a
// header: 5 bytes become 512. Without it the next header would not start on a block boundary.
std::string Padded(std::string data) {
  data.resize(PaddedSize(data.size()), '\0');
  return data;
}

// A pax 'x' header with exactly these records.
std::string PaxHeader(const std::string& records) {
  // The records are taken as they are, so tests can pass malformed ones. The size field holds
  // their unpadded length, which is where the parser must stop; the NULs after it are padding and
  // not part of a record.
  return RawHeader('x', records.size(), "PaxHeaders/x") + Padded(records);
}

// One pax record, its length counting its own digits.
std::string Record(const std::string& key, const std::string& value) {
  const std::string body = " " + key + "=" + value + "\n";
  // Starts at the smallest length possible and counts up until the number of digits and the body
  // add up to it. For path=abc the body is 10 bytes: 11 fails because 2 + 10 is 12, and 12 holds.
  // A body of 98 bytes goes from 99 past 100 to 101, since a third digit adds a byte of its own;
  // no record can be 100 bytes long.
  size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) ++length;
  return std::to_string(length) + body;
}

// One entry to encode and read back. needs_pax says whether a single ustar block is too small for
// it, so that a pax header must come first; both directions are checked, so a needless pax header
// fails too.
struct RoundTripCase {
  const char* label;
  TarEntry entry;
  bool needs_pax;
};

TEST(TarHeader, RoundTrips) {
  // Many cases come in pairs on either side of what a ustar field holds. The name field has 100
  // bytes, and a directory's '/' takes one of them. Eleven octal digits reach 8^11 - 1, which is 8
  // GiB - 1 as a size. Seven octal digits reach 2097151 as an owner id, and a 32-byte owner name
  // field keeps one byte for its NUL, so 31 bytes fit.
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
      {"private file", File("key", 5, 1700000000, 0, 0600), false},
      {"script", File("run.sh", 5, 1700000000, 0, 0755), false},
      {"setuid, setgid and sticky bits", File("s", 5, 1700000000, 0, 07755), false},
      {"owner ids and names", Owned(File("o"), 1000, 100, "alice", "users"), false},
      {"owner of a folder", Owned(Dir("d"), 1000, 1000, "alice", "alice"), false},
      {"largest ids of 7 octal digits", Owned(File("o"), 07777777, 07777777, "", ""), false},
      {"owner id past 7 octal digits", Owned(File("o"), 07777777 + 1, 5, "", ""), true},
      {"group id past 7 octal digits", Owned(File("o"), 5, 4294967294u, "", ""), true},
      {"owner name of 31 bytes", Owned(File("o"), 1, 1, std::string(31, 'u'), "g"), false},
      {"owner name of 32 bytes", Owned(File("o"), 1, 1, std::string(32, 'u'), "g"), true},
      {"group name of 32 bytes", Owned(File("o"), 1, 1, "u", std::string(32, 'g')), true},
      {"non-ASCII owner name", Owned(File("o"), 1, 1, "jÃ¶rg", "g"), true},
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string header = EncodeHeader(c.entry);
    ASSERT_EQ(0u, header.size() % kTarBlock);
    // The type flag of the first block tells whether the encoder began with a pax header, and the
    // total length confirms it: without one the header is exactly one block.
    EXPECT_EQ(c.needs_pax, header[156] == 'x');
    EXPECT_EQ(c.needs_pax, header.size() > kTarBlock);

    // Read as an archive's first entry, which judges the first block too.
    MemorySource source(header + "DATA");
    TarEntry got;
    // A leftover name shows that ReadHeader replaces the whole entry. It fills a local TarEntry
    // and moves it into place only on success, so nothing of the old value may shine through.
    got.name = "stale";
    ASSERT_EQ(0, ReadChecked(source, &got, true));
    ExpectSameEntry(c.entry, got);
    // The source goes on with "DATA" after the header, so a reader that takes a byte too many is
    // caught here by its position.
    EXPECT_EQ(header.size(), source.pos());
  }
}

// Pins the exact bytes written, which a round trip alone cannot do: an encoder and a reader that
// share the same mistake would still agree with each other.
TEST(TarHeader, UstarFieldsOfAPlainFile) {
  const std::string h = EncodeHeader(File("a.txt", 5, 1700000000, 0, 0444));
  ASSERT_EQ(kTarBlock, h.size());
  EXPECT_EQ(std::string("a.txt\0", 6), h.substr(0, 6));
  EXPECT_EQ(std::string("0000444\0", 8), h.substr(100, 8));
  EXPECT_EQ(std::string("0000000\0", 8), h.substr(108, 8));  // uid
  EXPECT_EQ(std::string("0000000\0", 8), h.substr(116, 8));  // gid
  EXPECT_EQ(std::string("00000000005\0", 12), h.substr(124, 12));
  EXPECT_EQ(std::string("14524770400\0", 12), h.substr(136, 12));
  EXPECT_EQ('0', h[156]);
  // The literal is split after \0 because an octal escape takes up to three digits: written as
  // one, "\000" would be a single NUL and the version's two zeros would be lost.
  EXPECT_EQ(std::string("ustar\0" "00", 8), h.substr(257, 8));
  EXPECT_EQ(std::string(64, '\0'), h.substr(265, 64));  // uname, gname
  // The checksum field ends in a NUL at 154 and then a space at 155, the reverse of what a reader
  // might assume from the other number fields, which end in a NUL.
  EXPECT_EQ(' ', h[155]);
  EXPECT_EQ('\0', h[154]);

  const std::string d = EncodeHeader(Dir("d"));
  EXPECT_EQ(std::string("d/\0", 3), d.substr(0, 3));
  EXPECT_EQ('5', d[156]);

  // The owner as tar writes it: ids in octal, names NUL-terminated.
  const std::string o = EncodeHeader(Owned(File("o", 5, 1700000000, 0, 0750), 1000, 100,
                                           "alice", std::string(31, 'g')));
  ASSERT_EQ(kTarBlock, o.size());
  // The expected digits are octal: owner 1000 is 1750 and group 100 is 144, each padded with zeros
  // to seven digits and a NUL.
  EXPECT_EQ(std::string("0000750\0", 8), o.substr(100, 8));
  EXPECT_EQ(std::string("0001750\0", 8), o.substr(108, 8));
  EXPECT_EQ(std::string("0000144\0", 8), o.substr(116, 8));
  EXPECT_EQ(std::string("alice") + std::string(27, '\0'), o.substr(265, 32));
  // 31 bytes and the NUL fill the 32-byte group name field completely. One byte more would need a
  // pax record, as the round trip of a 32-byte name shows.
  EXPECT_EQ(std::string(31, 'g') + '\0', o.substr(297, 32));
}

// What ustar's owner fields cannot hold goes into pax records, and the
// fields are left empty for readers that know no pax.
TEST(TarHeader, OwnerRecords) {
  // The owner id 1 << 22 is 4194304, beyond the 2097151 of seven octal digits, the user name has
  // 40 bytes for a field of 32, and the group name is not ASCII. The group id 7 is the one value
  // that fits, so it must stay in its field and get no record.
  const std::string long_name(40, 'u');
  const std::string h = EncodeHeader(Owned(File("o"), 1u << 22, 7, long_name, "j\xC3\xB6rg"));
  // Three blocks: the pax header, its records, and the ustar header. The slices below rely on that
  // layout.
  ASSERT_EQ(3 * kTarBlock, h.size());
  const std::string records = h.substr(kTarBlock, kTarBlock);
  EXPECT_NE(std::string::npos, records.find(Record("uid", "4194304")));
  EXPECT_EQ(std::string::npos, records.find("gid="));
  EXPECT_NE(std::string::npos, records.find(Record("uname", long_name)));
  EXPECT_NE(std::string::npos, records.find(Record("gname", "j\xC3\xB6rg")));
  const std::string ustar = h.substr(2 * kTarBlock);
  EXPECT_EQ(std::string("0000000\0", 8), ustar.substr(108, 8));
  EXPECT_EQ(std::string("0000007\0", 8), ustar.substr(116, 8));
  EXPECT_EQ(std::string(64, '\0'), ustar.substr(265, 64));
}

// Owners are kept, never applied: damaged owner fields and records read as
// unknown rather than making the entry unreadable, and the records win over
// the fields.
TEST(TarHeader, OwnerFieldsAsPeersWriteThem) {
  // The two ids differ, so a reader that mixes up the fields is noticed. The block is kept as a
  // variable because its id field is damaged further down.
  std::string block = EncodeHeader(Owned(File("o", 0), 10, 20, "field", "fieldgroup"));
  struct Case {
    const char* what;
    std::string records;
    uint32_t uid, gid;
    std::string uname, gname;
  } cases[] = {
      {"the fields alone", "", 10, 20, "field", "fieldgroup"},
      {"records over the fields",
       Record("uid", "5000000000") + Record("gid", "3000000000") + Record("uname", "rec") +
           Record("gname", "recgroup"),
       10, 3000000000u, "rec", "recgroup"},
      {"ids that are no numbers", Record("uid", "x1") + Record("gid", "-1"), 10, 20, "field",
       "fieldgroup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySource source(c.records.empty() ? block : PaxHeader(c.records) + block);
    TarEntry got;
    ASSERT_EQ(0, ReadChecked(source, &got, true));
    EXPECT_EQ(c.uid, got.uid);
    EXPECT_EQ(c.gid, got.gid);
    EXPECT_EQ(c.uname, got.uname);
    EXPECT_EQ(c.gname, got.gname);
  }
  // A damaged id field reads as 0; the names stay.
  std::memcpy(block.data() + 108, "zz\0", 3);
  Reseal(block.data());
  MemorySource source(block);
  TarEntry got;
  ASSERT_EQ(0, ReadChecked(source, &got, true));
  EXPECT_EQ(0u, got.uid);
  EXPECT_EQ(20u, got.gid);
  EXPECT_EQ("field", got.uname);
}

TEST(TarHeader, PaxHeaderIsNamedAfterTheFile) {
  // "PaxHeaders/" takes 11 of the name field's 100 bytes, which leaves 89 for the file's base
  // name; the folder "dir/" is not part of it. With 120 bytes the base name is sure to be cut.
  const std::string base(120, 'b');
  const std::string h = EncodeHeader(File("dir/" + base));
  ASSERT_EQ(3 * kTarBlock, h.size());
  EXPECT_EQ("PaxHeaders/" + base.substr(0, 89), h.substr(0, 100));
  // The ustar name field keeps the first 100 bytes; the record has them all.
  EXPECT_EQ(("dir/" + base).substr(0, 100), h.substr(2 * kTarBlock, 100));

  // A multi-byte character that does not fit is left out whole.
  const std::string e_acute = "\xC3\xA9";
  // Sixty two-byte characters make 120 bytes. The 89 bytes left would end in the middle of the
  // 45th character, so 44 whole ones, 88 bytes, are kept and a NUL fills the last byte.
  std::string wide;
  for (int i = 0; i < 60; ++i) wide += e_acute;
  const std::string w = EncodeHeader(File(wide));
  EXPECT_EQ("PaxHeaders/" + wide.substr(0, 88) + '\0', w.substr(0, 100));
}

// The length at the start of a pax record counts its own digits, so lengths
// that cross 10, 100 and 1000 are where an off-by-one shows. Names with a
// non-ASCII byte go into a record whatever their length.
TEST(TarHeader, PaxRecordLengthsAcrossDigitBoundaries) {
  // The record without its length has 9 + n bytes. With n = 88 that is 97, and two digits make 99.
  // With n = 89 it is 98, where two digits would make 100, a three-digit number, so the right
  // length is 101. In the same way n = 987 gives 999 and n = 988 gives 1001.
  for (size_t n : {0, 1, 2, 87, 88, 89, 90, 91, 92, 986, 987, 988, 989, 990, 991}) {
    SCOPED_TRACE(n);
    const std::string name = "\xC3\xA9" + std::string(n, 'x');
    const std::string h = EncodeHeader(File(name));
    const std::string record = " path=" + name + "\n";
    // The records start in the second block, and the digits up to the first space are the length.
    // It is compared with the size computed from its own digits, so no table of expected lengths
    // is needed.
    const std::string length = h.substr(kTarBlock, h.find(' ', kTarBlock) - kTarBlock);
    EXPECT_EQ(std::to_string(length.size() + record.size()), length);
    MemorySource source(h);
    TarEntry got;
    ASSERT_EQ(0, ReadHeader(source, &got));
    EXPECT_EQ(name, got.name);
  }
}

// The nanoseconds count forward from the whole second also for times before 1970: -1 s and
// 250000000 ns is -0.75, not -1.25. Trailing zeros of the fraction are dropped, and a whole second
// has no dot.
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
    // Compares just as many bytes as the expected record has, since the rest of the block is
    // padding.
    EXPECT_EQ(c.record, h.substr(kTarBlock, std::strlen(c.record)));
  }
}

TEST(TarHeader, EndIsTwoZeroBlocks) {
  EXPECT_EQ(std::string(1024, '\0'), EncodeEnd());
}

// Small archives written by GNU tar and bsdtar, given as the non-zero runs
// of each 512-byte block (offset, bytes); the end-of-archive blocks are left
// out and added by the test. The sparse ones hold holes.bin: 1 MiB of zeros
// with an 'x' at 500000, which the writers store as 4096 bytes at 499712.
struct Run {
  // Where the run starts, counted from the beginning of its own block. A run has to end within the
  // 512 bytes.
  size_t offset;
  std::string bytes;
};
using Block = std::vector<Run>;

// Lays the runs over a block of zeros in the order given, so a later run would overwrite an
// earlier one. A Block without runs becomes a block of zeros, which WithHolesData uses for data.
// Neither sizes nor checksums are computed here; they come from the runs.
std::string Assemble(const std::vector<Block>& blocks) {
  std::string out;
  for (const Block& b : blocks) {
    std::string block(kTarBlock, '\0');
    for (const Run& r : b) block.replace(r.offset, r.bytes.size(), r.bytes);
    out += block;
  }
  return out;
}

// Makes a string of the whole literal, NULs inside it included, and leaves out the terminator;
// building one from a plain char pointer would stop at the first NUL. It works on literals only,
// as sizeof of a pointer would be the pointer's size. In the fixtures each NUL before a digit is
// written \000, so that the escape does not swallow the digits after it.
#define S(literal) std::string(literal, sizeof(literal) - 1)

// Header blocks as each writer fills them: the name, the fields from the mode
// to the type flag (at 100, as written), and what the writer puts from the
// magic on. GNU tar's own formats have the old GNU magic, and may add runs
// of their own (times, a sparse map).
Block GnuHeader(const std::string& name, const std::string& fields, const Block& more = {}) {
  // The fields run is 57 bytes: mode, two ids, size, time, checksum and type flag. The checksum in
  // it is the one the writer stored and nothing recomputes it, so a changed byte in any run makes
  // the fixture unreadable. The magic's closing NUL comes from the zero block.
  Block b = {{0, name}, {100, fields}, {257, S("ustar  ")}};
  b.insert(b.end(), more.begin(), more.end());
  return b;
}
// GNU tar's posix format: ustar's magic, and zero device numbers but in its
// pax headers.
Block PosixHeader(const std::string& name, const std::string& fields, bool devices = true) {
  // The magic here is "ustar", a NUL and the version "00". This magic makes EntryName look at the
  // prefix field at 345, which it does not do for GNU headers.
  Block b = {{0, name}, {100, fields}, {257, S("ustar\00000")}};
  if (devices) b.push_back({329, S("0000000\0000000000")});
  return b;
}
// bsdtar: the owner's and group's names where it knows them, and its own
// spelling of the device numbers.
Block BsdHeader(const std::string& name, const std::string& fields, const std::string& owner) {
  // Magic and version take 8 bytes, so the owner's name appended to them lands at 265, where the
  // user name field starts. The group's name has its own run at 297, and this helper uses the same
  // name for both.
  Block b = {{0, name}, {100, fields}, {257, S("ustar\00000") + owner}};
  if (!owner.empty()) b.push_back({297, owner});
  b.push_back({329, S("000000 \000000000 ")});
  return b;
}

// The blocks, then holes.bin's 4096 stored bytes: its 'x' and zeros.
std::vector<Block> WithHolesData(std::vector<Block> blocks) {
  // The stretch starts at 499712 and the 'x' is at 500000, so it sits 288 bytes into the first
  // block. That block and seven empty ones make up the 4096 stored bytes.
  blocks.push_back({{288, S("x")}});
  blocks.resize(blocks.size() + 7);
  return blocks;
}

// Reads bytes (up to the end blocks) and the end as an archive: from its
// first block (judged as the first) every entry as expected, then the end.
void ExpectArchive(const std::string& bytes, const std::vector<TarEntry>& entries,
                   const std::string& end = EncodeEnd()) {
  // Walks the archive as a caller would: read a header, skip its stored data with the padding,
  // read the next. The first flag is set for one read only. A wrong stored_size in an entry shows
  // up as a failure to read the header after it.
  MemorySource source(bytes + end);
  bool first = true;
  for (const TarEntry& want : entries) {
    TarEntry got;
    ASSERT_EQ(0, ReadChecked(source, &got, first));
    first = false;
    ExpectSameEntry(want, got);
    ASSERT_EQ(0, source.Skip(PaddedSize(got.stored_size)));
  }
  TarEntry after;
  // The order matters: this read consumes the first zero block and reports the end, and ReadEnd
  // then starts at the second block.
  EXPECT_EQ(E_END_ARCHIVE, ReadHeader(source, &after));
  EXPECT_EQ(0, ReadEnd(source));
}

// A complete archive but for its end blocks, and the entries it must give in order. Extended
// headers are not entries of their own, so there can be fewer entries than headers.
struct FixtureCase {
  const char* label;
  std::vector<Block> blocks;
  std::vector<TarEntry> entries;
};

TEST(TarFixtures, PeerArchivesAreRead) {
  const std::string l110(110, 'l');
  const std::string unicode_name = "\xC3\x9Cn\xC3\xAF.txt";
  // Shared by the five sparse fixtures, which store the same file in different forms. The writers
  // close their maps with an empty stretch at 1048576, the file's end; it holds no bytes and must
  // not appear in the entry's map.
  const TarEntry holes = SparseFile("holes.bin", 1 << 20, {{499712, 4096}});
  const FixtureCase cases[] = {
      {"GNU tar --format=gnu, 110-byte name (GNU long name block)",
       {
           GnuHeader(S("././@LongLink"),
                     S("0000644\0000000000\0000000000\00000000000157\00000000000000\000007776\000 L")),
           {{0, l110}},
           GnuHeader(l110.substr(0, 100),
                     S("0000644\0000000000\0000000000\00000000000006\00014524770400\000033025\000 0")),
           {{0, S("hello\012")}},
       },
       {File(l110, 6)}},
      {"GNU tar --format=ustar, name split into prefix and name",
       {
           [&] {
             // The prefix field at 345 holds "pre_" and 60 letters, 64 bytes in all. EntryName
             // joins it to the name field with a '/', which gives a path of 125 bytes, too long
             // for the name field alone.
             Block b = PosixHeader(std::string(60, 'f'),
                                   S("0000644\0000000000\0000000000\00000000000001\00014524770400\000041156\000 0"));
             b.push_back({345, "pre_" + std::string(60, 'p')});
             return b;
           }(),
           {{0, S("x")}},
       },
       {File("pre_" + std::string(60, 'p') + "/" + std::string(60, 'f'), 1)}},
      {"GNU tar --format=posix, non-ASCII name, atime and ctime records",
       {
           PosixHeader(S("./PaxHeaders/\303\234n\303\257.txt"),
                       S("0000644\0000000000\0000000000\00000000000134\00014524770400\000012615\000 x"),
                       false),
           {{0, S("18 path=\303\234n\303\257.txt\01222 mtime=1700000000.5\01222 atime=1700000000.5\012"
                  "30 ctime=1797308126.596783532\012")}},
           PosixHeader(unicode_name,
                       S("0000644\0000000000\0000000000\00000000000002\00014524770400\000011556\000 0")),
           {{0, S("ab")}},
       },
       {File(unicode_name, 2, 1700000000, 500000000)}},
      {"GNU tar -C dir . (names start with ./)",
       {
           GnuHeader(S("./"),
                     S("0000755\0000000000\0000000000\00000000000000\00014524770400\000006104\000 5")),
           GnuHeader(S("./a"),
                     S("0000644\0000000000\0000000000\00000000000001\00014524770400\000006236\000 0")),
           {{0, S("z")}},
       },
       {[] {
          // "./" is the archive's root. TidyName leaves nothing of it, and ReadEntry turns an
          // entry without a name into kOther, since there is nothing to list. The mode from the
          // header stays, which is why the expected entry is built with Dir.
          TarEntry root = Dir("");
          root.type = EntryType::kOther;
          return root;
        }(),
        File("a", 1)}},
      {"bsdtar: directory, file, pax header for a non-ASCII name",
       {
           BsdHeader(S("sub/"),
                     S("000755 \000000000 \000000000 \00000000000000 14524770400 011630\000 5"), "root"),
           BsdHeader(S("sub/a"),
                     S("000644 \000000000 \000000000 \00000000000001 14524770400 011762\000 0"), "root"),
           {{0, S("z")}},
           BsdHeader(S("PaxHeader/\303\234n\303\257.txt"),
                     S("000644 \000000000 \000000000 \00000000000050 14524770400 015322\000 x"), "root"),
           {{0, S("18 path=\303\234n\303\257.txt\01222 mtime=1700000000.5\012")}},
           BsdHeader(unicode_name,
                     S("000644 \000000000 \000000000 \00000000000002 14524770400 013346\000 0"), "root"),
           {{0, S("ab")}},
       },
       {Owned(Dir("sub"), 0, 0, "root", "root"), Owned(File("sub/a", 1), 0, 0, "root", "root"),
        Owned(File(unicode_name, 2, 1700000000, 500000000), 0, 0, "root", "root")}},
      {"GNU tar --format=gnu -S: old GNU sparse header",
       WithHolesData({
           GnuHeader(S("holes.bin"),
                     S("0000644\0000000000\0000000000\00000000010000\00014524770400\000014750\000 S"),
                     {{386, S("00001720000\00000000010000\00000004000000\00000000000000")},
                      {483, S("00004000000")}}),
       }),
       {holes}},
      {"GNU tar --format=posix --sparse-version=0.0",
       WithHolesData({
           PosixHeader(S("./PaxHeaders/holes.bin"),
                       S("0000644\0000000000\0000000000\00000000000243\00014524770400\000012103\000 x"),
                       false),
           {{0, S("27 GNU.sparse.size=1048576\01226 GNU.sparse.numblocks=2\01228 GNU.spar"
                    "se.offset=499712\01228 GNU.sparse.numbytes=4096\01229 GNU.sparse.offse"
                    "t=1048576\01225 GNU.sparse.numbytes=0\012")}},
           PosixHeader(S("holes.bin"),
                       S("0000644\0000000000\0000000000\00000000010000\00014524770400\000011042\000 0")),
       }),
       {holes}},
      {"GNU tar --format=posix --sparse-version=0.1",
       WithHolesData({
           PosixHeader(S("./PaxHeaders/holes.bin"),
                       S("0000644\0000000000\0000000000\00000000000172\00014524770400\000012104\000 x"),
                       false),
           {{0, S("27 GNU.sparse.size=1048576\01226 GNU.sparse.numblocks=2\01229 GNU.spar"
                    "se.name=holes.bin\01240 GNU.sparse.map=499712,4096,1048576,0\012")}},
           PosixHeader(S("./GNUSparseFile.11396/holes.bin"),
                       S("0000644\0000000000\0000000000\00000000010000\00014524770400\000014270\000 0")),
       }),
       {holes}},
      {"GNU tar --format=posix (sparse 1.0)",
       WithHolesData({
           PosixHeader(S("./PaxHeaders/holes.bin"),
                       S("0000644\0000000000\0000000000\00000000000150\00014524770400\000012100\000 x"),
                       false),
           {{0, S("22 GNU.sparse.major=1\01222 GNU.sparse.minor=0\01229 GNU.sparse.name=h"
                    "oles.bin\01231 GNU.sparse.realsize=1048576\012")}},
           PosixHeader(S("./GNUSparseFile.11397/holes.bin"),
                       S("0000644\0000000000\0000000000\00000000011000\00014524770400\000014272\000 0")),
           {{0, S("2\012499712\0124096\0121048576\0120\012")}},
       }),
       {holes}},
      {"bsdtar, sparse 1.0",
       WithHolesData({
           BsdHeader(S("PaxHeader/holes.bin"),
                     S("000644 \000000000 \000000000 \00000000000150 14524770400 013000\000 x"), ""),
           {{0, S("22 GNU.sparse.major=1\01222 GNU.sparse.minor=0\01229 GNU.sparse.name=h"
                    "oles.bin\01231 GNU.sparse.realsize=1048576\012")}},
           BsdHeader(S("GNUSparseFile.0/holes.bin"),
                     S("000644 \000000000 \000000000 \00000000011000 14524770400 013570\000 0"), ""),
           {{0, S("2\012499712\0124096\0121048576\0120\012")}},
       }),
       {holes}},
      {"GNU tar -g (incremental): dump directory, hard link, symlink",
       {
           GnuHeader(S("inc/"),
                     S("0000755\0000000000\0000000000\00000000000012\00014524770400\000010670\000 D"),
                     {{345, S("15310172007\00015310172007")}}),
           {{0, S("Ya\000Yb\000Yc")}},
           GnuHeader(S("inc/a"),
                     S("0000644\0000000000\0000000000\00000000000003\00014524770400\000011011\000 0"),
                     {{345, S("14524770400\00015310172007")}}),
           {{0, S("hi\012")}},
           GnuHeader(S("inc/b"),
                     S("0000644\0000000000\0000000000\00000000000000\00014524770400\000011713\000 1inc/a"),
                     {{345, S("15310172007\00015310172007")}}),
           GnuHeader(S("inc/c"),
                     S("0000777\0000000000\0000000000\00000000000000\00014524770400\000011162\000 2a"),
                     {{345, S("14524770400\00015310172007")}}),
       },
       {[] {
          // The size field is 12 in octal, so 10 bytes of names follow the dump directory. They
          // count as stored_size, which the caller must skip, while size stays 0. The times these
          // headers keep at 345 must not be taken for a name prefix, which the GNU magic prevents.
          TarEntry d = Dir("inc");
          d.stored_size = 10;
          return d;
        }(),
        File("inc/a", 3), Link(EntryType::kHardLink, "inc/b", "inc/a"),
        Link(EntryType::kSymlink, "inc/c", "a", 0777)}},
  };
  for (const FixtureCase& c : cases) {
    SCOPED_TRACE(c.label);
    ExpectArchive(Assemble(c.blocks), c.entries);
  }
}

// A header as old writers made it: no magic, no version. GNU tar writes its
// volume labels so too, with the mode, owner and size fields left empty.
std::string WithoutMagic(std::string block, bool empty_fields = false) {
  // Magic and version are the 8 bytes from 257. The 36 bytes cleared from 100 on are the mode,
  // both ids and the size; the time at 136 is kept. Without the magic the reader does not look for
  // owner names and relies on the checksum to recognize the block, so the sum has to be renewed.
  std::memset(&block[257], 0, 8);
  if (empty_fields) std::memset(&block[100], 0, 36);
  Reseal(block.data());
  return block;
}

// A v7 file header whose numbers are padded with leading spaces, as old tar
// programs wrote them: "%6o \0" for the mode and ids, "%11o " for the size
// and time, "%6o\0 " for the checksum.
std::string SpacePaddedV7(const std::string& name, uint64_t size) {
  std::string block(kTarBlock, '\0');
  block.replace(0, name.size(), name);
  // snprintf is used for the digits and the terminator, and memcpy then copies the field's exact
  // width. For the mode and ids that is 6 digits, a space and the NUL; for size and time it is 11
  // digits and a space, with the NUL left behind.
  char field[16];
  snprintf(field, sizeof field, "%6o ", 0644);
  std::memcpy(&block[100], field, 8);
  snprintf(field, sizeof field, "%6o ", 0);  // owner and group 0, as the entries below
  std::memcpy(&block[108], field, 8);
  std::memcpy(&block[116], field, 8);
  snprintf(field, sizeof field, "%11llo ", static_cast<unsigned long long>(size));
  std::memcpy(&block[124], field, 12);
  snprintf(field, sizeof field, "%11llo ", 1700000000ULL);
  std::memcpy(&block[136], field, 12);
  block[156] = '0';
  // The checksum comes last, over all the other fields and with its own eight bytes as spaces.
  // Seven bytes are then copied, six digits and the NUL, so that the space set here stays at 155.
  std::memset(&block[148], ' ', 8);
  unsigned sum = 0;
  for (char c : block) sum += static_cast<unsigned char>(c);
  snprintf(field, sizeof field, "%6o", sum);
  std::memcpy(&block[148], field, 7);
  return block;
}

// Archives that GNU tar, bsdtar and Python read whole, read whole here: the
// stream from its first block (judged as the first) to the end, every entry
// as expected, and the end sound.
TEST(TarFixtures, WhatPeersReadIsRead) {
  // 8 MiB is well under the 16 MiB that one extended header may have, but far more than names or
  // times need. A lower limit would refuse archives with large extended attributes.
  const std::string big_xattr(8 << 20, 'v');
  // The label's mode and size fields are empty and read as 0, which is why both are 0 here while
  // the time is the usual one. A type flag of 'V' belongs to no file, so the entry is kOther.
  TarEntry labelled = File("LABEL", 0, 1700000000, 0, 0);
  labelled.type = EntryType::kOther;
  const struct {
    const char* label;
    std::string bytes;  // up to the end blocks
    std::vector<TarEntry> entries;
    // Cases that leave this out get the usual two zero blocks. The last case puts a newline in the
    // final byte: the second block is then neither zero nor a header with a matching checksum, and
    // ReadEnd accepts it.
    std::string end = EncodeEnd();
  } cases[] = {
      {"GNU volume label first", WithoutMagic(RawHeader('V', 0, "LABEL"), true) + EncodeHeader(File("a", 0)),
       {labelled, File("a", 0)}},
      {"v7 header first", WithoutMagic(RawHeader('0', 3, "old")) + Padded("abc"), {File("old", 3)}},
      {"v7 header with space-padded numbers, then a ustar hard link with its file's size",
       SpacePaddedV7("old", 3) + Padded("abc") + LinkHeader('1', "link", "old", 3) + EncodeHeader(File("after")) +
           Padded("after"),
       {File("old", 3), Link(EntryType::kHardLink, "link", "old"), File("after")}},
      {"Solaris X header: path and mtime",
       [] {
         // The record's path and time must win over the header after it, whose own name is "short"
         // and whose time is the default one.
         const std::string r = Record("path", "long/real-name") + Record("mtime", "1041724800");
         return RawHeader('X', r.size(), "x") + Padded(r);
       }() + RawHeader('0', 0, "short"),
       {File("long/real-name", 0, 1041724800)}},
      {"pax mtime with characters after the number",
       PaxHeader(Record("mtime", "1041724800.25xyz")) + RawHeader('0', 0, "t"),
       {File("t", 0, 1041724800, 250000000)}},
      {"pax mtime with a dot and no fraction",
       PaxHeader(Record("mtime", "-86400.")) + RawHeader('0', 0, "t"), {File("t", 0, -86400)}},
      {"pax size with characters after the number",
       PaxHeader(Record("size", "3 bytes")) + RawHeader('0', 0, "s") + Padded("abc"),
       {File("s", 3)}},
      {"an 8 MiB pax record (a large extended attribute)",
       PaxHeader(Record("SCHILY.xattr.user.big", big_xattr) + Record("path", "with-xattr")) +
           RawHeader('0', 0, "w"),
       {File("with-xattr", 0)}},
      {"a newline at the end of the second end block", EncodeHeader(File("a", 0)),
       {File("a", 0)}, EncodeEnd().substr(0, 2 * kTarBlock - 1) + "\n"},
  };
  // The hard link case depends on the walk in ExpectArchive: its header gives size 3 but no data
  // follows. Were those 3 bytes believed, the skip would pass over the next header and "after"
  // would not be found.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ExpectArchive(c.bytes, c.entries, c.end);
  }
}

TEST(TarFixtures, TypeFlags) {
  const struct {
    char type;
    const char* name;
    uint64_t size;  // the size field; that many bytes of data follow
    EntryType want;
    const char* want_name;
    // The size expected in the entry, which is 0 for whatever is not a regular file. stored_size
    // still has to equal the size field in all these cases, even for an unknown type or a file
    // named ".", because the data is there and must be passed over.
    uint64_t want_size;
  } cases[] = {
      {'0', "f", 3, EntryType::kFile, "f", 3},
      {'\0', "f", 3, EntryType::kFile, "f", 3},
      {'7', "f", 3, EntryType::kFile, "f", 3},
      {'\0', "old-dir/", 0, EntryType::kDirectory, "old-dir", 0},
      {'5', "dir/", 0, EntryType::kDirectory, "dir", 0},
      {'D', "dump/", 10, EntryType::kDirectory, "dump", 0},
      {'3', "chr", 0, EntryType::kOther, "chr", 0},
      {'4', "blk", 0, EntryType::kOther, "blk", 0},
      {'6', "fifo", 0, EntryType::kOther, "fifo", 0},
      {'V', "volume label", 0, EntryType::kOther, "volume label", 0},
      {'M', "continued from the last volume", 700, EntryType::kOther,
       "continued from the last volume", 0},
      {'N', "old GNU names list", 30, EntryType::kOther, "old GNU names list", 0},
      {'A', "Solaris ACL", 40, EntryType::kOther, "Solaris ACL", 0},
      {'Q', "unknown", 700, EntryType::kOther, "unknown", 0},
      {'5', ".", 0, EntryType::kOther, ".", 0},
      {'0', "./", 0, EntryType::kOther, "", 0},
      {'0', ".", 4, EntryType::kOther, ".", 0},
  };
  for (const auto& c : cases) {
    // A type flag of NUL is shown as '@', so that the trace holds no NUL byte.
    SCOPED_TRACE(std::string("type ") + (c.type ? c.type : '@') + " " + c.name);
    // The data has the length the size field gives, padded, and a header follows it. Reading
    // "next" at the end shows that entries of no interest do not throw the reader off the block
    // grid.
    MemorySource source(RawHeader(c.type, c.size, c.name) + Padded(std::string(c.size, 'd')) +
                        EncodeHeader(File("next")));
    TarEntry got;
    ASSERT_EQ(0, ReadChecked(source, &got));
    EXPECT_EQ(c.want, got.type);
    EXPECT_EQ(c.want_name, got.name);
    EXPECT_EQ(c.want_size, got.size);
    EXPECT_EQ(c.size, got.stored_size);
    EXPECT_FALSE(got.is_sparse);
    ASSERT_EQ(0, source.Skip(PaddedSize(got.stored_size)));
    ASSERT_EQ(0, ReadHeader(source, &got));
    EXPECT_EQ("next", got.name);
  }
}

std::string LongLink(const std::string& target) {
  // The size counts the NUL after the target, as GNU tar writes it. The NUL is added as a char:
  // adding the literal "\0" would add nothing, as it reads as an empty string.
  return RawHeader('K', target.size() + 1, "././@LongLink") + Padded(target + '\0');
}

struct EntryCase {
  const char* label;
  std::string bytes;  // the entry's header blocks
  TarEntry want;
};

// Reads each case's entry, passes over its stored data (that many bytes of
// 'd') and expects the entry after it.
void ExpectEntries(const std::vector<EntryCase>& cases) {
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The data is made from the expected stored_size rather than from the header's size field. For
    // a hard link that claims 5 bytes but has none, nothing is put in between, and the next header
    // must be found at once.
    MemorySource source(c.bytes + Padded(std::string(c.want.stored_size, 'd')) +
                        EncodeHeader(File("next")));
    TarEntry got;
    ASSERT_EQ(0, ReadChecked(source, &got));
    ExpectSameEntry(c.want, got);
    // The case's bytes are the headers and sparse map blocks without any data, so this fixes where
    // the entry's own blocks end and its data begins.
    EXPECT_EQ(c.bytes, got.raw);
    ASSERT_EQ(0, source.Skip(PaddedSize(got.stored_size)));
    ASSERT_EQ(0, ReadHeader(source, &got));
    EXPECT_EQ("next", got.name);
  }
}

TEST(TarFixtures, Links) {
  const std::string long_target = "dir/" + std::string(150, 't');
  // With an extended header before it a hard link may carry data, so the 5 bytes count as
  // stored_size. Its size stays 0, as for other links.
  TarEntry with_data = Link(EntryType::kHardLink, "h", "f");
  with_data.stored_size = 5;
  // The record repeats the time that the header has anyway. It changes no field; its mere presence
  // sets the reader's extended flag, which decides whether the hard link's size field is believed.
  const std::string pax_header = PaxHeader(Record("mtime", "1700000000"));
  ExpectEntries({
      {"hard link", LinkHeader('1', "h", "dir/f"), Link(EntryType::kHardLink, "h", "dir/f")},
      {"symlink", LinkHeader('2', "s", "../up/f"), Link(EntryType::kSymlink, "s", "../up/f")},
      {"target filling the field", LinkHeader('2', "s", std::string(100, 't')),
       Link(EntryType::kSymlink, "s", std::string(100, 't'))},
      {"target tidied like names", LinkHeader('1', "h", "./dir/sub/"),
       Link(EntryType::kHardLink, "h", "dir/sub")},
      {"GNU long link", LongLink(long_target) + LinkHeader('1', "h", long_target.substr(0, 100)),
       Link(EntryType::kHardLink, "h", long_target)},
      {"pax linkpath over the field", PaxHeader(Record("linkpath", long_target)) +
                                          LinkHeader('2', "s", "short"),
       Link(EntryType::kSymlink, "s", long_target)},
      {"pax linkpath over a GNU long link",
       PaxHeader(Record("linkpath", "p")) + LongLink("k") + LinkHeader('2', "s", "f"),
       Link(EntryType::kSymlink, "s", "p")},
      {"pax hard link with data", pax_header + LinkHeader('1', "h", "f", 5), with_data},
      {"hard link with its file's size and no data, as old writers made them",
       LinkHeader('1', "h", "f", 5), Link(EntryType::kHardLink, "h", "f")},
      {"link to nothing", LinkHeader('2', "s", ""), Link(EntryType::kOther, "s", "")},
  });
}

TEST(TarFixtures, GlobalHeadersGoIntoTheNextEntry) {
  // The global path record must not be applied to the entry: ReadHeader keeps global records in
  // raw and globals but parses only those of 'x' and 'X' headers. The name therefore comes out as
  // "lnk".
  const std::string records = Record("path", "global-name");
  const std::string global = RawHeader('g', records.size(), "global") + Padded(records);
  // 300 bytes cannot come from the 100-byte link field, which is empty in this header, so the
  // target is known to be from the long link block.
  const std::string link(300, 'k');
  const std::string header = RawHeader('2', 0, "lnk");
  MemorySource source(global + LongLink(link) + header + EncodeHeader(File("f")));
  TarEntry got;
  ASSERT_EQ(0, ReadChecked(source, &got));
  EXPECT_EQ("lnk", got.name);
  EXPECT_EQ(EntryType::kSymlink, got.type);
  EXPECT_EQ(link, got.link_target);
  EXPECT_EQ(global + LongLink(link) + header, got.raw);
  // The second read shows that nothing is carried over: the long link is used up by the first
  // entry, and raw starts anew with a single block.
  ASSERT_EQ(0, ReadChecked(source, &got));
  EXPECT_EQ("f", got.name);
  EXPECT_EQ("", got.link_target);
  EXPECT_EQ(kTarBlock, got.raw.size());
}

TEST(TarHeader, NumberForms) {
  // GNU base-256: a size of 8 GiB + 1 and a time of -1.
  std::string b256 = RawHeader('0', 0, "b");
  // The set top bit of the first byte marks a binary number, highest byte first. Byte 131 stands
  // four places above the last one, so its 2 counts 2 * 256^4 = 8 GiB, and byte 135 adds 1. Twelve
  // bytes of 0xFF are -1 in two's complement.
  std::memset(&b256[124], 0, 12);
  b256[124] = static_cast<char>(0x80);
  b256[131] = 0x02;
  b256[135] = 0x01;
  std::memset(&b256[136], 0xFF, 12);
  Reseal(b256.data());
  // Octal with leading spaces and a space terminator.
  std::string spaced = RawHeader('0', 0, "s");
  std::memcpy(&spaced[100], "  644 \0\0", 8);
  // 17 in octal is the 15 expected below. Leading spaces are passed over, and the space after the
  // digits ends the number, whatever NULs follow.
  std::memcpy(&spaced[124], "     17 \0\0\0\0", 12);
  Reseal(spaced.data());
  // A checksum summed over signed bytes, as some old writers did.
  std::string signed_sum = RawHeader('0', 3, "\xE9");
  {
    // The name byte 0xE9 counts 233 unsigned but -23 signed, so the two sums differ by 256.
    // Without a byte above 0x7F both would be equal and the case would test nothing.
    std::memset(&signed_sum[148], ' ', 8);
    int sum = 0;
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

struct HostileCase {
  const char* label;
  std::string bytes;
};

// Reads with the first flag left out, so a block with a wrong checksum is damage and not an
// unknown format. One read has to fail; how far the reader got is not checked.
void ExpectBadArchives(std::initializer_list<HostileCase> cases) {
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.label);
    MemorySource source(c.bytes);
    TarEntry got;
    EXPECT_EQ(E_BAD_ARCHIVE, ReadHeader(source, &got));
  }
}

TEST(TarHostile, DamagedHeadersAreBadArchives) {
  const std::string file = EncodeHeader(File("f", 0));
  std::string bad_sum = file;
  // Changes the name without resealing, so the stored checksum is off by one.
  bad_sum[0] = 'g';
  std::string octal_garbage = file;
  std::memcpy(&octal_garbage[124], "0000000x12\0", 12);
  // The damaged number is put under a correct checksum, here and in the blocks below. Otherwise
  // the checksum would reject the block and the number would never be parsed.
  Reseal(octal_garbage.data());
  std::string negative_size = file;
  std::memset(&negative_size[124], 0xFF, 12);
  Reseal(negative_size.data());
  std::string bad_mtime = file;
  std::memcpy(&bad_mtime[136], "1452477040Z\0", 12);
  Reseal(bad_mtime.data());

  // 40000 bytes are over the 32 KiB limit for names but far under the 16 MiB limit for extended
  // data, so it is the name's own limit that has to act.
  const std::string huge_name(40000, 'n');
  // The cases of 16 MiB and more test two limits. A single header that claims too much is refused
  // from its size field, before any data is read, so those cases need not supply it. The 15 MiB
  // and 3 MiB headers are each allowed, but together pass the 17 MiB that one entry's extended
  // headers may take.
  ExpectBadArchives({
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
         // The path is one byte over 32 KiB. Without its length the record has 6 + 32769 + 1 =
         // 32776 bytes, and the five digits make it 32781, so adding 5 gives a correct length and
         // the path's size is the only thing wrong.
         std::string r = " path=" + std::string(32769, 'p') + "\n";
         return PaxHeader(std::to_string(r.size() + 5) + r) + EncodeHeader(File("f", 0));
       }()},
      {"pax size not a number", PaxHeader("12 size=a12\n") + file},
      {"pax size past 2^63", PaxHeader("28 size=9223372036854775808\n") + file},
      {"pax mtime not a number", PaxHeader("13 mtime=-.5\n") + file},
      {"pax mtime past 2^63", PaxHeader(Record("mtime", "9223372036854775808.5")) + file},
      {"pax data over 16 MiB", RawHeader('x', (16 << 20) + 1, "PaxHeaders/x") + file},
      {"pax headers over 17 MiB together",
       PaxHeader(Record("comment", std::string(15 << 20, 'c'))) +
           PaxHeader(Record("comment", std::string(3 << 20, 'c'))) + file},
      {"pax header with no entry after it", PaxHeader("12 path=abc\n")},
      {"pax header then the end blocks", PaxHeader("12 path=abc\n") + EncodeEnd()},
      {"pax data cut short", RawHeader('x', 1000, "PaxHeaders/x") + std::string(600, '9')},
      {"GNU long name over 32 KiB",
       RawHeader('L', huge_name.size() + 1, "././@LongLink") + Padded(huge_name + '\0') + file},
      {"GNU long name data over 16 MiB", RawHeader('L', 17 << 20, "././@LongLink") + file},
      {"GNU long link with no entry after it", RawHeader('K', 4, "././@LongLink") + Padded("abc")},
  });
}

// An 11-digit octal number and a NUL, as GNU tar fills sparse map fields.
void PutOctal(std::string* block, size_t offset, uint64_t value) {
  // Holds 11 digits and the NUL that are copied, so 10000 becomes 00000023420. From 8 GiB on the
  // number has 12 digits, which fill the field and leave no room for its NUL.
  char field[13];
  snprintf(field, sizeof field, "%011llo", static_cast<unsigned long long>(value));
  block->replace(offset, 12, field, 12);
}

// A GNU 'S' header with the map's first 4 entries, and extension blocks of 21
// entries for the rest.
std::string OldSparseHeader(const std::string& name, uint64_t real_size, uint64_t stored,
                            const std::vector<SparseSegment>& map) {
  // Map entries are 24 bytes, two fields of 12. Four of them from 386 end at 482, the byte that
  // says whether extension blocks follow, and the real size comes after it at 483. In an extension
  // block 21 entries end at 504, where the same kind of flag stands. The stored size is the
  // caller's, so it can disagree with the map.
  std::string header = RawHeader('S', stored, name);
  header.replace(257, 8, std::string("ustar  \0", 8));
  PutOctal(&header, 483, real_size);
  std::vector<std::string> extensions;
  for (size_t i = 0; i < map.size(); ++i) {
    std::string* block = &header;
    size_t offset = 386 + 24 * i;
    if (i >= 4) {
      // A new block is begun for entries 4, 25, 46 and so on; 60 entries need three. The pointer
      // to the block is taken after this, on each turn, because growing the vector may move the
      // strings.
      if ((i - 4) % 21 == 0) extensions.emplace_back(kTarBlock, '\0');
      block = &extensions.back();
      offset = 24 * ((i - 4) % 21);
    }
    PutOctal(block, offset, map[i].offset);
    PutOctal(block, offset + 12, map[i].size);
  }
  // The flag is part of the header's checksum, so it has to be set before Reseal. Extension blocks
  // carry no checksum of their own.
  header[482] = extensions.empty() ? 0 : 1;
  Reseal(header.data());
  std::string out = header;
  for (size_t i = 0; i < extensions.size(); ++i) {
    // Each extension block but the last announces another one. A wrong flag would make the reader
    // take file data for a map, or map blocks for data.
    extensions[i][504] = i + 1 < extensions.size() ? 1 : 0;
    out += extensions[i];
  }
  return out;
}

// Pax sparse files of each version. The header's size field is what the
// archive stores.
std::string PaxSparse00(const std::string& name, uint64_t real_size,
                        const std::vector<SparseSegment>& map, uint64_t stored) {
  // Version 0.0 repeats an offset and a numbytes record for each stretch, so here the order of
  // records carries meaning and each offset must come directly before its size.
  std::string records = Record("GNU.sparse.size", std::to_string(real_size));
  for (const SparseSegment& s : map) {
    records += Record("GNU.sparse.offset", std::to_string(s.offset)) +
               Record("GNU.sparse.numbytes", std::to_string(s.size));
  }
  return PaxHeader(records) + RawHeader('0', stored, name);
}

std::string PaxSparse01(const std::string& name, uint64_t real_size, const std::string& map,
                        uint64_t stored, const std::string& more_records = "") {
  // Version 0.1 keeps the whole map in one record of comma-separated numbers. The header's own
  // name is a placeholder, so a test that gets the right name knows it came from GNU.sparse.name.
  // Additional records go last, which lets tests add ones that contradict the map.
  return PaxHeader(Record("GNU.sparse.size", std::to_string(real_size)) +
                   Record("GNU.sparse.name", name) + Record("GNU.sparse.map", map) +
                   more_records) +
         RawHeader('0', stored, "GNUSparseFile.7/" + name);
}

std::string Sparse10Records(const std::string& name, uint64_t real_size) {
  // Version 1.0 has no map among its records: they give the version, the name and the real size,
  // and the map stands at the start of the file's data.
  return PaxHeader(Record("GNU.sparse.major", "1") + Record("GNU.sparse.minor", "0") +
                   Record("GNU.sparse.name", name) +
                   Record("GNU.sparse.realsize", std::to_string(real_size)));
}

std::string PaxSparse10(const std::string& name, uint64_t real_size, const std::string& map,
                        uint64_t stored) {
  // The size field covers the padded map and the stored bytes. The map "2\n0\n100\n5000\n200\n"
  // has 17 bytes, so with 300 stored bytes the field says 512 + 300 = 812. ReadHeader consumes the
  // map block, and the entry's stored_size must come out as 300.
  return Sparse10Records(name, real_size) +
         RawHeader('0', PaddedSize(map.size()) + stored, "./GNUSparseFile.7/" + name) +
         Padded(map);
}

TEST(TarSparse, MapsOfEveryForm) {
  // Sixty stretches of 10 bytes, one at each million, store 600 bytes. That is enough for three
  // extension blocks in the old GNU form and for a 1.0 map of 707 bytes, which takes two blocks;
  // the check below guards the latter.
  std::vector<SparseSegment> sixty;
  std::string map10 = "60\n";
  for (uint64_t i = 0; i < 60; ++i) {
    sixty.push_back({i * 1000000, 10});
    map10 += std::to_string(i * 1000000) + "\n10\n";
  }
  ASSERT_GT(map10.size(), kTarBlock);
  // The time with half a second comes from the same pax header as the sparse records. It shows
  // that ordinary records there still apply, while the path record "placeholder" gives way to the
  // sparse name.
  TarEntry named_by_path = SparseFile("real", 4096, {{0, 1}});
  named_by_path.mtime_nsec = 500000000;
  ExpectEntries({
      {"old GNU, map in the header",
       OldSparseHeader("s", 10000, 300, {{0, 100}, {5000, 200}}),
       SparseFile("s", 10000, {{0, 100}, {5000, 200}})},
      {"old GNU, 60 stretches over three extension blocks",
       OldSparseHeader("s", 60000000, 600, sixty), SparseFile("s", 60000000, sixty)},
      {"old GNU, all holes", OldSparseHeader("s", 4096, 0, {}), SparseFile("s", 4096, {})},
      {"pax 0.0", PaxSparse00("s", 10000, {{0, 100}, {5000, 200}}, 300),
       SparseFile("s", 10000, {{0, 100}, {5000, 200}})},
      {"pax 0.1", PaxSparse01("dir/s", 10000, "0,100,5000,200", 300),
       SparseFile("dir/s", 10000, {{0, 100}, {5000, 200}})},
      {"pax 0.1, all holes", PaxSparse01("s", 10000, "", 0), SparseFile("s", 10000, {})},
      {"pax 0.1, stretches of no bytes left out", PaxSparse01("s", 4096, "0,0,100,50,4096,0", 50),
       SparseFile("s", 4096, {{100, 50}})},
      {"pax 0.1, the sparse name over a path record",
       PaxSparse01("real", 4096, "0,1", 1,
                   Record("path", "placeholder") + Record("mtime", "1700000000.5")),
       named_by_path},
      {"pax 1.0", PaxSparse10("s", 10000, "2\n0\n100\n5000\n200\n", 300),
       SparseFile("s", 10000, {{0, 100}, {5000, 200}})},
      {"pax 1.0, map over two blocks", PaxSparse10("s", 60000000, map10, 600),
       SparseFile("s", 60000000, sixty)},
      {"pax 1.0, all holes", PaxSparse10("s", 10000, "0\n", 0), SparseFile("s", 10000, {})},
  });
}

TEST(TarSparse, BadMapsAreBadArchives) {
  // 200 stretches of 4 bytes each and the count make 804 bytes, so the map needs two blocks. One
  // case declares a single block of data for it, another declares two but the input ends after the
  // first.
  std::string two_block_map = "200\n";
  for (int i = 0; i < 200; ++i) two_block_map += "0\n0\n";
  // The cases change one thing at a time in a map that would otherwise do. Stretches must go
  // upwards without overlap, end within the real size, and add up to the stored bytes: a map of
  // "0,100" with 99 stored bytes is refused. Sparse records on anything but a regular file are
  // refused too, even if the map itself is in order.
  ExpectBadArchives({
      {"stretches out of order", PaxSparse01("s", 1000, "100,10,50,10", 20)},
      {"stretches overlapping", PaxSparse01("s", 1000, "0,100,50,100", 200)},
      {"stretch past the real size", PaxSparse01("s", 1000, "900,200", 200)},
      {"offset and size that overflow",
       PaxSparse01("s", 9223372036854775807, "9223372036854775807,9223372036854775807", 0)},
      {"number past 2^63 - 1", PaxSparse01("s", 1000, "9223372036854775808,1", 1)},
      {"stored bytes unlike the map", PaxSparse01("s", 1000, "0,100", 99)},
      {"odd count of map numbers", PaxSparse01("s", 1000, "0,100,200", 100)},
      {"letter in the map", PaxSparse01("s", 1000, "0,1x0", 100)},
      {"empty map number", PaxSparse01("s", 1000, "0,,1", 1)},
      {"no real size",
       PaxHeader(Record("GNU.sparse.map", "0,1") + Record("GNU.sparse.name", "s")) +
           RawHeader('0', 1, "s")},
      {"numblocks unlike the map",
       PaxSparse01("s", 1000, "0,1", 1, Record("GNU.sparse.numblocks", "2"))},
      {"0.0 numbytes without an offset",
       PaxHeader(Record("GNU.sparse.size", "1000") + Record("GNU.sparse.numbytes", "1")) +
           RawHeader('0', 1, "s")},
      {"0.0 offset without numbytes",
       PaxHeader(Record("GNU.sparse.size", "1000") + Record("GNU.sparse.offset", "1")) +
           RawHeader('0', 0, "s")},
      {"0.0 records and a 0.1 map",
       PaxSparse01("s", 1000, "0,1", 1,
                   Record("GNU.sparse.offset", "5") + Record("GNU.sparse.numbytes", "1"))},
      {"1.0 with a 0.1 map record",
       PaxHeader(Record("GNU.sparse.major", "1") + Record("GNU.sparse.minor", "0") +
                 Record("GNU.sparse.realsize", "1000") + Record("GNU.sparse.map", "0,1")) +
           RawHeader('0', 512, "s") + Padded("0\n")},
      {"1.0 map count past 2^20", PaxSparse10("s", 1000, "1048577\n", 0)},
      {"1.0 map with a letter", PaxSparse10("s", 1000, "1\n0\nx\n", 0)},
      {"1.0 map number of 21 digits", PaxSparse10("s", 1000, "1\n000000000000000000001\n1\n", 1)},
      {"1.0 map with an empty line", PaxSparse10("s", 1000, "1\n\n1\n", 1)},
      {"1.0 map number ended by a zero byte", PaxSparse10("s", 1000, "1\n0\n1", 1)},
      {"1.0 map longer than the data",
       Sparse10Records("s", 1000) + RawHeader('0', kTarBlock, "s") + Padded(two_block_map)},
      {"1.0 map cut short by the end of input",
       Sparse10Records("s", 1000) + RawHeader('0', 2 * kTarBlock, "s") +
           two_block_map.substr(0, kTarBlock)},
      {"sparse records on a symlink",
       PaxHeader(Record("GNU.sparse.size", "10") + Record("GNU.sparse.map", "0,0")) +
           LinkHeader('2', "s", "t")},
      {"sparse records on a directory",
       PaxHeader(Record("GNU.sparse.size", "10") + Record("GNU.sparse.map", "0,0")) +
           RawHeader('5', 0, "d/")},
      {"sparse records on an old GNU sparse header",
       PaxHeader(Record("GNU.sparse.size", "10") + Record("GNU.sparse.map", "0,1")) +
           OldSparseHeader("s", 10, 1, {{0, 1}})},
      {"old GNU stretch past the real size", OldSparseHeader("s", 100, 50, {{60, 50}})},
      {"old GNU stored bytes unlike the map", OldSparseHeader("s", 100, 40, {{0, 50}})},
      {"old GNU extension block missing",
       OldSparseHeader("s", 1000, 30, {{0, 5}, {10, 5}, {20, 5}, {30, 5}, {40, 5}, {50, 5}})
           .substr(0, kTarBlock)},
      {"old GNU map number with garbage", [] {
         std::string h = OldSparseHeader("s", 100, 50, {{0, 50}});
         // Replaces the first digit of the first map offset, then reseals, so that the map's
         // parser and not the checksum finds the damage.
         h[386] = 'z';
         Reseal(h.data());
         return h;
       }()},
  });
  // A sparse version after 1.0 may lay the data out otherwise: the archive
  // is not known to be damaged, only not readable here.
  for (const char* version : {"2.0", "1.1"}) {
    SCOPED_TRACE(version);
    // The version string is split into its digits, as major and minor are separate records. All
    // else is as in a valid 1.0 file with an empty map, so the version alone decides the result.
    MemorySource source(PaxHeader(Record("GNU.sparse.major", std::string(1, version[0])) +
                                  Record("GNU.sparse.minor", std::string(1, version[2])) +
                                  Record("GNU.sparse.realsize", "1000")) +
                        RawHeader('0', 512, "s") + Padded("0\n"));
    TarEntry got;
    EXPECT_EQ(E_NOT_SUPPORTED, ReadHeader(source, &got));
  }
}

// The given bytes, then the given unit over and over: input that never ends.
class EndlessSource : public ByteSource {
 public:
  // The unit must not be empty, since positions are taken modulo its size. The head may be empty,
  // and the repetition then starts at once.
  EndlessSource(std::string head, std::string unit)
      : head_(std::move(head)), unit_(std::move(unit)) {}
  int Read(void* buf, size_t n) override {
    char* out = static_cast<char*>(buf);
    for (size_t i = 0; i < n; ++i, ++pos_) {
      // Below the head's size the byte comes from the head; after it the position counts from the
      // head's end and wraps at the unit's size. With a head and a unit of 512 bytes, position
      // 1024 is the first byte of the second unit.
      out[i] = pos_ < head_.size() ? head_[pos_] : unit_[(pos_ - head_.size()) % unit_.size()];
    }
    return 0;
  }
  // Fills the whole request and so never reports 0 bytes, which is how a ByteSource tells of its
  // end. A reader without a bound of its own would loop on this source forever.
  int ReadSome(void* buf, size_t n, size_t* got) override {
    *got = n;
    return Read(buf, n);
  }
  int Skip(uint64_t n) override {
    pos_ += n;
    return 0;
  }

 private:
  std::string head_;
  std::string unit_;
  // Position in the endless stream, shared by reading and skipping.
  uint64_t pos_ = 0;
};

// Headers that would have ReadHeader collect blocks without end stop at a
// bound.
TEST(TarHostile, EndlessHeadersAreBadArchives) {
  std::string extension(kTarBlock, '\0');
  // An extension block with no map entries that announces another one. As the source repeats it
  // without end, only a limit in the reader stops the chain; the flag set in the header below
  // starts it.
  extension[504] = 1;
  std::string old_sparse = OldSparseHeader("s", 1000, 0, {});
  old_sparse[482] = 1;
  Reseal(old_sparse.data());
  EndlessSource extensions(old_sparse, extension);
  TarEntry got;
  EXPECT_EQ(E_BAD_ARCHIVE, ReadHeader(extensions, &got));

  // Each global header with its 1 MiB of data is allowed by itself and needs no entry after it.
  // Sixteen of them fit in the 17 MiB for extended headers, and the seventeenth passes it because
  // the header blocks count too. The data is never parsed as records, so newlines will do.
  const std::string global = RawHeader('g', 1 << 20, "global") + std::string(1 << 20, '\n');
  EndlessSource globals("", global);
  EXPECT_EQ(E_BAD_ARCHIVE, ReadHeader(globals, &got));
}

// Bytes, and the result a read of them gives.
struct CodeCase {
  const char* label;
  std::string bytes;
  int want;
};

TEST(TarHeader, EndOfArchive) {
  const std::string global = [] {
    const std::string r = "17 comment=hello\n";
    return RawHeader('g', r.size(), "g") + Padded(r);
  }();
  // The results depend on what was read before the input ran out. A global header needs no entry,
  // so the end may follow it and nothing at all gives kEndMissing; a pax 'x' header does need one,
  // so the same end is damage. A block cut in the middle is damage in either case.
  const CodeCase cases[] = {
      {"one zero block", std::string(kTarBlock, '\0'), E_END_ARCHIVE},
      {"two zero blocks", EncodeEnd(), E_END_ARCHIVE},
      {"a zero block then garbage", std::string(kTarBlock, '\0') + std::string(kTarBlock, 'G'),
       E_END_ARCHIVE},
      {"a global header then the end", global + EncodeEnd(), E_END_ARCHIVE},
      {"empty input: the end blocks missing", "", kEndMissing},
      {"a global header then nothing", global, kEndMissing},
      {"a pax header then nothing", PaxHeader("12 path=abc\n"), E_BAD_ARCHIVE},
      {"a header cut inside its block", EncodeHeader(File("a")).substr(0, 300), E_BAD_ARCHIVE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    MemorySource source(c.bytes);
    TarEntry got;
    EXPECT_EQ(c.want, ReadHeader(source, &got));
  }
}

TEST(TarHeader, FirstBlockIsJudged) {
  const std::string file = EncodeHeader(File("a", 0));
  // Two properties are varied separately, the magic and the checksum, which gives the four blocks
  // JudgeFirstBlock tells apart. A right checksum is enough by itself; with a wrong one the magic
  // decides between a damaged archive and content that is not tar.
  std::string no_magic = file;
  std::memset(&no_magic[257], 0, 8);
  Reseal(no_magic.data());
  std::string bad_sum = file;
  bad_sum[0] = 'b';
  std::string no_magic_bad_sum = no_magic;
  no_magic_bad_sum[0] = 'b';
  const CodeCase cases[] = {
      {"a header", file, 0},
      {"a GNU long name", RawHeader('L', 4, "././@LongLink") + Padded("abc") + file, 0},
      {"a pax header", EncodeHeader(File(std::string(200, 'p'))), 0},
      {"an empty archive", EncodeEnd(), E_END_ARCHIVE},
      {"no input", "", E_UNKNOWN_FORMAT},
      {"less than a block", file.substr(0, 300), E_UNKNOWN_FORMAT},
      {"no magic, a right checksum (v7)", no_magic, 0},
      {"no magic, a wrong checksum", no_magic_bad_sum, E_UNKNOWN_FORMAT},
      {"text", std::string(kTarBlock, 'A'), E_UNKNOWN_FORMAT},
      {"the magic with a wrong checksum", bad_sum, E_BAD_ARCHIVE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    MemorySource source(c.bytes);
    TarEntry got;
    EXPECT_EQ(c.want, ReadChecked(source, &got, true));
  }
  // The source fails after 100 bytes. Input that merely ends within the first block gives
  // E_UNKNOWN_FORMAT, so this shows that a read error is not mistaken for a short file.
  MemorySource failing(file, 100, E_EREAD);
  TarEntry got;
  EXPECT_EQ(E_EREAD, ReadHeader(failing, &got, true));
}

// The end is a second zero block, or the end of the stream right after the
// first; what follows the end is not read as tar.
TEST(TarHeader, ReadEnd) {
  // The bytes are what follows the first zero block, which ReadHeader has consumed by then. Only a
  // valid header directly in the next block is an error, as it hints at an entry lost to zeros;
  // the same header one block later is passed over.
  const CodeCase cases[] = {
      {"nothing after the first end block (a lone one)", "", 0},
      {"the second end block", std::string(kTarBlock, '\0'), 0},
      {"padding up to a 10 KiB record", std::string(20 * kTarBlock - 2 * kTarBlock, '\0'), 0},
      {"a header where the second end block is due", EncodeHeader(File("a")), E_BAD_ARCHIVE},
      {"the second end block cut short", std::string(300, '\0'), 0},
      {"a byte where the second end block is due", "x", 0},
      {"a newline at the end of the second end block", std::string(511, '\0') + "\n", 0},
      {"a header with a wrong checksum where the second end block is due",
       [] {
         std::string h = EncodeHeader(File("a"));
         h[0] = 'b';
         return h;
       }(),
       0},
      {"another archive after the end", std::string(kTarBlock, '\0') + EncodeHeader(File("a")), 0},
      {"bytes of any kind after the end", std::string(kTarBlock, '\0') + "x", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    MemorySource source(c.bytes);
    EXPECT_EQ(c.want, ReadEnd(source));
  }
  for (int error : {E_EREAD, E_BAD_DATA, E_NO_MEMORY, E_NOT_SUPPORTED}) {
    SCOPED_TRACE(error);
    // The fault lies behind the second end block, so ReadEnd meets it while it passes over the
    // rest. This shows that the rest is really read to its end, and that errors come back
    // unchanged, E_BAD_DATA included, which ReadHeader would report as E_BAD_ARCHIVE.
    MemorySource source(std::string(4 * kTarBlock, '\0'), kTarBlock, error);
    EXPECT_EQ(error, ReadEnd(source));
  }
}

TEST(TarHeader, SourceErrors) {
  // Both headers are one block each, so a fault at kTarBlock lets the first be read and hits the
  // second.
  const std::string two = EncodeHeader(File("a", 0)) + EncodeHeader(File("b"));
  TarEntry got;
  // A read error passes through, also in the middle of extended data.
  MemorySource failing(two, kTarBlock, E_EREAD);
  ASSERT_EQ(0, ReadHeader(failing, &got));
  EXPECT_EQ(E_EREAD, ReadHeader(failing, &got));
  const std::string pax = EncodeHeader(File(std::string(300, 'p')));
  // The fault comes one byte into the records, after the pax header itself was read whole, so it
  // strikes in ReadExtendedData.
  MemorySource failing_pax(pax, kTarBlock + 1, E_EREAD);
  EXPECT_EQ(E_EREAD, ReadHeader(failing_pax, &got));
  // Damaged compressed data under a header means damaged headers.
  MemorySource damaged(two, 0, E_BAD_DATA);
  EXPECT_EQ(E_BAD_ARCHIVE, ReadHeader(damaged, &got));
  // These two say nothing about the archive's contents, so they must reach the caller as they are
  // and not turn into a report of damage.
  for (int error : {E_NO_MEMORY, E_NOT_SUPPORTED}) {
    MemorySource source(two, 0, error);
    EXPECT_EQ(error, ReadHeader(source, &got));
  }
  // A read error inside a pax 1.0 sparse map passes through as well.
  const std::string sparse = PaxSparse10("s", 1000, "1\n0\n1\n", 1);
  // The map block is the last of these bytes, so the fault hits its final byte: the records and
  // the file's header are read, and the error comes from reading the map.
  MemorySource failing_map(sparse, sparse.size() - 1, E_EREAD);
  EXPECT_EQ(E_EREAD, ReadHeader(failing_map, &got));
}

}  // namespace
}  // namespace qarvtc
