#include "url/idna.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "url/idna_mapping.h"
#include "url/normalization.h"
#include "url/punycode.h"
#include "url/unicode_properties.h"

namespace vlk::url {
namespace {

constexpr char32_t kZeroWidthNonJoiner = 0x200C;
constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr uint8_t kViramaClass = 9;

Error invalid_domain() { return Error("invalid international domain name"); }

bool is_forbidden_domain_byte(unsigned char byte) {
  if (byte <= 0x20 || byte == 0x7F) return true;
  switch (byte) {
    case '#': case '%': case '/': case ':': case '<': case '>': case '?':
    case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_ascii(std::string_view domain) {
  return std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_ascii(std::u32string_view label) {
  return std::all_of(label.begin(), label.end(), [](char32_t c) { return c < 0x80; });
}

bool starts_with_ace_prefix(std::u32string_view label) {
  return label.size() >= 4 && label[0] == U'x' && label[1] == U'n' && label[2] == U'-' && label[3] == U'-';
}

// `text` must be valid UTF-8.
std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) out += utf8::next_code_point(text, i);
  return out;
}

// The CONTEXTJ rules for the zero width joiners (RFC 5892, appendix A.1 and
// A.2): both may follow a virama; a non-joiner may also stand between a
// letter that joins to the right and one that joins to the left, with only
// transparent characters around it.
bool joiners_are_in_context(std::u32string_view label) {
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] != kZeroWidthNonJoiner && label[i] != kZeroWidthJoiner) continue;
    if (i > 0 && canonical_combining_class(label[i - 1]) == kViramaClass) continue;
    if (label[i] == kZeroWidthJoiner) return false;
    size_t before = i;
    while (before > 0 && joining_type(label[before - 1]) == JoiningType::T) --before;
    if (before == 0) return false;
    const JoiningType left = joining_type(label[before - 1]);
    if (left != JoiningType::L && left != JoiningType::D) return false;
    size_t after = i + 1;
    while (after < label.size() && joining_type(label[after]) == JoiningType::T) ++after;
    if (after == label.size()) return false;
    const JoiningType right = joining_type(label[after]);
    if (right != JoiningType::R && right != JoiningType::D) return false;
  }
  return true;
}

bool is_right_to_left(BidiClass bidi) {
  return bidi == BidiClass::R || bidi == BidiClass::AL || bidi == BidiClass::AN;
}

// The Bidi Rule (RFC 5893 section 2), for a label of a domain that holds
// right-to-left characters.
bool satisfies_bidi_rule(std::u32string_view label) {
  if (label.empty()) return true;
  using enum BidiClass;
  const BidiClass first = bidi_class(label.front());
  if (first != L && first != R && first != AL) return false;  // 1
  // The last character that is not a non-spacing mark (the first one is not).
  size_t end = label.size();
  while (bidi_class(label[end - 1]) == NSM) --end;
  const BidiClass last = bidi_class(label[end - 1]);
  if (first == L) {
    for (const char32_t code_point : label) {  // 5
      switch (bidi_class(code_point)) {
        case L: case EN: case ES: case CS: case ET: case ON: case BN: case NSM: break;
        default: return false;
      }
    }
    return last == L || last == EN;  // 6
  }
  bool has_european_number = false, has_arabic_number = false;
  for (const char32_t code_point : label) {  // 2
    switch (bidi_class(code_point)) {
      case EN: has_european_number = true; break;
      case AN: has_arabic_number = true; break;
      case R: case AL: case ES: case CS: case ET: case ON: case BN: case NSM: break;
      default: return false;
    }
  }
  if (has_european_number && has_arabic_number) return false;  // 4
  return last == R || last == AL || last == EN || last == AN;  // 3
}

// The validity criteria of UTS #46 that hold label by label, with the flags
// of the URL Standard (CheckHyphens off, CheckJoiners on). The Bidi Rule,
// which depends on the whole domain, is checked by the caller.
bool is_valid_label(std::u32string_view label) {
  if (!is_nfc(label)) return false;
  if (starts_with_ace_prefix(label)) return false;
  if (std::find(label.begin(), label.end(), U'.') != label.end()) return false;
  if (!label.empty() && is_mark(label.front())) return false;
  if (!std::all_of(label.begin(), label.end(), is_idna_valid)) return false;
  return joiners_are_in_context(label);
}

// Processing of one label: an "xn--" label is decoded and must give a valid,
// non-ASCII label; any other label must be valid as it stands.
std::optional<std::u32string> process_label(std::u32string label) {
  if (!starts_with_ace_prefix(label)) {
    if (!is_valid_label(label)) return std::nullopt;
    return label;
  }
  if (!is_ascii(label)) return std::nullopt;
  const std::string encoded(label.begin() + 4, label.end());
  auto decoded = punycode_decode(encoded);
  if (!decoded || decoded->empty() || is_ascii(*decoded) || !is_valid_label(*decoded)) return std::nullopt;
  return decoded;
}

}  // namespace

Result<std::string> uts46_to_ascii(std::string_view domain) {
  if (!utf8::is_valid(domain)) return invalid_domain();
  // Map, then normalize the whole domain, then split it into labels.
  std::u32string mapped;
  mapped.reserve(domain.size());
  for (const char32_t code_point : decode_utf8(domain)) append_idna_mapping(mapped, code_point);
  const std::u32string normalized = to_nfc(mapped);

  std::vector<std::u32string> labels;
  bool is_bidi_domain = false;
  for (size_t start = 0;;) {
    const size_t dot = std::min(normalized.find(U'.', start), normalized.size());
    auto label = process_label(normalized.substr(start, dot - start));
    if (!label) return invalid_domain();
    is_bidi_domain = is_bidi_domain || std::any_of(label->begin(), label->end(),
                                                   [](char32_t c) { return is_right_to_left(bidi_class(c)); });
    labels.push_back(std::move(*label));
    if (dot == normalized.size()) break;
    start = dot + 1;
  }
  if (is_bidi_domain && !std::all_of(labels.begin(), labels.end(), satisfies_bidi_rule)) return invalid_domain();

  std::string ascii;
  for (size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) ascii += '.';
    if (is_ascii(labels[i])) {
      ascii.append(labels[i].begin(), labels[i].end());
      continue;
    }
    auto encoded = punycode_encode(labels[i]);
    if (!encoded) return invalid_domain();
    ascii += "xn--";
    ascii += *encoded;
  }
  return ascii;
}

Result<std::string> domain_to_ascii(std::string_view domain) {
  std::string ascii;
  if (is_ascii(domain)) {
    // Lower-casing is all the mapping does to ASCII, and the URL Standard
    // keeps ASCII labels, "xn--" ones included, as they are.
    ascii.assign(domain);
    for (char& c : ascii) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  } else {
    auto processed = uts46_to_ascii(domain);
    if (!processed) return std::move(processed).error();
    ascii = std::move(processed).value();
  }
  if (ascii.empty()) return invalid_domain();
  for (char c : ascii) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return Error("invalid domain character");
  }
  return ascii;
}

}  // namespace vlk::url
