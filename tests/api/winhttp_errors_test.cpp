// The program's own texts for WinHTTP's error codes and certificate flags.
// Pure functions, run in every build.

#include <gtest/gtest.h>

#include "api/winhttp_errors.h"

namespace vlk::api {
namespace {

TEST(WinHttpErrorsTest, CodesReadAsShortTextsWithTheCode) {
  const std::pair<uint32_t, const char*> cases[] = {
      {12002, "timed out (os error 12002)"},
      {12007, "host name not resolved (os error 12007)"},
      {12029, "connection refused or host unreachable (os error 12029)"},
      {12030, "connection reset or closed by the peer (os error 12030)"},
      {12038, "certificate name does not match the host (os error 12038)"},
      {12045, "certificate not trusted (unknown certificate authority) (os error 12045)"},
      {12152, "invalid or missing response from the server (os error 12152)"},
      {12157, "TLS handshake failed (os error 12157)"},
      {12175, "TLS or certificate failure (os error 12175)"},
      {10060, "timed out (os error 10060)"},
      {10061, "connection refused (os error 10061)"},
      // Codes without a text of ours still show their number.
      {12003, "unexpected failure of the HTTP stack (os error 12003)"},
      {87, "unexpected failure of the HTTP stack (os error 87)"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(describe_winhttp_error(code), text) << code;
}

TEST(WinHttpErrorsTest, OnlyWinHttpCodesHaveTexts) {
  EXPECT_TRUE(winhttp_error_text(12001));
  EXPECT_TRUE(winhttp_error_text(12190));
  EXPECT_FALSE(winhttp_error_text(12000));
  EXPECT_TRUE(winhttp_error_text(10054));
  EXPECT_FALSE(winhttp_error_text(10035));
  EXPECT_FALSE(winhttp_error_text(0));
}

TEST(WinHttpErrorsTest, CertificateFlagsNameEachProblemGravestFirst) {
  const std::pair<uint32_t, std::optional<std::string>> cases[] = {
      {0x00000000, std::nullopt},
      {0x00000100, std::nullopt},
      {0x00000008, "certificate not trusted (unknown certificate authority)"},
      {0x00000010, "certificate name does not match the host"},
      {0x00000020, "certificate expired or not yet valid"},
      {0x00000018, "certificate not trusted (unknown certificate authority); certificate name does not match the host"},
      {0x00000005, "certificate revoked; certificate revocation could not be checked"},
      {0x80000000, "TLS channel error"},
  };
  for (const auto& [flags, text] : cases) EXPECT_EQ(describe_certificate_problems(flags), text) << flags;
}

}  // namespace
}  // namespace vlk::api
