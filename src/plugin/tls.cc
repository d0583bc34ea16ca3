/*
 * Creates self-signed certificates with OpenSSL, converts certificates between PEM and DER, and
 * codes bytes as unpadded base64. OpenSSL objects are held in owning pointers, so early returns
 * free them, and failures come back as text built by OpenSSLError from the library's error queue.
 * That queue outlives a call, so code that expects an error has to clear it. The base64 pair uses
 * no OpenSSL and shares only the order of the alphabet.
 */
#include "plugin/tls.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace plugin::tls {
namespace {

// Takes the free function as a template argument, so the deleter holds no state and needs no
// pointer passed at construction.
template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BIOPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using BNPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;

// Appends the oldest queued error, usually the root cause, then empties the queue so that a later
// failure does not report a stale one. With nothing queued, the message is just `what`.
std::string OpenSSLError(std::string_view what) {
  std::string msg(what);
  unsigned long code = ERR_get_error();
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    msg += ": ";
    msg += buf;
  }
  ERR_clear_error();
  return msg;
}

int CurveNid(KeyType t) {
  switch (t) {
    case KeyType::kEcdsaP256: return NID_X9_62_prime256v1;
    case KeyType::kEcdsaP384: return NID_secp384r1;
    case KeyType::kEcdsaP521: return NID_secp521r1;
  }
  return NID_secp521r1;
}

// The data pointer belongs to the BIO, so the text is copied out before the BIO is freed.
std::string BIOText(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  return std::string(data, len > 0 ? static_cast<size_t>(len) : 0);
}

// The certificate is passed as both issuer and subject, as it signs itself. X509_add_ext stores a
// copy, so ext still frees its own object.
bool AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

}  // namespace

base::Result<Certificate, std::string> GenerateSelfSigned(KeyType type, std::string_view organization) {
  CtxPtr kctx(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
  EVP_PKEY* raw_key = nullptr;
  if (!kctx || EVP_PKEY_keygen_init(kctx.get()) != 1 ||
      EVP_PKEY_CTX_set_ec_paramgen_curve_nid(kctx.get(), CurveNid(type)) != 1 ||
      EVP_PKEY_keygen(kctx.get(), &raw_key) != 1) {
    return OpenSSLError("generating the TLS key");
  }
  // Takes ownership at once, so each return below frees the key.
  PKeyPtr key(raw_key);

  X509Ptr cert(X509_new());
  if (!cert) return OpenSSLError("allocating the certificate");
  X509_set_version(cert.get(), 2);  // v3

  // A random 128-bit serial number (positive).
  unsigned char serial_bytes[16];
  if (RAND_bytes(serial_bytes, sizeof serial_bytes) != 1) return OpenSSLError("random serial number");
  // Clearing the top bit (0xff becomes 0x7f) leaves 127 random bits and spares the DER form an
  // extra leading zero byte.
  serial_bytes[0] &= 0x7f;
  BNPtr serial(BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr));
  if (!serial || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()))) {
    return OpenSSLError("setting the serial number");
  }

  // Valid from 30 s ago (clock skew) for 262980 hours (about 30 years).
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -30);
  // 262980 is 30 × 365.25 × 24; the product, 946728000 seconds, fits even a 32-bit long.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 262980L * 3600L);

  // Points into the certificate, which keeps ownership; it must not be freed here.
  X509_NAME* name = X509_get_subject_name(cert.get());
  // The length -1 below makes OpenSSL look for a terminating NUL, which a string_view does not
  // promise.
  std::string org(organization);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(org.c_str()), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("localhost"), -1,
                             -1, 0);
  // Copies the subject, so it has to follow both entries; equal names make the certificate its own
  // issuer.
  X509_set_issuer_name(cert.get(), name);
  if (X509_set_pubkey(cert.get(), key.get()) != 1) return OpenSSLError("setting the public key");

  // The key identifier "hash" is computed from the public key, so X509_set_pubkey must come first.
  if (!AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(cert.get(), NID_key_usage,
                    "critical,digitalSignature,keyEncipherment,keyAgreement,keyCertSign") ||
      !AddExtension(cert.get(), NID_ext_key_usage, "serverAuth,clientAuth") ||
      !AddExtension(cert.get(), NID_subject_key_identifier, "hash") ||
      !AddExtension(cert.get(), NID_subject_alt_name, "DNS:localhost")) {
    return OpenSSLError("adding certificate extensions");
  }
  // Signing comes last because the signature covers all the fields set above. X509_sign returns
  // the signature's length, hence the test for <= 0 instead of != 1.
  if (X509_sign(cert.get(), key.get(), EVP_sha512()) <= 0) return OpenSSLError("signing the certificate");

  Certificate out;
  BIOPtr cert_bio(BIO_new(BIO_s_mem()));
  BIOPtr key_bio(BIO_new(BIO_s_mem()));
  if (!cert_bio || !key_bio || PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return OpenSSLError("writing the certificate");
  }
  out.cert_pem = BIOText(cert_bio.get());
  out.key_pem = BIOText(key_bio.get());
  // The first call only measures. The second writes and moves p past the end, which is why p is a
  // separate variable.
  int der_len = i2d_X509(cert.get(), nullptr);
  if (der_len <= 0) return OpenSSLError("encoding the certificate");
  out.cert_der.resize(static_cast<size_t>(der_len));
  unsigned char* p = reinterpret_cast<unsigned char*>(out.cert_der.data());
  i2d_X509(cert.get(), &p);
  return out;
}

// Reads certificates until a read fails, then tells from the error whether the input simply ended.
// With two good certificates the third read finds no start line and the result is 2; a damaged
// second block makes the whole call fail, though one was already counted.
base::Result<int, std::string> CountPEMCertificates(std::string_view pem) {
  BIOPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return OpenSSLError("reading the certificate");
  int count = 0;
  for (;;) {
    X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) break;
    ++count;
  }
  unsigned long err = ERR_peek_last_error();
  // Running out of input after the last certificate is the normal end.
  if (err != 0 && !(ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE)) {
    return OpenSSLError("parsing the certificate");
  }
  // The expected end-of-input error is still queued and would otherwise turn up in the next
  // OpenSSLError message.
  ERR_clear_error();
  // Text without any PEM block gets this far, since a missing start line passes the check above.
  if (count == 0) return std::string("no PEM certificate found");
  return count;
}

// Converts the first certificate only; anything after it is ignored. Value and error are both
// std::string, so errors need MakeUnexpected to be told from a result.
base::Result<std::string, std::string> PEMToDER(std::string_view pem) {
  BIOPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return base::MakeUnexpected(OpenSSLError("reading the certificate"));
  X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) return base::MakeUnexpected(OpenSSLError("parsing the certificate"));
  int len = i2d_X509(cert.get(), nullptr);
  if (len <= 0) return base::MakeUnexpected(OpenSSLError("encoding the certificate"));
  std::string der(static_cast<size_t>(len), '\0');
  unsigned char* p = reinterpret_cast<unsigned char*>(der.data());
  i2d_X509(cert.get(), &p);
  return der;
}

base::Result<std::string, std::string> DERToPEM(std::string_view der) {
  // d2i_X509 advances the pointer it is given, so it gets this local one; bytes after the first
  // certificate are not looked at.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) return base::MakeUnexpected(OpenSSLError("parsing the DER certificate"));
  BIOPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert.get()) != 1) return base::MakeUnexpected(OpenSSLError("writing the certificate"));
  return BIOText(bio.get());
}

namespace {
// A character's position is its 6-bit value; DecodeBase64RawStd computes the same order by
// arithmetic, so the two must change together.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string Base64RawStd(std::string_view bytes) {
  std::string out;
  // Exact length without padding: 1 byte gives 2 characters, 2 give 3, 3 give 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  // Without the cast, a byte of 0x80 or more could be sign-extended where char is signed and spoil
  // its neighbours' bits.
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form 24 bits, cut into four 6-bit indexes: "Man" is 0x4D616E, giving 19, 22, 5,
    // 46, or "TWFu".
    uint32_t n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  size_t rest = bytes.size() - i;
  // Missing low bits count as zero and no '=' is added: "M" becomes "TQ" and "Ma" becomes "TWE".
  if (rest == 1) {
    uint32_t n = at(i) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
  } else if (rest == 2) {
    uint32_t n = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

base::Result<std::string, std::string> DecodeBase64RawStd(std::string_view text) {
  // A single left-over character carries 6 bits, too few for a byte. Padded text such as "TQ=="
  // passes here but fails at the '='.
  if (text.size() % 4 == 1) return base::MakeUnexpected(std::string("invalid base64 length"));
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else return base::MakeUnexpected(std::string("invalid base64 character '") + c + "'");
    // Old high bits simply shift out of the unsigned value. For "TQ", acc is 19 × 64 + 16 = 1232
    // with 12 bits; shifting right by 4 gives 77, "M", and the last 4 bits are dropped.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

}  // namespace plugin::tls
