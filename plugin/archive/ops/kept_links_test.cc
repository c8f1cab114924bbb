#include "plugin/archive/ops/kept_links.h"

#include <gtest/gtest.h>

#include <map>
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
  uint64_t relink_to = 0;  // the old entry a kRelink names
};

Kept File(const std::string& name, uint64_t index) { return {name, index, false, "", {}, {}, 0}; }

Kept Link(const std::string& name, uint64_t index, const std::string& target,
          std::optional<uint64_t> bytes, Way way = Way::kAsStored, uint64_t to = 0) {
  return {name, index, true, target, bytes, way, to};
}

// Each case runs with tables that hold every name, and with tables that hold
// none, where what a name gives is asked of the old archive (here: what the
// kept entries so far say) and no carrier is known: links whose target stays
// are still copied as stored, and a link that would name a carrier carries
// the bytes itself.
TEST(KeptLinksTest, LinksKeepTheBytesTheySharedWhateverWent) {
  const struct {
    const char* what;
    std::vector<Kept> kept;
  } cases[] = {
      {"target kept", {File("a", 0), Link("b", 1, "a", 0), Link("c", 2, "b", 0)}},
      {"target gone: the first link carries the bytes, the others name it",
       {Link("b", 1, "a", 0, Way::kAsFile), Link("c", 2, "a", 0, Way::kRelink, 1),
        Link("d", 3, "b", 0)}},
      {"the link in the middle of a chain gone",
       {File("a", 0), Link("d", 3, "b", 0, Way::kRelink, 0)}},
      {"a link that named nothing stays as it was", {Link("b", 1, "a", std::nullopt)}},
      {"the carrier's name taken by another file later",
       {Link("b", 1, "a", 0, Way::kAsFile), File("b", 2), Link("c", 3, "a", 0, Way::kAsFile)}},
      {"the file's name given again by a later file",
       {File("a", 0), File("a", 2), Link("c", 3, "b", 0, Way::kAsFile), Link("d", 4, "a", 2)}},
  };
  for (const bool tables_hold : {true, false}) {
    SCOPED_TRACE(tables_hold ? "tables hold every name" : "tables hold none");
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      KeptLinks links(tables_hold ? size_t{1} << 20 : 0);
      std::map<std::string, uint64_t> gives;
      auto lookup = [&](const std::string& name) -> std::optional<uint64_t> {
        EXPECT_FALSE(tables_hold);
        auto it = gives.find(name);
        if (it == gives.end()) return std::nullopt;
        return it->second;
      };
      // Each entry begins somewhere of its own.
      auto place = [](uint64_t index) { return EntryPlace{1000 * index, 512 * index}; };
      for (const Kept& k : c.kept) {
        SCOPED_TRACE(k.name);
        if (!k.link) {
          links.KeptFile(k.name, k.index, place(k.index));
          gives[k.name] = k.index;
          continue;
        }
        const KeptLinks::Plan plan =
            links.KeptLink(k.name, k.index, place(k.index), k.link_target, k.bytes, lookup);
        if (k.bytes) gives[k.name] = *k.bytes;
        const Way way = !tables_hold && k.way == Way::kRelink ? Way::kAsFile : k.way;
        EXPECT_EQ(plan.way, way);
        if (way == Way::kRelink) {
          EXPECT_EQ(plan.target, k.relink_to);
          EXPECT_EQ(plan.place.frame, place(k.relink_to).frame);
          EXPECT_EQ(plan.place.offset, place(k.relink_to).offset);
        }
      }
    }
  }
}

}  // namespace
}  // namespace qarvtc
