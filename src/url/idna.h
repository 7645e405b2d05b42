#pragma once
// Domain to ASCII for URL hosts: UTS #46 processing (non-transitional, bidi
// and joiner checks, no STD3 rules, no DNS length checks, hyphen positions
// not checked) through ICU, opened at run time. An all-ASCII domain is only
// lower-cased and never touches ICU; its "xn--" labels are kept as written,
// valid Punycode or not (what the shared URL conformance data expects).
// Fails with "invalid international domain name" (or ICU's load error), and
// with "invalid domain character" when the result holds a forbidden code point.

#include <string>
#include <string_view>

#include "base/result.h"

namespace vlk::url {

/// `domain` is UTF-8 (already percent-decoded).
Result<std::string> domain_to_ascii(std::string_view domain);

/// The same processing, always through ICU, whatever the input (the tests
/// use it to check the ASCII shortcut where ICU must agree with it).
Result<std::string> domain_to_ascii_through_icu(std::string_view domain);

}  // namespace vlk::url
