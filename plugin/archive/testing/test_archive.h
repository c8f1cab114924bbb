// Test fixtures: archives written from tar headers and zstd frames directly,
// in the packer's layout or in any other, intact or deliberately damaged.
// Header-only, for test programs.
#ifndef QARV_PLUGIN_ARCHIVE_TESTING_TEST_ARCHIVE_H_
#define QARV_PLUGIN_ARCHIVE_TESTING_TEST_ARCHIVE_H_

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/archive/zstd/frame_workers.h"
#include "plugin/archive/testing/memory_io.h"
#include "plugin/archive/tar/names.h"
#include "plugin/platform/file.h"
#include "plugin/archive/tar/tar_header.h"
#include "plugin/archive/testing/test_data.h"
#include "plugin/archive/zstd/zstd_writer.h"
#include "testkit/files.h"

namespace testarchive {

using qarvtc::EntryType;
using qarvtc::TarEntry;

// An entry and its data. When entry.size is more than data holds, the rest
// of the data is zero bytes (so that huge entries need no memory).
struct Item {
  TarEntry entry;
  std::string data;
};

inline Item FileItem(const std::string& name, const std::string& data, uint32_t mode = 0644,
                     int64_t mtime = 1610714096, uint32_t mtime_nsec = 0) {
  Item item;
  item.entry.name = name;
  item.entry.type = EntryType::kFile;
  item.entry.size = data.size();
  item.entry.mode = mode;
  item.entry.mtime = mtime;
  item.entry.mtime_nsec = mtime_nsec;
  item.data = data;
  return item;
}

inline Item DirItem(const std::string& name, int64_t mtime = 1610714096) {
  Item item;
  item.entry.name = name;
  item.entry.type = EntryType::kDirectory;
  item.entry.size = 0;
  item.entry.mode = 0755;
  item.entry.mtime = mtime;
  return item;
}

inline Item SymlinkItem(const std::string& name, const std::string& target,
                        int64_t mtime = 1610714096) {
  Item item;
  item.entry.name = name;
  item.entry.type = EntryType::kSymlink;
  item.entry.mode = 0777;
  item.entry.mtime = mtime;
  item.entry.link_target = target;
  return item;
}

using testdata::RandomBytes;
using testdata::TextBytes;

inline std::string Padding(uint64_t size) {
  return std::string(static_cast<size_t>(qarvtc::PaddedSize(size) - size), '\0');
}

// A file entry's whole tar bytes: header, data, padding.
inline std::string FileBytes(const std::string& name, const std::string& data) {
  return qarvtc::EncodeHeader(FileItem(name, data).entry) + data + Padding(data.size());
}

// A hard link's header as the plug-in writes one.
inline std::string LinkBytes(const std::string& name, const std::string& target) {
  TarEntry link = FileItem(name, "").entry;
  link.type = EntryType::kHardLink;
  link.link_target = target;
  return qarvtc::EncodeHeader(link);
}

// A whole uncompressed tar stream (the items' data must be complete).
inline std::string TarBytes(const std::vector<Item>& items, bool end = true) {
  std::string out;
  for (const Item& item : items) {
    out += qarvtc::EncodeHeader(item.entry);
    out += item.data;
    out += Padding(item.data.size());
  }
  if (end) out += qarvtc::EncodeEnd();
  return out;
}

// A ustar header block with the fields given and a correct checksum, for
// entries the encoder does not make (links, pax and GNU extension headers).
inline std::string RawHeader(const std::string& name, char typeflag, uint64_t size,
                             const std::string& link = "") {
  std::string b(qarvtc::kTarBlock, '\0');
  memcpy(&b[0], name.data(), std::min<size_t>(name.size(), 100));
  memcpy(&b[157], link.data(), std::min<size_t>(link.size(), 100));
  snprintf(&b[100], 8, "%07o", 0644);
  snprintf(&b[108], 8, "%07o", 0);
  snprintf(&b[116], 8, "%07o", 0);
  snprintf(&b[124], 12, "%011llo", static_cast<unsigned long long>(size));
  snprintf(&b[136], 12, "%011o", 1610714096);
  b[156] = typeflag;
  memcpy(&b[257], "ustar\0" "00", 8);
  memset(&b[148], ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : b) sum += c;
  snprintf(&b[148], 8, "%06o", sum);
  b[155] = ' ';
  return b;
}

// A pax extended header ('x', or 'g' for a global one) holding the records
// given as key and value, each as "<length> <key>=<value>\n".
inline std::string PaxHeader(const std::vector<std::pair<std::string, std::string>>& records,
                             char type = 'x') {
  std::string data;
  for (const auto& [key, value] : records) {
    const size_t rest = key.size() + value.size() + 3;
    size_t length = rest + 1;
    while (std::to_string(length).size() + rest != length) ++length;
    data += std::to_string(length) + " " + key + "=" + value + "\n";
  }
  return RawHeader("PaxHeaders/entry", type, data.size()) + data + Padding(data.size());
}

// zstd frames, one per piece, each declaring its size and with its checksum.
inline std::string Frames(const std::vector<std::string>& frames) {
  qarvtc::MemorySink out;
  qarvtc::ZstdWriter writer(out, {});
  for (const std::string& frame : frames) {
    EXPECT_EQ(writer.BeginFrame(frame.size()), 0);
    EXPECT_EQ(writer.Write(frame.data(), frame.size()), 0);
    EXPECT_EQ(writer.EndFrame(), 0);
  }
  return out.bytes();
}

// Writes a file of zstd frames, one per piece, each declaring its size.
inline void WriteFrames(const std::string& path, const std::vector<std::string>& frames) {
  qarvtc::RemoveFileAt(qarvtc::AnsiToWide(path));
  qarvtc::File out;
  ASSERT_TRUE(out.CreateNew(qarvtc::AnsiToWide(path))) << path;
  const std::string bytes = Frames(frames);
  ASSERT_TRUE(out.WriteAll(bytes.data(), bytes.size()));
  ASSERT_TRUE(out.Close());
}

// A frame of kMaxFrameSize zero bytes as ZstdWriter compresses it, made once:
// MakeArchive writes its copies for a huge entry's frames of zeros, so that
// an entry of gigabytes costs what one frame does, also under emulation.
inline const std::string& ZeroFrame() {
  static const std::string frame = [] {
    qarvtc::MemorySink sink;
    qarvtc::ZstdWriter writer(sink, {});
    const std::string zeros(1 << 20, '\0');
    EXPECT_EQ(writer.BeginFrame(qarvtc::kMaxFrameSize), 0);
    for (uint64_t at = 0; at < qarvtc::kMaxFrameSize; at += zeros.size()) {
      EXPECT_EQ(writer.Write(zeros.data(), zeros.size()), 0);
    }
    EXPECT_EQ(writer.EndFrame(), 0);
    return sink.bytes();
  }();
  return frame;
}

// An archive in which every entry has frames of its own, as the packer writes
// large files: an entry under 1 MiB in one frame of its header blocks, data
// and padding; one of 1 MiB or more with its header blocks in one frame and
// its data in frames of 16 MiB, the last one shorter; a last frame holds the
// end blocks. (The packer groups small entries: ArchiveWriter writes that.)
inline void MakeArchive(const std::string& path, const std::vector<Item>& items) {
  constexpr uint64_t kOwnFrame = 1 << 20;
  qarvtc::RemoveFileAt(qarvtc::AnsiToWide(path));
  qarvtc::File out;
  ASSERT_TRUE(out.CreateNew(qarvtc::AnsiToWide(path))) << path;
  qarvtc::ZstdWriter writer(out, {});
  const std::string zeros(1 << 20, '\0');
  for (const Item& item : items) {
    const uint64_t size = item.entry.size;
    const std::string header = qarvtc::EncodeHeader(item.entry);
    if (size < kOwnFrame) {
      std::string frame = header + item.data;
      frame.resize(header.size() + qarvtc::PaddedSize(size), '\0');
      ASSERT_EQ(writer.BeginFrame(frame.size()), 0);
      ASSERT_EQ(writer.Write(frame.data(), frame.size()), 0);
      continue;
    }
    ASSERT_EQ(writer.BeginFrame(header.size()), 0);
    ASSERT_EQ(writer.Write(header.data(), header.size()), 0);
    const uint64_t padded = qarvtc::PaddedSize(size);
    for (uint64_t at = 0; at < padded;) {
      const uint64_t frame_end = std::min(padded, at + qarvtc::kMaxFrameSize);
      if (at >= item.data.size() && frame_end - at == qarvtc::kMaxFrameSize) {
        ASSERT_EQ(writer.EndFrame(), 0);
        ASSERT_TRUE(out.WriteAll(ZeroFrame().data(), ZeroFrame().size()));
        at = frame_end;
        continue;
      }
      ASSERT_EQ(writer.BeginFrame(frame_end - at), 0);
      while (at < frame_end) {
        // The item's data, then zeros.
        const char* from = zeros.data();
        size_t n = static_cast<size_t>(std::min<uint64_t>(frame_end - at, zeros.size()));
        if (at < item.data.size()) {
          from = item.data.data() + at;
          n = static_cast<size_t>(std::min<uint64_t>(n, item.data.size() - at));
        }
        ASSERT_EQ(writer.Write(from, n), 0);
        at += n;
      }
    }
  }
  const std::string end = qarvtc::EncodeEnd();
  ASSERT_EQ(writer.BeginFrame(end.size()), 0);
  ASSERT_EQ(writer.Write(end.data(), end.size()), 0);
  ASSERT_EQ(writer.EndFrame(), 0);
  ASSERT_TRUE(out.Close());
}

// The tar stream an archive holds, all its frames decoded.
inline std::string Decoded(const std::string& archive) {
  const std::string packed = testkit::ReadFile(archive);
  std::string out;
  ZSTD_DCtx* d = ZSTD_createDCtx();
  ZSTD_inBuffer in{packed.data(), packed.size(), 0};
  std::vector<char> buf(1 << 16);
  while (in.pos < in.size) {
    ZSTD_outBuffer o{buf.data(), buf.size(), 0};
    size_t r = ZSTD_decompressStream(d, &o, &in);
    EXPECT_FALSE(ZSTD_isError(r)) << archive;
    if (ZSTD_isError(r)) break;
    out.append(buf.data(), o.pos);
  }
  ZSTD_freeDCtx(d);
  return out;
}

}  // namespace testarchive

#endif  // QARV_PLUGIN_ARCHIVE_TESTING_TEST_ARCHIVE_H_
