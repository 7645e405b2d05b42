#include <algorithm>
#include <string>

#include "encoding/encoding.h"

namespace vlk::encoding {
namespace {

// The tables hold their texts in place, not pointers to them: a table of
// pointers in a position-independent program is patched by the loader at
// every start, and each page it patches is copied for the process.
struct LabelEntry {
  char label[20];  // no label is longer than 19 bytes (the compiler checks)
  Encoding encoding;

  constexpr std::string_view text() const { return label; }
};

#include "encoding/label_table.inc"

constexpr char kNames[][16] = {
    "UTF-8",        "IBM866",       "ISO-8859-2",   "ISO-8859-3",     "ISO-8859-4",   "ISO-8859-5",
    "ISO-8859-6",   "ISO-8859-7",   "ISO-8859-8",   "ISO-8859-8-I",   "ISO-8859-10",  "ISO-8859-13",
    "ISO-8859-14",  "ISO-8859-15",  "ISO-8859-16",  "KOI8-R",         "KOI8-U",       "macintosh",
    "windows-874",  "windows-1250", "windows-1251", "windows-1252",   "windows-1253", "windows-1254",
    "windows-1255", "windows-1256", "windows-1257", "windows-1258",   "x-mac-cyrillic", "GBK",
    "gb18030",      "Big5",         "EUC-JP",       "ISO-2022-JP",    "Shift_JIS",    "EUC-KR",
    "replacement",  "UTF-16BE",     "UTF-16LE",     "x-user-defined",
};
static_assert(std::size(kNames) == static_cast<size_t>(Encoding::x_user_defined) + 1);

constexpr bool labels_are_sorted() {
  for (size_t i = 1; i < std::size(kLabels); ++i) {
    if (!(kLabels[i - 1].text() < kLabels[i].text())) return false;
  }
  return true;
}
static_assert(labels_are_sorted(), "binary search needs the label table sorted");

bool is_ascii_whitespace(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// No label is longer than this; longer input cannot match and is not copied.
constexpr size_t kLongestLabel = sizeof(LabelEntry::label) - 1;

}  // namespace

std::optional<Encoding> encoding_for_label(std::string_view label) {
  while (!label.empty() && is_ascii_whitespace(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_whitespace(label.back())) label.remove_suffix(1);
  if (label.empty() || label.size() > kLongestLabel) return std::nullopt;

  std::string lowered(label);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const auto* found = std::lower_bound(std::begin(kLabels), std::end(kLabels), lowered,
                                       [](const LabelEntry& entry, const std::string& key) {
                                         return entry.text() < key;
                                       });
  if (found == std::end(kLabels) || found->text() != lowered) return std::nullopt;
  return found->encoding;
}

std::string_view encoding_name(Encoding encoding) {
  return kNames[static_cast<size_t>(encoding)];
}

bool is_single_byte(Encoding encoding) {
  return encoding >= Encoding::ibm866 && encoding <= Encoding::x_mac_cyrillic;
}

}  // namespace vlk::encoding
