// The per-run certificate of automatic mutual TLS: a fresh key pair and a
// self-signed X.509 v3 certificate for "localhost", in the form the host's TLS
// client accepts (SAN DNS:localhost, CA:TRUE, EKU serverAuth+clientAuth, valid
// from 30 s ago for about 30 years). Stateless functions, thread-safe. The key
// lives only in the returned value; nothing is written to disk.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace plugin::tls {

enum class KeyType { kEcdsaP256, kEcdsaP384, kEcdsaP521 };

struct Certificate {
  std::string cert_pem;  // the certificate, PEM
  std::string key_pem;   // its private key, PKCS#8 PEM
  std::string cert_der;  // the certificate, DER
};

// Generates a key of the given type and a self-signed certificate over it with
// the given subject organisation (CN is always "localhost").
base::Result<Certificate, std::string> GenerateSelfSigned(KeyType type = KeyType::kEcdsaP521,
                                                          std::string_view organization = "corvane");

// Checks that `pem` holds at least one parsable X.509 certificate and nothing
// unparsable between them; the error says what is wrong.
base::Result<int, std::string> CountPEMCertificates(std::string_view pem);

// The DER bytes of the first certificate in `pem`. (Value and error share a
// type in these results: test ok() before reading either.)
base::Result<std::string, std::string> PEMToDER(std::string_view pem);

// The PEM text of a DER-encoded certificate.
base::Result<std::string, std::string> DERToPEM(std::string_view der);

// Base64 with the standard alphabet and without '=' padding (the encoding of
// the handshake line's certificate field).
std::string Base64RawStd(std::string_view bytes);
// The inverse; fails on characters outside the alphabet or on padding.
base::Result<std::string, std::string> DecodeBase64RawStd(std::string_view text);

}  // namespace plugin::tls
