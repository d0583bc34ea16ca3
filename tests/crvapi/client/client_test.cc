#include "crvapi/client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdlib.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "crvapi/client/fake_front_end.h"
#include "crvapi/client/loopback_peer.h"

namespace crvapi {
namespace {

using testing::AnswerArray;
using testing::FakeFrontEnd;
using testing::LoopbackPeer;

constexpr char kToken[] = "crvadmin:s3cret";
constexpr char kHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><methodCall><methodName>";
constexpr char kTokenParam[] = "<param><value><string>crvadmin:s3cret</string></value></param>";

// The tests talk to loopback servers only: no proxy of the machine's
// environment may stand between.
[[maybe_unused]] const bool kNoProxy = [] {
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(v);
  return true;
}();

// One line for the whole outcome of a call: the response, or the error text
// with the error's kind and what it carries.
std::string Describe(const Result<Response>& r) {
  if (r.ok()) return "Response body=[" + r->Body() + "] int=" + std::to_string(r->BodyInt());
  const Error& e = r.error();
  if (const auto* c = e.AsClientError()) {
    std::string s = e.message() + " {code=" + std::to_string(static_cast<int>(c->Code));
    if (const auto* h = c->GetHTTPResponse()) s += " http=" + std::to_string(h->StatusCode) + " body=[" + h->Body + "]";
    return s + "}";
  }
  if (const auto* re = e.AsResponseError()) return e.message() + " {crv=" + std::to_string(static_cast<int>(re->Code)) + "}";
  return "plain: " + e.message();
}

std::shared_ptr<Client> ClientFor(const FakeFrontEnd& fe) { return NewDefaultClient(Config{kToken, fe.url()}); }

TEST(ClientWire, SendsTheExactDocumentForEachArgumentKind) {
  struct Case {
    const char* name;
    const char* method;
    std::vector<Arg> args;
    std::string params;  // after the token's param
  };
  const Case cases[] = {
      {"info with an ID and a flag", "crv.vm.info", {7, true},
       "<param><value><int>7</int></value></param><param><value><boolean>1</boolean></value></param>"},
      {"multi-line text", "crv.vm.update", {std::string("A=\"1\"\nB=<2>")},
       "<param><value><string>A=&quot;1&quot;&#xA;B=&lt;2&gt;</string></value></param>"},
      {"every escape", "m", {std::string("&<>\"'\t\r\n")},
       "<param><value><string>&amp;&lt;&gt;&quot;&apos;&#x9;&#xD;&#xA;</string></value></param>"},
      {"text that XML cannot carry", "m", {std::string("a\x01z\xff\xc3\xa9")},
       "<param><value><string>a\xEF\xBF\xBDz\xEF\xBF\xBD\xC3\xA9</string></value></param>"},
      {"signed, unsigned, false", "m", {int8_t{-5}, 1u, false},
       "<param><value><int>-5</int></value></param><param><value><i4>1</i4></value></param>"
       "<param><value><boolean>0</boolean></value></param>"},
      {"doubles in the shortest fixed form", "m", {0.5, 1e20, -2.0},
       "<param><value><double>0.5</double></value></param>"
       "<param><value><double>100000000000000000000</double></value></param>"
       "<param><value><double>-2</double></value></param>"},
      {"list, map and null", "m",
       {Arg::List{1, "x"}, Arg::Map{{"b&", true}, {"a", Arg::List{}}}, Arg()},
       "<param><value><array><data><value><int>1</int></value><value><string>x</string></value></data></array></value></param>"
       "<param><value><struct><member><name>a</name><value><array><data></data></array></value></member>"
       "<member><name>b&amp;</name><value><boolean>1</boolean></value></member></struct></value></param>"
       "<param><value/></param>"},
      {"no arguments", "crv.acl.info", {}, ""},
  };
  FakeFrontEnd fe;
  fe.Answer(200, AnswerArray("<value><boolean>1</boolean></value><value><string></string></value><value><i4>0</i4></value>"));
  auto client = ClientFor(fe);
  for (const Case& c : cases) {
    ASSERT_TRUE(client->Call(c.method, c.args).ok()) << c.name;
    ASSERT_FALSE(fe.received().empty());
    EXPECT_EQ(fe.received().back().body, std::string(kHead) + c.method + "</methodName><params>" + kTokenParam +
                                             c.params + "</params></methodCall>")
        << c.name;
  }
}

TEST(ClientWire, SendsNoContentTypeAndNoHeaderOfItsOwn) {
  FakeFrontEnd fe;
  fe.Answer(200, AnswerArray("<value><boolean>1</boolean></value><value><i4>1</i4></value><value><i4>0</i4></value>"));
  ASSERT_TRUE(ClientFor(fe)->Call("crv.vm.info", {7, false}).ok());
  const auto received = fe.received();
  ASSERT_EQ(received.size(), 1u);
  const auto& got = received[0];
  EXPECT_EQ(got.headers.count("Content-Type"), 0u);
  EXPECT_EQ(got.headers.count("Authorization"), 0u);
  ASSERT_EQ(got.headers.count("Content-Length"), 1u);
  EXPECT_EQ(got.headers.find("Content-Length")->second, std::to_string(got.body.size()));
}

TEST(ClientWire, DoubleThatIsNotFiniteFailsBeforeSending) {
  FakeFrontEnd fe;
  auto r = ClientFor(fe)->Call("m", {std::numeric_limits<double>::quiet_NaN()});
  EXPECT_EQ(Describe(r), "[m] " + fe.url() +
                             ": xmlrpc request encoding: xmlrpc encode error: a double must be finite "
                             "{code=0}");
  EXPECT_TRUE(fe.received().empty());
}

TEST(ClientAnswer, EachAnswerGivesItsResponseOrError) {
  FakeFrontEnd fe;
  auto client = ClientFor(fe);
  const std::string at = "[crv.vm.info] " + fe.url() + ": ";  // where a client error says it went
  const std::string t = "<value><boolean>1</boolean></value>";
  const std::string f = "<value><boolean>0</boolean></value>";
  const std::string zero = "<value><i4>0</i4></value>";
  const std::string fault_body =
      "<?xml version=\"1.0\"?><methodResponse><fault><value><struct>"
      "<member><name>faultCode</name><value><int>-32601</int></value></member>"
      "<member><name>faultString</name><value><string>unknown method</string></value></member>"
      "</struct></value></fault></methodResponse>";
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {"text body", 200, AnswerArray(t + "<value><string>&lt;VM&gt;&#xA;</string></value>" + zero),
       "Response body=[<VM>\n] int=0"},
      {"integer body", 200, AnswerArray(t + "<value><int>42</int></value>" + zero), "Response body=[] int=42"},
      {"i8 body and i8 code", 200, AnswerArray(t + "<value><i8>9000000000</i8></value><value><i8>0</i8></value>"),
       "Response body=[] int=9000000000"},
      {"untyped body is trimmed", 200, AnswerArray(t + "<value>\n  plain text \n</value>" + zero),
       "Response body=[plain text] int=0"},
      {"text pieces and CDATA join", 200,
       AnswerArray(t + "<value><string>a&amp;<![CDATA[<b>]]>c</string></value>" + zero), "Response body=[a&<b>c] int=0"},
      {"empty text", 200, AnswerArray(t + "<value><string/></value>" + zero), "Response body=[] int=0"},
      {"values after the third are decoded and ignored", 200,
       AnswerArray(t + "<value>x</value>" + zero +
                   "<value><double>1.5</double></value><value><struct><member><name>k</name><value><array><data>"
                   "<value><boolean>0</boolean></value></data></array></value></member></struct></value>"),
       "Response body=[x] int=0"},
      {"refusal with a message", 200,
       AnswerArray(f + "<value><string>[crv.vm.info] Error getting VM [7].</string></value><value><i4>1024</i4></value>"),
       "Corvane error [NO_EXISTS]: [crv.vm.info] Error getting VM [7]. {crv=1024}"},
      {"refusal with an integer body", 200, AnswerArray(f + "<value><i4>5</i4></value><value><i4>512</i4></value>"),
       "Corvane error [AUTHORIZATION]:  {crv=512}"},
      {"refusal with an unnamed code", 200, AnswerArray(f + "<value><string>odd</string></value><value><int>3</int></value>"),
       "Corvane error [unknown code 3]: odd {crv=3}"},
      {"refusal with the largest code", 200,
       AnswerArray(f + "<value><string>odd</string></value><value><i4>2147483647</i4></value>"),
       "Corvane error [unknown code 2147483647]: odd {crv=2147483647}"},
      {"not found status", 404, "<html>Not Found</html>",
       at + "HTTP status 404 {code=2 http=404 body=[]}"},
      {"server error status with a fault body", 500, fault_body,
       at + "HTTP status 500 {code=2 http=500 body=[]}"},
      {"fault", 200, fault_body,
       at + "server response: Fault(-32601): unknown method {code=3 http=200 body=[" +
           fault_body + "]}"},
      {"fault that is not a struct", 200, "<methodResponse><fault><value><int>1</int></value></fault></methodResponse>",
       at + "server response: xmlrpc decode error: fault: <struct> expected "
       "{code=3 http=200 body=[<methodResponse><fault><value><int>1</int></value></fault></methodResponse>]}"},
      {"an empty fault element is no fault", 200, "<x><fault></fault>" + AnswerArray(t + "<value>ok</value>" + zero) + "</x>",
       "Response body=[ok] int=0"},
      {"not XML", 200, "<html><body>proxy error</html>",
       at + "unmarshal xmlrpc: xmlrpc decode error: XML syntax error at offset "
       "25: Start-end tags mismatch {code=4 http=200 body=[]}"},
      {"XML without a value", 200, "<methodResponse><params/></methodResponse>",
       at + "unmarshal xmlrpc: xmlrpc decode error: no <value> element "
       "{code=4 http=200 body=[]}"},
      {"value that is not an array", 200, "<methodResponse><params><param><value><i4>1</i4></value></param></params></methodResponse>",
       at + "unmarshal xmlrpc: xmlrpc decode error: the answer's value is not an "
       "<array> {code=4 http=200 body=[]}"},
      {"malformed integer anywhere in the array", 200, AnswerArray(t + "<value>x</value>" + zero + "<value><int>1x</int></value>"),
       at + "unmarshal xmlrpc: xmlrpc decode error: invalid <int> value "
       "{code=4 http=200 body=[]}"},
      {"unknown value type", 200, AnswerArray(t + "<value><base64>eA==</base64></value>" + zero),
       at + "unmarshal xmlrpc: xmlrpc decode error: unsupported value type "
       "<base64> {code=4 http=200 body=[]}"},
      {"first value not a boolean", 200, AnswerArray("<value><i4>1</i4></value><value>x</value>" + zero),
       at + "index 0: boolean expected {code=5 http=200 body=[]}"},
      {"second value a boolean", 200, AnswerArray(t + t + zero),
       at + "index 1: int or string expected {code=5 http=200 body=[]}"},
      {"second value a double", 200, AnswerArray(t + "<value><double>1.5</double></value>" + zero),
       at + "index 1: int or string expected {code=5 http=200 body=[]}"},
      {"third value a text", 200, AnswerArray(t + "<value>x</value><value>0</value>"),
       at + "index 2: int expected {code=5 http=200 body=[]}"},
      {"third value beyond the code range", 200, AnswerArray(f + "<value>x</value><value><i8>4294967552</i8></value>"),
       at + "index 2: error code out of range {code=5 http=200 body=[]}"},
      {"two values", 200, AnswerArray(t + "<value>x</value>"),
       at + "answer array: 3 values expected, got 2 {code=5 http=200 body=[]}"},
      {"empty array", 200, AnswerArray(""),
       at + "answer array: 3 values expected, got 0 {code=5 http=200 body=[]}"},
  };
  for (const Case& c : cases) {
    fe.Answer(c.status, c.body);
    EXPECT_EQ(Describe(client->Call("crv.vm.info", {7, false})), c.want) << c.name;
  }
}

// A refusal or a fault whose text runs to megabytes shows its start and how
// much was cut; the typed error keeps the whole text.
TEST(ClientAnswer, AHugeErrorTextIsCutInTheMessage) {
  FakeFrontEnd fe;
  auto client = ClientFor(fe);
  // 8 MB of text whose cut falls inside a two-byte character: the cut backs off to its start.
  const std::string text = std::string(4095, 'x') + "\xC3\xA9" + std::string(8 * 1024 * 1024 - 4097, 'y');
  fe.Answer(200, AnswerArray("<value><boolean>0</boolean></value><value><string>" + text +
                             "</string></value><value><i4>8192</i4></value>"));
  auto r = client->Call("crv.vm.info", {7, false});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Corvane error [INTERNAL]: " + std::string(4095, 'x') + "... [" +
                                     std::to_string(text.size() - 4095) + " more bytes not shown, " +
                                     std::to_string(text.size()) + " in all]");
  ASSERT_NE(r.error().AsResponseError(), nullptr);
  EXPECT_EQ(r.error().AsResponseError()->Msg, text);

  fe.Answer(200, "<?xml version=\"1.0\"?><methodResponse><fault><value><struct>"
                 "<member><name>faultCode</name><value><int>1</int></value></member>"
                 "<member><name>faultString</name><value><string>" + std::string(5000, 'z') +
                 "</string></value></member></struct></value></fault></methodResponse>");
  r = client->Call("crv.vm.info", {7, false});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "[crv.vm.info] " + fe.url() + ": server response: Fault(1): " + std::string(4096, 'z') +
                                     "... [904 more bytes not shown, 5000 in all]");
  // A text at the limit is shown whole.
  EXPECT_EQ(errors::Shortened(std::string(4096, 'a')), std::string(4096, 'a'));
}

TEST(ClientAnswer, NotFoundKeepsTheAnswerHead) {
  FakeFrontEnd fe;
  fe.Answer(404, "gone");
  auto r = ClientFor(fe)->Call("crv.image.info", {3, false});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().IsHTTPStatus(404));
  const auto* http = r.error().AsClientError()->GetHTTPResponse();
  ASSERT_NE(http, nullptr);
  bool has_length = false;
  for (const auto& [k, v] : http->Header) has_length = has_length || (k == "Content-Length" && v == "4");
  EXPECT_TRUE(has_length);
}

TEST(ClientAnswer, ErrorNamesTheEndpointWithoutItsCredentials) {
  FakeFrontEnd fe;
  fe.Answer(500, "busy");
  const std::string with_login = "http://alice:pw%3Ax@127.0.0.1:" + fe.url().substr(fe.url().rfind(':') + 1);
  auto r = NewDefaultClient(Config{kToken, with_login})->Call("crv.acl.addrule", {"#3", "VM/*", "USE"});
  EXPECT_EQ(Describe(r), "[crv.acl.addrule] " + fe.url() + ": HTTP status 500 {code=2 http=500 body=[]}");
}

TEST(ClientTransport, ClosedPortIsARequestFailureWithoutTheToken) {
  // A port that was free a moment ago and has no listener now.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  close(fd);
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/RPC2";
  auto r = NewDefaultClient(Config{kToken, url})->Call("crv.vm.info", {7, false});
  ASSERT_FALSE(r.ok());
  const auto* c = r.error().AsClientError();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Code, errors::ClientErrCode::REQUEST_HTTP);
  EXPECT_EQ(c->Msg, "http make request");
  EXPECT_EQ(c->GetHTTPResponse(), nullptr);
  ASSERT_NE(c->Cause(), nullptr);
  EXPECT_EQ(c->Method, "crv.vm.info");
  EXPECT_EQ(c->Endpoint, url);
  EXPECT_EQ(r.error().message().rfind("[crv.vm.info] " + url + ": http make request: ", 0), 0u) << r.error().message();
  EXPECT_EQ(r.error().message().find("s3cret"), std::string::npos);
}

TEST(ClientTransport, UnusableEndpointIsARequestBuildFailure) {
  for (const char* url : {"no scheme here", "ftp://127.0.0.1/RPC2"}) {
    auto r = NewDefaultClient(Config{kToken, url})->Call("crv.vm.info", {7});
    ASSERT_FALSE(r.ok());
    const auto* c = r.error().AsClientError();
    ASSERT_NE(c, nullptr) << url;
    EXPECT_EQ(c->Code, errors::ClientErrCode::REQUEST_BUILD) << url << ": " << r.error().message();
    EXPECT_EQ(c->Msg, "http request build") << url;
  }
}

TEST(ClientTransport, StalledTLSHandshakeIsBounded) {
  // A peer that accepts the connection and never answers the handshake.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::string url = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/RPC2";
  auto client = NewClient(Config{kToken, url}, TransportOptions{.TLSHandshakeTimeoutMs = 500});
  auto r = client->Call("crv.vm.info", {7, false});
  close(fd);
  EXPECT_EQ(Describe(r), "[crv.vm.info] " + url + ": http make request: TLS handshake timeout {code=1}");
}

const std::string kOkAnswer =
    AnswerArray("<value><boolean>1</boolean></value><value>done</value><value><i4>0</i4></value>");

TEST(ClientTransport, AFrontEndSilentForTheStallTimeoutFailsTheCall) {
  struct Case {
    const char* name;
    LoopbackPeer::Script script;
    std::string want;  // after "[crv.vm.info] URL: "
  };
  const Case cases[] = {
      {"no answer at all", [](int, const std::string&, LoopbackPeer& p) { p.HoldFor(30'000); },
       "http make request: the front end sent nothing for 1s (stall timeout) {code=1}"},
      {"a head, then silence",
       [](int fd, const std::string&, LoopbackPeer& p) {
         LoopbackPeer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n<?xml version=\"1.0\"?>");
         p.HoldFor(30'000);
       },
       "read http response body: the front end sent nothing for 1s (stall timeout) {code=2 http=200 body=[]}"},
      {"an answer that keeps arriving completes, however long it takes in all",
       [](int fd, const std::string&, LoopbackPeer& p) {
         const std::string answer = LoopbackPeer::HttpAnswer(200, kOkAnswer);
         const size_t piece = answer.size() / 6 + 1;
         for (size_t off = 0; off < answer.size(); off += piece) {
           if (!LoopbackPeer::Send(fd, answer.substr(off, piece))) return;
           p.HoldFor(400);  // 2.4 s in all, each gap well under the bound
         }
       },
       ""},
  };
  for (const Case& c : cases) {
    LoopbackPeer peer(c.script);
    auto client = NewClient(Config{kToken, peer.url()}, TransportOptions{.StallTimeout = std::chrono::seconds(1)});
    auto r = client->Call("crv.vm.info", {7, false});
    EXPECT_EQ(Describe(r), c.want.empty() ? "Response body=[done] int=0" : "[crv.vm.info] " + peer.url() + ": " + c.want)
        << c.name;
  }
}

TEST(ClientTransport, CancellingTheTokenAbortsACallInFlightAndRefusesNewOnes) {
  LoopbackPeer peer([](int, const std::string&, LoopbackPeer& p) { p.HoldFor(30'000); });
  auto token = std::make_shared<CancellationToken>();
  auto client = NewClient(Config{kToken, peer.url()}, TransportOptions{.Cancellation = token});
  std::thread canceller([&] {
    while (peer.requests().empty()) std::this_thread::yield();  // the call is in flight
    token->Cancel();
  });
  auto r = client->Call("crv.vm.info", {7, false});
  canceller.join();
  const std::string want = "[crv.vm.info] " + peer.url() + ": http make request: the call was cancelled {code=1}";
  EXPECT_EQ(Describe(r), want);
  EXPECT_EQ(Describe(client->Call("crv.vm.info", {8, false})), want);
  EXPECT_EQ(peer.requests().size(), 1u);  // the second call never left
}

TEST(ClientTransport, ProxyComesFromTheEnvironment) {
  FakeFrontEnd proxy;  // answers as the front end would, for any proxied host
  proxy.Answer(200, AnswerArray("<value><boolean>1</boolean></value><value>via proxy</value><value><i4>0</i4></value>"));
  const std::string base = proxy.base();
  setenv("http_proxy", base.c_str(), 1);
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  auto r = NewDefaultClient(Config{kToken, "http://front-end.invalid/RPC2"})->Call("crv.vm.info", {7, false});
  unsetenv("http_proxy");
  EXPECT_EQ(Describe(r), "Response body=[via proxy] int=0");
  EXPECT_EQ(proxy.received().size(), 1u);
}

TEST(ClientTransport, ProxyVariablesInBothSpellingsAndNoProxy) {
  // A forward proxy on loopback: it answers plain requests itself, as the
  // front end would, and refuses tunnels.
  LoopbackPeer proxy([](int fd, const std::string& line, LoopbackPeer&) {
    LoopbackPeer::Send(fd, line.starts_with("CONNECT ") ? LoopbackPeer::HttpAnswer(403, "")
                                                        : LoopbackPeer::HttpAnswer(200, kOkAnswer));
  });
  FakeFrontEnd fe;
  fe.Answer(200, AnswerArray("<value><boolean>1</boolean></value><value>direct</value><value><i4>0</i4></value>"));
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> env;
    std::string url;
    std::string want;        // the call's outcome (an error's text up to the cause)
    std::string proxy_line;  // what the proxy received; empty: nothing
  };
  const std::string p = proxy.base();
  const Case cases[] = {
      {"HTTP_PROXY", {{"HTTP_PROXY", p}}, "http://front-end.invalid/RPC2", "Response body=[done] int=0",
       "POST http://front-end.invalid/RPC2 HTTP/1.1"},
      {"http_proxy", {{"http_proxy", p}}, "http://front-end.invalid/RPC2", "Response body=[done] int=0",
       "POST http://front-end.invalid/RPC2 HTTP/1.1"},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", p}}, "https://front-end.invalid/RPC2",
       "[crv.vm.info] https://front-end.invalid/RPC2: http make request: ", "CONNECT front-end.invalid:443 HTTP/1.1"},
      {"NO_PROXY names the host", {{"HTTP_PROXY", p}, {"NO_PROXY", "localhost,127.0.0.1"}}, fe.url(),
       "Response body=[direct] int=0", ""},
      {"no_proxy names the host", {{"http_proxy", p}, {"no_proxy", "127.0.0.1"}}, fe.url(),
       "Response body=[direct] int=0", ""},
      {"NO_PROXY names another host", {{"HTTP_PROXY", p}, {"NO_PROXY", "example.org"}}, "http://front-end.invalid/RPC2",
       "Response body=[done] int=0", "POST http://front-end.invalid/RPC2 HTTP/1.1"},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    for (const auto& [k, v] : c.env) setenv(k, v.c_str(), 1);
    auto r = NewDefaultClient(Config{kToken, c.url})->Call("crv.vm.info", {7, false});
    for (const auto& [k, v] : c.env) unsetenv(k);
    const std::string got = Describe(r);
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.name << ": " << got;
    auto lines = proxy.requests();
    if (c.proxy_line.empty()) {
      EXPECT_EQ(lines.size(), seen) << c.name;
    } else {
      ASSERT_EQ(lines.size(), seen + 1) << c.name;
      EXPECT_EQ(lines.back(), c.proxy_line) << c.name;
    }
    seen = lines.size();
  }
}

TEST(ClientTransport, ThreadsShareAndReuseConnections) {
  FakeFrontEnd fe;
  fe.Answer(200, AnswerArray("<value><boolean>1</boolean></value><value>ok</value><value><i4>0</i4></value>"));
  constexpr int kThreads = 16, kCalls = 25;
  auto client = NewClient(Config{kToken, fe.url()}, TransportOptions{.MaxIdleConns = kThreads});
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < kCalls; ++k) {
        auto r = client->Call("crv.vm.info", {i * kCalls + k, false});
        if (r.ok() && r->Body() == "ok") ++good;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kThreads * kCalls);
  EXPECT_EQ(fe.received().size(), static_cast<size_t>(kThreads * kCalls));
  EXPECT_LE(fe.connections(), static_cast<size_t>(kThreads));
  EXPECT_LT(fe.connections(), static_cast<size_t>(kThreads * kCalls));
}

TEST(ClientTransport, SequentialCallsUseOneConnection) {
  FakeFrontEnd fe;
  fe.Answer(200, AnswerArray("<value><boolean>1</boolean></value><value>ok</value><value><i4>0</i4></value>"));
  auto client = ClientFor(fe);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(client->Call("crv.vm.info", {i, false}).ok());
  fe.Answer(404, "");
  ASSERT_FALSE(client->Call("crv.vm.info", {1, false}).ok());  // a failed status keeps the connection too
  fe.Answer(200, AnswerArray("<value><boolean>1</boolean></value><value>ok</value><value><i4>0</i4></value>"));
  ASSERT_TRUE(client->Call("crv.vm.info", {1, false}).ok());
  EXPECT_EQ(fe.connections(), 1u);
}

// The method of each request a peer received, in order.
std::vector<std::string> Methods(LoopbackPeer& peer) {
  std::vector<std::string> out;
  for (const std::string& body : peer.bodies()) {
    const size_t b = body.find("<methodName>"), e = body.find("</methodName>");
    out.push_back(b == std::string::npos || e == std::string::npos ? "?" : body.substr(b + 12, e - b - 12));
  }
  return out;
}

// A kept-alive answer: the connection stays open for the next request.
std::string KeptAliveAnswer(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(ClientTransport, OnlyListingCallsAreResentWhenAKeptAliveConnectionCloses) {
  // Each connection answers its first request and closes on the second
  // without a word, as a front end does that drops idle connections. (The
  // peer serves one connection at a time: one left idle for 300 ms closes.)
  LoopbackPeer peer([](int fd, const std::string&, LoopbackPeer& p) {
    if (!LoopbackPeer::Send(fd, KeptAliveAnswer(kOkAnswer))) return;
    pollfd next{fd, POLLIN, 0};
    if (::poll(&next, 1, 300) <= 0) return;
    std::string line;
    p.ReadRequest(fd, line);
  });
  auto client = NewClient(Config{kToken, peer.url()}, TransportOptions{.MaxIdleConns = 1});
  ASSERT_EQ(Describe(client->Call("crv.vm.info", {7, false})), "Response body=[done] int=0");
  // A change on the kept connection that closes: sent once, its answer lost.
  auto change = client->Call("crv.acl.addrule", {"1", "2", "3"});
  EXPECT_EQ(Describe(change), "[crv.acl.addrule] " + peer.url() +
                                  ": the answer was lost; the call may have been carried out: the kept-alive "
                                  "connection closed before any answer, and a change is not sent twice {code=1}");
  EXPECT_TRUE(!change.ok() && change.error().IsAnswerLost());
  // A listing call on a kept connection that closes is sent again.
  ASSERT_EQ(Describe(client->Call("crv.vm.info", {8, false})), "Response body=[done] int=0");
  ASSERT_EQ(Describe(client->Call("crv.vm.info", {9, false})), "Response body=[done] int=0");
  EXPECT_EQ(Methods(peer),
            (std::vector<std::string>{"crv.vm.info", "crv.acl.addrule", "crv.vm.info", "crv.vm.info", "crv.vm.info"}));
}

TEST(ClientTransport, ChangesReuseKeptConnections) {
  FakeFrontEnd fe;
  fe.Answer(200, AnswerArray("<value><boolean>1</boolean></value><value>ok</value><value><i4>7</i4></value>"));
  auto client = ClientFor(fe);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(client->Call("crv.acl.addrule", {"1", "2", "3"}).ok());
    ASSERT_TRUE(client->Call("crv.acl.info", {}).ok());
  }
  EXPECT_EQ(fe.received().size(), 10u);
  EXPECT_EQ(fe.connections(), 1u);
}

TEST(ClientTransport, AsManyConnectionsAreKeptAsCallsWereInFlight) {
  // More calls at once than the fewest kept (processors + 1) where the
  // front end's threads allow it.
  const size_t calls = std::min<size_t>(FakeFrontEnd::kThreads, std::thread::hardware_concurrency() + 4);
  FakeFrontEnd fe;
  fe.Answer(200, AnswerArray("<value><boolean>1</boolean></value><value>ok</value><value><i4>0</i4></value>"));
  auto client = ClientFor(fe);
  auto wave = [&] {
    fe.HoldUntil(calls);  // every call of the wave is in flight at once
    std::vector<std::thread> threads;
    std::atomic<size_t> good{0};
    for (size_t i = 0; i < calls; ++i) {
      threads.emplace_back([&, i] { good += client->Call("crv.acl.addrule", {"1", "2", std::to_string(i)}).ok(); });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), calls);
  };
  wave();
  EXPECT_EQ(fe.connections(), calls);
  wave();
  EXPECT_EQ(fe.connections(), calls);  // the second wave opened none
}

TEST(ClientTransport, ALostAnswerOfAChangeSaysTheCallMayHaveBeenCarriedOut) {
  const std::string lost = "the answer was lost; the call may have been carried out: ";
  struct Case {
    const char* name;
    LoopbackPeer::Script script;
    std::string want;  // after "[method] URL: "
  };
  const Case cases[] = {
      {"closed without a word", [](int, const std::string&, LoopbackPeer&) {}, lost + "Empty reply from server {code=1}"},
      {"a head, then the body cut short",
       [](int fd, const std::string&, LoopbackPeer&) {
         LoopbackPeer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n<?xml version=\"1.0\"?>");
       },
       lost + "transfer closed with 379 bytes remaining to read {code=2 http=200 body=[]}"},
      {"silent past the stall timeout", [](int, const std::string&, LoopbackPeer& p) { p.HoldFor(30'000); },
       lost + "the front end sent nothing for 1s (stall timeout) {code=1}"},
  };
  for (const Case& c : cases) {
    LoopbackPeer peer(c.script);
    auto client = NewClient(Config{kToken, peer.url()}, TransportOptions{.StallTimeout = std::chrono::seconds(1)});
    auto r = client->Call("crv.image.allocate", {"NAME=x", -1});
    EXPECT_EQ(Describe(r), "[crv.image.allocate] " + peer.url() + ": " + c.want) << c.name;
    EXPECT_TRUE(!r.ok() && r.error().IsAnswerLost()) << c.name;
    EXPECT_EQ(Methods(peer), std::vector<std::string>{"crv.image.allocate"}) << c.name;
  }
  // A front end that answers with an interim status (100) and nothing after
  // it: the error names that status; a change whose request went out may
  // still have been carried out, so it keeps the lost-answer mark, and a
  // listing call does not.
  const struct {
    const char* name;
    const char* answer;
  } interim[] = {
      {"100 with a body", "HTTP/1.1 100 Continue\r\nContent-Length: 5\r\n\r\nhello"},
      {"100, then the connection closes", "HTTP/1.1 100 Continue\r\n\r\n"},
      {"102", "HTTP/1.1 102 Processing\r\n\r\n"},
  };
  for (const auto& c : interim) {
    LoopbackPeer peer([&](int fd, const std::string&, LoopbackPeer&) { LoopbackPeer::Send(fd, c.answer); });
    auto client = NewClient(Config{kToken, peer.url()}, TransportOptions{.StallTimeout = std::chrono::seconds(1)});
    auto r = client->Call("crv.image.allocate", {"NAME=x", -1});
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_TRUE(r.error().IsAnswerLost()) << c.name << ": " << r.error().message();
    const std::string status = std::string("HTTP status ") + c.answer[9] + c.answer[10] + c.answer[11] +
                               " (an interim answer, and no final answer followed it)";
    EXPECT_EQ(Describe(r).substr(0, Describe(r).find(" {")),
              "[crv.image.allocate] " + peer.url() + ": " + status + "; the call may have been carried out")
        << c.name;
    EXPECT_EQ(Methods(peer), std::vector<std::string>{"crv.image.allocate"}) << c.name;
    auto listing = client->Call("crv.image.info", {0, false});
    ASSERT_FALSE(listing.ok()) << c.name;
    EXPECT_FALSE(listing.error().IsAnswerLost()) << c.name;
    EXPECT_EQ(Describe(listing).substr(0, Describe(listing).find(" {")), "[crv.image.info] " + peer.url() + ": " + status)
        << c.name;
  }
  // A listing call that loses its answer is a plain transport failure, and
  // a change that never left (nothing listens) has not lost an answer.
  LoopbackPeer closing([](int, const std::string&, LoopbackPeer&) {});
  auto info = NewDefaultClient(Config{kToken, closing.url()})->Call("crv.image.info", {0, false});
  EXPECT_EQ(Describe(info), "[crv.image.info] " + closing.url() + ": http make request: Empty reply from server {code=1}");
  EXPECT_FALSE(info.error().IsAnswerLost());
}

TEST(ClientTransport, ChangesTheCloudIsTrueForAllButTheListingCalls) {
  for (const char* m : {"crv.acl.addrule", "crv.vm.allocate", "crv.template.instantiate", "crv.vn.reserve",
                        "crv.image.clone", "crv.vm.action", "crv.user.login", "sim.fault"})
    EXPECT_TRUE(ChangesTheCloud(m)) << m;
  for (const char* m : {"crv.vm.info", "crv.vmpool.info", "crv.acl.info", "crv.vmpool.monitoring",
                        "crv.vmpool.infoextended", "crv.zone.raftstatus", "crv.system.version"})
    EXPECT_FALSE(ChangesTheCloud(m)) << m;
}

}  // namespace
}  // namespace crvapi
