#include "url/idna.h"

#include <unicode/uidna.h>

#include <utility>

#include "platform/icu_library.h"

namespace vlk::url {
namespace {

// ICU's UTS #46 mapper, bound and opened once per process.
struct Uts46 {
  const UIDNA* mapper = nullptr;
  decltype(&::uidna_nameToASCII_UTF8) name_to_ascii = nullptr;
};

Result<Uts46> open_uts46() {
  decltype(&::uidna_openUTS46) open = nullptr;
  Uts46 uts46;
  if (auto bound = platform::bind_icu(open, "uidna_openUTS46"); !bound) return std::move(bound).error();
  if (auto bound = platform::bind_icu(uts46.name_to_ascii, "uidna_nameToASCII_UTF8"); !bound) {
    return std::move(bound).error();
  }
  UErrorCode status = U_ZERO_ERROR;
  const uint32_t options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                           UIDNA_NONTRANSITIONAL_TO_UNICODE;
  uts46.mapper = open(options, &status);
  if (U_FAILURE(status) || uts46.mapper == nullptr) return Error("cannot open the IDNA mapper");
  return uts46;
}

const Result<Uts46>& uts46() {
  static const Result<Uts46> instance = open_uts46();
  return instance;
}

// Errors that URL hosts tolerate: DNS length limits and hyphen positions.
constexpr uint32_t kToleratedErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                      UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                      UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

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

Error invalid_domain() { return Error("invalid international domain name"); }

// An all-ASCII domain is only lower-cased: its labels, "xn--" ones included,
// are kept as written (the conformance data expects "xn--a" to stay as it is).
bool is_ascii(std::string_view domain) {
  for (char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

Result<std::string> check_result(std::string ascii) {
  if (ascii.empty()) return invalid_domain();
  for (char c : ascii) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return Error("invalid domain character");
  }
  return ascii;
}

}  // namespace

Result<std::string> domain_to_ascii_through_icu(std::string_view domain) {
  const auto& icu = uts46();
  if (!icu) return icu.error();
  if (domain.size() > (1u << 24)) return invalid_domain();
  std::string output(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        icu->name_to_ascii(icu->mapper, domain.data(), static_cast<int32_t>(domain.size()), output.data(),
                           static_cast<int32_t>(output.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      output.assign(static_cast<size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kToleratedErrors) != 0) return invalid_domain();
    output.resize(static_cast<size_t>(length));
    return check_result(std::move(output));
  }
  return invalid_domain();
}

Result<std::string> domain_to_ascii(std::string_view domain) {
  if (!is_ascii(domain)) return domain_to_ascii_through_icu(domain);
  std::string ascii(domain);
  for (char& c : ascii) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return check_result(std::move(ascii));
}

}  // namespace vlk::url
