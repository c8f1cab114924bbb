#include "fuzz/archive_oracle.h"

#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace qarvfuzz {

namespace {

constexpr size_t kBlock = 512;

// Every frame of the input decoded, skippable frames passed over.
std::optional<std::string> DecodeAll(const std::string& in, uint64_t max_decoded) {
  // One context and output buffer for every run, made at the first: a run
  // costs what it decodes, not their set-up.
  static const std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> d(ZSTD_createDCtx(),
                                                                     ZSTD_freeDCtx);
  static std::string buf(ZSTD_DStreamOutSize(), '\0');
  if (!d || ZSTD_isError(ZSTD_DCtx_reset(d.get(), ZSTD_reset_session_and_parameters))) {
    return std::nullopt;
  }
  std::string out;
  ZSTD_inBuffer input{in.data(), in.size(), 0};
  // What the last call that moved anything returned: 0 once a frame is
  // decoded and flushed whole, a hint for more input inside one.
  size_t last = 1;
  for (;;) {
    ZSTD_outBuffer output{buf.data(), buf.size(), 0};
    const size_t consumed = input.pos;
    const size_t r = ZSTD_decompressStream(d.get(), &output, &input);
    if (ZSTD_isError(r)) return std::nullopt;
    if (input.pos == consumed && output.pos == 0) break;
    last = r;
    out.append(buf.data(), output.pos);
    if (out.size() > max_decoded) return std::nullopt;
    if (input.pos == input.size && output.pos < output.size) break;
  }
  if (last != 0) return std::nullopt;  // a cut frame, or no frame at all
  return out;
}

// An octal field, or a base-256 one (top bit of the first byte set).
std::optional<uint64_t> Number(const char* field, size_t len) {
  const auto* p = reinterpret_cast<const unsigned char*>(field);
  if (p[0] & 0x80) {
    if (p[0] != 0x80) return std::nullopt;
    uint64_t v = 0;
    for (size_t i = 1; i < len; ++i) {
      if (v >> 56) return std::nullopt;
      v = v << 8 | p[i];
    }
    return v;
  }
  size_t i = 0;
  while (i < len && p[i] == ' ') ++i;
  uint64_t v = 0;
  bool any = false;
  for (; i < len && p[i] >= '0' && p[i] <= '7'; ++i) {
    if (v >> 60) return std::nullopt;
    v = v * 8 + (p[i] - '0');
    any = true;
  }
  for (; i < len; ++i) {
    if (p[i] != ' ' && p[i] != '\0') return std::nullopt;
  }
  if (!any) return std::nullopt;
  return v;
}

bool ChecksumOk(const char* h) {
  std::optional<uint64_t> want = Number(h + 148, 8);
  if (!want) return false;
  uint64_t sum = 0;
  for (size_t i = 0; i < kBlock; ++i) {
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
  }
  return sum == *want;
}

std::string Field(const char* p, size_t len) { return std::string(p, strnlen(p, len)); }

// The records of a pax header: "len key=value\n" each.
bool PaxRecords(const std::string& body, std::map<std::string, std::string>* records) {
  size_t at = 0;
  while (at < body.size()) {
    if (body[at] == '\0') break;
    size_t space = body.find(' ', at);
    if (space == std::string::npos) return false;
    uint64_t len = 0;
    for (size_t i = at; i < space; ++i) {
      if (body[i] < '0' || body[i] > '9' || len > (1u << 30)) return false;
      len = len * 10 + (body[i] - '0');
    }
    if (len == 0 || at + len > body.size() || body[at + len - 1] != '\n') return false;
    std::string record = body.substr(space + 1, at + len - space - 2);
    size_t eq = record.find('=');
    if (eq == std::string::npos) return false;
    (*records)[record.substr(0, eq)] = record.substr(eq + 1);
    at += len;
  }
  return true;
}

// A name as archives mean it: leading "./" and trailing '/' dropped.
std::string Tidy(const std::string& name) {
  size_t start = 0;
  while (name.compare(start, 2, "./") == 0) {
    start += 2;
    while (start < name.size() && name[start] == '/') ++start;
  }
  size_t end = name.size();
  while (end > start && name[end - 1] == '/') --end;
  return name.substr(start, end - start);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The continuation bytes, and the lead byte's bits of the code point.
    const size_t n = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
    if (n == 0) return false;
    uint32_t cp = c & (0x3F >> n);
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = cp << 6 | (b & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

// A name the plug-in shows hosts as it is stored: nothing to drop in front,
// no ".." component, no byte it shows escaped (see ShownName).
bool ShownAsStored(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos ||
      (name.size() >= 2 && name[1] == ':') || !ValidUtf8(name)) {
    return false;
  }
  // U+F700 to U+F7FF, the characters escaped bytes are shown as.
  for (size_t i = 0; i + 1 < name.size(); ++i) {
    const auto lead = static_cast<unsigned char>(name[i]);
    const auto next = static_cast<unsigned char>(name[i + 1]);
    if (lead == 0xEF && next >= 0x9C && next <= 0x9F) return false;
  }
  for (size_t start = 0; start <= name.size();) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

// Names a host record holds whole (with its ending NUL).
constexpr size_t kMaxHostName = 1023;

}  // namespace

std::optional<std::vector<OracleEntry>> ReadArchive(const std::string& compressed,
                                                    uint64_t max_decoded) {
  std::optional<std::string> tar = DecodeAll(compressed, max_decoded);
  if (!tar || tar->size() % kBlock != 0) return std::nullopt;
  std::vector<OracleEntry> entries;
  std::map<std::string, size_t> files;  // a name's last file entry
  std::optional<std::string> long_name, long_link;
  std::map<std::string, std::string> pax;
  bool extended = false;  // a pax 'x' (or Solaris 'X') header came before the entry
  size_t at = 0;
  for (;;) {
    if (at + kBlock > tar->size()) return std::nullopt;  // no end blocks
    const char* h = tar->data() + at;
    if (std::all_of(h, h + kBlock, [](char c) { return c == 0; })) {
      // The end: two zero blocks, then nothing but zeros.
      if (at + 2 * kBlock > tar->size()) return std::nullopt;
      for (size_t i = at; i < tar->size(); ++i) {
        if ((*tar)[i] != 0) return std::nullopt;
      }
      break;
    }
    if (!ChecksumOk(h)) return std::nullopt;
    // Without the ustar magic first it is no archive of this kind.
    if (at == 0 && (std::memcmp(h + 257, "ustar", 5) != 0 || (h[262] != '\0' && h[262] != ' '))) {
      return std::nullopt;
    }
    std::optional<uint64_t> size = Number(h + 124, 12);
    if (!size) return std::nullopt;
    const char type = h[156];
    if (pax.count("size")) {
      char* end = nullptr;
      const std::string& v = pax["size"];
      uint64_t s = std::strtoull(v.c_str(), &end, 10);
      if (v.empty() || *end) return std::nullopt;
      if (type != 'x' && type != 'X' && type != 'g' && type != 'L' && type != 'K') size = s;
    }
    // A hard link's size is its file's, with no data after it, unless pax
    // says otherwise.
    if (type == '1' && !extended) size = 0;
    const uint64_t padded = (*size + kBlock - 1) / kBlock * kBlock;
    if (padded > tar->size() - at - kBlock) return std::nullopt;
    const std::string body = tar->substr(at + kBlock, *size);
    at += kBlock + padded;
    switch (type) {
      case 'x':
      case 'X':  // Solaris: the records of pax 'x'
        if (!PaxRecords(body, &pax)) return std::nullopt;
        extended = true;
        continue;
      case 'g': {
        std::map<std::string, std::string> ignored;
        if (!PaxRecords(body, &ignored)) return std::nullopt;
        continue;
      }
      case 'L':
        long_name = Field(body.data(), body.size());
        continue;
      case 'K':
        long_link = Field(body.data(), body.size());
        continue;
      case 'S':
        return std::nullopt;
      default:
        break;
    }
    for (const auto& [key, value] : pax) {
      if (key.rfind("GNU.sparse.", 0) == 0) return std::nullopt;
    }
    std::string name = Field(h, 100);
    const bool ustar = std::memcmp(h + 257, "ustar", 5) == 0;
    if (ustar && std::memcmp(h + 257, "ustar\0", 6) == 0 && h[345] != '\0') {
      name = Field(h + 345, 155) + "/" + name;
    }
    if (long_name) name = *long_name;
    if (pax.count("path")) name = pax["path"];
    std::string link = long_link ? *long_link : Field(h + 157, 100);
    if (pax.count("linkpath")) link = pax["linkpath"];
    long_name.reset();
    long_link.reset();
    pax.clear();
    extended = false;

    OracleEntry e;
    const bool slash = !name.empty() && name.back() == '/';
    const bool file = type == '0' || type == '\0' || type == '7';
    name = Tidy(name);
    link = Tidy(link);
    // The archive's root, nameless entries and links to nothing: no host
    // sees them.
    if (name.empty() || name == "." || (type == '1' && link.empty())) continue;
    if (name.size() > kMaxHostName || !ShownAsStored(name)) return std::nullopt;
    if (type == '5' || type == 'D' || (file && slash)) {
      e.kind = OracleEntry::Kind::kDirectory;
    } else if (file) {
      e.kind = OracleEntry::Kind::kFile;
      e.data = body;
    } else if (type == '2') {
      if (link.empty()) continue;
      e.kind = OracleEntry::Kind::kSymlink;
    } else if (type == '1') {
      e.kind = OracleEntry::Kind::kHardLink;
      auto target = files.find(link);
      if (target == files.end()) return std::nullopt;
      e.data = entries[target->second].data;
    } else {
      continue;  // devices and the like: no host sees them
    }
    e.name = name;
    if (e.kind != OracleEntry::Kind::kDirectory && e.kind != OracleEntry::Kind::kSymlink) {
      files[e.name] = entries.size();
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

std::optional<Reference> Judge(const Mutated& archive, const std::string& input,
                               uint64_t max_decoded) {
  if (auto entries = ReadArchive(archive.bytes, max_decoded)) return Reference{*entries, true};
  if (!archive.payload_kept || archive.bytes == input) return std::nullopt;
  if (auto entries = ReadArchive(input, max_decoded)) return Reference{*entries, false};
  return std::nullopt;
}

}  // namespace qarvfuzz
