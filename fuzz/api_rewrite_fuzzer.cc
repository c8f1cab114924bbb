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
//   packed;
// - one that succeeds on an archive the oracle cannot vouch for leaves one
//   that the plug-in lists to its end: success never leaves an archive whose
//   structure the plug-in itself calls damaged (the entries' bytes are not
//   compared: there is nothing sound to compare them with).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/archive_oracle.h"
#include "fuzz/frame_mutation.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/plugin_api.h"

namespace {

using qarvfuzz::Listed;
using qarvfuzz::OracleEntry;

// The original decodes to at most this much for the oracle to judge it.
constexpr uint64_t kOracleBudget = uint64_t{16} << 20;

std::string HostForm(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}

// Whether the plug-in lists what the oracle read, entry for entry.
bool ListsAsRead(const std::vector<Listed>& listed, const std::vector<OracleEntry>& read) {
  if (listed.size() != read.size()) return false;
  for (size_t i = 0; i < read.size(); ++i) {
    const bool dir = read[i].kind == OracleEntry::Kind::kDirectory;
    if (HostForm(listed[i].name) != read[i].name || listed[i].directory != dir) return false;
    if (!dir && listed[i].size != read[i].data.size()) return false;
  }
  return true;
}

// The archive's entries listed and extracted through the exports must be
// `expected`, in order.
void CheckHolds(const qarvfuzz::Workspace& ws, const std::string& archive,
                const std::vector<OracleEntry>& expected) {
  int end = 0;
  const std::vector<qarvfuzz::Walked> walked =
      qarvfuzz::Walk(archive, ws.Path("out-"), [&](size_t i, const Listed&) {
        return i < expected.size() && expected[i].kind != OracleEntry::Kind::kDirectory
                   ? qarvfuzz::Action::kExtract
                   : qarvfuzz::Action::kSkip;
      }, &end);
  FUZZ_CHECK(end == E_END_ARCHIVE);
  FUZZ_CHECK(walked.size() == expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const OracleEntry& e = expected[i];
    const bool dir = e.kind == OracleEntry::Kind::kDirectory;
    FUZZ_CHECK(HostForm(walked[i].entry.name) == e.name);
    FUZZ_CHECK(walked[i].entry.directory == dir);
    FUZZ_CHECK(walked[i].result == 0);
    if (dir) continue;
    FUZZ_CHECK(walked[i].entry.size == e.data.size());
    std::string out;
    FUZZ_CHECK(qarvfuzz::ReadFile(ws.Path("out-" + std::to_string(i)), &out));
    FUZZ_CHECK(out == e.data);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qarvfuzz::LoadPlugin();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qarvfuzz::Workspace ws;
  ws.Clear();
  const qarvfuzz::Input input = qarvfuzz::Split(data, size);
  qarvfuzz::Choices choose(input.control);
  const std::string original = qarvfuzz::MutateFrames(input.bytes, choose);
  const std::string archive = ws.Path("a.qarv");
  qarvfuzz::WriteFile(archive, original);

  const auto read = qarvfuzz::ReadArchive(original, kOracleBudget);
  int end = 0;
  const std::vector<Listed> listed = qarvfuzz::List(archive, &end);
  const bool sound = read && end == E_END_ARCHIVE && ListsAsRead(listed, *read);

  // What the rewrite names, and what the archive holds afterwards by the
  // oracle's reading of the original.
  std::vector<std::string> named;
  std::vector<OracleEntry> expected;
  int rc;
  if (choose.Below(3) == 0) {
    std::string name = "added.bin";
    if (!listed.empty() && choose.Below(2) == 0) {
      const Listed& pick = listed[choose.Below(listed.size())];
      if (!pick.directory && pick.name.find_first_of("/\\") == std::string::npos) {
        name = pick.name;
      }
    }
    std::string bytes(choose.Below(8) == 0 ? (1 << 20) + choose.Below(4096) : choose.Below(4096),
                      '\0');
    for (char& c : bytes) c = static_cast<char>(choose.Below(4) == 0 ? choose.Next() : 'q');
    qarvfuzz::WriteFile(ws.Path(name), bytes);
    named.push_back(name);
    expected.push_back({OracleEntry::Kind::kFile, name, bytes});
    rc = qarvfuzz::PackFiles(archive, ws.Path(""), named);
    std::remove(ws.Path(name).c_str());
  } else {
    for (const Listed& l : listed) {
      if (!l.directory && choose.Below(3) == 0) named.push_back(l.name);
    }
    if (named.empty()) named.push_back(listed.empty() ? "absent" : listed[0].name);
    rc = qarvfuzz::DeleteFiles(archive, named);
  }
  if (sound) {
    for (const OracleEntry& e : *read) {
      bool is_named = false;
      for (const std::string& n : named) is_named = is_named || HostForm(n) == e.name;
      if (!is_named) expected.push_back(e);
    }
  }

  // Nothing of the rewrite's work stays beside the archive.
  FUZZ_CHECK(ws.Names() == std::vector<std::string>{"a.qarv"});
  std::string after;
  FUZZ_CHECK(qarvfuzz::ReadFile(archive, &after));
  if (rc != 0) {
    FUZZ_CHECK(after == original);
    return 0;
  }
  if (sound) {
    CheckHolds(ws, archive, expected);
  } else {
    qarvfuzz::List(archive, &end);
    FUZZ_CHECK(end == E_END_ARCHIVE);
  }
  return 0;
}
