#pragma once
// A throw-away TLS identity for the stand-in's HTTPS mode: a fresh P-256 key
// and a self-signed certificate for 127.0.0.1 and localhost (subject
// alternative names), valid from one hour ago for one day. No authority
// signs it, so a client that verifies certificates must refuse it.
// Fails with a vlk::Error carrying OpenSSL's message.

#include <string>

#include "base/result.h"

namespace vlk::standin {

struct PemIdentity {
  std::string certificate_pem;
  std::string private_key_pem;
};

Result<PemIdentity> make_self_signed_identity();

}  // namespace vlk::standin
