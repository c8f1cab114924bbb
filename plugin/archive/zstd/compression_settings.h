// How archives are compressed: what the zstd framing and the frame workers
// take, wherever the values came from.
#ifndef QARV_PLUGIN_ARCHIVE_ZSTD_COMPRESSION_SETTINGS_H_
#define QARV_PLUGIN_ARCHIVE_ZSTD_COMPRESSION_SETTINGS_H_

namespace qarvtc {

// The levels and thread counts the plug-in takes.
constexpr int kMinLevel = 1;
constexpr int kMaxLevel = 19;
constexpr int kDefaultLevel = 3;
constexpr int kMaxThreads = 64;

struct CompressionSettings {
  int level = kDefaultLevel;  // kMinLevel to kMaxLevel
  int threads = 0;  // worker threads, up to kMaxThreads; 0: as many as the machine has cores
};

inline bool InRange(const CompressionSettings& s) {
  return s.level >= kMinLevel && s.level <= kMaxLevel && s.threads >= 0 &&
         s.threads <= kMaxThreads;
}

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_ZSTD_COMPRESSION_SETTINGS_H_
