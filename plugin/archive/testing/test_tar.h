// Tar streams for tests that run natively as well as on Windows: a file and
// the end blocks, made by the encoder. Header-only, for test programs.
#ifndef QARV_PLUGIN_ARCHIVE_TESTING_TEST_TAR_H_
#define QARV_PLUGIN_ARCHIVE_TESTING_TEST_TAR_H_

#include <string>

#include "plugin/archive/tar/tar_header.h"

namespace testtar {

// A tar of one file holding data, with its end blocks.
inline std::string OneFileTar(const std::string& name, const std::string& data) {
  qarvtc::TarEntry entry;
  entry.name = name;
  entry.type = qarvtc::EntryType::kFile;
  entry.size = data.size();
  entry.mode = 0644;
  entry.mtime = 1610714096;
  return qarvtc::EncodeHeader(entry) + data +
         std::string(static_cast<size_t>(qarvtc::PaddedSize(data.size()) - data.size()), '\0') +
         qarvtc::EncodeEnd();
}

}  // namespace testtar

#endif  // QARV_PLUGIN_ARCHIVE_TESTING_TEST_TAR_H_
