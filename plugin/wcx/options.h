// What the packer's options dialog shows, whichever toolkit draws it: the
// choices of its two lists (compression level and threads), the line that
// says what a level costs and gains, the memory packing takes with the
// choice against the memory budget, and where the choice is kept. OK saves
// through SaveSettings (settings.h).
#ifndef QARV_PLUGIN_WCX_OPTIONS_H_
#define QARV_PLUGIN_WCX_OPTIONS_H_

#include <string>

#include "plugin/archive/zstd/compression_settings.h"

namespace qarvtc {

inline constexpr wchar_t kOptionsTitle[] = L"qarvtc options";

// The lists hold the levels kMinLevel to kMaxLevel and the thread counts 0
// to kMaxThreads, in that order: item i is level kMinLevel + i, and i
// threads.
std::wstring LevelItem(int level);
std::wstring ThreadsItem(int threads);

// Packing speed against archive size at this level.
std::wstring LevelCost(int level);
// How many workers packing a large file runs with these settings, what they
// take, and the share of the memory budget that packing has.
std::wstring MemoryNeed(const CompressionSettings& settings);
// Where OK puts the settings: the host's ini file, or (without one) the
// session.
std::wstring SettingsPlace();

}  // namespace qarvtc

#endif  // QARV_PLUGIN_WCX_OPTIONS_H_
