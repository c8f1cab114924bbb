#include "plugin/archive/entries/archive_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include "plugin/archive/zstd/frame_walk.h"
#include "plugin/archive/zstd/frame_workers.h"
#include "plugin/archive/entries/file_places.h"
#include "plugin/archive/entries/group_frames.h"
#include "plugin/archive/entries/name_digest.h"
#include "plugin/archive/zstd/zstd_format.h"
#include "plugin/archive/zstd/zstd_reader.h"
#include "plugin/archive/entries/compact_table.h"
#include "plugin/platform/file.h"
#include "wcx_results.h"

namespace qarvtc {

namespace {

// What stored bytes nobody takes are decoded into, a piece at a time, to be
// checked and let go.
constexpr size_t kFinishPiece = size_t{64} << 10;

// Failures that say nothing about the archive's bytes: they keep their code.
bool NotDamage(int rc) { return rc == E_EREAD || rc == E_NOT_SUPPORTED || rc == E_NO_MEMORY; }

// A failure while moving between headers: the stream cannot be followed any
// further. Damage of any kind there is damage of the archive as a whole.
int HeaderError(int rc) { return NotDamage(rc) ? rc : E_BAD_ARCHIVE; }

// Frame sizes for WalkFrames when the content is in one frame.
constexpr uint64_t kNoCut = ~uint64_t{0};

// A failure while reading an entry's data.
int DataError(int rc) { return NotDamage(rc) ? rc : E_BAD_DATA; }

// What an earlier file entry of a name left for hard links to it: its size,
// its place among the entries, and where it lies, so that a link reaches it
// without a walk.
struct LinkedFile {
  uint64_t size = 0;
  uint64_t index = 0;
  EntryPlace place;
};

// The walks one hard link may take when its name is not in the table: one
// per step of a chain of links to links, and one per older entry of a name
// whose latest link named nothing. Past them it names nothing.
constexpr int kLinkWalks = 4;

// Entries with this much data or more have their frame walks remembered
// across Rewind: their walks read a block header per 128 KiB. A smaller
// entry's walk takes a read or two, no more than remembering it would save.
constexpr uint64_t kRememberedWalk = uint64_t{1} << 20;

// What the walk of an entry's frames found.
struct WalkedEntry {
  uint64_t header = 0;  // the sizes it was walked for
  uint64_t data = 0;
  std::optional<uint64_t> end;  // where its own frames end, when it has them
  std::vector<uint64_t> data_frames;  // as ArchiveReader::Impl keeps them
};

// The walk of a frame that may be a group: nothing when it is none.
using WalkedGroup = std::optional<GroupFrame>;

// The input of frame walks: a second handle on the archive, whose reads are
// served from the compressed bytes the decoder holds where they lie among
// them (the frames of small entries mostly do), and whose size is asked once.
// Should the file grow meanwhile, a walk that runs past the size asked only
// fails, and the entry is then read through the stream.
class WalkInput : public ByteInput {
 public:
  File& file() { return file_; }
  void Serve(const ZstdReader* held) { held_ = held; }

  int ReadSome(void* buf, size_t n, size_t* got) override { return file_.ReadSome(buf, n, got); }
  bool Seek(uint64_t offset) override { return file_.Seek(offset); }
  bool Size(uint64_t* size) override {
    if (!size_known_ && !file_.Size(&size_)) return false;
    size_known_ = true;
    *size = size_;
    return true;
  }
  int ReadAt(uint64_t offset, void* buf, size_t n, size_t* got) override {
    if (held_ && held_->CopyHeld(offset, buf, n)) {
      *got = n;
      return 0;
    }
    return file_.ReadAt(offset, buf, n, got);
  }

 private:
  File file_;
  const ZstdReader* held_ = nullptr;
  uint64_t size_ = 0;
  bool size_known_ = false;
};

}  // namespace

struct ArchiveReader::Impl {
  explicit Impl(size_t link_table_bytes) : files(link_table_bytes) {}

  int threads = 0;
  std::wstring path;
  File file;
  std::unique_ptr<ZstdReader> zstd;
  WalkInput walker;  // for walking frames by their headers

  // The first header, read by Open to judge the format.
  bool peeked = false;
  int peeked_rc = 0;

  bool has_entry = false;
  TarEntry entry;
  uint64_t index = 0;          // the current entry's place among the entries read
  uint64_t count = 0;          // entries read so far
  EntryPlace place;            // where the current entry begins
  // For a hard link: the file entry whose bytes it shares (LinkTarget).
  std::optional<LinkedFile> link_file;
  std::optional<OpenFramePlace> shared_frame;
  std::optional<uint64_t> header_frame;  // where the entry's header began a frame
  std::optional<std::pair<uint64_t, uint64_t>> own_frames;
  // With own_frames, when data and padding have frames apart from the
  // header's: where each starts, then where the last ends.
  std::vector<uint64_t> data_frames;
  // The group frame the entry sits in (Group), and whether the entry ended
  // where that frame ends, the frame checked (GroupEnded).
  std::optional<GroupFrame> group;
  bool group_ended = false;
  uint64_t file_size = 0;  // as Begin found it

  // Where the reading of the current entry stands.
  uint64_t stored_left = 0;    // stored bytes not yet read
  uint64_t padding_left = 0;   // padding bytes after them
  uint64_t position = 0;       // of the file's bytes handed out (ReadData)
  size_t segment = 0;          // sparse: the first segment not wholly handed out
  bool finished = false;       // all read and the decoder's checks done
  std::unique_ptr<char[]> finish_piece;  // of kFinishPiece bytes, for Finish
  std::optional<OpenFramePlace> open_frame;
  // The current entry's data failed (damaged, unreadable, or short of
  // memory), and the next entry begins here, after its own frames: the walk
  // goes on from there.
  std::optional<uint64_t> resume_at;

  // The latest file entry of each name, for hard links, by the name's digest:
  // names are remembered without being held, as many as the table takes.
  CompactTable<NameDigest, LinkedFile> files;
  // False for a walk that only looks for a hard link's file (FindByWalk),
  // and for a reader standing at a link's file (OpenLinkTarget).
  bool remembers_links = true;
  // The decoded content of the last shared frame a link's file lay in, for
  // the links after it; and the last frame that could not be held, which
  // is not decoded whole again for each link into it.
  HeldFrame held_frame;
  std::optional<uint64_t> unheld_frame;
  // A reader standing at a link's file in a held frame reads from there,
  // with no decoder of its own; `linked_from` is that frame.
  std::unique_ptr<HeldBytes> linked;
  const HeldFrame* linked_from = nullptr;

  // The walks of large entries' frames, by where the entry's header frame
  // begins; kept across Rewind.
  std::unordered_map<uint64_t, WalkedEntry> walked;
  // The walks of frames that may be groups, by where they begin; kept across
  // Rewind.
  std::unordered_map<uint64_t, WalkedGroup> walked_groups;

  std::string end_globals;  // pax global headers right before the end
  bool ended = false;   // the end was read and found sound
  int broken = 0;       // the stream cannot be followed any further: why

  // Where the decoded bytes come from: the decoder, or a held frame.
  ByteSource& in() { return linked ? static_cast<ByteSource&>(*linked) : *zstd; }
  // A held frame was decoded to its end already: nothing is left to verify.
  int VerifyFrameEnd() { return linked ? 0 : zstd->VerifyFrameEnd(); }
  // Where the next decoded byte lies.
  EntryPlace Here() const {
    if (linked) return EntryPlace{linked_from->frame(), linked->position()};
    return EntryPlace{zstd->FrameStart(), zstd->FrameBytesRead()};
  }
  // A frame the current entry ends inside of, `at` bytes into it, whose
  // check is still due: nothing for a held frame whose checksum proved it.
  std::optional<OpenFramePlace> DueCheck(uint64_t at) const {
    if (linked) {
      if (linked_from->checked()) return std::nullopt;
      return OpenFramePlace{linked_from->frame(), at};
    }
    if (zstd->AtFrameBoundary() || zstd->FrameChecked()) return std::nullopt;
    return OpenFramePlace{zstd->FrameStart(), at};
  }

  int Fail(int rc) {
    broken = HeaderError(rc);
    has_entry = false;
    return broken;
  }

  // A failure in an entry that sits in frames of its own, damage or not,
  // stays with that entry: the walk goes on after its frames. Anywhere else
  // the stream cannot be followed past it, and every later step says why.
  int DataFail(int rc) {
    if (own_frames) {
      resume_at = own_frames->second;
    } else if (group && !group_ended && zstd->FrameStart() == group->start) {
      // Damage inside a group: the walk goes on at the next frame, after
      // the group, whose blocks were walked to their end.
      resume_at = group->end;
    } else {
      broken = HeaderError(rc);
    }
    return DataError(rc);
  }

  // Goes on after a damaged entry, with a fresh decoder where the next entry
  // begins.
  void Resume() {
    zstd.reset();
    zstd = std::make_unique<ZstdReader>(file, *resume_at, threads);
    resume_at.reset();
    has_entry = false;
  }

  // Starts reading the open file from its first byte and judges its format:
  // Open's results.
  int Begin() {
    uint64_t size = 0;
    if (!file.Size(&size)) return E_EREAD;
    file_size = size;
    if (size == 0) return E_UNKNOWN_FORMAT;
    zstd = std::make_unique<ZstdReader>(file, 0, threads);
    if (!zstd->LooksLikeZstd()) return E_UNKNOWN_FORMAT;
    TarEntry first;
    peeked_rc = ReadNextHeader(&first, /*first=*/true);
    switch (peeked_rc) {
      case 0:
      case E_END_ARCHIVE:
        break;
      case E_UNKNOWN_FORMAT:
        return E_UNKNOWN_FORMAT;
      case kEndMissing:
        // Fewer than one block of decoded data: nothing that could be a tar.
        return E_UNKNOWN_FORMAT;
      default:
        return HeaderError(peeked_rc);
    }
    peeked = true;
    return 0;
  }

  // Reads the next header: the first one judges the format.
  int ReadNextHeader(TarEntry* e, bool first) {
    // A frame the last entry read to its end is finished first, so that the
    // header is seen to begin the next one.
    if (int rc = VerifyFrameEnd()) return rc;
    header_frame.reset();
    if (!linked && zstd->AtFrameBoundary()) header_frame = zstd->FrameStart();
    place = Here();
    int rc = ReadHeader(in(), e, first);
    if (rc == 0) Take(*e);
    if (rc == E_END_ARCHIVE) end_globals = e->globals;
    return rc;
  }

  // The frames of an entry that begins a frame and does not end inside one
  // already begun, walked by their headers on a handle of their own. They
  // belong to the entry alone only when they are cut as the archive writer
  // cuts them, sizes taken from the tar header: one frame of the header
  // blocks, data and padding; or one frame of the header blocks, then frames
  // of exactly kMaxFrameSize bytes of data and padding, the last one shorter.
  // Sizes that only add up are not enough: a frame declaring less than it
  // holds would pull the next entry's frames into this one.
  // A walk of a large entry's frames is remembered, and not repeated after
  // Rewind for an entry of the same sizes at the same place.
  void MeasureOwnFrames() {
    own_frames.reset();
    data_frames.clear();
    if (!header_frame || shared_frame) return;
    const uint64_t header = entry.raw.size();
    const uint64_t data = PaddedSize(entry.stored_size);
    auto known = walked.find(*header_frame);
    std::optional<uint64_t> end;
    if (known != walked.end() && known->second.header == header && known->second.data == data) {
      end = known->second.end;
      data_frames = known->second.data_frames;
    } else {
      if (!walker.file().is_open() && !walker.file().OpenSame(file)) return;
      walker.Serve(zstd.get());
      end = WalkOwnFrames(header, data, &data_frames);
      walker.Serve(nullptr);
      if (data >= kRememberedWalk) {
        walked[*header_frame] = WalkedEntry{header, data, end, data_frames};
      }
    }
    if (end) own_frames.emplace(*header_frame, *end);
  }

  // Where the entry's own frames end, cut as the archive writer cuts them
  // (MeasureOwnFrames); nothing when they are not cut so. When its data has
  // frames apart from its header, *starts gets where each starts, then where
  // the last ends; it is left empty otherwise.
  std::optional<uint64_t> WalkOwnFrames(uint64_t header, uint64_t data,
                                        std::vector<uint64_t>* starts) {
    uint64_t end = 0;
    if (WalkFrames(walker, *header_frame, header + data, kNoCut, &end) == 0) return end;
    uint64_t data_start = 0;
    if (data > 0 && WalkFrames(walker, *header_frame, header, kNoCut, &data_start) == 0 &&
        WalkFrames(walker, data_start, data, kMaxFrameSize, &end, starts) == 0) {
      starts->push_back(end);
      return end;
    }
    starts->clear();
    return std::nullopt;
  }

  void Take(TarEntry& e) {
    index = count++;
    link_file.reset();
    if (remembers_links && e.type == EntryType::kFile) {
      files.Put(DigestOf(e.name), LinkedFile{e.size, index, place});
    } else if (remembers_links && e.type == EntryType::kHardLink) {
      if (std::optional<LinkedFile> target = FileOf(e.link_target)) {
        e.size = target->size;
        link_file = target;
        files.Put(DigestOf(e.name), *target);
      }
    }
    entry = e;
    has_entry = true;
    stored_left = e.stored_size;
    padding_left = PaddedSize(e.stored_size) - e.stored_size;
    position = 0;
    segment = 0;
    finished = false;
    open_frame.reset();
    shared_frame.reset();
    // The entry ends inside the frame it is in when that frame still holds
    // more than its stored bytes, or does not say how much it holds; a frame
    // already decoded whole and checked needs no more checking.
    const uint64_t rest = stored_left + padding_left;
    if (linked) {
      shared_frame = DueCheck(linked->position() + rest);
    } else if (!zstd->AtFrameBoundary() && !zstd->FrameChecked()) {
      std::optional<uint64_t> left = zstd->FrameBytesLeft();
      if (!left || *left > rest) {
        shared_frame = OpenFramePlace{zstd->FrameStart(), zstd->FrameBytesRead() + rest};
      }
    }
    MeasureOwnFrames();
    MeasureGroup();
  }

  // The group frame the entry just read sits in: the one the entry before
  // sat in, while the decoder is still inside it; or, for an entry whose
  // header began a frame that goes on past its header, that frame when it
  // can be a group: it declares its content size, at most kGroupSize, and
  // its checksum, and its blocks can hold what it declares.
  void MeasureGroup() {
    group_ended = false;
    if (own_frames) {
      group.reset();
      return;
    }
    if (!header_frame) {
      // Still in the group the entry before sat in: inside it, or with this
      // header its last bytes.
      if (group) {
        const uint64_t at = zstd->FrameStart();
        if (at != (zstd->AtFrameBoundary() ? group->end : group->start)) group.reset();
      }
      return;
    }
    group.reset();
    if (zstd->AtFrameBoundary() || zstd->FrameStart() != *header_frame) return;
    auto known = walked_groups.find(*header_frame);
    if (known == walked_groups.end()) {
      known = walked_groups.emplace(*header_frame, WalkGroup(*header_frame)).first;
    }
    group = known->second;
  }

  WalkedGroup WalkGroup(uint64_t start) {
    if (!walker.file().is_open() && !walker.file().OpenSame(file)) return std::nullopt;
    walker.Serve(zstd.get());
    WalkedGroup group = WalkGroupFrame(start);
    walker.Serve(nullptr);
    return group;
  }

  // The walk itself, through the walker as WalkGroup set it up.
  WalkedGroup WalkGroupFrame(uint64_t start) {
    uint8_t head[ZSTD_FRAMEHEADERSIZE_MAX];
    size_t got = 0;
    if (walker.ReadAt(start, head, sizeof head, &got) != 0) return std::nullopt;
    ZSTD_frameHeader fh;
    if (ZSTD_getFrameHeader(&fh, head, got) != 0 || !Walkable(fh) || !fh.checksumFlag ||
        fh.frameContentSize > kGroupSize) {
      return std::nullopt;
    }
    uint64_t end = 0;
    if (WalkFrames(walker, start, fh.frameContentSize, kNoCut, &end) != 0) return std::nullopt;
    return GroupFrame{start, end, fh.frameContentSize};
  }

  // The file entry whose bytes a hard link to `name`, the current entry,
  // shares: from the table, or when the table is full and does not hold the
  // name, from a walk over the entries before it.
  std::optional<LinkedFile> FileOf(const std::string& name) {
    if (const LinkedFile* known = files.Find(DigestOf(name))) return *known;
    if (!files.full()) return std::nullopt;
    int walks = kLinkWalks;
    return FindByWalk(name, index, &walks);
  }

  // The file entry a hard link to `name` placed before entry `before` gets,
  // found as the table would have: the latest file of that name, or the
  // latest link of that name that itself gets one. Each pass walks the
  // archive from its start on a reader of its own that remembers no names;
  // *walks counts them down.
  std::optional<LinkedFile> FindByWalk(const std::string& name, uint64_t before, int* walks) {
    struct Latest {
      bool link = false;
      uint64_t index = 0;
      uint64_t size = 0;
      EntryPlace place;
      std::string target;
    };
    while ((*walks)-- > 0) {
      ArchiveReader again(1, 0);
      Impl& walk = *again.impl_;
      walk.remembers_links = false;
      walk.path = path;
      if (!walk.file.OpenSame(file) || walk.Begin() != 0) return std::nullopt;
      std::optional<Latest> latest;
      TarEntry e;
      while (again.Next(&e) == 0 && walk.index < before) {
        if (e.name != name) continue;
        if (e.type == EntryType::kFile) latest = Latest{false, walk.index, e.size, walk.place, {}};
        if (e.type == EntryType::kHardLink) {
          latest = Latest{true, walk.index, 0, {}, e.link_target};
        }
      }
      if (!latest) return std::nullopt;
      if (!latest->link) return LinkedFile{latest->size, latest->index, latest->place};
      if (std::optional<LinkedFile> found = FindByWalk(latest->target, latest->index, walks)) {
        return found;
      }
      // That link named nothing: an older entry of the name holds.
      before = latest->index;
    }
    return std::nullopt;
  }

  // Whether the frame that starts at `frame` is held, loading it when it is
  // not and can be: a frame that cannot be held is not tried again.
  bool Held(uint64_t frame) {
    if (held_frame.Holds(frame)) return true;
    if (unheld_frame == frame) return false;
    File input;
    if (input.OpenSame(file) && held_frame.Load(input, frame) == 0) return true;
    unheld_frame = frame;
    return false;
  }

  // Stands `at`, a fresh reader that remembers no links, at the entry at
  // `index`, which begins at `where`, as Next would: from the held content
  // of its frame when the entry lies wholly in one that can be held, else
  // with a decoder of its own on the same file from the frame's start (the
  // frame's content before the entry decoded and passed over). 0, E_EOPEN,
  // or the failure of reading its header.
  int StandAt(Impl& at, uint64_t index, const EntryPlace& where) {
    at.count = index;
    TarEntry e;
    if ((where.offset > 0 || held_frame.Holds(where.frame)) && Held(where.frame)) {
      at.linked = std::make_unique<HeldBytes>(held_frame, where.offset);
      at.linked_from = &held_frame;
      if (at.ReadNextHeader(&e, /*first=*/false) == 0 &&
          PaddedSize(e.stored_size) <= held_frame.size() - at.linked->position()) {
        return 0;
      }
      // It runs on into the next frame: it is read through a decoder.
      at.linked.reset();
      at.linked_from = nullptr;
      at.count = index;
      at.has_entry = false;
    }
    if (!at.file.OpenSame(file)) return E_EOPEN;
    at.zstd = std::make_unique<ZstdReader>(at.file, where.frame, at.threads);
    if (where.offset > 0) {
      if (int rc = at.zstd->Skip(where.offset)) return HeaderError(rc);
    }
    return at.ReadNextHeader(&e, /*first=*/index == 0);
  }

  // Passes over what is left of the current entry: to the end of its own
  // frames when it has them, or through the stream.
  int SkipRest() {
    uint64_t rest = stored_left + padding_left;
    has_entry = false;
    stored_left = padding_left = 0;
    if (own_frames && !finished) {
      // The header's frame was decoded whole when the entry has data frames
      // of its own: its checksum is checked before they are passed over.
      if (int rc = zstd->VerifyFrameEnd()) return rc;
      return zstd->JumpTo(own_frames->second);
    }
    return rest > 0 ? in().Skip(rest) : 0;
  }

  // Reads up to n stored bytes.
  int ReadStoredBytes(void* buf, size_t n, size_t* got) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(n, stored_left));
    int rc = in().ReadSome(buf, want, got);
    if (rc == 0 && *got == 0 && want > 0) rc = E_END_ARCHIVE;  // ended before the entry did
    if (rc != 0) {
      *got = 0;
      return DataFail(rc);
    }
    stored_left -= *got;
    return 0;
  }

  // After the last byte handed out: decodes what is left of the entry (the
  // stored data of types that hand out none, the padding), so that every
  // frame it touches is checked, and lets the decoder check the frame when
  // the entry ends at its end. A skip could pass whole frames unchecked.
  int Finish() {
    if (finished) return 0;
    char scratch[kTarBlock];
    char* piece = scratch;
    size_t piece_size = sizeof scratch;
    if (stored_left > sizeof scratch) {
      // Stored bytes nobody takes (an entry passed over whole) go through
      // larger pieces.
      if (!finish_piece) finish_piece.reset(new (std::nothrow) char[kFinishPiece]);
      if (!finish_piece) return E_NO_MEMORY;
      piece = finish_piece.get();
      piece_size = kFinishPiece;
    }
    while (stored_left > 0) {
      size_t got = 0;
      if (int rc = ReadStoredBytes(piece, piece_size, &got)) return rc;
    }
    if (padding_left > 0) {
      if (int rc = in().Read(scratch, static_cast<size_t>(padding_left))) return DataFail(rc);
      padding_left = 0;
    }
    if (int rc = VerifyFrameEnd()) return DataFail(rc);
    open_frame = DueCheck(Here().offset);
    // The proof of the group (GroupEnded): the entry ends where the walked
    // frame ends, and the decoder has just checked that frame whole.
    group_ended = group && zstd->AtFrameBoundary() && zstd->FrameStart() == group->end;
    finished = true;
    return 0;
  }

  // The next piece of a sparse file: zeros in a hole, stored bytes in a
  // segment.
  int ReadSparse(char* buf, size_t n, size_t* got) {
    const std::vector<SparseSegment>& map = entry.sparse;
    while (segment < map.size() && position >= map[segment].offset + map[segment].size) ++segment;
    uint64_t hole_end = segment < map.size() ? map[segment].offset : entry.size;
    if (position < hole_end) {
      *got = static_cast<size_t>(std::min<uint64_t>(n, hole_end - position));
      std::memset(buf, 0, *got);
      return 0;
    }
    uint64_t in_segment = map[segment].offset + map[segment].size - position;
    return ReadStoredBytes(buf, static_cast<size_t>(std::min<uint64_t>(n, in_segment)), got);
  }
};

ArchiveReader::ArchiveReader(int threads, size_t link_table_bytes)
    : link_table_bytes_(link_table_bytes), impl_(std::make_unique<Impl>(link_table_bytes)) {
  impl_->threads = threads;
}
ArchiveReader::~ArchiveReader() = default;

int ArchiveReader::Open(const std::wstring& path) {
  Impl& s = *impl_;
  s.path = path;
  if (!s.file.OpenRead(path)) return E_EOPEN;
  return s.Begin();
}

int ArchiveReader::OpenSame(const ArchiveReader& other) {
  Impl& s = *impl_;
  s.path = other.impl_->path;
  if (!s.file.OpenSame(other.impl_->file)) return E_EOPEN;
  return s.Begin();
}

const std::wstring& ArchiveReader::path() const { return impl_->path; }
const File& ArchiveReader::file() const { return impl_->file; }
int ArchiveReader::threads() const { return impl_->threads; }

int ArchiveReader::Rewind() {
  // The decoder and its workers let go of the file before it moves.
  impl_->zstd.reset();
  auto fresh = std::make_unique<Impl>(link_table_bytes_);
  fresh->threads = impl_->threads;
  fresh->path = impl_->path;
  fresh->file = std::move(impl_->file);
  fresh->walked = std::move(impl_->walked);
  fresh->walked_groups = std::move(impl_->walked_groups);
  impl_ = std::move(fresh);
  return impl_->Begin();
}

int ArchiveReader::Next(TarEntry* entry) {
  Impl& s = *impl_;
  if (!s.zstd) return E_NOT_SUPPORTED;
  if (s.ended) return E_END_ARCHIVE;
  if (s.broken) return s.broken;

  int rc;
  if (s.peeked) {
    s.peeked = false;
    rc = s.peeked_rc;
  } else {
    if (s.resume_at) {
      s.Resume();
    } else if (s.has_entry) {
      if (int skipped = s.SkipRest()) return s.Fail(skipped);
    }
    rc = s.ReadNextHeader(&s.entry, /*first=*/false);
  }
  if (rc == E_END_ARCHIVE) {
    s.has_entry = false;
    if (int end = ReadEnd(*s.zstd)) return s.Fail(end);
    s.ended = true;
    return E_END_ARCHIVE;
  }
  if (rc != 0) return s.Fail(rc);
  *entry = s.entry;
  return 0;
}

int ArchiveReader::OpenAt(uint64_t index, const EntryPlace& place, ArchiveReader* again) {
  Impl& s = *impl_;
  auto fresh = std::make_unique<Impl>(0);
  Impl& a = *fresh;
  a.threads = again->impl_->threads;
  a.path = s.path;
  a.remembers_links = false;
  again->impl_ = std::move(fresh);
  a.file_size = s.file_size;
  int rc = s.StandAt(a, index, place);
  if (rc == E_END_ARCHIVE) return E_BAD_ARCHIVE;
  if (rc == E_EOPEN) return rc;
  return rc ? HeaderError(rc) : 0;
}

int ArchiveReader::OpenLinkTarget(ArchiveReader* again) {
  if (!impl_->link_file) return E_BAD_ARCHIVE;
  const LinkedFile target = *impl_->link_file;
  if (int rc = OpenAt(target.index, target.place, again)) return rc;
  // What lies there is the file the walk met.
  const TarEntry& found = again->entry();
  return found.type == EntryType::kFile && found.size == target.size ? 0 : E_BAD_ARCHIVE;
}

int ArchiveReader::MoveTo(uint64_t index, TarEntry* entry) {
  do {
    if (int rc = Next(entry)) return rc == E_END_ARCHIVE ? E_BAD_ARCHIVE : rc;
  } while (impl_->index < index);
  return impl_->index == index ? 0 : E_BAD_ARCHIVE;
}

const TarEntry& ArchiveReader::entry() const { return impl_->entry; }
uint64_t ArchiveReader::index() const { return impl_->index; }
EntryPlace ArchiveReader::Place() const { return impl_->place; }
std::optional<uint64_t> ArchiveReader::LinkTarget() const {
  if (!impl_->link_file) return std::nullopt;
  return impl_->link_file->index;
}
const std::string& ArchiveReader::EndGlobals() const { return impl_->end_globals; }
std::optional<OpenFramePlace> ArchiveReader::OpenFrame() const { return impl_->open_frame; }
std::optional<OpenFramePlace> ArchiveReader::SharedFrame() const { return impl_->shared_frame; }
std::optional<std::pair<uint64_t, uint64_t>> ArchiveReader::OwnFrames() const {
  return impl_->own_frames;
}
std::optional<GroupFrame> ArchiveReader::Group() const { return impl_->group; }
bool ArchiveReader::GroupEnded() const { return impl_->finished && impl_->group_ended; }
std::optional<uint64_t> ArchiveReader::GroupShare() const {
  const Impl& s = *impl_;
  // A frame that runs to the end of the file holds the end blocks too: it
  // is no group of QARV's, whose end has a frame of its own.
  if (!s.group || s.group->content == 0 || s.group->end >= s.file_size) return std::nullopt;
  const uint64_t bytes = s.entry.raw.size() + PaddedSize(s.entry.stored_size);
  return (s.group->end - s.group->start) * bytes / s.group->content;
}

int ArchiveReader::ReadData(void* buf, size_t n, size_t* got) {
  Impl& s = *impl_;
  *got = 0;
  if (!s.has_entry) return E_NOT_SUPPORTED;
  if (s.broken || s.resume_at) return E_BAD_DATA;
  const TarEntry& e = s.entry;
  if (e.type == EntryType::kFile && s.position < e.size && n > 0) {
    char* out = static_cast<char*>(buf);
    int rc = e.is_sparse ? s.ReadSparse(out, n, got) : s.ReadStoredBytes(out, n, got);
    if (rc != 0) return rc;
    s.position += *got;
    return 0;
  }
  return s.Finish();
}

const std::vector<uint64_t>* ArchiveReader::DataFrames() const {
  const Impl& s = *impl_;
  const TarEntry& e = s.entry;
  const bool untouched = s.has_entry && !s.broken && !s.resume_at && !s.finished &&
                         s.stored_left == e.stored_size;
  if (!untouched || e.type != EntryType::kFile || e.is_sparse || s.data_frames.empty()) {
    return nullptr;
  }
  return &s.data_frames;
}

int ArchiveReader::DataFramesRead(int verdict) {
  Impl& s = *impl_;
  if (verdict != 0 && !NotDamage(verdict) && verdict != E_BAD_DATA) return verdict;
  if (verdict != 0) return s.DataFail(verdict);
  if (int rc = s.zstd->VerifyFrameEnd()) return s.DataFail(rc);
  if (int rc = s.zstd->JumpTo(s.data_frames.back())) return s.DataFail(rc);
  s.stored_left = s.padding_left = 0;
  s.position = s.entry.size;
  s.finished = true;
  s.open_frame.reset();
  return 0;
}

int ArchiveReader::ReadStored(void* buf, size_t n, size_t* got) {
  Impl& s = *impl_;
  *got = 0;
  if (!s.has_entry) return E_NOT_SUPPORTED;
  if (s.broken || s.resume_at) return E_BAD_DATA;
  if (n == 0) return 0;
  if (s.stored_left > 0) return s.ReadStoredBytes(buf, n, got);
  if (s.padding_left > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(n, s.padding_left));
    if (int rc = s.in().Read(buf, want)) return s.DataFail(rc);
    s.padding_left -= want;
    *got = want;
    return 0;
  }
  return s.Finish();
}

int ArchiveReader::ReadToEnd() {
  Impl& s = *impl_;
  if (!s.has_entry) return E_NOT_SUPPORTED;
  if (s.broken || s.resume_at) return E_BAD_DATA;
  return s.Finish();
}

}  // namespace qarvtc
