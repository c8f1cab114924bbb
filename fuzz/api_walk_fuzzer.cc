// The whole walk of a hostile archive through the plug-in's exports, as a
// host lists, tests and extracts: OpenArchive or OpenArchiveW, then
// ReadHeaderEx for every entry and ProcessFile to skip, test or extract it,
// as the input chooses.
// The archive is the input, its frame structure sometimes changed
// (frame_mutation.h).
//
// The rules: nothing is written but the files asked for, each as large as
// its entry lists; where the archive is sound (archive_oracle.h), the walk
// lists every entry the decoded original holds, in order, tests and extracts
// each without error, byte-identical to it, and ends cleanly; and where only
// a declared frame size was changed, what the walk lists is the start of
// what the unchanged input holds, and what it extracts is byte-identical to
// it (a mismatch may stop the walk or fail an entry, never bend it).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/archive_oracle.h"
#include "fuzz/api_trial.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/plugin_api.h"

namespace {

using qarvfuzz::Action;
using qarvfuzz::OracleEntry;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qarvfuzz::Workspace ws;
  qarvfuzz::Trial trial(ws, data, size);
  qarvfuzz::Choices& choose = trial.choose;

  // Tested and extracted bytes stay within the decode budget (tmpfs is
  // memory).
  std::vector<Action> actions;
  uint64_t extracting = 0;
  int end = 0;
  const qarvfuzz::OpenWith open_with =
      choose.Below(2) == 0 ? qarvfuzz::OpenWith::kAnsi : qarvfuzz::OpenWith::kWide;
  const std::vector<qarvfuzz::Walked> walked = qarvfuzz::Walk(
      trial.archive, open_with, ws.Path("out-"), [&](size_t, const qarvfuzz::Listed& entry) {
        Action action = static_cast<Action>(choose.Below(3));
        if (entry.size > qarvfuzz::kDecodeBudget) action = Action::kSkip;
        if (action == Action::kExtract) {
          extracting += entry.size;
          if (extracting > qarvfuzz::kDecodeBudget) action = Action::kSkip;
        }
        actions.push_back(action);
        return action;
      }, &end);
  FUZZ_CHECK(end != 0);

  // Only the files asked for, each whole.
  std::vector<std::string> made{qarvfuzz::Trial::kArchiveName};
  for (size_t i = 0; i < walked.size(); ++i) {
    if (actions[i] != Action::kExtract || walked[i].result != 0) continue;
    const std::string name = "out-" + std::to_string(i);
    made.push_back(name);
    if (walked[i].entry.directory || walked[i].entry.symlink) continue;
    std::string out;
    FUZZ_CHECK(qarvfuzz::ReadFile(ws.Path(name), &out));
    FUZZ_CHECK(out.size() == walked[i].entry.size);
  }
  std::sort(made.begin(), made.end());
  FUZZ_CHECK(ws.Names() == made);

  const auto ref = qarvfuzz::Judge(trial.mutated, trial.input.bytes, qarvfuzz::kOracleBudget);
  if (!ref) return 0;
  const std::vector<OracleEntry>& held = ref->entries;
  if (ref->whole) {
    FUZZ_CHECK(end == E_END_ARCHIVE);
    FUZZ_CHECK(walked.size() == held.size());
  } else {
    FUZZ_CHECK(walked.size() <= held.size());
  }
  for (size_t i = 0; i < walked.size(); ++i) {
    const OracleEntry& e = held[i];
    const bool dir = e.kind == OracleEntry::Kind::kDirectory;
    FUZZ_CHECK(walked[i].entry.name == e.name);
    const bool symlink = e.kind == OracleEntry::Kind::kSymlink;
    FUZZ_CHECK(walked[i].entry.directory == dir);
    FUZZ_CHECK(walked[i].entry.symlink == symlink);
    if (ref->whole) FUZZ_CHECK(walked[i].result == 0);
    if (dir || symlink) continue;
    FUZZ_CHECK(walked[i].entry.size == e.data.size());
    if (actions[i] != Action::kExtract || walked[i].result != 0) continue;
    std::string out;
    FUZZ_CHECK(qarvfuzz::ReadFile(ws.Path("out-" + std::to_string(i)), &out));
    FUZZ_CHECK(out == e.data);
  }
  return 0;
}
