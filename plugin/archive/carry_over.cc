#include "plugin/archive/carry_over.h"

#include <memory>
#include <new>
#include <optional>
#include <string>

#include "plugin/archive/background_io.h"
#include "plugin/archive/kept_links.h"
#include "plugin/archive/names.h"
#include "plugin/archive/tar_frame_check.h"
#include "wcx_results.h"

namespace qarvtc {

namespace {

// The most of dropped entries' global headers held for the next kept entry.
constexpr size_t kPendingGlobalsMax = size_t{1} << 20;

// The current entry's bytes: as archived (its stored data and padding), or
// as the file's.
class EntryBytes : public EntryData {
 public:
  EntryBytes(ArchiveReader& reader, bool stored) : reader_(reader), stored_(stored) {}
  int ReadSome(void* buf, size_t n, size_t* got) override {
    return stored_ ? reader_.ReadStored(buf, n, got) : reader_.ReadData(buf, n, got);
  }

 private:
  ArchiveReader& reader_;
  const bool stored_;
};

class Carrier {
 public:
  Carrier(ArchiveReader& old, ByteInput& frames, ArchiveWriter& writer, Progress& progress)
      : old_(old), frames_(frames), writer_(writer), progress_(progress) {}

  int Run(const std::function<bool(const TarEntry&)>& keep, std::string* end_globals) {
    keep_ = &keep;
    for (;;) {
      TarEntry entry;
      int rc = old_.Next(&entry);
      if (rc == E_END_ARCHIVE) break;
      if (rc) return rc;
      rc = keep(entry) ? Keep(entry) : Drop(entry);
      if (rc) return rc;
    }
    *end_globals = pending_ + old_.EndGlobals();
    return 0;
  }

 private:
  // Decodes the rest of the current entry, checking every frame it ends.
  int Drain() {
    if (!piece_) {
      piece_.reset(new (std::nothrow) char[kIoPiece]);
      if (!piece_) return E_NO_MEMORY;
    }
    for (;;) {
      size_t got = 0;
      if (int rc = old_.ReadStored(piece_.get(), kIoPiece, &got)) return rc;
      if (got == 0) return 0;
    }
  }

  int Drop(const TarEntry& entry) {
    pending_ += entry.globals;
    // Global headers hold for every entry after them wherever they stand:
    // past a bound they go into the new archive at once, in a frame of
    // their own, rather than pile up.
    if (pending_.size() > kPendingGlobalsMax) {
      if (int rc = writer_.AddHeader(pending_)) return rc;
      pending_.clear();
    }
    return Drain();
  }

  int Keep(const TarEntry& entry) {
    const std::wstring name = ShownName(entry.name);
    std::string lead;
    lead.swap(pending_);
    if (entry.type == EntryType::kFile) links_.KeptFile(entry.name, old_.index());
    if (entry.type == EntryType::kHardLink) {
      int walk_rc = 0;
      KeptLinks::Plan plan =
          links_.KeptLink(entry.name, old_.index(), entry.link_target, old_.LinkTarget(),
                          [&](const std::string& target) { return GivesByWalk(target, &walk_rc); });
      if (walk_rc) return walk_rc;
      if (plan.way == KeptLinks::Way::kAsFile) {
        carrier_ = {old_.index(), entry.name};
        return AsFile(entry, lead + entry.globals, name);
      }
      if (plan.way == KeptLinks::Way::kRelink) {
        if (int rc = Drain()) return rc;
        TarEntry link = entry;
        if (int rc = NameAt(plan.target, &link.link_target)) return rc;
        return writer_.AddHeader(lead + entry.globals + EncodeHeader(link));
      }
    }
    if (lead.empty()) {
      if (std::optional<std::pair<uint64_t, uint64_t>> own = old_.OwnFrames()) {
        return writer_.AddFrames(frames_, own->first, own->second, progress_, name);
      }
    }
    TarEntry copy = entry;
    copy.raw = lead + entry.raw;
    EntryBytes stored(old_, /*stored=*/true);
    return writer_.AddCopy(copy, stored, progress_, name);
  }

  // Whose bytes `name` gives in the new archive so far (KeptLinks::Lookup),
  // from a walk over the old archive's entries before the current one: the
  // latest kept file of that name, or the latest kept link of that name
  // that shared bytes. A failure of the walk goes to *rc.
  std::optional<uint64_t> GivesByWalk(const std::string& name, int* rc) {
    ArchiveReader again(1);
    if (int open = again.OpenSame(old_)) {
      *rc = open == E_EOPEN ? E_EOPEN : E_BAD_ARCHIVE;
      return std::nullopt;
    }
    const uint64_t before = old_.index();
    std::optional<uint64_t> gives;
    for (;;) {
      TarEntry entry;
      if (int next = again.Next(&entry)) {
        *rc = next == E_END_ARCHIVE ? E_BAD_ARCHIVE : next;
        return std::nullopt;
      }
      if (again.index() >= before) return gives;
      if (entry.name != name || !(*keep_)(entry)) continue;
      if (entry.type == EntryType::kFile) gives = again.index();
      if (entry.type == EntryType::kHardLink && again.LinkTarget()) gives = again.LinkTarget();
    }
  }

  // The name of the old archive's entry at `index`, a kept one: the last
  // carrier named, or read again from the old archive.
  int NameAt(uint64_t index, std::string* name) {
    if (carrier_.index != index || carrier_.name.empty()) {
      ArchiveReader again(1);
      if (int rc = again.OpenSame(old_)) return rc == E_EOPEN ? E_EOPEN : E_BAD_ARCHIVE;
      TarEntry entry;
      if (int rc = again.MoveTo(index, &entry)) return rc;
      carrier_ = {index, entry.name};
    }
    *name = carrier_.name;
    return 0;
  }

  // The hard link the old reader stands at, written as a regular file with the
  // bytes of the file entry it named, read again from the old archive.
  int AsFile(const TarEntry& link, const std::string& lead, const std::wstring& name) {
    if (int rc = Drain()) return rc;
    ArchiveReader again(old_.threads());
    if (int rc = again.OpenSame(old_)) return rc == E_EOPEN ? E_EOPEN : E_BAD_ARCHIVE;
    TarEntry target;
    if (int rc = again.MoveTo(*old_.LinkTarget(), &target)) return rc;
    if (target.type != EntryType::kFile) return E_BAD_ARCHIVE;
    TarEntry file;
    file.name = link.name;
    file.type = EntryType::kFile;
    file.size = target.size;
    file.mode = link.mode;
    file.mtime = link.mtime;
    file.mtime_nsec = link.mtime_nsec;
    EntryBytes data(again, /*stored=*/false);
    if (int rc = writer_.AddFile(file, data, progress_, name, lead)) return rc;
    // The target may end inside a frame that others share: that frame is
    // checked to its end too.
    std::optional<OpenFramePlace> open = again.OpenFrame();
    return open ? CheckTarFrame(frames_, open->frame, open->next_header) : 0;
  }

  ArchiveReader& old_;
  ByteInput& frames_;
  ArchiveWriter& writer_;
  Progress& progress_;
  const std::function<bool(const TarEntry&)>* keep_ = nullptr;
  KeptLinks links_;
  // The kept entry a link was last made to name (NameAt), or that last
  // became a regular file carrying a link's bytes.
  struct {
    uint64_t index = 0;
    std::string name;
  } carrier_;
  std::string pending_;  // global headers of dropped entries, for the next kept one
  std::unique_ptr<char[]> piece_;
};

}  // namespace

int CarryOver(ArchiveReader& old, ByteInput& frames, ArchiveWriter& writer,
              const std::function<bool(const TarEntry&)>& keep, Progress& progress,
              std::string* end_globals) {
  return Carrier(old, frames, writer, progress).Run(keep, end_globals);
}

}  // namespace qarvtc
