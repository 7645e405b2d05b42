#pragma once
// Domain to ASCII for URL hosts: UTS #46 ToASCII, nontransitional, with the
// bidi and joiner checks, without the STD3 rules, the DNS length checks or
// the hyphen position checks, from compiled-in Unicode tables (no library,
// no locale). An all-ASCII domain is only lower-cased: its "xn--" labels are
// kept as written, valid Punycode or not (what the URL conformance data
// expects). Fails with "invalid international domain name", and with
// "invalid domain character" when the result holds a forbidden code point.

#include <string>
#include <string_view>

#include "base/result.h"

namespace vlk::url {

/// `domain` is UTF-8 (already percent-decoded).
Result<std::string> domain_to_ascii(std::string_view domain);

/// UTS #46 ToASCII alone, with the flags above, whatever the input (ASCII
/// too): no shortcut and no check for forbidden code points. Fails with
/// "invalid international domain name", also for input that is not UTF-8.
Result<std::string> uts46_to_ascii(std::string_view domain);

}  // namespace vlk::url
