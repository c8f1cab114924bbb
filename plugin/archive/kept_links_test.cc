#include "plugin/archive/kept_links.h"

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

TEST(KeptLinksTest, LinksKeepTheBytesTheySharedWhateverWent) {
  const struct {
    const char* what;
    std::vector<Kept> kept;
  } cases[] = {
      {"target kept", {{"a", 0}, {"b", 1, true, "a", 0}, {"c", 2, true, "b", 0}}},
      {"target gone: the first link carries the bytes, the others name it",
       {{"b", 1, true, "a", 0, Way::kAsFile},
        {"c", 2, true, "a", 0, Way::kRelink, "b"},
        {"d", 3, true, "b", 0}}},
      {"the link in the middle of a chain gone",
       {{"a", 0}, {"d", 3, true, "b", 0, Way::kRelink, "a"}}},
      {"a link that named nothing stays as it was", {{"b", 1, true, "a", std::nullopt}}},
      {"the carrier's name taken by another file later",
       {{"b", 1, true, "a", 0, Way::kAsFile},
        {"b", 2},
        {"c", 3, true, "a", 0, Way::kAsFile}}},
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
      if (k.way == Way::kRelink) EXPECT_EQ(plan.target, k.relink_to);
    }
  }
}

}  // namespace
}  // namespace qarvtc
