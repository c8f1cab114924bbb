#include "plugin/wcx/host_text.h"

#include <gtest/gtest.h>

namespace qarvtc {
namespace {

HostString Units(const std::u16string& text) { return HostString(text.begin(), text.end()); }

TEST(HostTextTest, RoundTripsUtf16AndFitsWithoutSplittingPairs) {
  const std::wstring wide = L"caf\u00E9 \U0001F600";
  const HostString units = Units(u"caf\u00E9 \U0001F600");
  EXPECT_EQ(ToHost(wide), units);
  EXPECT_EQ(FromHost(units.c_str()), wide);
  EXPECT_EQ(FromHost(nullptr), L"");
  EXPECT_EQ(HostFit(Units(u"abcdef"), 4), Units(u"abcd"));
  // A surrogate pair that would be cut in half is left out whole.
  EXPECT_EQ(HostFit(Units(u"abc\U0001F600"), 4), Units(u"abc"));
  EXPECT_EQ(HostFit(Units(u"abc\U0001F600"), 5), Units(u"abc\U0001F600"));
}

}  // namespace
}  // namespace qarvtc
