#include "plugin/archive/tar/tar_header.h"

#include <cstring>
#include <string_view>

#include "plugin/archive/tar/header_block.h"
#include "plugin/archive/tar/pax_records.h"

namespace qarvtc {
namespace {

// The largest value 11 octal digits hold: sizes and times beyond it go into
// pax records.
constexpr uint64_t kMaxOctal11 = 077777777777;
// The largest id 7 octal digits hold: larger ones go into pax records.
constexpr uint32_t kMaxOctal7 = 07777777;

// The owner fields of a ustar header block.
struct OwnerFields {
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::string_view uname;
  std::string_view gname;
};

void PutOctal(char* block, size_t offset, size_t width, uint64_t value) {
  // width - 1 zero-padded digits and a NUL.
  char* field = block + offset;
  for (size_t i = width - 1; i-- > 0;) {
    field[i] = static_cast<char>('0' + (value & 7));
    value >>= 3;
  }
  field[width - 1] = '\0';
}

void PutString(char* block, size_t offset, size_t width, std::string_view s) {
  if (s.empty()) return;  // an empty view may have no data to copy from
  std::memcpy(block + offset, s.data(), s.size() < width ? s.size() : width);
}

// The longest prefix of s of at most max bytes that does not end inside a
// UTF-8 sequence.
std::string_view Utf8Prefix(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// One ustar header block; every field not given is zero.
std::string UstarBlock(std::string_view name, char typeflag, uint32_t mode, uint64_t size,
                       uint64_t mtime, std::string_view link = {}, const OwnerFields& owner = {}) {
  std::string block(kTarBlock, '\0');
  char* b = block.data();
  PutString(b, kNameOff, kNameLen, name);
  PutString(b, kLinkOff, kLinkLen, link);
  PutOctal(b, kModeOff, kModeLen, mode & 07777);
  PutOctal(b, kUidOff, kIdLen, owner.uid);
  PutOctal(b, kGidOff, kIdLen, owner.gid);
  PutOctal(b, kSizeOff, kSizeLen, size);
  PutOctal(b, kMtimeOff, kMtimeLen, mtime);
  b[kTypeOff] = typeflag;
  std::memcpy(b + kMagicOff, "ustar\0" "00", 8);
  PutString(b, kUnameOff, kOwnerNameLen, owner.uname);
  PutString(b, kGnameOff, kOwnerNameLen, owner.gname);
  PutOctal(b, kDevMajorOff, kDevLen, 0);
  PutOctal(b, kDevMinorOff, kDevLen, 0);
  // Six digits, a NUL and a space.
  PutOctal(b, kChksumOff, 7, HeaderSum(reinterpret_cast<const unsigned char*>(b)));
  b[kChksumOff + 7] = ' ';
  return block;
}

}  // namespace

std::string EncodeHeader(const TarEntry& entry) {
  const bool directory = entry.type == EntryType::kDirectory;
  const bool symlink = entry.type == EntryType::kSymlink;
  const bool link = entry.type == EntryType::kHardLink || symlink;
  std::string name = entry.name;
  if (directory) name += '/';

  auto ascii_within = [](const std::string& s, size_t max) {
    bool ascii = true;
    for (char c : s) ascii = ascii && (static_cast<unsigned char>(c) < 0x80);
    return ascii && s.size() <= max;
  };
  auto fits = [&](const std::string& s) { return ascii_within(s, kNameLen); };
  // An owner name field keeps a NUL after the name.
  const bool pax_uname = !ascii_within(entry.uname, kOwnerNameLen - 1);
  const bool pax_gname = !ascii_within(entry.gname, kOwnerNameLen - 1);
  const bool pax_uid = entry.uid > kMaxOctal7;
  const bool pax_gid = entry.gid > kMaxOctal7;
  const OwnerFields owner{pax_uid ? 0 : entry.uid, pax_gid ? 0 : entry.gid,
                          pax_uname ? std::string_view() : std::string_view(entry.uname),
                          pax_gname ? std::string_view() : std::string_view(entry.gname)};
  const bool pax_path = !fits(name);
  const bool pax_link = link && !fits(entry.link_target);
  const uint64_t size = directory || link ? 0 : entry.size;
  const bool pax_size = size > kMaxOctal11;
  const bool pax_mtime = entry.mtime_nsec != 0 || entry.mtime < 0 ||
                         static_cast<uint64_t>(entry.mtime) > kMaxOctal11;
  // The ustar fields keep what they can hold; pax records carry the rest.
  const uint64_t header_mtime = entry.mtime < 0 ? 0
                                : static_cast<uint64_t>(entry.mtime) > kMaxOctal11
                                    ? kMaxOctal11
                                    : static_cast<uint64_t>(entry.mtime);
  // A name that goes into a pax record is cut short in the ustar field (at a
  // character boundary), for readers that know no pax.
  std::string header_name(Utf8Prefix(entry.name, directory ? kNameLen - 1 : kNameLen));
  if (directory) header_name += '/';
  const std::string ustar =
      UstarBlock(header_name, directory ? '5' : symlink ? '2' : link ? '1' : '0', entry.mode,
                 pax_size ? 0 : size,
                 header_mtime, link ? Utf8Prefix(entry.link_target, kLinkLen) : "", owner);
  if (!pax_path && !pax_link && !pax_size && !pax_mtime && !pax_uid && !pax_gid && !pax_uname &&
      !pax_gname) {
    return ustar;
  }

  std::string records;
  if (pax_path) AppendPaxRecord(&records, "path", name);
  if (pax_link) AppendPaxRecord(&records, "linkpath", entry.link_target);
  if (pax_size) AppendPaxRecord(&records, "size", std::to_string(size));
  if (pax_mtime) AppendPaxRecord(&records, "mtime", PaxTime(entry.mtime, entry.mtime_nsec));
  if (pax_uid) AppendPaxRecord(&records, "uid", std::to_string(entry.uid));
  if (pax_gid) AppendPaxRecord(&records, "gid", std::to_string(entry.gid));
  if (pax_uname) AppendPaxRecord(&records, "uname", entry.uname);
  if (pax_gname) AppendPaxRecord(&records, "gname", entry.gname);

  std::string_view base = entry.name;
  if (const size_t slash = base.rfind('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);
  const std::string prefix = "PaxHeaders/";
  const std::string pax_name = prefix + std::string(Utf8Prefix(base, kNameLen - prefix.size()));

  std::string out = UstarBlock(pax_name, 'x', 0644, records.size(), header_mtime);
  out += records;
  out.resize(kTarBlock + PaddedSize(records.size()), '\0');
  out += ustar;
  return out;
}

std::string EncodeEnd() { return std::string(2 * kTarBlock, '\0'); }

}  // namespace qarvtc
