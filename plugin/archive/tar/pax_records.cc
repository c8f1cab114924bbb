/*
 * Turns the text of pax extended headers into PaxOverrides, and formats times and single records
 * as text for writing. The parser cuts its input into records by their length prefix, splits each
 * at the first '=' and lets the key decide how the value is checked and where it is stored; GNU
 * sparse keys go through a function of their own. Records take effect in order on the caller's
 * PaxOverrides, which is not cleared first, so a later path or size replaces an earlier one. When
 * a malformed record makes parsing return false, the values set before it stay.
 */
#include "plugin/archive/tar/pax_records.h"

#include "plugin/archive/tar/header_block.h"

namespace qarvtc {
namespace {

// Zero counts as one digit.
size_t DecimalDigits(uint64_t n) {
  size_t d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

std::optional<uint64_t> ParseDecimal(std::string_view s) {
  // Nineteen nines are still below 2^64, so the loop cannot overflow. Leading zeros count towards
  // the limit.
  if (s.empty() || s.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// A size or offset in a pax record: decimal, at most 2^63 - 1 (what a file
// offset holds), so that sums of two never overflow.
std::optional<uint64_t> ParseDecimalSize(std::string_view s) {
  const std::optional<uint64_t> value = ParseDecimal(s);
  if (!value || *value > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return value;
}

// The part of a pax "size" or "mtime" value that forms a number: decimal
// digits, for a time after an optional '-' and with an optional fraction.
// Writers have been seen to leave characters after the number, which the
// peers' readers pass over; the number itself must be there.
std::string_view LeadingNumber(std::string_view value, bool time) {
  size_t n = time && !value.empty() && value[0] == '-' ? 1 : 0;
  auto digits = [&] {
    const size_t from = n;
    while (n < value.size() && value[n] >= '0' && value[n] <= '9') ++n;
    return n > from;
  };
  // An empty result makes ParseDecimal fail, and so a value with no number at its start is
  // rejected.
  if (!digits()) return {};
  // A dot is kept only with a digit after it: "12.x" gives "12", because ParsePaxTime refuses a
  // dot with nothing behind it.
  if (time && n + 1 < value.size() && value[n] == '.') {
    const size_t dot = n++;
    if (!digits()) n = dot;
  }
  return value.substr(0, n);
}

// "[-]seconds[.fraction]"; fraction digits past nanoseconds are dropped.
bool ParsePaxTime(std::string_view s, int64_t* seconds, uint32_t* nsec) {
  // The sign is remembered apart from the number, since the whole part of "-0.5" is 0 and cannot
  // carry it.
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) s.remove_prefix(1);
  const size_t dot = s.find('.');
  const std::optional<uint64_t> whole = ParseDecimal(s.substr(0, dot));
  if (!whole || *whole > static_cast<uint64_t>(INT64_MAX)) return false;
  uint32_t fraction = 0;
  if (dot != std::string_view::npos) {
    std::string_view digits = s.substr(dot + 1);
    if (digits.empty()) return false;
    // Nanoseconds that one unit of the first fraction digit is worth: ".25" gives 2 * 100000000 +
    // 5 * 10000000. After nine digits scale is 0, so later ones add nothing, yet they must still
    // be digits.
    uint32_t scale = 100000000;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      fraction += (c - '0') * scale;
      scale /= 10;
    }
  }
  // The nanoseconds count forward from the seconds, so a negative time with a fraction starts at
  // the next lower second: "-1.25" becomes -2 and 750000000.
  if (!negative) {
    *seconds = static_cast<int64_t>(*whole);
    *nsec = fraction;
  } else if (fraction == 0) {
    *seconds = -static_cast<int64_t>(*whole);
    *nsec = 0;
  } else {
    *seconds = -static_cast<int64_t>(*whole) - 1;
    *nsec = 1000000000 - fraction;
  }
  return true;
}

// A name from a pax record; an empty value removes an earlier override.
bool SetPaxName(std::string_view value, std::optional<std::string>* name) {
  if (value.empty()) {
    name->reset();
    return true;
  }
  if (value.find('\0') != std::string_view::npos || value.size() > kMaxNameBytes) return false;
  *name = std::string(value);
  return true;
}

// "offset,size,offset,size,..." of a 0.1 sparse map.
bool ParseSparseList(std::string_view list, std::vector<SparseSegment>* map) {
  for (;;) {
    const size_t comma = list.find(',');
    // Every offset needs a size after it, so an odd count of numbers or a trailing comma ends
    // here. Pairs read before a failure stay in *map.
    if (comma == std::string_view::npos) return false;
    const std::optional<uint64_t> offset = ParseDecimalSize(list.substr(0, comma));
    list.remove_prefix(comma + 1);
    const size_t next = list.find(',');
    const std::optional<uint64_t> size = ParseDecimalSize(list.substr(0, next));
    if (!offset || !size || map->size() == kMaxSparseSegments) return false;
    map->push_back({*offset, *size});
    if (next == std::string_view::npos) return true;
    list.remove_prefix(next + 1);
  }
}

// One "GNU.sparse.<key>" record.
bool ParseSparseRecord(std::string_view key, std::string_view value, PaxOverrides* pax) {
  if (key == "name") {
    if (value.empty() || !SetPaxName(value, &pax->sparse_name)) return false;
  } else if (key == "map") {
    // An empty map is a file of holes only.
    if (pax->sparse_pairs) return false;
    // A second map record replaces the first instead of adding to it.
    pax->sparse_map.clear();
    pax->sparse_map_record = true;
    if (!value.empty() && !ParseSparseList(value, &pax->sparse_map)) return false;
  } else if (key == "offset") {
    const std::optional<uint64_t> offset = ParseDecimalSize(value);
    // An offset cannot follow a map record, nor another offset whose numbytes has not come yet.
    if (!offset || pax->sparse_map_record || pax->sparse_offset_open ||
        pax->sparse_map.size() == kMaxSparseSegments) {
      return false;
    }
    pax->sparse_map.push_back({*offset, 0});
    pax->sparse_pairs = pax->sparse_offset_open = true;
  } else if (key == "numbytes") {
    const std::optional<uint64_t> size = ParseDecimalSize(value);
    if (!size || !pax->sparse_offset_open) return false;
    // An open offset means its segment is the last one: only the offset branch sets the flag,
    // right after adding the segment, and a map record can no longer clear the list.
    pax->sparse_map.back().size = *size;
    pax->sparse_offset_open = false;
  } else {
    std::optional<uint64_t>* number = key == "size" || key == "realsize" ? &pax->sparse_real_size
                                      : key == "major"                   ? &pax->sparse_major
                                      : key == "minor"                   ? &pax->sparse_minor
                                      : key == "numblocks"               ? &pax->sparse_numblocks
                                                                         : nullptr;
    // Other keys carry nothing this reader needs.
    if (!number) return true;
    *number = ParseDecimalSize(value);
    if (!*number) return false;
  }
  // Reached only for a known key with an accepted value; an unknown key returns earlier and does
  // not mark the entry as sparse.
  pax->sparse = true;
  return true;
}

}  // namespace

bool ParsePaxRecords(std::string_view data, PaxOverrides* pax) {
  constexpr std::string_view kSparsePrefix = "GNU.sparse.";
  while (!data.empty()) {
    size_t digits = 0;
    while (digits < data.size() && digits < 8 && data[digits] >= '0' && data[digits] <= '9') ++digits;
    if (digits == 0 || digits >= data.size() || data[digits] != ' ') return false;
    // One to eight digits always parse, so the optional holds a value here.
    const uint64_t length = *ParseDecimal(data.substr(0, digits));
    // The length covers its own digits, the space and the newline: "12 path=a/b\n" has 12 bytes,
    // and its body is the 8 bytes from offset 3. The bound is checked before the last byte is
    // read.
    if (length <= digits + 1 || length > data.size() || data[length - 1] != '\n') return false;
    const std::string_view body = data.substr(digits + 1, length - digits - 2);
    // Done before the value is looked at, so that the continue statements below go on with the
    // next record.
    data.remove_prefix(length);
    const size_t eq = body.find('=');
    if (eq == 0 || eq == std::string_view::npos) return false;
    const std::string_view key = body.substr(0, eq);
    const std::string_view value = body.substr(eq + 1);
    if (key == "path") {
      if (!SetPaxName(value, &pax->path)) return false;
    } else if (key == "linkpath") {
      if (!SetPaxName(value, &pax->linkpath)) return false;
    } else if (key == "size") {
      if (value.empty()) {
        pax->size.reset();
        continue;
      }
      pax->size = ParseDecimalSize(LeadingNumber(value, false));
      if (!pax->size) return false;
    } else if (key == "mtime") {
      if (value.empty()) {
        pax->mtime.reset();
        pax->mtime_nsec = 0;
        continue;
      }
      int64_t seconds;
      uint32_t nsec;
      if (!ParsePaxTime(LeadingNumber(value, true), &seconds, &nsec)) return false;
      pax->mtime = seconds;
      pax->mtime_nsec = nsec;
    } else if (key == "uid" || key == "gid") {
      // Owners are only kept, never applied: a value that is no id is passed
      // over rather than making the entry unreadable.
      std::optional<uint32_t>* id = key == "uid" ? &pax->uid : &pax->gid;
      // An empty value does not parse either, so it removes an earlier id like any other value
      // that is no id.
      const std::optional<uint64_t> number = ParseDecimal(value);
      if (number && *number <= UINT32_MAX) {
        *id = static_cast<uint32_t>(*number);
      } else {
        id->reset();
      }
    } else if (key == "uname" || key == "gname") {
      std::optional<std::string>* name = key == "uname" ? &pax->uname : &pax->gname;
      if (value.empty()) {
        name->reset();
      } else {
        *name = std::string(value);
      }
    } else if (key.starts_with(kSparsePrefix)) {
      if (!ParseSparseRecord(key.substr(kSparsePrefix.size()), value, pax)) return false;
    }
  }
  return true;
}

void AppendPaxRecord(std::string* out, std::string_view key, std::string_view value) {
  const size_t rest = key.size() + value.size() + 3;  // ' ', '=', '\n'
  // The length's own digits can lengthen it, so this first guess is corrected until it agrees with
  // itself: a rest of 98 gives 100, which has three digits, and then 101.
  size_t length = rest + DecimalDigits(rest);
  while (rest + DecimalDigits(length) != length) length = rest + DecimalDigits(length);
  *out += std::to_string(length);
  *out += ' ';
  *out += key;
  *out += '=';
  *out += value;
  *out += '\n';
}

std::string PaxTime(int64_t seconds, uint32_t nsec) {
  std::string text;
  uint64_t whole;
  uint32_t fraction = nsec;
  if (seconds >= 0) {
    whole = static_cast<uint64_t>(seconds);
  } else if (nsec == 0) {
    text = '-';
    // Negating as unsigned also works for INT64_MIN, whose magnitude int64_t cannot hold.
    whole = 0 - static_cast<uint64_t>(seconds);
  } else {
    text = '-';
    // The reverse of the borrow in ParsePaxTime: -2 and 750000000 give 1 and 250000000. Adding 1
    // before negating keeps INT64_MIN from overflowing.
    whole = static_cast<uint64_t>(-(seconds + 1));
    fraction = 1000000000 - nsec;
  }
  text += std::to_string(whole);
  if (fraction != 0) {
    std::string digits = std::to_string(fraction);
    // Leading zeros give the digits their place value: 5000000 becomes "005000000" and then "005".
    // This relies on nsec being below 1000000000, so that there are at most nine digits.
    digits.insert(0, 9 - digits.size(), '0');
    digits.erase(digits.find_last_not_of('0') + 1);
    text += '.';
    text += digits;
  }
  return text;
}

}  // namespace qarvtc
