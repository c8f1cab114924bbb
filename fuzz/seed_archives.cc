// Writes archives made by the project's own writer into a folder, as seeds
// for the fuzz targets: an empty one, files small and large (the small ones
// and directories in groups, the large ones in frames of their own, groups
// before and after them), names that need pax records, hard links, pax
// global headers first, between entries and before the end, and copies of
// entries from another archive. Usage: seed_archives FOLDER
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/archive/entries/archive_reader.h"
#include "plugin/archive/entries/archive_writer.h"
#include "plugin/platform/file.h"
#include "plugin/archive/testing/test_data.h"
#include "wcx_results.h"

namespace {

using qarvtc::TarEntry;

class StringData : public qarvtc::EntryData {
 public:
  explicit StringData(const std::string& bytes) : bytes_(bytes) {}
  int ReadSome(void* buf, size_t n, size_t* got) override {
    *got = bytes_.copy(static_cast<char*>(buf), n, pos_);
    pos_ += *got;
    return 0;
  }

 private:
  const std::string& bytes_;
  size_t pos_ = 0;
};

class StoredData : public qarvtc::EntryData {
 public:
  explicit StoredData(qarvtc::ArchiveReader& reader) : reader_(reader) {}
  int ReadSome(void* buf, size_t n, size_t* got) override { return reader_.ReadStored(buf, n, got); }

 private:
  qarvtc::ArchiveReader& reader_;
};

struct Item {
  TarEntry entry;
  std::string data;
  std::string lead;  // header blocks written in front of the entry's own
};

Item FileItem(const std::string& name, std::string data, int64_t mtime = 1700000000,
              uint32_t nsec = 0) {
  Item item;
  item.entry.name = name;
  item.entry.type = qarvtc::EntryType::kFile;
  item.entry.size = data.size();
  item.entry.mtime = mtime;
  item.entry.mtime_nsec = nsec;
  item.data = std::move(data);
  return item;
}

Item DirItem(const std::string& name) {
  Item item;
  item.entry.name = name;
  item.entry.type = qarvtc::EntryType::kDirectory;
  item.entry.mode = 0755;
  item.entry.mtime = 1700000000;
  return item;
}

Item LinkItem(const std::string& name, const std::string& target) {
  Item item;
  item.entry.name = name;
  item.entry.type = qarvtc::EntryType::kHardLink;
  item.entry.link_target = target;
  item.entry.mtime = 1700000000;
  return item;
}

// A pax global header ('g') with one comment record.
std::string GlobalHeader(const std::string& comment) {
  const std::string body = "comment=" + comment + "\n";
  std::string record = std::to_string(body.size() + 3) + " " + body;
  if (record.size() != body.size() + 3) record = std::to_string(body.size() + 4) + " " + body;
  TarEntry header;
  header.name = "pax_global_header";
  header.size = record.size();
  header.mtime = 1700000000;
  std::string block = qarvtc::EncodeHeader(header);
  block[156] = 'g';
  unsigned sum = 0;
  std::memset(&block[148], ' ', 8);
  for (unsigned char c : block) sum += c;
  std::snprintf(&block[148], 8, "%06o", sum);
  record.resize(qarvtc::PaddedSize(record.size()), '\0');
  return block + record;
}

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

bool Write(const std::string& path, const std::vector<Item>& items, int level,
           const std::string& end_lead = {}) {
  qarvtc::File out;
  std::remove(path.c_str());
  if (!out.CreateNew(Wide(path))) return false;
  qarvtc::CompressionSettings settings;
  settings.level = level;
  settings.threads = 2;
  qarvtc::ArchiveWriter writer(out, settings);
  qarvtc::Progress progress;
  for (const Item& item : items) {
    int rc;
    if (item.entry.type == qarvtc::EntryType::kDirectory) {
      rc = writer.AddDirectory(item.entry);
    } else if (item.entry.type == qarvtc::EntryType::kHardLink) {
      rc = writer.AddHeader(item.lead + qarvtc::EncodeHeader(item.entry));
    } else {
      StringData data(item.data);
      rc = writer.AddFile(item.entry, data, progress, L"seed", item.lead);
    }
    if (rc != 0) return false;
  }
  return writer.Finish(end_lead) == 0 && out.Close();
}

// Every other entry of `from` copied into `to`, as a rewrite keeps them.
bool CopyEveryOther(const std::string& from, const std::string& to) {
  qarvtc::ArchiveReader reader;
  if (reader.Open(Wide(from)) != 0) return false;
  qarvtc::File out;
  std::remove(to.c_str());
  if (!out.CreateNew(Wide(to))) return false;
  qarvtc::ArchiveWriter writer(out, qarvtc::CompressionSettings{});
  qarvtc::Progress progress;
  qarvtc::File frames;
  if (!frames.OpenRead(Wide(from))) return false;
  TarEntry entry;
  int rc;
  for (int i = 0; (rc = reader.Next(&entry)) == 0; ++i) {
    if (i % 2 == 1) continue;
    const auto own = reader.OwnFrames();
    if (own) {
      rc = writer.AddFrames(frames, own->first, own->second, progress, L"seed");
    } else {
      StoredData stored(reader);
      rc = writer.AddCopy(entry, stored, progress, L"seed");
    }
    if (rc != 0) return false;
  }
  return rc == E_END_ARCHIVE && writer.Finish() == 0 && out.Close();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seed_archives FOLDER\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";
  const std::string long_name = std::string(120, 'n') + "/" + std::string(150, 'm') + ".txt";
  struct Archive {
    const char* name;
    std::vector<Item> items;
    int level;
    std::string end_lead = {};  // pax global headers before the end blocks
  };
  Item globals_first = FileItem("first.txt", "one\n");
  globals_first.lead = GlobalHeader("first");
  Item globals_middle = FileItem("middle.txt", testdata::TextBytes(900));
  globals_middle.lead = GlobalHeader("middle");
  // A folder of small files: one group of many entries.
  std::vector<Item> folder = {DirItem("src")};
  for (int i = 0; i < 60; ++i) {
    folder.push_back(FileItem("src/f" + std::to_string(i) + ".txt",
                              testdata::WordBytes(100 + 37 * i, static_cast<uint32_t>(i))));
  }
  const std::vector<Archive> archives = {
      {"own-groups.qarv", folder, 3},
      {"own-empty.qarv", {}, 3},
      {"own-small.qarv",
       {DirItem("docs"), FileItem("docs/a.txt", testdata::TextBytes(3000)),
        FileItem("docs/empty", ""), FileItem("b.bin", testdata::RandomBytes(700, 3))},
       3},
      {"own-pax.qarv",
       {FileItem(long_name, testdata::TextBytes(100)),
        FileItem("caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac.txt", "bonjour\n", 1700000000, 123456789),
        FileItem("old", "x", -86400), DirItem(std::string(200, 'd'))},
       1},
      {"own-large.qarv",
       {FileItem("first.txt", testdata::TextBytes(10)),
        FileItem("large.txt", testdata::WordBytes((size_t{1} << 20) + 4321, 7)),
        FileItem("last.txt", testdata::TextBytes(600))},
       1},
      // Data frames of a large entry between groups: the group before it
      // and the one after, which its small neighbours share.
      {"own-neighbours.qarv",
       {FileItem("a.bin", testdata::TextBytes(size_t{2} << 20)), FileItem("b.txt", "b"),
        FileItem("c.txt", testdata::TextBytes(300))},
       1},
      // Frames of raw blocks only, and frames whose raw blocks give way to
      // compressed ones: what data that does not compress, whole or in
      // part, is packed into.
      {"own-raw.qarv",
       {FileItem("random.bin", testdata::RandomBytes((size_t{1} << 20) + 777, 5)),
        FileItem("mixed.bin",
                 testdata::RandomBytes(size_t{600} << 10, 6) + testdata::TextBytes(size_t{600} << 10))},
       1},
      // Hard links to a small and to a large file, one of them chained.
      {"own-links.qarv",
       {FileItem("a.txt", testdata::TextBytes(700)), LinkItem("b.txt", "a.txt"),
        FileItem("big.bin", testdata::TextBytes((size_t{1} << 20) + 99)),
        LinkItem("sub/big-link", "big.bin"), LinkItem("c.txt", "a.txt"), FileItem("d.txt", "d")},
       3},
      {"own-globals.qarv",
       {globals_first, FileItem("second.txt", "two\n"), globals_middle,
        LinkItem("link", "middle.txt")},
       3, GlobalHeader("last")},
  };
  for (const Archive& a : archives) {
    if (!Write(dir + a.name, a.items, a.level, a.end_lead)) {
      std::fprintf(stderr, "seed_archives: cannot write %s%s\n", dir.c_str(), a.name);
      return 1;
    }
  }
  if (!CopyEveryOther(dir + "own-large.qarv", dir + "own-copied.qarv") ||
      !CopyEveryOther(dir + "own-small.qarv", dir + "own-small-copied.qarv")) {
    std::fprintf(stderr, "seed_archives: cannot copy entries\n");
    return 1;
  }
  return 0;
}
