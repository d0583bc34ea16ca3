// The release layout that scripts/release.sh writes, installed the ways a team
// installs it: served from a local HTTPS server as a provider network mirror
// (the current host; the server's self-signed certificate trusted through
// SSL_CERT_FILE), and its zip copied into a filesystem mirror (the 0.13 host).
// Each installs the provider by `terraform init` and applies an ACL rule
// against a corvane-sim the test starts.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "e2e/terraform_harness.h"
#include "plugin/tls.h"
#include "sim/sim_process.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;

// Goes to release.sh as its argument and is also spliced into the file names and host messages the
// tests expect, so both sides follow one build definition. The literal 9.9.9 further down is there
// to be refused and must stay different from it.
constexpr const char* kVersion = CORVANE_PROJECT_VERSION;

// Opened in binary so the bytes can be compared as they are. A file that cannot be opened gives an
// empty string, so a missing file shows up as a failed HasSubstr in the caller rather than as an
// exception.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs scripts/release.sh on the built executable into `dist`.
ProcessResult Release(const std::string& dist, const Env& extra = {}) {
  Env env = CurrentEnv();
  // `extra` overrides the inherited environment, but DIST_DIR and PROVIDER_BINARY are set after
  // it, so a caller cannot redirect those two through it.
  for (const auto& [k, v] : extra) env[k] = v;
  env["DIST_DIR"] = dist;
  env["PROVIDER_BINARY"] = CORVANE_PROVIDER_BINARY;
  return RunProcess({std::string(CORVANE_SOURCE_DIR) + "/scripts/release.sh", kVersion}, env, CORVANE_SOURCE_DIR);
}

const char* kConfig =
    "terraform {\n"
    "  required_providers {\n"
    "    corvane = { source = \"corvane/corvane\", version = \"" CORVANE_PROJECT_VERSION "\" }\n"
    "  }\n"
    "}\n"
    "provider \"corvane\" {}\n"
    "resource \"corvane_acl\" \"r\" {\n"
    "  user     = \"@1\"\n"
    "  resource = \"IMAGE/*\"\n"
    "  rights   = \"USE\"\n"
    "}\n";

class ReleaseTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running. With an empty path, dir_.path() +
  // "/dist" would be "/dist" at the file system root.
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  Env SimEnv() const {
    return {{"CORVANE_ENDPOINT", sim_.url()}, {"CORVANE_USERNAME", sim_.user()}, {"CORVANE_PASSWORD", sim_.password()}};
  }

  // Builds the release layout and checks what it holds.
  std::string BuildRelease() {
    const std::string dist = dir_.path() + "/dist";
    ProcessResult r = Release(dist);
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void. The path is
    // therefore returned even when the script failed, and the caller goes on with it.
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string zip = std::string("terraform-provider-corvane_") + kVersion + "_linux_amd64.zip";
    EXPECT_TRUE(std::filesystem::exists(dist + "/" + zip));
    EXPECT_THAT(ReadFile(dist + "/terraform-provider-corvane_" + kVersion + "_SHA256SUMS"), HasSubstr("  " + zip + "\n"));
    // The quotes are part of the match, so a version such as 1.2.0 is not found inside "11.2.0" or
    // "1.2.0-rc1".
    EXPECT_THAT(ReadFile(dist + "/registry.terraform.io/corvane/corvane/index.json"),
                HasSubstr(std::string("\"") + kVersion + "\""));
    EXPECT_THAT(ReadFile(dist + "/registry.terraform.io/corvane/corvane/" + kVersion + ".json"), HasSubstr("\"h1:"));
    // Unsigned unless a key is named.
    EXPECT_FALSE(std::filesystem::exists(dist + "/terraform-provider-corvane_" + kVersion + "_SHA256SUMS.sig"));
    return dist;
  }

  // Googletest builds a new fixture for each test, so neither files nor simulator state carry over
  // from one test to the next. Members are destroyed in reverse order: the simulator goes before
  // the directory.
  TempDir dir_{"corvane-release"};
  corvane_test::SimProcess sim_;
};

TEST_F(ReleaseTest, RefusesAVersionTheExecutableDoesNotReport) {
  // Runs the script directly because Release() has no parameter for the version and passes
  // kVersion.
  ProcessResult r = RunProcess({std::string(CORVANE_SOURCE_DIR) + "/scripts/release.sh", "9.9.9"},
                               [&] {
                                 Env env = CurrentEnv();
                                 env["DIST_DIR"] = dir_.path() + "/dist";
                                 env["PROVIDER_BINARY"] = CORVANE_PROVIDER_BINARY;
                                 return env;
                               }(),
                               CORVANE_SOURCE_DIR);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_THAT(r.err, HasSubstr("not version 9.9.9"));
  // The missing directory shows that the version check comes before the first write.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/dist"));
}

// A keyring of its own in a fresh directory; its agent is stopped at the end.
class Keyring {
 public:
  explicit Keyring(const std::string& dir) : home_(dir) {
    // gpg complains about a home directory that others can access, so the mode is replaced with
    // owner-only rather than added to what the umask left.
    std::filesystem::create_directories(home_);
    std::filesystem::permissions(home_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  }
  // gpg starts an agent per home directory, and it would outlive the test. GNUPGHOME in env()
  // selects this keyring's agent and leaves the user's own one alone. Keyrings are locals of a
  // test body, so this runs before the fixture's dir_ is destroyed.
  ~Keyring() { RunProcess({FindOnPath("gpgconf"), "--kill", "gpg-agent"}, env()); }
  Env env() const {
    Env e = CurrentEnv();
    e["GNUPGHOME"] = home_;
    return e;
  }
  ProcessResult Gpg(std::vector<std::string> args) const {
    // Options go in front of the command: {"--import", f} becomes gpg --batch --no-tty --import f.
    // In batch mode gpg does not stop to ask questions, which would hang the test.
    args.insert(args.begin(), {FindOnPath("gpg"), "--batch", "--no-tty"});
    return RunProcess(args, env());
  }

 private:
  std::string home_;
};

TEST_F(ReleaseTest, SignsTheChecksumsWithTheKeyItIsGiven) {
  if (FindOnPath("gpg").empty()) GTEST_SKIP() << "no gpg on PATH (scripts/setup.sh installs gnupg)";
  Keyring signer(dir_.path() + "/signer");
  ProcessResult r = signer.Gpg({"--passphrase", "", "--quick-gen-key", "Corvane Release Test <release@example.com>",
                                "rsa2048", "sign", "never"});
  ASSERT_EQ(r.exit_code, 0) << r.err;

  // A key the keyring lacks stops the release before anything is written.
  Env env = {{"GNUPGHOME", signer.env().at("GNUPGHOME")}, {"GPG_KEY", "nobody@example.com"}};
  r = Release(dir_.path() + "/refused", env);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("release: no secret key \"nobody@example.com\""));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/refused"));

  const std::string dist = dir_.path() + "/dist";
  env["GPG_KEY"] = "release@example.com";
  env["RELEASE_URL"] = "https://releases.example.com/corvane/";
  r = Release(dist, env);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string base = dist + "/terraform-provider-corvane_" + kVersion;
  const std::string sums = base + "_SHA256SUMS";

  // Anyone with the published key verifies the checksums, in a keyring of their own.
  Keyring user(dir_.path() + "/user");
  r = user.Gpg({"--import", base + "_signing_key.asc"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = user.Gpg({"--verify", sums + ".sig", sums});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Good signature from \"Corvane Release Test <release@example.com>\""));
  // ... and a changed checksum file fails the check.
  WriteTextFile(dir_.path() + "/changed_SHA256SUMS", ReadFile(sums) + "0000  another.zip\n");
  r = user.Gpg({"--verify", sums + ".sig", dir_.path() + "/changed_SHA256SUMS"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_THAT(r.err, HasSubstr("BAD signature"));

  // The registry's download answer names the files and carries the key.
  const std::string zip = std::string("terraform-provider-corvane_") + kVersion + "_linux_amd64.zip";
  auto answer = nlohmann::json::parse(ReadFile(base + "_download_linux_amd64.json"), nullptr, false);
  ASSERT_TRUE(answer.is_object());
  EXPECT_EQ(answer["download_url"], "https://releases.example.com/corvane/" + zip);
  EXPECT_EQ(answer["shasums_signature_url"],
            std::string("https://releases.example.com/corvane/terraform-provider-corvane_") + kVersion + "_SHA256SUMS.sig");
  EXPECT_EQ(answer["shasum"].get<std::string>() + "  " + zip + "\n", ReadFile(sums));
  EXPECT_EQ(answer["signing_keys"]["gpg_public_keys"][0]["ascii_armor"], ReadFile(base + "_signing_key.asc"));
  r = user.Gpg({"--with-colons", "--list-keys", answer["signing_keys"]["gpg_public_keys"][0]["key_id"].get<std::string>()});
  EXPECT_EQ(r.exit_code, 0) << "the key ID names the imported key: " << r.err;

  // A release of the same version without a key leaves no stale signature.
  r = Release(dist);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(sums + ".sig"));
}

// `base` with `more` added.
Env With(Env base, const Env& more) {
  for (const auto& [k, v] : more) base[k] = v;
  return base;
}

// The first version that CHANGELOG.md lists as released ("## 0.1.0").
std::string ReleasedVersion() {
  std::istringstream log(ReadFile(std::string(CORVANE_SOURCE_DIR) + "/CHANGELOG.md"));
  for (std::string line; std::getline(log, line);) {
    if (line.size() > 3 && line.compare(0, 3, "## ") == 0 && std::isdigit(static_cast<unsigned char>(line[3]))) {
      return line.substr(3);
    }
  }
  return {};
}

// What stops a release before anything is built or written: a version that is
// released already, and a signing key that the 0.13 host cannot read or that
// cannot sign without a terminal. Each case runs on the built executable, so
// that a refusal that came too late would leave the release's files behind.
TEST_F(ReleaseTest, RefusesBeforeWritingAnything) {
  const bool have_gpg = !FindOnPath("gpg").empty();
  std::optional<Keyring> ed, rsa;
  Env ed_env, rsa_env;
  if (have_gpg) {
    ed.emplace(dir_.path() + "/ed");
    rsa.emplace(dir_.path() + "/rsa");
    ed_env = {{"GNUPGHOME", ed->env().at("GNUPGHOME")}};
    rsa_env = {{"GNUPGHOME", rsa->env().at("GNUPGHOME")}};
    ProcessResult r = ed->Gpg({"--passphrase", "", "--quick-gen-key", "Ed <ed@example.com>", "ed25519", "sign", "never"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = rsa->Gpg({"--pinentry-mode", "loopback", "--passphrase", "secret", "--quick-gen-key", "Rsa <rsa@example.com>",
                 "rsa2048", "sign", "never"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  WriteTextFile(dir_.path() + "/wrong", "not the passphrase\n");
  const std::string released = ReleasedVersion();
  ASSERT_FALSE(released.empty()) << "CHANGELOG.md lists no released version";

  struct Case {
    std::string name, version;
    bool needs_gpg;
    Env env;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a released version", released, false, {},
       "release: " + released + " is released already (CHANGELOG.md has its section)"},
      {"an ed25519 key", kVersion, true,
       With(ed_env, {{"GPG_KEY", "ed@example.com"}}),
       "is an ed25519 key, which Terraform 0.13 cannot read (\"openpgp: unsupported feature: public key type: 22\"); "
       "sign with an RSA key"},
      {"a passphrase without its file", kVersion, true,
       With(rsa_env, {{"GPG_KEY", "rsa@example.com"}}),
       "release: the key \"rsa@example.com\" cannot sign without a terminal (it has a passphrase): set "
       "GPG_PASSPHRASE_FILE"},
      {"a wrong passphrase", kVersion, true,
       With(rsa_env, {{"GPG_KEY", "rsa@example.com"}, {"GPG_PASSPHRASE_FILE", dir_.path() + "/wrong"}}),
       "release: the key \"rsa@example.com\" does not sign with the passphrase in GPG_PASSPHRASE_FILE"},
      {"a passphrase file that is not there", kVersion, true,
       With(rsa_env, {{"GPG_KEY", "rsa@example.com"}, {"GPG_PASSPHRASE_FILE", dir_.path() + "/missing"}}),
       "release: GPG_PASSPHRASE_FILE \"" + dir_.path() + "/missing\" cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_gpg && !have_gpg) continue;
    const std::string dist = dir_.path() + "/dist-" + std::to_string(&c - cases.data());
    Env env = CurrentEnv();
    for (const auto& [k, v] : c.env) env[k] = v;
    env["DIST_DIR"] = dist;
    env["PROVIDER_BINARY"] = CORVANE_PROVIDER_BINARY;
    ProcessResult r = RunProcess({std::string(CORVANE_SOURCE_DIR) + "/scripts/release.sh", c.version}, env,
                                 CORVANE_SOURCE_DIR);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(dist));
  }
  // The same key signs once its passphrase is given: the refusals above were the key's.
  if (have_gpg) {
    WriteTextFile(dir_.path() + "/pass", "secret\n");
    ProcessResult r = Release(dir_.path() + "/signed",
                              With(rsa_env, {{"GPG_KEY", "rsa@example.com"}, {"GPG_PASSPHRASE_FILE", dir_.path() + "/pass"}}));
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir_.path() + "/signed/terraform-provider-corvane_" + std::string(kVersion) +
                                        "_SHA256SUMS.sig"));
  }
}

TEST_F(ReleaseTest, InstallsFromANetworkMirrorOverHTTPS) {
  Host host = FindHost("current");
  if (host.path.empty()) GTEST_SKIP() << host.missing;
  const std::string dist = BuildRelease();

  auto cert = plugin::tls::GenerateSelfSigned(plugin::tls::KeyType::kEcdsaP256, "corvane release test");
  ASSERT_TRUE(cert.ok());
  const std::string cert_file = dir_.path() + "/cert.pem", key_file = dir_.path() + "/key.pem";
  WriteTextFile(cert_file, cert->cert_pem);
  WriteTextFile(key_file, cert->key_pem);

  httplib::SSLServer server(cert_file.c_str(), key_file.c_str());
  ASSERT_TRUE(server.is_valid());
  ASSERT_TRUE(server.set_mount_point("/", dist));
  int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  // bind_to_any_port already listens: the host's connections wait in the backlog.

  TerraformHarness tf(host, CORVANE_PROVIDER_DIR);
  WriteTextFile(tf.cli_config(), "provider_installation {\n"
                                 "  network_mirror {\n"
                                 "    url = \"https://localhost:" + std::to_string(port) + "/\"\n"
                                 "  }\n"
                                 "}\n");
  tf.WriteFile("main.tf", kConfig);
  Env env = SimEnv();
  env["SSL_CERT_FILE"] = cert_file;
  ProcessResult r = tf.Run({"init", "-no-color", "-input=false"}, env);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(Flatten(r.out), HasSubstr(std::string("Installed corvane/corvane v") + kVersion));
  // The lock file records the mirror's hashes, so a later init verifies the package.
  EXPECT_THAT(ReadFile(tf.work_dir() + "/.terraform.lock.hcl"), HasSubstr("h1:"));
  // The first init records this platform's hashes only, and says so ...
  EXPECT_THAT(Flatten(r.out + r.err), HasSubstr("Incomplete lock file information"));
  // ... until the README's lock step for a network mirror: after it, init has nothing to complete.
  r = tf.Run({"providers", "lock", "-net-mirror=https://localhost:" + std::to_string(port) + "/",
              "-platform=linux_amd64"}, env);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  r = tf.Run({"init", "-no-color", "-input=false"}, env);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(Flatten(r.out + r.err), ::testing::Not(HasSubstr("Incomplete lock file information")));

  if (r.exit_code == 0) {
    r = tf.Run({"apply", "-auto-approve", "-no-color"}, env);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    r = tf.Run({"version"}, env);
    EXPECT_THAT(r.out, HasSubstr(std::string("provider registry.terraform.io/corvane/corvane v") + kVersion));
    r = tf.Run({"destroy", "-auto-approve", "-no-color"}, env);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  server.stop();
  serving.join();
}

TEST_F(ReleaseTest, InstallsTheZipFromAFilesystemMirrorUnderTheOldHost) {
  Host host = FindHost("old");
  if (host.path.empty()) GTEST_SKIP() << host.missing;
  const std::string dist = BuildRelease();

  // The packed layout: <mirror>/<host>/<namespace>/<type>/<the release zip>.
  const std::string mirror = dir_.path() + "/mirror";
  const std::string zip = std::string("terraform-provider-corvane_") + kVersion + "_linux_amd64.zip";
  // kConfig's source "corvane/corvane" names no registry host, so Terraform takes
  // registry.terraform.io, and the mirror has to spell that host out in its path.
  std::filesystem::create_directories(mirror + "/registry.terraform.io/corvane/corvane");
  // The zip stays packed and keeps its name, because the host reads the version and the platform
  // from the file name.
  std::filesystem::copy_file(dist + "/" + zip, mirror + "/registry.terraform.io/corvane/corvane/" + zip);

  TerraformHarness tf(host, CORVANE_PROVIDER_DIR);
  WriteTextFile(tf.cli_config(), "provider_installation {\n"
                                 "  filesystem_mirror {\n"
                                 "    path = \"" + mirror + "\"\n"
                                 "  }\n"
                                 "}\n");
  tf.WriteFile("main.tf", kConfig);
  ProcessResult r = tf.Run({"init", "-no-color", "-input=false"}, SimEnv());
  // ASSERT is fine in this test, as no thread is waiting to be joined.
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(Flatten(r.out), HasSubstr(std::string("Installed corvane/corvane v") + kVersion));
  r = tf.Run({"apply", "-auto-approve", "-no-color"}, SimEnv());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  r = tf.Run({"destroy", "-auto-approve", "-no-color"}, SimEnv());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

}  // namespace
}  // namespace e2e
