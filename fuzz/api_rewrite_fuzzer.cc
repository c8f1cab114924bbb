// A rewrite of a hostile archive through the plug-in's exports, as a host
// asks for one: DeleteFiles of some of the names it lists, or PackFiles of a
// new file (under a new name or one it holds). The archive is the input,
// its frame structure sometimes changed (frame_mutation.h).
//
// The rules:
// - a rewrite that fails leaves the archive byte-identical, and nothing of
//   its work (a lock, a temporary file) behind;
// - one that succeeds on a sound archive (archive_oracle.h: libzstd decodes
//   all of it and the tar reads to its end) leaves every entry it did not
//   name listing and extracting byte-identical to what the decoded original
//   holds for it, in the same order, after the added file when one was
//   packed; where only a declared frame size was changed, the original is
//   the unchanged input (a rewrite must fail rather than trust the lie);
// - one that succeeds on an archive the oracle cannot vouch for leaves one
//   that the plug-in lists to its end: success never leaves an archive whose
//   structure the plug-in itself calls damaged (the entries' bytes are not
//   compared: there is nothing sound to compare them with).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/archive_oracle.h"
#include "fuzz/api_trial.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/plugin_api.h"

namespace {

using qarvfuzz::Listed;
using qarvfuzz::OracleEntry;

// A listed name that DeleteFiles and PackFiles take as exactly that entry's:
// no separators doubled, leading or trailing, and not the "*.*" that names
// a folder with its contents.
bool Plain(const std::string& name) {
  return !name.empty() && name.front() != '/' && name.back() != '/' &&
         name.find("//") == std::string::npos &&
         (name.size() < 3 || name.compare(name.size() - 3, 3, "*.*") != 0);
}

// A name that can be a file of the workspace, packed from there.
bool Packable(const std::string& name, const std::string& archive_name) {
  return Plain(name) && name.find('/') == std::string::npos && name != "." && name != ".." &&
         name != archive_name && name.size() <= 200;
}

// The bytes of a file to pack: mostly 'q', a quarter of them drawn at
// random, eight at a time (a byte is drawn where the two low bits of its
// byte of `pick` are 0). The first 64 KiB are drawn, a word at a time
// without a branch per byte and from a copy of the choices that the
// compiler keeps in registers (the bytes stored could otherwise alias
// them); a larger file repeats them, so that a file of a MiB costs little to
// make.
std::string NewFileBytes(size_t size, qarvfuzz::Choices& choose) {
  constexpr uint64_t kLanes = 0x0101010101010101ull;
  constexpr size_t kDrawn = size_t{64} << 10;
  qarvfuzz::Choices local = choose;
  std::string bytes(size, '\0');
  const size_t drawn = std::min(size, kDrawn);
  for (size_t at = 0; at < drawn; at += 8) {
    const uint64_t pick = local.Next() & (kLanes * 3);
    const uint64_t drawn_lanes = ((pick | pick >> 1) & kLanes) ^ kLanes;
    const uint64_t mask = drawn_lanes * 0xFF;
    const uint64_t word = (local.Next() & mask) | (kLanes * 'q' & ~mask);
    if (drawn - at >= 8) {
      std::memcpy(&bytes[at], &word, 8);
    } else {
      for (size_t i = 0; at + i < drawn; ++i) bytes[at + i] = static_cast<char>(word >> (8 * i));
    }
  }
  for (size_t at = drawn; at < size; at += drawn) {
    std::memcpy(&bytes[at], bytes.data(), std::min(drawn, size - at));
  }
  choose = local;
  return bytes;
}

// The entries as the plug-in lists them (the sizes play no part here).
std::vector<Listed> Names(const std::vector<OracleEntry>& entries) {
  std::vector<Listed> listed;
  for (const OracleEntry& e : entries) {
    listed.push_back({e.name, 0, e.kind == OracleEntry::Kind::kDirectory,
                      e.kind == OracleEntry::Kind::kSymlink});
  }
  return listed;
}

// The archive's entries listed and extracted through the exports must be
// `expected`, in order.
void CheckHolds(const qarvfuzz::Workspace& ws, const std::string& archive,
                const std::vector<OracleEntry>& expected) {
  int end = 0;
  const std::vector<qarvfuzz::Walked> walked = qarvfuzz::Walk(
      archive, qarvfuzz::OpenWith::kAnsi, ws.Path("out-"), [&](size_t i, const Listed&) {
        return i < expected.size() && expected[i].kind != OracleEntry::Kind::kDirectory
                   ? qarvfuzz::Action::kExtract
                   : qarvfuzz::Action::kSkip;
      }, &end);
  FUZZ_CHECK(end == E_END_ARCHIVE);
  FUZZ_CHECK(walked.size() == expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const OracleEntry& e = expected[i];
    const bool dir = e.kind == OracleEntry::Kind::kDirectory;
    FUZZ_CHECK(walked[i].entry.name == e.name);
    const bool symlink = e.kind == OracleEntry::Kind::kSymlink;
    FUZZ_CHECK(walked[i].entry.directory == dir);
    FUZZ_CHECK(walked[i].entry.symlink == symlink);
    FUZZ_CHECK(walked[i].result == 0);
    if (dir || symlink) continue;
    FUZZ_CHECK(walked[i].entry.size == e.data.size());
    std::string out;
    FUZZ_CHECK(qarvfuzz::ReadFile(ws.Path("out-" + std::to_string(i)), &out));
    FUZZ_CHECK(out == e.data);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qarvfuzz::Workspace ws;
  qarvfuzz::Trial trial(ws, data, size);
  qarvfuzz::Choices& choose = trial.choose;
  const std::string& archive = trial.archive;
  const std::string& original = trial.mutated.bytes;
  const std::string archive_name = qarvfuzz::Trial::kArchiveName;

  auto ref = qarvfuzz::Judge(trial.mutated, trial.input.bytes, qarvfuzz::kOracleBudget);
  // A file is packed (under a new name, or under one the archive holds), or
  // listed names are deleted.
  const bool pack = choose.Below(3) == 0;
  const bool pack_listed = pack && choose.Below(2) == 0;
  // The names to choose from, when a name is chosen: where the oracle
  // vouches for the archive, the entries it holds, which the plug-in lists
  // (or their start, where only a declared frame size was changed: api_walk
  // checks both, and CheckHolds below what a rewrite leaves), so that a run
  // lists nothing twice; otherwise the plug-in's listing.
  int end = 0;
  std::vector<Listed> listed;
  if (ref) {
    listed = Names(ref->entries);
  } else if (!pack || pack_listed) {
    listed = qarvfuzz::List(archive, &end);
  }

  // What the rewrite names, and what the archive holds afterwards by the
  // oracle's reading of the original.
  std::vector<std::string> named;
  std::vector<OracleEntry> expected;
  int rc;
  if (pack) {
    std::string name = "added.bin";
    if (pack_listed && !listed.empty()) {
      const Listed& pick = listed[choose.Below(listed.size())];
      if (!pick.directory && !pick.symlink && Packable(pick.name, archive_name)) name = pick.name;
    }
    std::string bytes =
        NewFileBytes(choose.Below(8) == 0 ? (1 << 20) + choose.Below(4096) : choose.Below(4096), choose);
    qarvfuzz::WriteFile(ws.Path(name), bytes);
    named.push_back(name);
    expected.push_back({OracleEntry::Kind::kFile, name, std::move(bytes)});
    rc = qarvfuzz::PackFiles(archive, ws.Path(""), named);
    std::remove(ws.Path(name).c_str());
  } else {
    for (const Listed& l : listed) {
      if (!l.directory && !l.symlink && Plain(l.name) && choose.Below(3) == 0) {
        named.push_back(l.name);
      }
    }
    for (const Listed& l : listed) {
      if (named.empty() && Plain(l.name)) named.push_back(l.name);
    }
    if (named.empty()) named.push_back("absent");
    rc = qarvfuzz::DeleteFiles(archive, named);
  }
  if (ref) {
    for (OracleEntry& e : ref->entries) {
      bool is_named = false;
      for (const std::string& n : named) is_named = is_named || n == e.name;
      if (!is_named) expected.push_back(std::move(e));
    }
  }

  // Nothing of the rewrite's work stays beside the archive.
  FUZZ_CHECK(ws.Names() == std::vector<std::string>{archive_name});
  if (rc != 0) {
    std::string after;
    FUZZ_CHECK(qarvfuzz::ReadFile(archive, &after));
    FUZZ_CHECK(after == original);
    return 0;
  }
  if (ref) {
    CheckHolds(ws, archive, expected);
  } else {
    qarvfuzz::List(archive, &end);
    FUZZ_CHECK(end == E_END_ARCHIVE);
  }
  return 0;
}
