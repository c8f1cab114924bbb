#include "plugin/platform/ini_file.h"

#include <optional>

#include "plugin/platform/file.h"
#include "plugin/platform/system.h"

namespace qarvtc {

namespace {

using Keys = std::vector<std::pair<const char*, std::string>>;

// Settings files are a few lines; anything longer is not read past this.
constexpr size_t kMaxIniBytes = 1 << 20;

// The file's bytes, up to kMaxIniBytes and a piece; nullopt when it cannot
// be opened or read.
std::optional<std::string> ReadBytes(const std::wstring& path) {
  File file;
  if (!file.OpenRead(path)) return std::nullopt;
  std::string bytes;
  char piece[4096];
  for (;;) {
    size_t got = 0;
    if (file.ReadSome(piece, sizeof piece, &got) != 0) return std::nullopt;
    if (got == 0 || bytes.size() >= kMaxIniBytes) break;
    bytes.append(piece, got);
  }
  return bytes;
}

bool IsUtf16(const std::string& bytes) {
  return bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
}

constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";

bool HasUtf8Mark(const std::string& bytes) { return bytes.compare(0, 3, kUtf8Mark) == 0; }

// The text of a file's bytes with every character outside ASCII as '\x7f'
// (names and whole numbers are ASCII): UTF-16 with its byte-order mark, or
// bytes of a code page that keeps ASCII as it is (UTF-8 with or without its
// mark).
std::string AsciiText(const std::string& bytes) {
  std::string text;
  if (IsUtf16(bytes)) {
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      text += bytes[i + 1] == 0 && static_cast<unsigned char>(bytes[i]) < 0x80 ? bytes[i] : '\x7f';
    }
    return text;
  }
  for (size_t i = HasUtf8Mark(bytes) ? 3 : 0; i < bytes.size(); ++i) {
    text += static_cast<unsigned char>(bytes[i]) < 0x80 ? bytes[i] : '\x7f';
  }
  return text;
}

// Text in the units of its file: bytes, or UTF-16 units. Names and numbers
// are ASCII, which is the same in both.
template <typename Unit>
using Text = std::basic_string<Unit>;

template <typename Unit>
Text<Unit> Trim(const Text<Unit>& s) {
  auto space = [](Unit c) { return c == ' ' || c == '\t' || c == '\r'; };
  size_t first = 0;
  while (first < s.size() && space(s[first])) ++first;
  size_t end = s.size();
  while (end > first && space(s[end - 1])) --end;
  return s.substr(first, end - first);
}

template <typename Unit>
bool SameName(const Text<Unit>& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    auto lower = [](Unit c) { return c >= 'A' && c <= 'Z' ? static_cast<Unit>(c + 32) : c; };
    if (lower(a[i]) != static_cast<Unit>(lower(b[i]))) return false;
  }
  return i == a.size() && !b[i];
}

// What one line of an ini file is.
template <typename Unit>
struct IniLine {
  enum Kind { kOther, kSection, kKey } kind = kOther;
  Text<Unit> name;   // the section's or the key's, trimmed
  Text<Unit> value;  // the key's, trimmed
};

template <typename Unit>
IniLine<Unit> ParseLine(const Text<Unit>& raw) {
  IniLine<Unit> line;
  const Text<Unit> text = Trim(raw);
  if (text.empty() || text[0] == ';') return line;
  if (text[0] == '[') {
    size_t close = text.find(']');
    line.kind = IniLine<Unit>::kSection;
    if (close != Text<Unit>::npos) line.name = Trim(text.substr(1, close - 1));
    return line;
  }
  size_t eq = text.find('=');
  if (eq == Text<Unit>::npos) return line;
  line.kind = IniLine<Unit>::kKey;
  line.name = Trim(text.substr(0, eq));
  line.value = Trim(text.substr(eq + 1));
  return line;
}

// The value of the first `key` in the sections of that name, as written
// (quotes around it dropped); empty when there is none.
std::string ValueIn(const std::string& text, const char* section, const char* key) {
  bool inside = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const IniLine<char> line = ParseLine(text.substr(at, end - at));
    at = end + 1;
    if (line.kind == IniLine<char>::kSection) inside = SameName(line.name, section);
    if (!inside || line.kind != IniLine<char>::kKey || !SameName(line.name, key)) continue;
    std::string value = line.value;
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return {};
}

template <typename Unit>
Text<Unit> Units(const std::string& ascii) {
  return Text<Unit>(ascii.begin(), ascii.end());
}

// The text with the keys set: the first line of each key in a section of
// that name is replaced (the one a reader takes), a key that has none is
// added at the end of the first such section, and a file without one gets the
// section at its end. Every other line stays as it was.
template <typename Unit>
Text<Unit> WithKeys(const Text<Unit>& text, const char* section, const Keys& keys) {
  std::vector<bool> written(keys.size(), false);
  const Text<Unit> crlf = Units<Unit>("\r\n");
  const Text<Unit> newline = text.find(crlf) != Text<Unit>::npos ? crlf
                             : text.find('\n') != Text<Unit>::npos ? Units<Unit>("\n")
                                                                   : Units<Unit>(kLineEnd);
  auto key_line = [&](size_t k) {
    return Units<Unit>(std::string(keys[k].first) + "=" + keys[k].second);
  };

  Text<Unit> out;
  bool inside = false;  // in a section of our name
  enum { kBefore, kInFirst, kAfter } first = kBefore;  // where the first such section is
  size_t insert_at = Text<Unit>::npos;  // in `out`: after the first section's last key
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const size_t next = end == Text<Unit>::npos ? text.size() : end + 1;
    Text<Unit> raw = text.substr(at, next - at);
    at = next;
    if (raw.back() != '\n') raw += newline;  // the last line, so that more can follow
    const IniLine<Unit> line = ParseLine(raw);
    if (line.kind == IniLine<Unit>::kSection) {
      inside = SameName(line.name, section);
      if (first == kInFirst) first = kAfter;
      if (first == kBefore && inside) first = kInFirst;
    }
    if (inside && line.kind == IniLine<Unit>::kKey) {
      for (size_t k = 0; k < keys.size(); ++k) {
        if (written[k] || !SameName(line.name, keys[k].first)) continue;
        raw = key_line(k) + newline;
        written[k] = true;
      }
    }
    out += raw;
    if (first == kInFirst && line.kind != IniLine<Unit>::kOther) insert_at = out.size();
  }
  Text<Unit> missing;
  for (size_t k = 0; k < keys.size(); ++k) {
    if (!written[k]) missing += key_line(k) + newline;
  }
  if (insert_at == Text<Unit>::npos) {
    if (missing.empty()) return out;
    return out + Units<Unit>(std::string("[") + section + "]") + newline + missing;
  }
  out.insert(insert_at, missing);
  return out;
}

// The file's new bytes in its own encoding.
std::string RewrittenBytes(const std::string& bytes, const char* section, const Keys& keys) {
  if (IsUtf16(bytes)) {
    std::u16string units;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                     static_cast<unsigned char>(bytes[i + 1]) << 8);
    }
    std::string out = "\xFF\xFE";
    for (char16_t u : WithKeys(units, section, keys)) {
      out += static_cast<char>(u & 0xFF);
      out += static_cast<char>(u >> 8);
    }
    return out;
  }
  const bool mark = HasUtf8Mark(bytes);
  return (mark ? kUtf8Mark : "") + WithKeys(bytes.substr(mark ? 3 : 0), section, keys);
}

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

}  // namespace

std::string IniValue(const std::wstring& path, const char* section, const char* key) {
  std::optional<std::string> bytes = ReadBytes(path);
  return bytes ? ValueIn(AsciiText(*bytes), section, key) : std::string();
}

std::wstring SetIniValues(const std::wstring& path, const char* section, const Keys& keys) {
  std::string bytes;
  FileInfo info;
  if (PathInfo(path, &info)) {
    if (info.size > kMaxIniBytes) return Quoted(path) + L" is too large for a settings file";
    std::optional<std::string> read = ReadBytes(path);
    if (!read) return L"cannot read " + Quoted(path);
    bytes = std::move(*read);
  }
  // The new file is written beside the old one and takes its place in one
  // step: a failure on the way leaves the old one as it was.
  TempFile temp;
  if (!temp.Create(DirectoryOf(path), FileNamePart(path))) {
    return L"cannot create a file in the folder of " + Quoted(path);
  }
  const std::string out = RewrittenBytes(bytes, section, keys);
  if (!temp.file().WriteAll(out.data(), out.size()) || !temp.file().Close()) {
    return L"cannot write beside " + Quoted(path);
  }
  if (!temp.MoveOver(path)) return L"cannot replace " + Quoted(path);
  return {};
}

}  // namespace qarvtc
