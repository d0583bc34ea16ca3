// The plug-in process driven over the real protocol by the test host driver:
// start-up, handshake, mutual TLS, auxiliary services, shutdown, and that
// malformed requests get diagnostics while the process lives on.
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/plugin_driver.h"
#include "e2e/terraform_harness.h"
#include "plugin/msgpack.h"
#include "plugin/value.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs two provider binaries, whose paths come in as build macros, as child processes and checks
// what a host would see of them. Most tests follow one path: DriverOptions set the environment,
// PluginDriver::Start launches the binary and parses its handshake line, then RPCs go over the
// driver's channel. Start answers with an empty string on success, so it has to be asserted before
// the handshake, channel or provider stub is used. No process is shared between tests, so each one
// may kill, stop or overload its own. HealthServing is the common probe for a process that still
// answers, and Summaries turns diagnostics into text that can be compared.
const std::string kCorvane = CORVANE_PROVIDER_BINARY;
const std::string kTestProvider = E2ETEST_PROVIDER_BINARY;

// A null channel means the driver's own one. The driver is touched only in that case, so a caller
// with its own channel may pass a driver that was never started. A failed RPC and a status other
// than SERVING both give false, which lets the refusal tests use the same probe.
bool HealthServing(PluginDriver& d, std::shared_ptr<grpc::Channel> ch = nullptr) {
  auto stub = grpc::health::v1::Health::NewStub(ch ? ch : d.channel());
  grpc::health::v1::HealthCheckRequest req;
  req.set_service("plugin");
  grpc::health::v1::HealthCheckResponse resp;
  auto ctx = PluginDriver::Context(std::chrono::seconds(10));
  return stub->Check(ctx.get(), req, &resp).ok() && resp.status() == grpc::health::v1::HealthCheckResponse::SERVING;
}

// Gives one line per diagnostic and an empty string for none. Comparing the result with ""
// therefore checks for no diagnostics at all, warnings included, and prints their text when the
// check fails.
std::string Summaries(const google::protobuf::RepeatedPtrField<tfplugin5::Diagnostic>& diags) {
  std::string out;
  for (const auto& d : diags) {
    // Any severity other than ERROR or WARNING is labelled "invalid: ", so a diagnostic whose
    // severity was never set still shows up.
    out += (d.severity() == tfplugin5::Diagnostic::ERROR ? "error: " : d.severity() == tfplugin5::Diagnostic::WARNING ? "warning: " : "invalid: ");
    out += d.summary() + "\n";
  }
  return out;
}

TEST(PluginProcess, RunByHandPrintsExplanationAndExits1) {
  Env env;
  // PATH is the one variable passed on, and it is left out if the test itself has none. The map
  // holds no TF_PLUGIN_MAGIC_COOKIE, which is what makes this a run by hand.
  if (const char* p = std::getenv("PATH")) env["PATH"] = p;
  ProcessResult r = RunProcess({kCorvane}, env);
  EXPECT_EQ(r.exit_code, 1);
  // The explanation belongs on stderr; stdout is where a host looks for the handshake line.
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("This binary is a plugin. These are not meant to be executed directly."));
}

TEST(PluginProcess, WrongCookieIsTreatedAsRunByHand) {
  Env env;
  env["TF_PLUGIN_MAGIC_COOKIE"] = "not-the-cookie";
  ProcessResult r = RunProcess({kCorvane}, env);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("This binary is a plugin."));
}

TEST(PluginProcess, UnknownArgumentIsAUsageError) {
  ProcessResult r = RunProcess({kCorvane, "-bogus"}, {});
  // Status 2 sets a bad command line apart from status 1, which a run without the cookie gives.
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_THAT(r.err, HasSubstr("unknown argument \"-bogus\""));
}

// What the host's TLS client requires of the announced certificate.
void ExpectHostAcceptableCertificate(const std::string& der) {
  // d2i_X509 moves the pointer it is given past the bytes it has parsed, so it gets this local
  // copy and not the string's own data pointer.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<X509, void (*)(X509*)> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
  // A fatal assertion returns from this helper only, and the calling test goes on. It also keeps
  // the checks below from working on a null certificate.
  ASSERT_TRUE(cert);
  // X509_check_host gives 1 for a match, 0 for a mismatch and a negative number for an error, so
  // the comparison is with exactly 1.
  EXPECT_EQ(X509_check_host(cert.get(), "localhost", 0, 0, nullptr), 1) << "SAN DNS:localhost";
  EXPECT_GT(X509_check_ca(cert.get()), 0) << "CA:TRUE";
  EXPECT_TRUE(X509_get_extended_key_usage(cert.get()) & XKU_SSL_SERVER) << "EKU serverAuth";
  EXPECT_TRUE(X509_get_extended_key_usage(cert.get()) & XKU_SSL_CLIENT) << "EKU clientAuth";
  // X509_cmp_current_time gives a negative number for a past time, a positive one for a future
  // time and 0 on error. The strict comparisons here and on the end date thus also fail for a date
  // that can't be read.
  EXPECT_LT(X509_cmp_current_time(X509_get0_notBefore(cert.get())), 0) << "valid already";
  EXPECT_GT(X509_cmp_current_time(X509_get0_notAfter(cert.get())), 0) << "not expired";
  // The get0 form lends the key: it belongs to cert and must not be freed here.
  EVP_PKEY* key = X509_get0_pubkey(cert.get());
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_EC);
  // The buffer starts zeroed, so if the group name can't be read the comparison below sees an
  // empty string and fails.
  char curve[64] = {};
  size_t len = 0;
  EVP_PKEY_get_utf8_string_param(key, "group", curve, sizeof curve, &len);
  EXPECT_STREQ(curve, "secp521r1");
}

TEST(PluginProcess, HandshakeAnnouncesPrivateUnixSocketAndCertificate) {
  PluginDriver d;
  ASSERT_EQ(d.Start(kCorvane), "");
  const HandshakeInfo& h = d.handshake();
  EXPECT_EQ(h.core, 1);
  EXPECT_EQ(h.version, 5);
  EXPECT_EQ(h.network, "unix");
  EXPECT_EQ(h.protocol, "grpc");
  EXPECT_EQ(h.line.find('='), std::string::npos) << "base64 without padding: " << h.line;
  struct stat st {};
  // Looks at the directory that holds the socket. The mask drops the file type bits, and 0700
  // means that no other user can reach the socket inside, whatever the socket's own mode is.
  ASSERT_EQ(stat(std::filesystem::path(h.address).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ExpectHostAcceptableCertificate(h.cert_der);
  EXPECT_TRUE(HealthServing(d));
}

TEST(PluginProcess, EveryRunHasItsOwnCertificate) {
  // Both processes are alive at the same time, so the socket addresses must differ as well as the
  // certificates.
  PluginDriver a, b;
  ASSERT_EQ(a.Start(kCorvane), "");
  ASSERT_EQ(b.Start(kCorvane), "");
  EXPECT_NE(a.handshake().cert_der, b.handshake().cert_der);
  EXPECT_NE(a.handshake().address, b.handshake().address);
}

TEST(PluginProcess, HonoursSocketDirectory) {
  TempDir dir("sockdir");
  DriverOptions o;
  o.env["PLUGIN_UNIX_SOCKET_DIR"] = dir.path();
  PluginDriver d;
  ASSERT_EQ(d.Start(kCorvane, o), "");
  // The socket isn't placed in the given directory under a fixed name: the path goes on with
  // "plugin-" and a part that the test leaves open.
  EXPECT_THAT(d.handshake().address, StartsWith(dir.path() + "/plugin-"));
  EXPECT_TRUE(HealthServing(d));
}

TEST(PluginProcess, SharesSocketWithConfiguredGroup) {
  DriverOptions o;
  // The test's own group is used because a process may give its files to a group it belongs to
  // without special rights.
  o.env["PLUGIN_UNIX_SOCKET_GROUP"] = std::to_string(getgid());
  PluginDriver d;
  ASSERT_EQ(d.Start(kCorvane, o), "");
  struct stat sock {}, dir {};
  ASSERT_EQ(stat(d.handshake().address.c_str(), &sock), 0);
  ASSERT_EQ(stat(std::filesystem::path(d.handshake().address).parent_path().c_str(), &dir), 0);
  EXPECT_EQ(sock.st_gid, getgid());
  // Group members need write permission on the socket to connect, hence 0660. The directory's 0710
  // lets them pass through to a known path but not list what is there.
  EXPECT_EQ(sock.st_mode & 0777, 0660u);
  EXPECT_EQ(dir.st_mode & 0777, 0710u);
  EXPECT_TRUE(HealthServing(d));
}

TEST(PluginProcess, FallsBackToLoopbackTCPWithinPortRange) {
  DriverOptions o;
  // The path has 5 + 150 = 155 characters, while a Linux socket address has room for 108 bytes. No
  // socket can be bound under it, which forces the fallback.
  o.env["PLUGIN_UNIX_SOCKET_DIR"] = "/tmp/" + std::string(150, 'x');  // too long for a socket path
  o.env["PLUGIN_MIN_PORT"] = "20000";
  o.env["PLUGIN_MAX_PORT"] = "20999";
  PluginDriver d;
  ASSERT_EQ(d.Start(kCorvane, o), "");
  EXPECT_EQ(d.handshake().network, "tcp");
  ASSERT_THAT(d.handshake().address, StartsWith("127.0.0.1:"));
  int port = std::stoi(d.handshake().address.substr(10));
  EXPECT_GE(port, 20000);
  EXPECT_LE(port, 20999);
  EXPECT_TRUE(HealthServing(d));
}

TEST(PluginProcess, PlaintextWhenHostPassesNoCertificate) {
  DriverOptions o;
  o.tls = false;
  PluginDriver d;
  ASSERT_EQ(d.Start(kCorvane, o), "");
  // The certificate is the last field of the line. Without TLS it is empty, but the separator in
  // front of it stays, so the number of fields doesn't change.
  EXPECT_THAT(d.handshake().line, ::testing::EndsWith("|grpc|"));
  EXPECT_TRUE(HealthServing(d));
}

TEST(PluginProcess, AnswersVersion5EvenWhenNotOffered) {
  DriverOptions o;
  o.protocol_versions = "6";
  PluginDriver d;
  ASSERT_EQ(d.Start(kCorvane, o), "");
  EXPECT_EQ(d.handshake().version, 5);  // the host then reports the mismatch itself
  // The process is ended before its log is examined, so nothing more can be written to stderr by
  // the time it is searched.
  ASSERT_TRUE(d.Shutdown().ok());
  d.process().Wait(std::chrono::seconds(10));
  EXPECT_THAT(d.process().Stderr(), HasSubstr("[ERROR] the host offers protocol versions 6"));
}

TEST(PluginProcess, ClientWithoutHostCertificateIsRefused) {
  PluginDriver d;
  ASSERT_EQ(d.Start(kCorvane), "");
  // This is a well-formed certificate with a key of its own, so a refusal can only come from its
  // not being the one the host announced.
  auto stranger = plugin::tls::GenerateSelfSigned(plugin::tls::KeyType::kEcdsaP256, "stranger");
  ASSERT_TRUE(stranger.ok());
  EXPECT_FALSE(HealthServing(d, d.Connect(&*stranger))) << "a different certificate";
  EXPECT_FALSE(HealthServing(d, d.Connect(nullptr))) << "no certificate";
  // Comes last on purpose: it shows that the two refused connections did not disturb the real
  // host's access.
  EXPECT_TRUE(HealthServing(d)) << "the host's certificate still works";
}

TEST(PluginProcess, PlaintextClientIsRefusedWhenTLSIsOn) {
  PluginDriver d;
  ASSERT_EQ(d.Start(kCorvane), "");
  // Uses the right address but no TLS at all, unlike the refused clients of the previous test,
  // which do speak TLS or offer no certificate.
  auto plain = grpc::CreateChannel(d.Target(), grpc::InsecureChannelCredentials());
  EXPECT_FALSE(HealthServing(d, plain));
}

TEST(PluginProcess, UnusableHostCertificateStopsStartUp) {
  DriverOptions o;
  // The BEGIN and END lines are in order and only the body is unusable, so the variable is neither
  // missing nor plainly of another format.
  o.env["PLUGIN_CLIENT_CERT"] = "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n";
  PluginDriver d;
  // Here Start is expected to fail, and its result is the error text. The process is still there
  // to be waited for, which gives its exit code and log.
  EXPECT_THAT(d.Start(kCorvane, o), StartsWith("no handshake line"));
  auto code = d.process().Wait(std::chrono::seconds(10));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1);
  EXPECT_THAT(d.process().Stderr(), HasSubstr("[ERROR] PLUGIN_CLIENT_CERT does not hold a usable certificate"));
}

TEST(PluginProcess, ShutdownEndsProcessCleanly) {
  PluginDriver d;
  ASSERT_EQ(d.Start(kCorvane), "");
  std::string socket = d.handshake().address;
  ASSERT_TRUE(d.Shutdown().ok());
  auto code = d.process().Wait(std::chrono::seconds(10));
  ASSERT_TRUE(code.has_value()) << "still running after Shutdown";
  EXPECT_EQ(*code, 0);
  // The checks on the file system come after Wait has returned, so removal of the socket and its
  // directory can't still be in progress.
  EXPECT_FALSE(std::filesystem::exists(socket));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(socket).parent_path()));
  EXPECT_EQ(d.process().ReadRest(), "") << "nothing on stdout after the handshake line";
}

TEST(PluginProcess, InterruptIsIgnoredSigtermEndsCleanly) {
  PluginDriver d;
  ASSERT_EQ(d.Start(kCorvane), "");
  d.process().Signal(SIGINT);
  // The probe has to sit between the two signals. Without it, an exit caused by SIGINT would look
  // the same as the clean end after SIGTERM.
  EXPECT_TRUE(HealthServing(d)) << "Ctrl-C goes to the host, which calls Stop";
  d.process().Signal(SIGTERM);
  auto code = d.process().Wait(std::chrono::seconds(10));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_FALSE(std::filesystem::exists(d.handshake().address));
}

TEST(PluginProcess, LegacyHostWithP521CertificateAndProtocol5Only) {
  PluginDriver d;
  ASSERT_EQ(d.Start(kCorvane, DriverOptions::Legacy013()), "");
  EXPECT_EQ(d.handshake().version, 5);  // the driver, like that host, waits at most a minute for it
  tfplugin5::GetProviderSchema::Request req;
  tfplugin5::GetProviderSchema::Response resp;
  auto ctx = PluginDriver::Context();
  ASSERT_TRUE(d.provider().GetSchema(ctx.get(), req, &resp).ok());
  EXPECT_TRUE(resp.has_provider());
  EXPECT_TRUE(resp.provider().has_block());
}

TEST(PluginProcess, DebugModePrintsReattachValueAndServesPlaintext) {
  ChildProcess p;
  Env env;
  ASSERT_TRUE(p.Start({kTestProvider, "-debug"}, env));
  std::string value;
  // The 30 seconds apply to each line, not to the whole search. The loop also ends when ReadLine
  // has no line to give; value then stays empty and the assertion below prints stderr.
  while (auto line = p.ReadLine(std::chrono::seconds(30))) {
    size_t at = line->find("TF_REATTACH_PROVIDERS='");
    if (at != std::string::npos) {
      // The marker TF_REATTACH_PROVIDERS=' is 23 characters long: 21 for the name, then the equals
      // sign and the opening quote. What follows is the JSON and one closing quote, which must be
      // the last character of the line.
      value = line->substr(at + 23);
      value.pop_back();  // closing quote
      break;
    }
  }
  ASSERT_FALSE(value.empty()) << p.Stderr();
  auto j = nlohmann::json::parse(value);
  ASSERT_TRUE(j.contains("registry.terraform.io/e2etest/e2etest")) << value;
  auto& e = j["registry.terraform.io/e2etest/e2etest"];
  EXPECT_EQ(e["Protocol"], "grpc");
  EXPECT_EQ(e["ProtocolVersion"], 5);
  EXPECT_EQ(e["Pid"], p.pid());
  EXPECT_EQ(e["Test"], true);
  EXPECT_EQ(e["Addr"]["Network"], "unix");
  // The socket path comes from the printed JSON, so a successful probe shows that the value is
  // good enough to connect with. Insecure credentials work because no host certificate was passed.
  auto ch = grpc::CreateChannel("unix:" + e["Addr"]["String"].get<std::string>(), grpc::InsecureChannelCredentials());
  // Never started. It only fills the first parameter of HealthServing, which doesn't ask it for a
  // channel when one is given.
  PluginDriver unused;
  EXPECT_TRUE(HealthServing(unused, ch));
  // In debug mode SIGINT ends the process, since the user who started it is at the terminal. Under
  // a host the same signal is ignored.
  p.Signal(SIGINT);
  auto code = p.Wait(std::chrono::seconds(10));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
}

TEST(PluginProcess, DebugModeTakesTheProviderAddressFromTheCommandLine) {
  ChildProcess p;
  ASSERT_TRUE(p.Start({kCorvane, "-debug", "-address=example.com/corvane/corvane"}, {}));
  std::string text;
  while (auto line = p.ReadLine(std::chrono::seconds(30))) {
    // The line is added before the check, so text includes the line that ends the loop, and a
    // failure shows all output up to there.
    text += *line + "\n";
    if (line->find("TF_REATTACH_PROVIDERS=") != std::string::npos) break;
  }
  EXPECT_THAT(text, HasSubstr("TF_REATTACH_PROVIDERS='{\"example.com/corvane/corvane\":{"));
  p.Signal(SIGTERM);
  // Comparing the optional itself covers both failures: a process still running after 10 seconds
  // gives no value, and a bad exit gives another number.
  EXPECT_EQ(p.Wait(std::chrono::seconds(10)), std::optional<int>(0));
}

TEST(ProviderService, SchemaShowsSettingsAndEnvironmentDefaults) {
  struct Case {
    const char* name;
    // No value leaves the variable out of the environment, while "" sets it to an empty string.
    // The first two cases expect the same schema, so an empty variable must count as unset.
    std::optional<std::string> endpoint_env;
    bool endpoint_required;
  };
  for (const Case& c : {Case{"unset", std::nullopt, true}, Case{"empty", "", true},
                        Case{"set", "http://127.0.0.1:1/RPC2", false}}) {
    SCOPED_TRACE(c.name);
    DriverOptions o;
    if (c.endpoint_env) o.env["CORVANE_ENDPOINT"] = *c.endpoint_env;
    // Each case starts a new process, because the environment is fixed when the process starts.
    PluginDriver d;
    ASSERT_EQ(d.Start(kCorvane, o), "");
    tfplugin5::GetProviderSchema::Request req;
    tfplugin5::GetProviderSchema::Response resp;
    auto ctx = PluginDriver::Context();
    ASSERT_TRUE(d.provider().GetSchema(ctx.get(), req, &resp).ok());
    std::map<std::string, tfplugin5::Schema::Attribute> attrs;
    for (const auto& a : resp.provider().block().attributes()) attrs[a.name()] = a;
    // Four distinct names are required before the lookups. The lookups use operator[], which would
    // quietly add a default attribute for a missing name, with all its flags false.
    ASSERT_EQ(attrs.size(), 4u);
    EXPECT_TRUE(attrs["stall_timeout"].optional());
    // The type arrives as JSON text, so the quotes are part of the expected value.
    EXPECT_EQ(attrs["stall_timeout"].type(), "\"number\"");
    EXPECT_EQ(attrs["endpoint"].required(), c.endpoint_required);
    EXPECT_EQ(attrs["endpoint"].optional(), !c.endpoint_required);
    EXPECT_TRUE(attrs["username"].required());
    EXPECT_TRUE(attrs["password"].sensitive());
    EXPECT_FALSE(attrs["username"].sensitive());
    EXPECT_EQ(attrs["password"].description(), "The password for the user");
    EXPECT_EQ(attrs["endpoint"].type(), "\"string\"");
  }
}

// The test provider's resource type.
plugin::Type ThingType() {
  // Used to encode requests as well as to decode the provider's answer, so it has to agree with
  // the provider's own schema for e2etest_thing. The nested block "disk" appears here as a list of
  // objects.
  return plugin::Type::Object({
      {"id", plugin::Type::String()},
      {"name", plugin::Type::String()},
      {"size", plugin::Type::Number()},
      {"serial", plugin::Type::String()},
      {"disk", plugin::Type::List(plugin::Type::Object({{"image", plugin::Type::String()}}))},
  });
}

TEST(ProviderService, ValidationDiagnosticsCarryAttributePaths) {
  PluginDriver d;
  ASSERT_EQ(d.Start(kTestProvider), "");
  using plugin::Value;
  plugin::Type disk = plugin::Type::Object({{"image", plugin::Type::String()}});
  // Holds three separate mistakes: a space in the name, a size above 100, and an image that
  // doesn't start with "img-". All three must be reported in one response.
  Value config = Value::Object({{"name", Value::String("a b")},
                                {"size", Value::Int(500)},
                                {"disk", Value::List(disk, {Value::Object({{"image", Value::String("ok")}}, disk)})}},
                               ThingType());
  tfplugin5::ValidateResourceTypeConfig::Request req;
  req.set_type_name("e2etest_thing");
  req.mutable_config()->set_msgpack(plugin::EncodeMsgpack(config, ThingType()));
  tfplugin5::ValidateResourceTypeConfig::Response resp;
  auto ctx = PluginDriver::Context();
  ASSERT_TRUE(d.provider().ValidateResourceTypeConfig(ctx.get(), req, &resp).ok());
  std::map<std::string, std::string> by_path;
  for (const auto& diag : resp.diagnostics()) {
    EXPECT_EQ(diag.severity(), tfplugin5::Diagnostic::ERROR);
    std::string path;
    // Joins the steps with dots. The steps attribute "disk", index 0 and attribute "image" become
    // "disk.0.image"; a step with an integer key is printed as its number, any other as an
    // attribute name.
    for (const auto& s : diag.attribute().steps()) {
      if (!path.empty()) path += ".";
      path += s.has_element_key_int() ? std::to_string(s.element_key_int()) : s.attribute_name();
    }
    // Keying by path makes the order of the diagnostics irrelevant. The comparison of whole maps
    // below then also fails for a diagnostic at an unexpected path.
    by_path[path] = diag.summary();
  }
  EXPECT_EQ(by_path, (std::map<std::string, std::string>{
                         {"disk.0.image", "disk.0.image must start with \"img-\""},
                         {"name", "name must not contain spaces"},
                         {"size", "expected size to be in the range (0 - 100), got 500"},
                     }));
}

TEST(ProviderService, UpgradeResourceStateTurnsJSONIntoCurrentSchema) {
  PluginDriver d;
  ASSERT_EQ(d.Start(kTestProvider), "");
  tfplugin5::UpgradeResourceState::Request req;
  req.set_type_name("e2etest_thing");
  req.set_version(0);
  // "gone" is no longer in the schema; "disk" and "serial" are missing.
  req.mutable_raw_state()->set_json(R"({"id":"a","name":"a","size":3,"gone":true})");
  tfplugin5::UpgradeResourceState::Response resp;
  auto ctx = PluginDriver::Context();
  ASSERT_TRUE(d.provider().UpgradeResourceState(ctx.get(), req, &resp).ok());
  ASSERT_EQ(Summaries(resp.diagnostics()), "");
  auto v = plugin::DecodeMsgpack(resp.upgraded_state().msgpack(), ThingType());
  ASSERT_TRUE(v.ok()) << v.error();
  // Attributes present in the old JSON must keep their values, while a missing plain attribute
  // such as "serial" becomes null.
  EXPECT_EQ(v->Attr("name")->AsString(), "a");
  EXPECT_EQ(v->Attr("size")->AsInt(), 3);
  EXPECT_TRUE(v->Attr("serial")->IsNull());
  EXPECT_FALSE(v->Attr("disk")->IsNull()) << "block lists are empty, not null";
  EXPECT_EQ(v->Attr("disk")->size(), 0u);
}

TEST(ProviderService, StopAnswersWithoutError) {
  PluginDriver d;
  ASSERT_EQ(d.Start(kTestProvider), "");
  tfplugin5::Stop::Request req;
  tfplugin5::Stop::Response resp;
  auto ctx = PluginDriver::Context();
  ASSERT_TRUE(d.provider().Stop(ctx.get(), req, &resp).ok());
  EXPECT_EQ(resp.error(), "");
  // The process must go on serving after Stop; only Shutdown, a separate call, ends it.
  EXPECT_TRUE(HealthServing(d)) << "Stop is not a shutdown";
}

// One malformed or unsupported request per case: the RPC still succeeds and
// carries the error diagnostic; the process keeps serving.
TEST(ProviderService, MalformedRequestsGetDiagnosticsAndProcessLivesOn) {
  PluginDriver d;
  ASSERT_EQ(d.Start(kTestProvider), "");
  tfplugin5::Provider::Stub& s = d.provider();
  // The byte 0x91 opens an array of one element, so each byte puts one more array inside the last.
  // A decoder that recursed without a limit would run out of stack.
  const std::string deep(100000, '\x91');  // arrays nested 100000 deep
  const std::string never_used("\xc1", 1);
  // Announces a map of two entries, gives the 4-byte key "name" and stops before its value: 1 + 1
  // + 4 = 6 bytes.
  const std::string truncated_map("\x82\xa4name", 6);
  using Diags = google::protobuf::RepeatedPtrField<tfplugin5::Diagnostic>;
  struct Case {
    const char* name;
    // Builds and sends one request and copies the diagnostics out. Every RPC has its own response
    // type, so this common signature is what lets one loop run them all.
    std::function<grpc::Status(Diags*)> call;
    const char* summary;
  };
  // Makes a new context for every call, because a gRPC client context can't be used for a second
  // RPC.
  auto ctx = [] { return PluginDriver::Context(); };
  // The lambdas capture the stub, ctx and the byte strings by reference, so those must stay in
  // scope until the loop below has run.
  std::vector<Case> cases = {
      {"prepare: reserved msgpack byte",
       [&](Diags* out) {
         tfplugin5::PrepareProviderConfig::Request q;
         q.mutable_config()->set_msgpack(never_used);
         tfplugin5::PrepareProviderConfig::Response r;
         auto c = ctx();
         auto st = s.PrepareProviderConfig(c.get(), q, &r);
         *out = r.diagnostics();
         return st;
       },
       "Invalid request from the host"},
      {"configure: truncated map",
       [&](Diags* out) {
         tfplugin5::Configure::Request q;
         q.mutable_config()->set_msgpack(truncated_map);
         tfplugin5::Configure::Response r;
         auto c = ctx();
         auto st = s.Configure(c.get(), q, &r);
         *out = r.diagnostics();
         return st;
       },
       "Invalid request from the host"},
      {"validate: deep nesting",
       [&](Diags* out) {
         tfplugin5::ValidateResourceTypeConfig::Request q;
         q.set_type_name("e2etest_thing");
         q.mutable_config()->set_msgpack(deep);
         tfplugin5::ValidateResourceTypeConfig::Response r;
         auto c = ctx();
         auto st = s.ValidateResourceTypeConfig(c.get(), q, &r);
         *out = r.diagnostics();
         return st;
       },
       "Invalid request from the host"},
      {"validate: unknown resource type",
       [&](Diags* out) {
         tfplugin5::ValidateResourceTypeConfig::Request q;
         // No config is set either, yet the expected summary is about the type: an unknown type
         // name is what must be reported.
         q.set_type_name("e2etest_nothing");
         tfplugin5::ValidateResourceTypeConfig::Response r;
         auto c = ctx();
         auto st = s.ValidateResourceTypeConfig(c.get(), q, &r);
         *out = r.diagnostics();
         return st;
       },
       "Unknown resource type"},
      {"data source validate: number instead of object",
       [&](Diags* out) {
         tfplugin5::ValidateDataSourceConfig::Request q;
         q.set_type_name("e2etest_thing");
         // A single byte that is valid msgpack for the number 5. Decoding it as such works; it
         // fails because the schema asks for an object.
         q.mutable_config()->set_msgpack(std::string("\x05", 1));
         tfplugin5::ValidateDataSourceConfig::Response r;
         auto c = ctx();
         auto st = s.ValidateDataSourceConfig(c.get(), q, &r);
         *out = r.diagnostics();
         return st;
       },
       "Invalid request from the host"},
      {"plan: garbage prior state",
       [&](Diags* out) {
         tfplugin5::PlanResourceChange::Request q;
         q.set_type_name("e2etest_thing");
         q.mutable_prior_state()->set_msgpack(never_used);
         tfplugin5::PlanResourceChange::Response r;
         auto c = ctx();
         auto st = s.PlanResourceChange(c.get(), q, &r);
         *out = r.diagnostics();
         return st;
       },
       "Invalid request from the host"},
      {"apply: JSON garbage",
       [&](Diags* out) {
         tfplugin5::ApplyResourceChange::Request q;
         q.set_type_name("e2etest_thing");
         // State may come as JSON instead of msgpack, so the JSON path needs a malformed case too.
         // This text ends inside an array.
         q.mutable_planned_state()->set_json("{\"name\": [");
         tfplugin5::ApplyResourceChange::Response r;
         auto c = ctx();
         auto st = s.ApplyResourceChange(c.get(), q, &r);
         *out = r.diagnostics();
         return st;
       },
       "Invalid request from the host"},
      {"read: truncated map",
       [&](Diags* out) {
         tfplugin5::ReadResource::Request q;
         q.set_type_name("e2etest_thing");
         q.mutable_current_state()->set_msgpack(truncated_map);
         tfplugin5::ReadResource::Response r;
         auto c = ctx();
         auto st = s.ReadResource(c.get(), q, &r);
         *out = r.diagnostics();
         return st;
       },
       "Invalid request from the host"},
      {"import: unknown resource type",
       [&](Diags* out) {
         tfplugin5::ImportResourceState::Request q;
         q.set_type_name("e2etest_nothing");
         q.set_id("x");
         tfplugin5::ImportResourceState::Response r;
         auto c = ctx();
         auto st = s.ImportResourceState(c.get(), q, &r);
         *out = r.diagnostics();
         return st;
       },
       "Unknown resource type"},
      {"import: type without importer",
       [&](Diags* out) {
         tfplugin5::ImportResourceState::Request q;
         // This type is known to the provider, unlike the one in the case before, so the answer
         // must name the missing import support and not an unknown type.
         q.set_type_name("e2etest_plain");
         q.set_id("x");
         tfplugin5::ImportResourceState::Response r;
         auto c = ctx();
         auto st = s.ImportResourceState(c.get(), q, &r);
         *out = r.diagnostics();
         return st;
       },
       "resource e2etest_plain doesn't support import"},
      {"data source read: unknown type",
       [&](Diags* out) {
         tfplugin5::ReadDataSource::Request q;
         q.set_type_name("e2etest_nothing");
         tfplugin5::ReadDataSource::Response r;
         auto c = ctx();
         auto st = s.ReadDataSource(c.get(), q, &r);
         *out = r.diagnostics();
         return st;
       },
       "Unknown data source type"},
      {"upgrade: broken JSON state",
       [&](Diags* out) {
         tfplugin5::UpgradeResourceState::Request q;
         q.set_type_name("e2etest_thing");
         // Raw state has a summary of its own, "Invalid resource state", different from the one
         // for malformed config and state values in the other cases.
         q.mutable_raw_state()->set_json("{\"size\": [}");
         tfplugin5::UpgradeResourceState::Response r;
         auto c = ctx();
         auto st = s.UpgradeResourceState(c.get(), q, &r);
         *out = r.diagnostics();
         return st;
       },
       "Invalid resource state"},
  };
  // All cases run one after another against the same process, so one that killed it would make the
  // next fail too. The trace names the case at fault.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Diags diags;
    grpc::Status st = c.call(&diags);
    // The RPC status must be OK: bad input is reported inside the response, not as a gRPC error.
    ASSERT_TRUE(st.ok()) << st.error_message();
    // Fatal, because the first diagnostic is read right after.
    ASSERT_GE(diags.size(), 1);
    EXPECT_EQ(diags[0].severity(), tfplugin5::Diagnostic::ERROR);
    EXPECT_EQ(diags[0].summary(), c.summary) << diags[0].detail();
  }
  EXPECT_TRUE(HealthServing(d));
  EXPECT_TRUE(d.process().Running());
}

TEST(ProviderService, StrayStdoutGoesToTheStdioStream) {
  PluginDriver d;
  ASSERT_EQ(d.Start(kTestProvider), "");
  auto stdio = ::plugin::GRPCStdio::NewStub(d.channel());
  // The stream needs a context of its own, separate from the one for Configure, and it must
  // outlive the reader.
  auto stream_ctx = PluginDriver::Context();
  google::protobuf::Empty empty;
  // The stream is opened before Configure makes the provider print; a later test covers output
  // that comes before any stream exists.
  auto reader = stdio->StreamStdio(stream_ctx.get(), empty);

  plugin::Type provider_type = plugin::Type::Object({{"endpoint", plugin::Type::String()}});
  tfplugin5::Configure::Request req;
  // The endpoint text makes the test provider print a line during Configure, the one expected from
  // the stream below. The object type has to match the provider's config schema.
  req.mutable_config()->set_msgpack(plugin::EncodeMsgpack(
      plugin::Value::Object({{"endpoint", plugin::Value::String("print-to-stdout")}}, provider_type), provider_type));
  tfplugin5::Configure::Response resp;
  auto ctx = PluginDriver::Context();
  ASSERT_TRUE(d.provider().Configure(ctx.get(), req, &resp).ok());
  ASSERT_EQ(Summaries(resp.diagnostics()), "");

  ::plugin::StdioData data;
  // Read blocks until a message comes or the stream ends, so no waiting or polling is needed here.
  ASSERT_TRUE(reader->Read(&data));
  EXPECT_EQ(data.channel(), ::plugin::StdioData::STDOUT);
  EXPECT_EQ(data.data(), "stray output from configure\n");

  ASSERT_TRUE(d.Shutdown().ok());
  EXPECT_FALSE(reader->Read(&data)) << "the stream ends with the process";
  ASSERT_TRUE(d.process().Wait(std::chrono::seconds(10)).has_value());
  EXPECT_EQ(d.process().ReadRest(), "") << "the host's stdout saw only the handshake line";
}

TEST(ProviderService, RequestsAboveFourMebibytesAreAccepted) {
  PluginDriver d;
  ASSERT_EQ(d.Start(kTestProvider), "");
  using plugin::Value;
  // The name has 6 × 1,048,576 = 6,291,456 bytes, above gRPC's default receive limit of 4,194,304.
  // It has no spaces, so validation finds nothing to report.
  Value config = Value::Object({{"name", Value::String(std::string(6 << 20, 'a'))}}, ThingType());
  tfplugin5::ValidateResourceTypeConfig::Request req;
  req.set_type_name("e2etest_thing");
  req.mutable_config()->set_msgpack(plugin::EncodeMsgpack(config, ThingType()));
  tfplugin5::ValidateResourceTypeConfig::Response resp;
  auto ctx = PluginDriver::Context();
  grpc::Status st = d.provider().ValidateResourceTypeConfig(ctx.get(), req, &resp);
  ASSERT_TRUE(st.ok()) << st.error_message();
  EXPECT_EQ(Summaries(resp.diagnostics()), "");
}

TEST(ProviderService, OutputBeforeTheHandshakeIsKeptForTheStream) {
  DriverOptions o;
  o.env["E2ETEST_PRINT_AT_START"] = "1";
  PluginDriver d;
  ASSERT_EQ(d.Start(kTestProvider, o), "") << "the handshake must still be the first line";
  auto stdio = ::plugin::GRPCStdio::NewStub(d.channel());
  auto ctx = PluginDriver::Context();
  google::protobuf::Empty empty;
  auto reader = stdio->StreamStdio(ctx.get(), empty);
  ::plugin::StdioData data;
  // The stream was opened only after the handshake, so the banner printed earlier must have been
  // held back until someone asked for it.
  ASSERT_TRUE(reader->Read(&data));
  EXPECT_EQ(data.data(), "banner printed at start\n");
}

TEST(ProviderService, ConcurrentCallsAreServed) {
  PluginDriver d;
  ASSERT_EQ(d.Start(kTestProvider), "");
  using plugin::Value;
  Value config = Value::Object({{"name", Value::String("a")}, {"size", Value::Int(5)}}, ThingType());
  // Encoded once and only read afterwards, so the threads can share it. Request, response and
  // context are made anew for every call.
  std::string bytes = plugin::EncodeMsgpack(config, ThingType());
  tfplugin5::Provider::Stub& stub = d.provider();  // made once, shared by the threads
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Eight threads with 25 calls each make 200 calls. A failed RPC and an unexpected diagnostic
  // both count as a failure.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        tfplugin5::ValidateResourceTypeConfig::Request req;
        req.set_type_name("e2etest_thing");
        req.mutable_config()->set_msgpack(bytes);
        tfplugin5::ValidateResourceTypeConfig::Response resp;
        auto ctx = PluginDriver::Context();
        if (!stub.ValidateResourceTypeConfig(ctx.get(), req, &resp).ok() || resp.diagnostics_size() != 0) {
          ++failures;
        }
      }
    });
  }
  // Every thread is joined before the counter is read, and before the stub and bytes they refer to
  // go out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// The server's worker threads of the process, by ID (gRPC names them; its
// other threads, timers and the like, come and go on their own).
std::set<std::string> ServerThreads(pid_t pid) {
  std::set<std::string> ids;
  // On Linux this directory has one entry per thread, named by the thread ID.
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    // The kernel keeps at most 15 characters of a thread's name here, so a prefix is compared and
    // not the full name. A thread that ended after it was listed gives no line and is left out.
    std::ifstream comm(e.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.starts_with("grpcpp_sync")) ids.insert(e.path().filename().string());
  }
  return ids;
}

// Reads whose objects are FIFOs: each read blocks in the provider until the
// test writes its object, so that all of them run at once in the server.
TEST(ProviderService, ParallelCallsRunAtOnceOnThreadsKeptBetweenWaves) {
  constexpr int kCalls = 6;
  // The process ID keeps test runs that go on at the same time out of each other's directory.
  const std::filesystem::path store = std::filesystem::temp_directory_path() /
                                      ("e2e-waves-" + std::to_string(getpid()));
  std::filesystem::create_directories(store);
  // The FIFOs are made before the provider starts. Their names w0 to w5 are also the resource IDs
  // that the calls below ask for.
  for (int i = 0; i < kCalls; ++i) ASSERT_EQ(mkfifo((store / ("w" + std::to_string(i))).c_str(), 0600), 0);
  DriverOptions o;
  o.env["E2ETEST_STORE"] = store.string();
  PluginDriver d;
  ASSERT_EQ(d.Start(kTestProvider, o), "");
  tfplugin5::Provider::Stub& stub = d.provider();

  // Sends six reads, waits until all are blocked in the provider, releases them and joins them. No
  // call is left over when it returns, and the FIFOs stay in place, so it can be run again.
  auto wave = [&] {
    std::vector<std::thread> reads;
    std::atomic<int> sized{0};
    for (int i = 0; i < kCalls; ++i) {
      // i is captured by value because the loop changes it while the threads are running; the rest
      // is shared by reference until the join.
      reads.emplace_back([&, i] {
        const std::string id = "w" + std::to_string(i);
        plugin::Value state = plugin::Value::Object(
            {{"id", plugin::Value::String(id)}, {"name", plugin::Value::String(id)}}, ThingType());
        tfplugin5::ReadResource::Request req;
        req.set_type_name("e2etest_thing");
        req.mutable_current_state()->set_msgpack(plugin::EncodeMsgpack(state, ThingType()));
        tfplugin5::ReadResource::Response resp;
        auto ctx = PluginDriver::Context(std::chrono::seconds(60));
        // The response must contain "s-" and the call's own ID, "s-w3" for call 3, which shows
        // that answers were not mixed up. Searching the raw bytes works because msgpack stores
        // string contents unchanged.
        if (stub.ReadResource(ctx.get(), req, &resp).ok() && resp.diagnostics_size() == 0 &&
            resp.new_state().msgpack().find("s-" + id) != std::string::npos) {
          ++sized;
        }
      });
    }
    // A FIFO opens for writing (without blocking) only once its reader has
    // opened it: when all are open, every read is inside the provider at once.
    std::vector<int> fds;
    for (int i = 0; i < kCalls; ++i) {
      const std::string path = (store / ("w" + std::to_string(i))).string();
      int fd = -1;
      while ((fd = open(path.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO) std::this_thread::yield();
      fds.push_back(fd);
    }
    // Nothing is written until all six are open. Writing inside the loop above would let early
    // reads finish before later ones had begun, and the calls would no longer be known to overlap.
    for (int fd : fds) {
      EXPECT_GE(fd, 0);
      if (fd < 0) continue;
      EXPECT_EQ(write(fd, "7\n", 2), 2);
      // Closing the writing end gives the provider end of file, so a read that goes on to the end
      // can finish.
      close(fd);
    }
    for (auto& t : reads) t.join();
    EXPECT_EQ(sized.load(), kCalls);
  };

  wave();
  // The first wave sets the baseline. Six calls were blocked in handlers at the same moment, so
  // the server needed at least six threads.
  std::set<std::string> before = ServerThreads(d.process().pid());
  EXPECT_GE(before.size(), static_cast<size_t>(kCalls));
  // Later waves run on the threads the first one started. A thread still
  // finishing the last call of a wave when the next one arrives is not yet
  // polling, so the server may start one more under load; but once the pool
  // holds enough threads, a wave starts none. A server that ended its threads
  // after each call would start new ones in every wave.
  std::vector<std::string> started;
  for (int w = 0; w < 5; ++w) {
    wave();
    const std::set<std::string> after = ServerThreads(d.process().pid());
    // set_difference appends to the vector, so it is emptied first; after the loop it holds the
    // result of the last wave only.
    started.clear();
    // Both inputs must be sorted the same way, which std::set guarantees. With IDs {11, 12} before
    // and {11, 12, 15} after, started becomes {15}.
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(started));
    if (started.empty()) break;
    // The baseline moves on, so each wave is charged only with threads that were not there after
    // the previous one. The first wave to start none ends the loop.
    before = after;
  }
  EXPECT_THAT(started, ::testing::IsEmpty()) << "every one of 5 waves started threads";
  std::filesystem::remove_all(store);
}

}  // namespace
}  // namespace e2e
