// What the simulator does with callers it must refuse and with load:
// credentials, malformed requests sent as raw bytes, wrong signatures, many
// threads at once, and a restart with the state file.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "crvapi/group.h"
#include "crvapi/image.h"
#include "crvapi/virtualnetwork.h"
#include "crvapi/vm.h"
#include "sim/sim_fixture.h"

namespace corvane_test {
namespace {

using crvapi::errors::ClientErrCode;

// The extra helpers go past the client library, so a test decides each byte that reaches the
// server, including bodies that are no XML and a first line that is no HTTP.
class SimRobustnessTest : public SimFixture {
 protected:
  // Sends raw bytes on a fresh connection and returns everything read back.
  std::string Raw(const std::string& request) {
    // The last colon is the one before the port, as the scheme holds a colon too: a URL ending in
    // ":8080" gives 8080.
    int port = std::stoi(sim_->url().substr(sim_->url().rfind(':') + 1));
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return "connect failed";
    }
    size_t off = 0;
    // One send may take only part of a long request, so the offset moves on by what was accepted.
    // MSG_NOSIGNAL turns a connection the server has already closed into an error return; a
    // SIGPIPE would end the whole test program. A failed send only ends the loop, so an answer
    // that came early is still read.
    while (off < request.size()) {
      ssize_t n = ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    // The server answers and closes (every request here asks it to, or is
    // one it refuses); the time-out only bounds a broken test.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string out;
    char buf[4096];
    ssize_t n;
    // Read one whole answer (head and Content-Length bytes) or up to EOF.
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
      out.append(buf, static_cast<size_t>(n));
      size_t head = out.find("\r\n\r\n");
      if (head == std::string::npos) continue;
      // The length counts only if it stands before the blank line, so the same words in a body are
      // not taken for a header. A missing header gives npos, which is not below head, and so a
      // length of 0. The 16 skips the header's name, colon and space.
      size_t cl = out.find("Content-Length: ");
      size_t len = cl < head ? std::stoul(out.substr(cl + 16)) : 0;
      // The 4 is the blank line itself: with head at 80 and a length of 20 the answer is whole at
      // 104 bytes. Stopping there avoids waiting for the time-out when the connection stays open.
      if (out.size() >= head + 4 + len) break;
    }
    ::close(fd);
    return out;
  }
  // The length is counted in bytes from the body as given, so even broken bodies are framed
  // correctly and the server gets to decode them. An empty body is sent with a length of 0.
  static std::string Post(const std::string& body, const std::string& path = "/RPC2") {
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }
};

TEST_F(SimRobustnessTest, WrongOrEmptyTokenIsRefusedWithAuthentication) {
  for (const char* password : {"wrong", ""}) {
    // User and URL are the fixture's own, so the password alone can cause the refusal. The bad
    // credentials stay in this local client and ctl_ is left as it was.
    auto other = crvapi::NewDefaultClient(crvapi::NewConfig(sim_->user(), password, sim_->url()));
    EXPECT_EQ(Err(other->Call("crv.vm.info", {int64_t{0}, false})),
              "Corvane error [AUTHENTICATION]: [crv.vm.info] User couldn't be authenticated, aborting call.");
  }
  // Empty user and password: the token is empty (no token file is set up).
  crvapi::Config empty{"", sim_->url()};
  auto anonymous = crvapi::NewDefaultClient(empty);
  EXPECT_EQ(Err(anonymous->Call("crv.acl.info", {})),
            "Corvane error [AUTHENTICATION]: [crv.acl.info] User couldn't be authenticated, aborting call.");
}

// Positions in the messages count the session token as argument 1, so the caller's first value is
// argument 2: the string "7" given for an image ID is reported there. The "got N" counts leave the
// token out, which is why an empty list reads as "got 0".
TEST_F(SimRobustnessTest, UnknownMethodsAndWrongSignaturesAreFaults) {
  struct Case {
    const char* method;
    std::vector<crvapi::Arg> args;
    // Only the tail of the message; the loop puts the method in brackets and the server's URL in
    // front of it.
    const char* want;
  };
  const Case cases[] = {
      {"crv.vm.explode", {}, "Fault(-32601): server error. requested method crv.vm.explode not found"},
      {"crv.image.info", {},
       "Fault(-32602): [crv.image.info] wrong number of arguments: got 0 after the session token, expected 1 to 2 "
       "(session token: string, image ID: int, [decrypt: boolean])"},
      {"crv.image.info", {"7", false}, "Fault(-32602): [crv.image.info] argument 2 (image ID) must be int, got string"},
      {"crv.vm.action", {int64_t{3}, "terminate-hard"},
       "Fault(-32602): [crv.vm.action] argument 2 (action) must be string, got int"},
      {"crv.acl.delrule", {int64_t{1}, int64_t{2}},
       "Fault(-32602): [crv.acl.delrule] wrong number of arguments: got 2 after the session token, expected 1 "
       "(session token: string, rule ID: int)"},
  };
  for (const Case& c : cases) {
    auto r = Call(c.method, c.args);
    ASSERT_FALSE(r.ok()) << c.method;
    EXPECT_EQ(Err(r), std::string("[") + c.method + "] " + sim_->url() + ": server response: " + c.want);
  }
  // Values out of range are the cloud's XML_RPC_API error.
  EXPECT_EQ(Err(Call("crv.group.update", {int64_t{0}, "A=\"1\"", int64_t{7}})),
            "Corvane error [XML_RPC_API]: [crv.group.update] Wrong update type 7: 0 replaces, 1 merges.");
}

TEST_F(SimRobustnessTest, MalformedRequestsGetFaultsAndTheServerKeepsServing) {
  std::string deep;
  // Each round adds 20 bytes and closes nothing, so this body is 100,000 bytes of open elements:
  // it is both very deep and not well formed.
  for (int i = 0; i < 5000; ++i) deep += "<value><array><data>";
  // The last entry needs its explicit length of 8, because a string built from the bare literal
  // would end at the first zero byte and send nothing. The two bytes \xff\xfe are not valid UTF-8,
  // and the DOCTYPE entry asks the parser to load a local file.
  const std::string cases[] = {
      Post("garbage"),
      Post(""),
      Post("<methodCall><methodName>crv.acl.info</methodName><params><param>" + deep + "</param></params></methodCall>"),
      Post("<methodCall><methodName>crv.acl.info</methodName><params><param><value><string>\xff\xfe</string>"
           "</value></param></params></methodCall>"),
      Post("<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><methodCall><methodName>&e;</methodName>"
           "</methodCall>"),
      "NOT-HTTP\r\n\r\n",
      std::string("\0\0\0\0\r\n\r\n", 8),
  };
  for (const std::string& req : cases) {
    std::string answer = Raw(req);
    // If the external entity were resolved, text from the password file could come back in the
    // answer, and its entry for root is what this looks for.
    EXPECT_EQ(answer.find("root:"), std::string::npos);
    // Comparing with 0 ties the match to the status line. Other answers, or none, count as a
    // refusal here; a 200 has to carry a fault.
    if (answer.find("HTTP/1.1 200") == 0) {
      EXPECT_NE(answer.find("<fault>"), std::string::npos) << answer;
    }
  }
  // Method and path are tested apart: the right path with GET, then POST with another path.
  EXPECT_NE(Raw("GET /RPC2 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").find("HTTP/1.1 404"), std::string::npos);
  EXPECT_NE(Raw(Post("<methodCall/>", "/other")).find("HTTP/1.1 404"), std::string::npos);
  // Still alive and correct.
  EXPECT_TRUE(Call("crv.acl.info").ok());
}

TEST_F(SimRobustnessTest, ConcurrentAllocationsGetDistinctIdsAndLeases) {
  // The range holds 500 addresses and the threads create 16 * 20 = 320 VMs with one NIC each, so
  // it cannot run out and a failed call means something else went wrong.
  auto net = ctl_.VirtualNetworks().Create("NAME=\"n\"\nVN_MAD=\"bridge\"\nAR=[TYPE=\"IP4\",IP=\"10.1.0.1\",SIZE=\"500\"]", -1);
  ASSERT_TRUE(net.ok()) << Err(net);
  constexpr int kThreads = 16, kEach = 20;
  std::mutex mu;
  std::vector<int64_t> images, vms;
  std::vector<std::string> errors;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it while the threads run; by
    // reference, names could repeat. All threads share ctl_, so the client is used concurrently as
    // well.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string name = "i" + std::to_string(t) + "-" + std::to_string(i);
        auto img = ctl_.Images().Create("NAME=\"" + name + "\"\nPATH=\"/x\"", 1);
        auto vm = ctl_.VMs().Create("NAME=\"" + name + "\"\nCPU=\"1\"\nMEMORY=\"8\"\nNIC=[NETWORK_ID=\"" +
                                        std::to_string(*net) + "\"]",
                                    false);
        // The lock is taken after both calls, so the requests of different threads can overlap. It
        // guards just the three result vectors.
        std::lock_guard<std::mutex> lock(mu);
        if (img.ok()) images.push_back(*img); else errors.push_back(Err(img));
        if (vm.ok()) vms.push_back(*vm); else errors.push_back(Err(vm));
      }
    });
  }
  // The vectors are read without the lock from here on, which is only right once each thread has
  // ended.
  for (auto& th : threads) th.join();
  ASSERT_TRUE(errors.empty()) << errors.front();
  // A set drops duplicates, so a size of 320 shows at once that no ID is missing and none was
  // given twice.
  EXPECT_EQ(std::set<int64_t>(images.begin(), images.end()).size(), size_t{kThreads * kEach});
  EXPECT_EQ(std::set<int64_t>(vms.begin(), vms.end()).size(), size_t{kThreads * kEach});
  // The answers alone could hide a lost insert, so the pool is counted too.
  auto pool = ctl_.Images().Info();
  ASSERT_TRUE(pool.ok());
  EXPECT_EQ(pool->Images.size(), size_t{kThreads * kEach});
  auto vm_pool = ctl_.VMs().Info({-2, -1, -1, -1});
  ASSERT_TRUE(vm_pool.ok());
  std::set<std::string> ips;
  // Each VM adds the address of its first NIC; two VMs with the same lease would leave fewer than
  // 320 entries.
  for (auto& vm : vm_pool->VMs) ips.insert(*vm.Template.GetNICs().at(0).Get("IP"));
  EXPECT_EQ(ips.size(), size_t{kThreads * kEach});
}

class SimStateFileTest : public SimFixture {
 protected:
  void SetUp() override {
    // The name has to be set before the base SetUp runs, as that is where the simulator is
    // prepared.
    state_file_ = "state.json";
    SimFixture::SetUp();
  }
};

TEST_F(SimStateFileTest, StoreSurvivesARestart) {
  auto gid = ctl_.Groups().Create("kept");
  auto img = ctl_.Images().Create("NAME=\"disk\"\nPATH=\"/x\"\nTAG=\"v\"", 1);
  auto net = ctl_.VirtualNetworks().Create("NAME=\"n\"\nVN_MAD=\"bridge\"\nAR=[TYPE=\"IP4\",IP=\"10.2.0.1\",SIZE=\"4\"]", -1);
  ASSERT_TRUE(gid.ok() && img.ok() && net.ok());
  // The hold is kept as a lease inside the network's address range, so it tests that nested state
  // comes back and not just the top-level objects.
  ASSERT_TRUE(ctl_.VirtualNetwork(*net).Hold("LEASES=[IP=10.2.0.2]").ok());
  auto before = Call("sim.dump");
  ASSERT_TRUE(before.ok());

  sim_->Restart();
  // A plain restart need not keep the port, so the client is connected again before the IDs from
  // the first run are looked up.
  Connect();
  auto g = ctl_.Group(*gid).Info(false);
  ASSERT_TRUE(g.ok()) << Err(g);
  EXPECT_EQ(g->Name, "kept");
  auto i = ctl_.Image(*img).Info(false);
  ASSERT_TRUE(i.ok()) << Err(i);
  EXPECT_EQ(*i->Template.Get("TAG"), "v");
  auto n = ctl_.VirtualNetwork(*net).Info(false);
  ASSERT_TRUE(n.ok()) << Err(n);
  // The held address is the one lease expected out of four, and the size is asserted first because
  // the next line indexes into the list.
  ASSERT_EQ(n->ARs.at(0).Leases.size(), 1u);
  EXPECT_EQ(n->ARs[0].Leases[0].IP, "10.2.0.2");
  // IDs go on from where they were, they are not handed out twice.
  auto next = ctl_.Images().Create("NAME=\"disk2\"\nPATH=\"/x\"", 1);
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(*next, *img + 1);
  std::ifstream tmp(sim_->dir() + "/state.json.tmp");
  EXPECT_FALSE(tmp.good());  // written through a temporary file and renamed
}

TEST_F(SimStateFileTest, ACrashCarriesTheCallOutAndARestartOnThePortBringsTheStoreBack) {
  // The fault is set for the group allocation alone, so this call itself is still answered.
  ASSERT_TRUE(Call("sim.fault", {"crv.group.allocate", "crash", int64_t{1}, int64_t{0}, ""}).ok());
  auto lost = ctl_.Groups().Create("crashed");
  ASSERT_FALSE(lost.ok());
  // The caller cannot tell from a lost answer whether the call was carried out, so this error is
  // kept apart from a refusal.
  EXPECT_TRUE(lost.error().IsAnswerLost()) << lost.error().message();
  const std::string url = sim_->url();
  const int status = sim_->Stop();  // the process has ended on its own: this only reaps it
  // The status is in the form wait returns. WEXITSTATUS means something only after a normal exit,
  // so WIFEXITED is tested first; death by a signal fails here.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
  sim_->Restart(/*same_port=*/true);
  EXPECT_EQ(sim_->url(), url);
  Connect();
  // No ID ever reached the client, so the group can only be found by its name.
  auto made = ctl_.Groups().ByName("crashed");
  EXPECT_TRUE(made.ok()) << Err(made);
  // The fault went with the process: calls are answered again.
  EXPECT_TRUE(ctl_.Groups().Create("after").ok());
}

TEST_F(SimStateFileTest, KillNineLosesNoCallThatWasCarriedOut) {
  // Answered, and carried out with its answer dropped: both are written
  // through before the answer leaves, so a SIGKILL right after loses neither.
  auto answered = ctl_.Groups().Create("answered");
  ASSERT_TRUE(answered.ok()) << Err(answered);
  // The fault is set after the first group exists, so that one is answered normally and only the
  // second loses its answer.
  ASSERT_TRUE(Call("sim.fault", {"crv.group.allocate", "drop", int64_t{1}, int64_t{1}, ""}).ok());
  EXPECT_FALSE(ctl_.Groups().Create("dropped").ok());
  ::kill(sim_->pid(), SIGKILL);
  sim_->Restart();
  Connect();
  // Comparing the text with "ok" makes a failure print the error itself.
  EXPECT_EQ(Err(ctl_.Group(*answered).Info(false)), "ok");
  auto dropped = ctl_.Groups().ByName("dropped");
  EXPECT_TRUE(dropped.ok()) << Err(dropped);
}

// No fixture is used, because the constructor has to throw. Two causes are tried: a directory that
// does not exist, and a file that is there but holds no JSON.
TEST(SimStateFile, UnreadableStateFileStopsTheStartInsteadOfBeingOverwritten) {
  SimProcess::Options o;
  o.state_file = "/nonexistent-dir-for-sim-test/state.json";
  EXPECT_THROW(SimProcess{o}, std::runtime_error);

  // mkdtemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
  char dir[] = "/tmp/corvane-sim-state-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/state.json";
  {
    // The stream is a temporary that closes at the end of the statement, so the text is on file
    // before the simulator starts.
    std::ofstream(path) << "{ not json";
  }
  o.state_file = path;
  EXPECT_THROW(SimProcess{o}, std::runtime_error);
  // A start that fell back to an empty store could have replaced the file, so its bytes are
  // compared. It is removed before the directory, since rmdir takes only empty ones.
  std::ifstream in(path);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "{ not json");
  std::remove(path.c_str());
  ::rmdir(dir);
}

}  // namespace
}  // namespace corvane_test
