/*
 * Runs one table of selections against a fixed set of archive names, taking each through the full
 * sequence of adding, seeing, settling and asking. Every row starts from a fresh selection, so no
 * marks carry over.
 */
#include "plugin/archive/ops/name_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace qarvtc {
namespace {

// An archive made on a system that tells letter case apart: case twins, and
// a folder of each spelling.
const std::unordered_set<std::string> kArchive = {
    "c/a.txt", "c/A.txt", "Dir/x.txt", "dir/y.txt", "Only.txt", "sub/deep/z.txt",
};

TEST(NameSelectionTest, ExactNamesFirstCaseBlindOnlyWithoutThem) {
  // Two rows guard the edges of folder matching. The folder "su" takes nothing because the prefix
  // tried is "su/", which "sub/deep/z.txt" does not start with. "SUB" given as a name takes
  // nothing either, since a folder that an entry lies in marks folder picks only.
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::vector<std::string> folders;
    std::vector<std::string> taken;
  } cases[] = {
      {"an exact name leaves its case twin", {"c/a.txt"}, {}, {"c/a.txt"}},
      {"the other twin", {"c/A.txt"}, {}, {"c/A.txt"}},
      {"no exact name: every case-blind match", {"C/A.TXT"}, {}, {"c/a.txt", "c/A.txt"}},
      {"a case-blind match of a single name", {"only.TXT"}, {}, {"Only.txt"}},
      {"an exact folder leaves the other spelling", {}, {"dir"}, {"dir/y.txt"}},
      {"a folder without an exact spelling", {}, {"DIR"}, {"Dir/x.txt", "dir/y.txt"}},
      {"a folder known only by what is below it", {}, {"sub"}, {"sub/deep/z.txt"}},
      {"the whole archive", {}, {""}, {"c/a.txt", "c/A.txt", "Dir/x.txt", "dir/y.txt",
                                       "Only.txt", "sub/deep/z.txt"}},
      {"a name that is not there", {"none.txt"}, {}, {}},
      {"a folder that is not there", {}, {"c/a.txt/x", "su"}, {}},
      {"a folder's own entry named case-blind", {"SUB"}, {}, {}},
      {"a name given as a folder", {}, {"only.txt"}, {"Only.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NameSelection selection;
    for (const std::string& name : c.names) selection.AddName(name);
    for (const std::string& folder : c.folders) selection.AddFolder(folder);
    // The set has no fixed order, so the outcome must not depend on which twin is seen first.
    for (const std::string& name : kArchive) selection.See(name);
    selection.Settle();
    std::unordered_set<std::string> taken;
    for (const std::string& name : kArchive) {
      if (selection.Takes(name)) taken.insert(name);
    }
    EXPECT_EQ(taken, std::unordered_set<std::string>(c.taken.begin(), c.taken.end()));
    // TakesAny works from the marks See left and Takes from what Settle built; this holds the two
    // to the same answer.
    EXPECT_EQ(selection.TakesAny(), !c.taken.empty());
  }
}

}  // namespace
}  // namespace qarvtc
