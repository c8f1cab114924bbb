#include "plugin/archive/ops/kept_links.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qarvtc {
namespace {

using Way = KeptLinks::Way;

// The old archive's kept entries in order, each a file or a link, and what
// becomes of each link.
struct Kept {
  std::string name;
  uint64_t index;
  bool link = false;
  std::string link_target;
  std::optional<uint64_t> bytes;  // whose bytes the link shared
  Way way = Way::kAsStored;
  std::string relink_to;
};

Kept File(const std::string& name, uint64_t index) { return {name, index, false, "", {}, {}, ""}; }

Kept Link(const std::string& name, uint64_t index, const std::string& target,
          std::optional<uint64_t> bytes, Way way = Way::kAsStored, const std::string& to = "") {
  return {name, index, true, target, bytes, way, to};
}

TEST(KeptLinksTest, LinksKeepTheBytesTheySharedWhateverWent) {
  const struct {
    const char* what;
    std::vector<Kept> kept;
  } cases[] = {
      {"target kept", {File("a", 0), Link("b", 1, "a", 0), Link("c", 2, "b", 0)}},
      {"target gone: the first link carries the bytes, the others name it",
       {Link("b", 1, "a", 0, Way::kAsFile), Link("c", 2, "a", 0, Way::kRelink, "b"),
        Link("d", 3, "b", 0)}},
      {"the link in the middle of a chain gone",
       {File("a", 0), Link("d", 3, "b", 0, Way::kRelink, "a")}},
      {"a link that named nothing stays as it was", {Link("b", 1, "a", std::nullopt)}},
      {"the carrier's name taken by another file later",
       {Link("b", 1, "a", 0, Way::kAsFile), File("b", 2), Link("c", 3, "a", 0, Way::kAsFile)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KeptLinks links;
    for (const Kept& k : c.kept) {
      SCOPED_TRACE(k.name);
      if (!k.link) {
        links.KeptFile(k.name, k.index);
        continue;
      }
      const KeptLinks::Plan plan = links.KeptLink(k.name, k.link_target, k.bytes);
      EXPECT_EQ(plan.way, k.way);
      if (k.way == Way::kRelink) {
        EXPECT_EQ(plan.target, k.relink_to);
      }
    }
  }
}

}  // namespace
}  // namespace qarvtc
