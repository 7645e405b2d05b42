// libFuzzer target: the parser must never crash, and a parsed URL's text
// must read back as the same URL (serialization is a fixed point). The input
// is also taken as a domain: domain to ASCII is a fixed point too (its
// result goes through full processing unchanged), and Punycode decoding
// reads back what it encodes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/idna.h"
#include "url/punycode.h"
#include "url/request_target.h"
#include "url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  auto url = vlk::url::parse(input, nullptr);
  if (url) {
    const std::string href = vlk::url::serialize(*url);
    auto again = vlk::url::parse(href, nullptr);
    if (!again || vlk::url::serialize(*again) != href) std::abort();

    // The same input as a location relative to a parsed URL.
    auto relative = vlk::url::parse("../x?y#z", &*url);
    if (relative) {
      const std::string relative_href = vlk::url::serialize(*relative);
      auto relative_again = vlk::url::parse(relative_href, nullptr);
      if (!relative_again || vlk::url::serialize(*relative_again) != relative_href) std::abort();
    }
  }

  static const auto base = vlk::url::parse("https://user:pw@example.com:8443/a/b/c?q#f", nullptr);
  auto resolved = vlk::url::parse(input, &*base);
  if (resolved) {
    const std::string href = vlk::url::serialize(*resolved);
    auto again = vlk::url::parse(href, nullptr);
    if (!again || vlk::url::serialize(*again) != href) std::abort();
  }

  (void)vlk::url::request_target(input);

  auto ascii = vlk::url::domain_to_ascii(input);
  bool is_ascii = true;
  for (char c : input) is_ascii = is_ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii && !is_ascii) {
    auto again = vlk::url::uts46_to_ascii(*ascii);
    if (!again || *again != *ascii) std::abort();
  }
  if (auto decoded = vlk::url::punycode_decode(input)) {
    auto encoded = vlk::url::punycode_encode(*decoded);
    if (!encoded || vlk::url::punycode_decode(*encoded) != decoded) std::abort();
  }
  return 0;
}
