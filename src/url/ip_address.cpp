/*
 * Parses and serializes the IPv4 and IPv6 host forms. IPv4 text is split on dots into at most four
 * decimal, octal or hex numbers that are combined into one 32-bit address, and ends_in_a_number
 * decides beforehand whether a domain must go through that parser. IPv6 text is read into eight
 * 16-bit pieces, with "::" and a dotted IPv4 tail handled inline, and is written back in
 * lower-case hex with its longest zero run compressed.
 */
#include "url/ip_address.h"

#include <optional>
#include <vector>

#include "url/percent_encoding.h"

namespace vlk::url {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Empty parts are kept, so "1..2" gives three parts and "" gives one empty part; the result is
// never empty, which the callers' back() relies on.
std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// Values above this are all equally out of range; clamping avoids overflow.
constexpr uint64_t kTooLarge = uint64_t{1} << 40;

// One IPv4 part: decimal, octal after a leading 0, hex after 0x. Empty fails;
// "0x" alone is zero.
std::optional<uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned radix = 10;
  // A lone "0" stays decimal because the octal branch needs two characters; "08" is read as octal
  // and fails on the 8.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : text) {
    int digit = hex_digit_value(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(digit);
    if (value > kTooLarge) value = kTooLarge;
  }
  return value;
}

Error invalid_ipv4() { return Error("invalid IPv4 address"); }
Error invalid_ipv6() { return Error("invalid IPv6 address"); }

}  // namespace

bool ends_in_a_number(std::string_view host) {
  auto parts = split_on_dots(host);
  // One trailing empty label, as in "a.1.", is dropped before the check; a host that is only ""
  // has nothing left and is not a number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_digit(c);
    if (all_digits) return true;
  }
  // Only the hex form needs a full parse: "0x1f" counts, "0xg" does not, and octal text was
  // already caught as all digits.
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    return parse_ipv4_number(last).has_value();
  }
  return false;
}

Result<uint32_t> parse_ipv4(std::string_view text) {
  auto parts = split_on_dots(text);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return invalid_ipv4();
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return invalid_ipv4();
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return invalid_ipv4();
  }
  const uint64_t last = numbers.back();
  if (last >= (uint64_t{1} << (8 * (5 - numbers.size())))) return invalid_ipv4();
  uint64_t address = last;
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  return static_cast<uint32_t>(address);
}

std::string serialize_ipv4(uint32_t address) {
  std::string output;
  for (int shift = 24; shift >= 0; shift -= 8) {
    output += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) output.push_back('.');
  }
  return output;
}

Result<Ipv6Address> parse_ipv6(std::string_view text) {
  Ipv6Address address{};
  size_t piece_index = 0;
  std::optional<size_t> compress;
  size_t pointer = 0;
  auto at = [&](size_t index) -> int {
    return index < text.size() ? static_cast<unsigned char>(text[index]) : -1;
  };

  // A leading "::" reserves piece 0 as zero and sets compress to 1; a single leading colon fails.
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return invalid_ipv6();
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(pointer) != -1) {
    if (piece_index == 8) return invalid_ipv6();
    // An inner "::" reaches here after the piece loop consumed its first colon. Advancing
    // piece_index again reserves one zero piece, so "::" always stands for at least one, and eight
    // explicit pieces around it hit the piece-count check.
    if (at(pointer) == ':') {
      if (compress) return invalid_ipv6();
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && at(pointer) != -1 && hex_digit_value(static_cast<char>(at(pointer))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit_value(static_cast<char>(at(pointer))));
      ++pointer;
      ++length;
    }
    // The hex digits just read may be the decimal digits of an IPv4 tail, so the pointer rewinds
    // and re-reads them; the tail needs two free pieces, hence piece_index at most 6.
    if (at(pointer) == '.') {
      // A dotted IPv4 tail fills the last two pieces.
      if (length == 0) return invalid_ipv6();
      pointer -= length;
      if (piece_index > 6) return invalid_ipv6();
      int numbers_seen = 0;
      while (at(pointer) != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return invalid_ipv6();
          }
        }
        if (at(pointer) == -1 || !is_digit(static_cast<char>(at(pointer)))) return invalid_ipv6();
        while (at(pointer) != -1 && is_digit(static_cast<char>(at(pointer)))) {
          unsigned number = static_cast<unsigned>(at(pointer) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return invalid_ipv6();
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return invalid_ipv6();
          ++pointer;
        }
        address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return invalid_ipv6();
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      if (at(pointer) == -1) return invalid_ipv6();
    } else if (at(pointer) != -1) {
      return invalid_ipv6();
    }
    address[piece_index] = static_cast<uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return invalid_ipv6();
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of zero pieces, if it is longer than one.
  size_t best_start = 8, best_length = 1;
  for (size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    // The strict comparison keeps the first of equal runs and, starting from length 1, ignores
    // lone zero pieces: "1:0:2:0:0:3:0:0" compresses the run at index 3.
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string output;
  bool ignore_zero = false;
  for (size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    // Mid-address, one ":" is enough after the previous piece's separator, but a run at index 0
    // needs "::"; the run's remaining zeros are then skipped.
    if (i == best_start) {
      output += (i == 0) ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    uint16_t piece = address[i];
    bool started = false;
    // Leading zero nibbles are dropped but the last is always written, so 0 prints as "0" and
    // 0x0db8 as "db8".
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned digit = (piece >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        output.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7) output.push_back(':');
  }
  return output;
}

}  // namespace vlk::url
