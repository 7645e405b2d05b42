/*
 * Encodes bytes as Base64 by taking each three input bytes as one 24-bit group and writing it as
 * four 6-bit indices into the alphabet, then padding a short tail.
 */
#include "url/base64.h"

#include <cstdint>

namespace vlk::url {

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string output;
  output.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                           static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
    output.push_back(kAlphabet[(group >> 18) & 63]);
    output.push_back(kAlphabet[(group >> 12) & 63]);
    output.push_back(kAlphabet[(group >> 6) & 63]);
    output.push_back(kAlphabet[group & 63]);
  }
  // One leftover byte gives two characters and "==", two give three and "=": "M" (0x4D) makes
  // group 0x4D0000, indices 19 and 16, so "TQ==".
  const size_t left = bytes.size() - i;
  if (left > 0) {
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (left == 2) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    output.push_back(kAlphabet[(group >> 18) & 63]);
    output.push_back(kAlphabet[(group >> 12) & 63]);
    output.push_back(left == 2 ? kAlphabet[(group >> 6) & 63] : '=');
    output.push_back('=');
  }
  return output;
}

}  // namespace vlk::url
