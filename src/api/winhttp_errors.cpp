#include "api/winhttp_errors.h"

#include <utility>

namespace vlk::api {

namespace {

// The codes as winhttp.h numbers them (ERROR_WINHTTP_BASE is 12000); written
// out so that this file builds without the Windows headers.
constexpr std::pair<uint32_t, const char*> kTexts[] = {
    {12001, "no more WinHTTP handles could be allocated"},
    {12002, "timed out"},
    {12004, "internal error of the HTTP stack"},
    {12005, "invalid URL"},
    {12006, "URL scheme not recognized"},
    {12007, "host name not resolved"},
    {12009, "invalid option"},
    {12011, "option cannot be set"},
    {12012, "HTTP stack is shutting down"},
    {12015, "login failed"},
    {12017, "operation cancelled"},
    {12018, "wrong kind of handle"},
    {12019, "handle in the wrong state"},
    {12029, "connection refused or host unreachable"},
    {12030, "connection reset or closed by the peer"},
    {12032, "request must be sent again"},
    {12037, "certificate expired or not yet valid"},
    {12038, "certificate name does not match the host"},
    {12044, "server asks for a client certificate"},
    {12045, "certificate not trusted (unknown certificate authority)"},
    {12057, "certificate revocation could not be checked"},
    {12100, "cannot be done before the request is opened"},
    {12101, "cannot be done before the request is sent"},
    {12102, "cannot be done after the request is sent"},
    {12103, "cannot be done after the request is opened"},
    {12150, "header not found"},
    {12152, "invalid or missing response from the server"},
    {12153, "invalid header"},
    {12154, "invalid header query"},
    {12155, "header already present"},
    {12156, "redirect failed"},
    {12157, "TLS handshake failed"},
    {12166, "error in the proxy auto-configuration script"},
    {12167, "proxy auto-configuration script could not be downloaded"},
    {12169, "certificate invalid"},
    {12170, "certificate revoked"},
    {12172, "HTTP stack not initialized"},
    {12175, "TLS or certificate failure"},
    {12176, "proxy auto-configuration script of an unknown type"},
    {12177, "proxy auto-configuration script failed"},
    {12178, "proxy auto-configuration service failed"},
    {12179, "certificate not meant for server authentication"},
    {12180, "proxy auto-detection failed"},
    {12181, "too many response headers"},
    {12182, "response headers too large"},
    {12183, "chunk header of the response too large"},
    {12184, "response body too large to drain"},
    {12185, "client certificate has no private key"},
    {12186, "client certificate's private key not accessible"},
    {12187, "proxy asks for a client certificate"},
    {12188, "TLS failure with the proxy"},
    {12190, "HTTP protocol version mismatch"},
    // Socket errors that WinHTTP passes on as they are.
    {10050, "network is down"},
    {10051, "network unreachable"},
    {10053, "connection aborted"},
    {10054, "connection reset by the peer"},
    {10060, "timed out"},
    {10061, "connection refused"},
    {10064, "host is down"},
    {10065, "host unreachable"},
};

// WINHTTP_CALLBACK_STATUS_FLAG_* bits, gravest first.
constexpr std::pair<uint32_t, const char*> kCertificateFlags[] = {
    {0x00000004, "certificate revoked"},
    {0x00000008, "certificate not trusted (unknown certificate authority)"},
    {0x00000010, "certificate name does not match the host"},
    {0x00000020, "certificate expired or not yet valid"},
    {0x00000040, "certificate not meant for server authentication"},
    {0x00000002, "certificate invalid"},
    {0x00000001, "certificate revocation could not be checked"},
    {0x80000000, "TLS channel error"},
};

}  // namespace

std::optional<std::string> winhttp_error_text(uint32_t code) {
  for (const auto& [known, text] : kTexts) {
    if (known == code) return std::string(text);
  }
  return std::nullopt;
}

std::string describe_winhttp_error(uint32_t code) {
  std::string text = winhttp_error_text(code).value_or("unexpected failure of the HTTP stack");
  return text + " (os error " + std::to_string(code) + ")";
}

std::optional<std::string> describe_certificate_problems(uint32_t flags) {
  std::string text;
  for (const auto& [bit, problem] : kCertificateFlags) {
    if ((flags & bit) == 0) continue;
    if (!text.empty()) text += "; ";
    text += problem;
  }
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace vlk::api
