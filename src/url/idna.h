#pragma once
// Domain to ASCII for URL hosts: UTS #46 processing (non-transitional, bidi
// and joiner checks, no STD3 rules, no DNS length checks, hyphen positions
// not checked) through ICU, opened at run time. A plain ASCII domain with no
// "xn--" label only needs lower-casing and never touches ICU.
// Fails with "invalid international domain name" (or ICU's load error), and
// with "invalid domain character" when the result holds a forbidden code point.

#include <string>
#include <string_view>

#include "base/result.h"

namespace vlk::url {

/// `domain` is UTF-8 (already percent-decoded).
Result<std::string> domain_to_ascii(std::string_view domain);

/// The same processing, always through ICU (used to check the shortcut).
Result<std::string> domain_to_ascii_through_icu(std::string_view domain);

}  // namespace vlk::url
