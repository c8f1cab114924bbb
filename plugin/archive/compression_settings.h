// How archives are compressed: what the zstd framing and the frame workers
// take, wherever the values came from.
#ifndef QARV_PLUGIN_ARCHIVE_COMPRESSION_SETTINGS_H_
#define QARV_PLUGIN_ARCHIVE_COMPRESSION_SETTINGS_H_

namespace qarvtc {

struct CompressionSettings {
  int level = 3;    // 1 to 19
  int threads = 0;  // worker threads; 0: as many as the machine has cores
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_COMPRESSION_SETTINGS_H_
