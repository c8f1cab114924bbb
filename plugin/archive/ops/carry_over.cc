#include "plugin/archive/ops/carry_over.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "plugin/archive/ops/kept_links.h"
#include "plugin/archive/work/memory_budget.h"
#include "plugin/archive/tar/names.h"
#include "plugin/archive/entries/tar_frame_check.h"
#include "wcx_results.h"

namespace qarvtc {

namespace {

// The most of dropped entries' global headers held for the next kept entry.
constexpr size_t kPendingGlobalsMax = size_t{1} << 20;

// The current entry's bytes: as archived (its stored data and padding), or
// as the file's.
class ReaderData : public EntryData {
 public:
  ReaderData(ArchiveReader& reader, bool stored) : reader_(reader), stored_(stored) {}
  int ReadSome(void* buf, size_t n, size_t* got) override {
    return stored_ ? reader_.ReadStored(buf, n, got) : reader_.ReadData(buf, n, got);
  }

 private:
  ArchiveReader& reader_;
  const bool stored_;
};

// Bytes held in memory, read as an entry's stored data.
class HeldBytes : public EntryData {
 public:
  HeldBytes(const uint8_t* data, size_t size) : data_(data), left_(size) {}
  int ReadSome(void* buf, size_t n, size_t* got) override {
    *got = std::min(n, left_);
    std::memcpy(buf, data_, *got);
    data_ += *got;
    left_ -= *got;
    return 0;
  }

 private:
  const uint8_t* data_;
  size_t left_;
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
      const std::optional<GroupFrame> group = old_.Group();
      if (!SameGroup(group)) {
        // The group before did not end where an entry ends: its frame is
        // not copied.
        if (int rc = Release()) return rc;
        group_ = group;
        untouched_ = true;
      }
      rc = keep(entry) ? Keep(entry) : Drop(entry);
      if (rc) return rc;
      if (group_ && old_.GroupEnded()) {
        if (int rc = EndGroup()) return rc;
      }
    }
    if (int rc = Release()) return rc;
    *end_globals = pending_ + old_.EndGlobals();
    return 0;
  }

 private:
  bool SameGroup(const std::optional<GroupFrame>& group) const {
    if (!group || !group_) return !group && !group_;
    return group->start == group_->start && group->end == group_->end;
  }

  // While every entry of the group so far was kept as stored, the current
  // one (kept as stored too) is held with them, read to its end, for a copy
  // of the group's frame: *held. Without room to hold it the group counts
  // as touched, and the entry goes the usual way.
  int Hold(const TarEntry& entry, bool* held) {
    *held = false;
    if (!group_ || !untouched_) return 0;
    const uint64_t size = entry.raw.size() + PaddedSize(entry.stored_size);
    if (held_bytes_.capacity() == 0 && !held_bytes_.Reserve(static_cast<size_t>(kGroupSize))) {
      return Touch();
    }
    if (size > held_bytes_.capacity() - held_size_) return Touch();
    uint8_t* at = held_bytes_.data() + held_size_;
    std::memcpy(at, entry.raw.data(), entry.raw.size());
    size_t done = entry.raw.size();
    while (done < size) {
      size_t got = 0;
      if (int rc = old_.ReadStored(at + done, static_cast<size_t>(size) - done, &got)) return rc;
      if (got == 0) return E_BAD_DATA;
      done += got;
    }
    // The end of the entry, with the checks of the frame it ends, and the
    // proof of the group when it ends there (GroupEnded).
    if (int rc = old_.ReadToEnd()) return rc;
    held_.push_back(Held{entry, held_size_, static_cast<size_t>(size)});
    held_size_ += done;
    *held = true;
    return 0;
  }

  // The group is changed: what was held of it is written as new entries,
  // and the rest of it follows them one by one.
  int Touch() {
    untouched_ = false;
    return Release();
  }

  // The held entries go into the new archive as entries of their own.
  int Release() {
    for (const Held& held : held_) {
      HeldBytes bytes(held_bytes_.data() + held.offset + held.entry.raw.size(),
                      held.size - held.entry.raw.size());
      if (int rc = writer_.AddCopy(held.entry, bytes, progress_, ShownName(held.entry.name))) {
        return rc;
      }
    }
    DropHeld();
    return 0;
  }

  void DropHeld() {
    held_.clear();
    held_size_ = 0;
  }

  // The group ended where its last entry ended, its frame checked: when
  // every entry in it was kept as stored, the frame is copied as it is.
  int EndGroup() {
    const GroupFrame group = *group_;
    group_.reset();
    if (!untouched_ || held_.empty()) return Release();
    const std::wstring name = ShownName(held_.back().entry.name);
    DropHeld();
    return writer_.AddFrames(frames_, group.start, group.end, progress_, name);
  }

  int Drop(const TarEntry& entry) {
    if (int rc = Touch()) return rc;
    pending_ += entry.globals;
    // Global headers hold for every entry after them wherever they stand:
    // past a bound they go into the new archive at once, in a frame of
    // their own, rather than pile up.
    if (pending_.size() > kPendingGlobalsMax) {
      if (int rc = writer_.AddHeader(pending_)) return rc;
      pending_.clear();
    }
    return old_.ReadToEnd();
  }

  int Keep(const TarEntry& entry) {
    const std::wstring name = ShownName(entry.name);
    std::string lead;
    lead.swap(pending_);
    if (entry.type == EntryType::kFile) links_.KeptFile(entry.name, old_.index(), old_.Place());
    KeptLinks::Plan plan;
    if (entry.type == EntryType::kHardLink) {
      int walk_rc = 0;
      plan = links_.KeptLink(
          entry.name, old_.index(), old_.Place(), entry.link_target, old_.LinkTarget(),
          [&](const std::string& target) { return GivesByWalk(target, &walk_rc); });
      if (walk_rc) return walk_rc;
    }
    const bool as_stored = lead.empty() && (entry.type != EntryType::kHardLink ||
                                            plan.way == KeptLinks::Way::kAsStored);
    if (as_stored) {
      bool held = false;
      if (int rc = Hold(entry, &held)) return rc;
      if (held) return 0;
    } else if (int rc = Touch()) {
      return rc;
    }
    if (entry.type == EntryType::kHardLink) {
      if (plan.way == KeptLinks::Way::kAsFile) {
        carrier_ = {old_.index(), entry.name};
        return AsFile(entry, lead + entry.globals, name);
      }
      if (plan.way == KeptLinks::Way::kRelink) {
        if (int rc = old_.ReadToEnd()) return rc;
        TarEntry link = entry;
        if (int rc = NameAt(plan.target, plan.place, &link.link_target)) return rc;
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
    ReaderData stored(old_, /*stored=*/true);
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

  // The name of the old archive's entry at `index`, a kept one that begins
  // at `place`: the last carrier named, or read again from the old archive
  // there.
  int NameAt(uint64_t index, const EntryPlace& place, std::string* name) {
    if (carrier_.index != index || carrier_.name.empty()) {
      ArchiveReader again(1);
      if (int rc = old_.OpenAt(index, place, &again)) return rc;
      carrier_ = {index, again.entry().name};
    }
    *name = carrier_.name;
    return 0;
  }

  // The hard link the old reader stands at, written as a regular file with the
  // bytes of the file entry it named, read again from the old archive where
  // the walk found it.
  int AsFile(const TarEntry& link, const std::string& lead, const std::wstring& name) {
    if (int rc = old_.ReadToEnd()) return rc;
    ArchiveReader again(old_.threads());
    if (int rc = old_.OpenLinkTarget(&again)) return rc;
    const TarEntry& target = again.entry();
    TarEntry file;
    file.name = link.name;
    file.type = EntryType::kFile;
    file.size = target.size;
    file.mode = link.mode;
    file.uid = link.uid;
    file.gid = link.gid;
    file.uname = link.uname;
    file.gname = link.gname;
    file.mtime = link.mtime;
    file.mtime_nsec = link.mtime_nsec;
    ReaderData data(again, /*stored=*/false);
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

  // The old group the walk is in, and whether every entry of it so far was
  // kept as stored; those entries are held, header blocks, data and padding
  // as stored, until the group's frame is copied or they are written anew.
  struct Held {
    TarEntry entry;
    size_t offset = 0;  // in held_bytes_
    size_t size = 0;    // header blocks, data and padding
  };
  std::optional<GroupFrame> group_;
  bool untouched_ = true;
  std::vector<Held> held_;
  BudgetBuffer held_bytes_;
  size_t held_size_ = 0;
};

}  // namespace

int CarryOver(ArchiveReader& old, ByteInput& frames, ArchiveWriter& writer,
              const std::function<bool(const TarEntry&)>& keep, Progress& progress,
              std::string* end_globals) {
  return Carrier(old, frames, writer, progress).Run(keep, end_globals);
}

}  // namespace qarvtc
