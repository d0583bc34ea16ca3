// The plug-in server's pure start-up pieces: version negotiation, the
// handshake line and its certificate encoding, port ranges, the private socket
// directory and the per-run certificate.
#include "plugin/handshake.h"

#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/terraform_harness.h"
#include "plugin/tls.h"

namespace plugin {
namespace {

// Checks the plug-in server's start-up helpers by calling them directly, without starting a host
// or a provider. Most cases feed in literal values and compare exact results or error texts,
// because the host parses the handshake line and a user reads the errors. The socket directory
// tests touch the file system below a temporary folder, and the certificate tests hand the
// generated certificate to OpenSSL to judge it independently. The tests share no state.
TEST(Negotiation, PicksFiveFromTheOfferedList) {
  struct Case {
    const char* offered;
    bool offered5;
  };
  // A null or empty list counts as offering 5. "55,4" shows that whole entries are compared, not
  // digits within them, and " 6 , 5 " that spaces around an entry are ignored.
  for (const Case& c : {Case{nullptr, true}, Case{"", true}, Case{"5", true}, Case{"5,6", true}, Case{"6,5", true},
                        Case{" 6 , 5 ", true}, Case{"6", false}, Case{"55,4", false}, Case{"x,y", false}}) {
    SCOPED_TRACE(c.offered ? c.offered : "(unset)");
    handshake::Negotiation n = handshake::NegotiateProtocolVersion(c.offered);
    // The version is 5 even when the host did not offer it; `offered` is what tells the two
    // situations apart.
    EXPECT_EQ(n.version, 5);
    EXPECT_EQ(n.offered, c.offered5);
  }
}

// The last value is the right one less its final character, so a prefix match is not enough.
TEST(Cookie, OnlyTheHostsValueMatches) {
  EXPECT_TRUE(handshake::CookieMatches("d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2"));
  EXPECT_FALSE(handshake::CookieMatches(nullptr));
  EXPECT_FALSE(handshake::CookieMatches(""));
  EXPECT_FALSE(handshake::CookieMatches("d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b"));
}

// Without a certificate the line still ends in a bar, which keeps the number of fields at six.
TEST(HandshakeLine, FieldsAndUnpaddedBase64Certificate) {
  EXPECT_EQ(handshake::HandshakeLine(5, "unix", "/tmp/p/plugin.sock", ""), "1|5|unix|/tmp/p/plugin.sock|grpc|");
  // "\xfb\xff" is "+/8=" in padded standard base64.
  EXPECT_EQ(handshake::HandshakeLine(5, "tcp", "127.0.0.1:10000", std::string("\xfb\xff", 2)),
            "1|5|tcp|127.0.0.1:10000|grpc|+/8");
}

TEST(Base64, RawStandardRoundTrip) {
  struct Case {
    std::string bytes, text;
  };
  // Lengths 0 to 4 cover each remainder modulo 3, where padding would differ. The last case
  // reaches both special characters: 00 ff fe splits into the six-bit values 0, 15, 63, 62, giving
  // "AP/+". Its length is passed explicitly because the leading zero byte would otherwise end the
  // string.
  for (const Case& c : {Case{"", ""}, Case{"f", "Zg"}, Case{"fo", "Zm8"}, Case{"foo", "Zm9v"}, Case{"foob", "Zm9vYg"},
                        Case{std::string("\x00\xff\xfe", 3), "AP/+"}}) {
    EXPECT_EQ(tls::Base64RawStd(c.bytes), c.text);
    auto back = tls::DecodeBase64RawStd(c.text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, c.bytes);
  }
  // The decoder is strict: padding is an error, and so is '-' from the URL variant of the
  // alphabet.
  EXPECT_EQ(tls::DecodeBase64RawStd("Zg==").error(), "invalid base64 character '='");
  EXPECT_EQ(tls::DecodeBase64RawStd("Zm9v-A").error(), "invalid base64 character '-'");
}

// The directory, a "_v" version suffix and ".exe" are dropped, and the remaining name serves as
// both namespace and type. A name without the prefix, or with nothing after it, gives an empty
// address.
TEST(ProviderAddress, FromExecutableName) {
  EXPECT_EQ(handshake::DefaultProviderAddress("/x/terraform-provider-corvane"), "registry.terraform.io/corvane/corvane");
  EXPECT_EQ(handshake::DefaultProviderAddress("terraform-provider-corvane_v1.2.3"),
            "registry.terraform.io/corvane/corvane");
  EXPECT_EQ(handshake::DefaultProviderAddress("./terraform-provider-x.exe"), "registry.terraform.io/x/x");
  EXPECT_EQ(handshake::DefaultProviderAddress("/bin/other"), "");
  EXPECT_EQ(handshake::DefaultProviderAddress("terraform-provider-"), "");
}

// Both sides are parsed before comparing, so key order and spacing do not matter.
TEST(ReattachValue, IsTheHostsJSON) {
  auto j = nlohmann::json::parse(handshake::ReattachValue("example.com/a/b", 5, 42, "unix", "/tmp/s"));
  EXPECT_EQ(j, nlohmann::json::parse(R"({"example.com/a/b":{"Protocol":"grpc","ProtocolVersion":5,"Pid":42,
      "Test":true,"Addr":{"Network":"unix","String":"/tmp/s"}}})"));
}

TEST(PortRange, DefaultsAndErrors) {
  auto d = handshake::ParsePortRange(nullptr, nullptr);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->min, 10000);
  EXPECT_EQ(d->max, 25000);
  auto r = handshake::ParsePortRange("20000", "20010");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->min, 20000);
  EXPECT_EQ(r->max, 20010);
  EXPECT_EQ(handshake::ParsePortRange("abc", nullptr).error(), "PLUGIN_MIN_PORT is not a port number: \"abc\"");
  // 70000 is a number but lies above 65535, the highest port, so it gets the same message as text
  // would.
  EXPECT_EQ(handshake::ParsePortRange(nullptr, "70000").error(), "PLUGIN_MAX_PORT is not a port number: \"70000\"");
  EXPECT_EQ(handshake::ParsePortRange("300", "200").error(),
            "PLUGIN_MIN_PORT (300) is greater than PLUGIN_MAX_PORT (200)");
}

TEST(SocketDir, PrivateAndRemovedWithItsSocket) {
  e2e::TempDir base("sockbase");
  // Declared outside the inner block so that the paths are still known after the SocketDir is
  // gone.
  std::string dir, socket;
  {
    auto d = handshake::SocketDir::Create(base.path().c_str(), nullptr);
    ASSERT_TRUE(d.ok()) << d.error();
    dir = d->dir();
    socket = d->socket_path();
    EXPECT_THAT(dir, ::testing::StartsWith(base.path() + "/plugin-"));
    EXPECT_EQ(socket, dir + "/plugin.sock");
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode; 0700 leaves access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A file at the socket's path makes the directory non-empty, so the clean-up has to remove the
    // file before the directory.
    e2e::WriteTextFile(socket, "stand-in for the socket");
  }
  EXPECT_FALSE(std::filesystem::exists(socket));
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(SocketDir, TMPDIRWhenNoSocketDirAndErrors) {
  e2e::TempDir base("tmpbase");
  auto d = handshake::SocketDir::Create("", base.path().c_str());
  ASSERT_TRUE(d.ok());
  EXPECT_THAT(d->dir(), ::testing::StartsWith(base.path() + "/plugin-"));
  // With "/tmp/" this makes 125 characters, more than the 108 bytes Linux has for a Unix socket's
  // path. The length error is expected even though nothing here creates the directory.
  std::string long_dir = "/tmp/" + std::string(120, 'a');
  EXPECT_EQ(handshake::SocketDir::Create(long_dir.c_str(), nullptr).error(),
            "socket path under " + long_dir + " is too long for a Unix socket");
  EXPECT_THAT(handshake::SocketDir::Create("/nonexistent/dir", nullptr).error(),
              ::testing::StartsWith("cannot create a socket directory in /nonexistent/dir: "));
}

TEST(Certificate, EveryKeyTypeMeetsTheHostsChecks) {
  for (tls::KeyType t : {tls::KeyType::kEcdsaP256, tls::KeyType::kEcdsaP384, tls::KeyType::kEcdsaP521}) {
    auto c = tls::GenerateSelfSigned(t);
    ASSERT_TRUE(c.ok()) << c.error();
    auto der = tls::PEMToDER(c->cert_pem);
    ASSERT_TRUE(der.ok());
    EXPECT_EQ(*der, c->cert_der);
    EXPECT_EQ(*tls::DERToPEM(c->cert_der), c->cert_pem);
    // d2i_X509 moves the pointer it is given past the bytes it read, so it gets a separate
    // variable.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(c->cert_der.data());
    std::unique_ptr<X509, void (*)(X509*)> x(d2i_X509(nullptr, &p, static_cast<long>(c->cert_der.size())), X509_free);
    ASSERT_TRUE(x);
    // X509_check_host returns 1 for a match, 0 for none and a negative number on failure, hence
    // the exact comparisons.
    EXPECT_EQ(X509_check_host(x.get(), "localhost", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_host(x.get(), "example.com", 0, 0, nullptr), 0);
    EXPECT_GT(X509_check_ca(x.get()), 0);
    EXPECT_TRUE(X509_get_extended_key_usage(x.get()) & XKU_SSL_SERVER);
    EXPECT_TRUE(X509_get_key_usage(x.get()) & KU_KEY_CERT_SIGN);
    EXPECT_TRUE(X509_get_key_usage(x.get()) & KU_DIGITAL_SIGNATURE);
    // Valid for about 30 years from (just before) now.
    EXPECT_LT(X509_cmp_time(X509_get0_notBefore(x.get()), nullptr), 0);
    // That is 914,544,000 seconds from now; X509_cmp_time returns a positive number when the
    // certificate's end lies later.
    time_t in_29_years = time(nullptr) + 29L * 365 * 24 * 3600;
    EXPECT_GT(X509_cmp_time(X509_get0_notAfter(x.get()), &in_29_years), 0);
  }
}

TEST(Certificate, PEMChecks) {
  auto a = tls::GenerateSelfSigned(tls::KeyType::kEcdsaP256);
  auto b = tls::GenerateSelfSigned(tls::KeyType::kEcdsaP256);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*tls::CountPEMCertificates(a->cert_pem), 1);
  EXPECT_EQ(*tls::CountPEMCertificates(a->cert_pem + b->cert_pem), 2);
  EXPECT_EQ(tls::CountPEMCertificates("").error(), "no PEM certificate found");
  EXPECT_EQ(tls::CountPEMCertificates("not a certificate").error(), "no PEM certificate found");
  std::string broken = a->cert_pem;
  // The BEGIN line and its newline take 28 characters, so positions 40 and 60 fall in the first
  // line of base64 text. The swap changes the letter whatever it was, and '!' is not in the
  // alphabet, so decoding has to fail.
  broken[40] = broken[40] == 'A' ? 'B' : 'A';
  broken.insert(60, "!!");
  EXPECT_FALSE(tls::CountPEMCertificates(broken).ok());
  // Two calls with the same key type must not yield the same certificate.
  EXPECT_NE(a->cert_der, b->cert_der);
}

}  // namespace
}  // namespace plugin
