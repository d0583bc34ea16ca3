// The HTTP transport of Client over libcurl.
//
// Connection reuse: a pool of curl easy handles shared by all threads behind
// a mutex. Each handle keeps its one connection to the endpoint alive between
// calls; a call takes an idle handle (or makes a new one), and gives it back
// afterwards, when fewer are idle than the most calls that were in flight at
// once (at least the number of processors + 1, at most MaxIdleConns or 100),
// or closes it otherwise: the next wave at the same parallelism finds a
// connection for each call.
// Connections idle for more than 90 s are not reused (curl closes them when
// the handle is next taken); there is no timer thread.
//
// Time limits: 30 s for the connection set-up, TCP keep-alive probes every
// 30 s, 1 s to wait for an interim "100 Continue". The TLS handshake is
// bounded to 10 s by the progress callback (it aborts a transfer whose TCP
// connection is up but whose handshake has not finished after 10 s, seen with
// the callback's one-second granularity); the 30 s connect limit covers the
// handshake as well. A call whose front end sends nothing for the stall
// timeout (60 s by default) is aborted by the same callback: a bound on
// silence, so a long answer that keeps arriving is never cut. There is no
// overall limit.
//
// No silent resend: curl sends a request once more on a fresh connection when
// a reused keep-alive connection closes before any answer byte arrived. That
// is harmless for the listing calls, but a call that changes the cloud may
// have been carried out by then. Such a call reuses kept-alive connections
// like any other (no new TCP connection and TLS handshake per change), with
// a pre-request callback that refuses any second attempt within the
// transfer: when nothing of the request left before the connection closed,
// the call is sent once more, by us, on a fresh connection; otherwise it
// fails, and the error says that its answer was lost, as it does for every
// change that fails after its request was sent.
//
// Cancellation: once the client's token is cancelled, a call fails before it
// starts, and the progress callback (called at least about once a second)
// aborts one in flight. An aborted handle is not reused.
//
// TLS is verified against the system trust store, or SSL_CERT_FILE /
// SSL_CERT_DIR when set. Proxies come from the environment in both spellings
// (ProxyFromEnvironment below), with no_proxy / NO_PROXY respected. Only http and https URLs are
// accepted; redirects are not followed.
#include "crvapi/client.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <string>
#include <thread>
#include <type_traits>

#include "crvapi/xmlrpc.h"

namespace crvapi {
namespace {

using errors::ClientErrCode;
using errors::ClientError;
using errors::HTTPResponse;

constexpr long kConnectTimeoutMs = 30'000;
constexpr long kKeepAliveSeconds = 30;
constexpr long kIdleMaxAgeSeconds = 90;
constexpr long kExpectContinueMs = 1'000;
constexpr size_t kMaxIdleInAll = 100;
constexpr size_t kMaxReserve = size_t{256} << 20;  // trust a Content-Length this far

// libcurl, loaded at the first call rather than at exec. Debian's libcurl
// needs some twenty libraries (LDAP and RTMP among them, which bring a second
// TLS library whose constructor initialises itself at load): mapped at exec,
// they cost every provider process about 3.5 MiB of resident memory and part
// of its start-up, while most of a host's provider processes (those that
// answer the schema or check a configuration) never call the cloud. Loaded
// once, by its soname, and never unloaded.
struct CurlLib {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_url_strerror) url_strerror = nullptr;
};

struct LoadedCurl {
  CurlLib lib;
  std::string error;  // why libcurl cannot be used; empty when it can
};

const LoadedCurl& LoadCurl() {
  // Never destroyed: handles may be cleaned up by destructors that run at exit.
  static const LoadedCurl* const loaded = [] {
    auto* made = new LoadedCurl;
    LoadedCurl& l = *made;
    void* so = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (so == nullptr) {
      const char* why = dlerror();
      l.error = fmt::format("load libcurl: {}", why != nullptr ? why : "not found");
      return made;
    }
    auto find = [&](auto& fn, const char* name) {
      if (!l.error.empty()) return;
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(so, name));
      if (fn == nullptr) l.error = fmt::format("load libcurl: no {}", name);
    };
    find(l.lib.global_init, "curl_global_init");
    find(l.lib.easy_init, "curl_easy_init");
    find(l.lib.easy_cleanup, "curl_easy_cleanup");
    find(l.lib.easy_setopt, "curl_easy_setopt");
    find(l.lib.easy_getinfo, "curl_easy_getinfo");
    find(l.lib.easy_perform, "curl_easy_perform");
    find(l.lib.easy_strerror, "curl_easy_strerror");
    find(l.lib.slist_append, "curl_slist_append");
    find(l.lib.slist_free_all, "curl_slist_free_all");
    find(l.lib.url, "curl_url");
    find(l.lib.url_set, "curl_url_set");
    find(l.lib.url_cleanup, "curl_url_cleanup");
    find(l.lib.url_strerror, "curl_url_strerror");
    if (l.error.empty()) {
      if (CURLcode rc = l.lib.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) l.error = l.lib.easy_strerror(rc);
    }
    return made;
  }();
  return *loaded;
}

// libcurl's functions; only after LoadCurl() succeeded (every handle, list
// and URL exists only then).
const CurlLib& Curl() { return LoadCurl().lib; }

struct CurlDeleter {
  void operator()(CURL* h) const { Curl().easy_cleanup(h); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
struct SlistDeleter {
  void operator()(curl_slist* l) const { Curl().slist_free_all(l); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
struct UrlDeleter {
  void operator()(CURLU* u) const { Curl().url_cleanup(u); }
};

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// The first of the variables that is set to a non-empty text.
std::string FirstEnv(std::initializer_list<const char*> names) {
  for (const char* n : names) {
    std::string v = Env(n);
    if (!v.empty()) return v;
  }
  return {};
}

// The proxy for the endpoint, as other clients take it from the environment:
// http_proxy or HTTP_PROXY for http URLs, https_proxy or HTTPS_PROXY for https
// ones, then all_proxy or ALL_PROXY; the lower-case spelling wins when both are
// set. HTTP_PROXY is not read in a CGI environment (REQUEST_METHOD set), where
// a request's "Proxy" header would arrive under that name. Empty: go direct.
std::string ProxyFromEnvironment(bool https) {
  std::string p = https ? FirstEnv({"https_proxy", "HTTPS_PROXY"})
                        : (Env("REQUEST_METHOD").empty() ? FirstEnv({"http_proxy", "HTTP_PROXY"}) : Env("http_proxy"));
  if (p.empty()) p = FirstEnv({"all_proxy", "ALL_PROXY"});
  return p;
}

// What one transfer collects; the callbacks reach it through their user data.
struct Exchange {
  int status = 0;           // of the last status line seen
  bool head_done = false;   // the final (non-1xx) head has arrived
  std::vector<std::pair<std::string, std::string>> header;
  std::string body;
  bool https = false;
  bool handshake_timed_out = false;
  curl_off_t tls_limit_us = 0;
  curl_off_t tls_start = -1;  // transfer time when the handshake was first seen
  CURL* handle = nullptr;
  // Silence bound and cancellation, checked by the progress callback.
  std::chrono::steady_clock::duration stall_limit{};  // zero: none
  std::chrono::steady_clock::time_point last_activity{};
  uint64_t bytes_seen = 0;  // head and body bytes received plus bytes sent
  uint64_t received = 0;    // head and body bytes received, counted by the callbacks
  bool stalled = false;
  const CancellationToken* cancel = nullptr;
  bool cancelled = false;
  // Attempts the transfer made to send the request (curl makes a second one
  // when a reused connection closed before any answer).
  int attempts = 0;
  bool resend_refused = false;  // a second attempt was refused (a change)
};

// Lets the first attempt of a change's transfer go and refuses every other:
// curl's own resend on a fresh connection must not send a change twice.
int OnPrerequest(void* user, char*, char*, int, int) noexcept {
  auto* x = static_cast<Exchange*>(user);
  if (++x->attempts == 1) return CURL_PREREQFUNC_OK;
  x->resend_refused = true;
  return CURL_PREREQFUNC_ABORT;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) noexcept {
  auto* x = static_cast<Exchange*>(user);
  const size_t n = size * count;
  x->received += n;
  try {
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {  // a new answer head (after 100 Continue, for one)
      x->header.clear();
      x->status = 0;
      x->head_done = false;
      size_t sp = line.find(' ');
      if (sp != std::string_view::npos) {
        int code = 0;
        std::string_view rest = line.substr(sp + 1);
        for (size_t i = 0; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i)
          code = code * 10 + (rest[i] - '0');
        x->status = code;
      }
    } else if (line.empty()) {
      if (x->status >= 200) x->head_done = true;
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view name = line.substr(0, colon);
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      x->header.emplace_back(std::string(name), std::string(value));
      if (x->status / 100 == 2 && name.size() == 14 && strncasecmp(name.data(), "Content-Length", 14) == 0) {
        size_t len = std::strtoull(std::string(value).c_str(), nullptr, 10);
        x->body.reserve(std::min(len, kMaxReserve));
      }
    }
    return n;
  } catch (...) {
    return 0;  // out of memory: abort the transfer
  }
}

size_t OnBody(char* data, size_t size, size_t count, void* user) noexcept {
  auto* x = static_cast<Exchange*>(user);
  const size_t n = size * count;
  x->received += n;
  if (x->status / 100 != 2) return n;  // the body of a failed status is not kept
  try {
    x->body.append(data, n);
    return n;
  } catch (...) {
    return 0;
  }
}

// Bounds the TLS handshake. curl calls this about once a second while
// connecting; the handshake is under way once the TCP connection has a local
// port while neither the handshake nor the request's sending has finished.
//
// It also ends a call that was cancelled, and one whose front end has sent
// nothing for the stall limit (bytes sent count as activity too, so that a
// slow upload is not taken for a silent peer).
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) noexcept {
  auto* x = static_cast<Exchange*>(user);
  if (x->cancel != nullptr && x->cancel->Cancelled()) {
    x->cancelled = true;
    return 1;
  }
  if (x->stall_limit > std::chrono::steady_clock::duration::zero()) {
    const auto now = std::chrono::steady_clock::now();
    const uint64_t seen = x->received + static_cast<uint64_t>(ulnow < 0 ? 0 : ulnow);
    if (seen != x->bytes_seen) {
      x->bytes_seen = seen;
      x->last_activity = now;
    } else if (now - x->last_activity >= x->stall_limit) {
      x->stalled = true;
      return 1;
    }
  }
  if (!x->https) return 0;
  curl_off_t app = 0, pre = 0, total = 0;
  long local_port = 0;
  Curl().easy_getinfo(x->handle, CURLINFO_APPCONNECT_TIME_T, &app);
  Curl().easy_getinfo(x->handle, CURLINFO_PRETRANSFER_TIME_T, &pre);
  Curl().easy_getinfo(x->handle, CURLINFO_TOTAL_TIME_T, &total);
  Curl().easy_getinfo(x->handle, CURLINFO_LOCAL_PORT, &local_port);
  if (app != 0 || pre != 0 || local_port == 0) return 0;
  if (x->tls_start < 0) x->tls_start = total;
  if (total - x->tls_start > x->tls_limit_us) {
    x->handshake_timed_out = true;
    return 1;
  }
  return 0;
}

Error Plain(std::string text) { return Error::Plain(std::move(text)); }

Error Failure(ClientErrCode code, std::string msg, std::shared_ptr<const HTTPResponse> http = nullptr,
              std::optional<Error> cause = std::nullopt) {
  std::shared_ptr<const Error> err;
  if (cause) err = std::make_shared<const Error>(std::move(*cause));
  return ClientError{code, std::move(msg), std::move(http), std::move(err)};
}

// The endpoint as error texts show it: any user name and password dropped.
std::string WithoutUserInfo(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const size_t host = scheme + 3;
  const size_t end = url.find_first_of("/?#", host);
  const size_t at = url.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at == std::string::npos || at < host) return url;
  return url.substr(0, host) + url.substr(at + 1);
}

// A duration as "60s" or "1.5s" for the stall error.
std::string Seconds(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}s", static_cast<double>(d.count()) / 1000.0);
}

constexpr std::string_view kAnswerLost = "the answer was lost; the call may have been carried out";

}  // namespace

bool ChangesTheCloud(std::string_view method) {
  static constexpr std::string_view kReadOnlySuffixes[] = {".info", ".monitoring", ".accounting", ".showback",
                                                          ".infoextended", ".infoset"};
  for (std::string_view suffix : kReadOnlySuffixes)
    if (method.ends_with(suffix)) return false;
  return method != "crv.zone.raftstatus" && method != "crv.system.version" && method != "crv.system.config";
}

class Client::Transport {
 public:
  Transport(const std::string& url, const TransportOptions& options) : url_(url) {
    max_idle_ = options.MaxIdleConns == 0 ? kMaxIdleInAll : std::min(options.MaxIdleConns, kMaxIdleInAll);
    min_idle_ = std::min(max_idle_, std::max<size_t>(1, std::thread::hardware_concurrency()) + 1);
    tls_limit_us_ = static_cast<curl_off_t>(options.TLSHandshakeTimeoutMs) * 1000;
    stall_limit_ = options.StallTimeout;
    cancel_ = options.Cancellation;
    ca_file_ = Env("SSL_CERT_FILE");
    ca_dir_ = Env("SSL_CERT_DIR");
    https_ = url.size() >= 8 && strncasecmp(url.c_str(), "https://", 8) == 0;
    proxy_ = ProxyFromEnvironment(https_);
    no_proxy_ = FirstEnv({"no_proxy", "NO_PROXY"});
  }

  // Loads libcurl and checks the endpoint, once, at the first call; the
  // answer is why no request can be built (a malformed URL, say), empty when
  // fine. Safe to call from any thread.
  const std::string& Prepare() {
    std::call_once(prepared_, [this] { setup_error_ = Setup(); });
    return setup_error_;
  }


  bool https() const { return https_; }
  curl_off_t tls_limit_us() const { return tls_limit_us_; }
  std::chrono::milliseconds stall_limit() const { return stall_limit_; }
  const CancellationToken* cancel() const { return cancel_.get(); }

  // An idle handle, or a new one with the fixed options set; null when curl
  // cannot make one. Every handle acquired is given to Release or Drop.
  CurlPtr Acquire() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      peak_in_flight_ = std::max(peak_in_flight_, ++in_flight_);
      if (!idle_.empty()) {
        CurlPtr h = std::move(idle_.back());
        idle_.pop_back();
        return h;
      }
    }
    CurlPtr h = NewHandle();
    if (!h) Drop(nullptr);
    return h;
  }

  // Keeps the handle (and its connection) for a later call, unless as many
  // are idle as calls were ever in flight at once (within the bounds).
  void Release(CurlPtr h) {
    std::lock_guard<std::mutex> lock(mu_);
    --in_flight_;
    if (idle_.size() < std::clamp(peak_in_flight_, min_idle_, max_idle_)) idle_.push_back(std::move(h));
    // else `h` is cleaned up here, closing its connection
  }

  // Closes the handle's connection (one in an unknown state).
  void Drop(CurlPtr h) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      --in_flight_;
    }
    h.reset();
  }

 private:
  std::string Setup() {
    if (const std::string& error = LoadCurl().error; !error.empty()) return error;
    std::unique_ptr<CURLU, UrlDeleter> parsed(Curl().url());
    if (!parsed) return "out of memory";
    if (CURLUcode uc = Curl().url_set(parsed.get(), CURLUPART_URL, url_.c_str(), 0); uc != CURLUE_OK) {
      return fmt::format("parse endpoint URL: {}", Curl().url_strerror(uc));
    }
    // Drop curl's own Content-Type for POST bodies: the call carries none.
    headers_.reset(Curl().slist_append(nullptr, "Content-Type:"));
    if (!headers_) return "out of memory";
    return "";
  }

  CurlPtr NewHandle() {
    CurlPtr h(Curl().easy_init());
    if (!h) return nullptr;
    CURL* c = h.get();
    bool ok = true;
    auto set = [&](CURLoption opt, auto value) { ok = ok && Curl().easy_setopt(c, opt, value) == CURLE_OK; };
    set(CURLOPT_URL, url_.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_POST, 1L);
    set(CURLOPT_HTTPHEADER, headers_.get());
    set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    set(CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
    set(CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
    set(CURLOPT_MAXAGE_CONN, kIdleMaxAgeSeconds);
    set(CURLOPT_MAXCONNECTS, 1L);  // one endpoint: one connection per handle
    set(CURLOPT_EXPECT_100_TIMEOUT_MS, kExpectContinueMs);
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's CONNECT answer is not the front end's
    set(CURLOPT_HEADERFUNCTION, &OnHeader);
    set(CURLOPT_WRITEFUNCTION, &OnBody);
    set(CURLOPT_XFERINFOFUNCTION, &OnProgress);
    set(CURLOPT_NOPROGRESS, 0L);  // the callback bounds silence and ends cancelled calls
    // Set explicitly, so that curl's own environment lookup (lower case only
    // for http) does not apply; "" means no proxy.
    set(CURLOPT_PROXY, proxy_.c_str());
    set(CURLOPT_NOPROXY, no_proxy_.c_str());
    if (!ca_file_.empty()) set(CURLOPT_CAINFO, ca_file_.c_str());
    if (!ca_dir_.empty()) set(CURLOPT_CAPATH, ca_dir_.c_str());
    if (!ok) return nullptr;
    return h;
  }

  const std::string url_;
  std::string ca_file_, ca_dir_;
  std::string proxy_, no_proxy_;  // from the environment, read once
  bool https_ = false;
  size_t max_idle_ = 1;  // idle handles kept at most
  size_t min_idle_ = 1;  // idle handles kept at least, however few calls ran at once
  curl_off_t tls_limit_us_ = 0;
  std::chrono::milliseconds stall_limit_{0};
  std::shared_ptr<const CancellationToken> cancel_;
  std::once_flag prepared_;
  std::string setup_error_;  // set once, by Prepare
  SlistPtr headers_;  // used by every handle; outlives them (declared before idle_)
  std::mutex mu_;
  std::vector<CurlPtr> idle_;  // guarded by mu_
  size_t in_flight_ = 0;       // calls holding a handle; guarded by mu_
  size_t peak_in_flight_ = 0;  // the most at once so far; guarded by mu_
};

Client::Client(const Config& config, const TransportOptions& options)
    : url_(config.Endpoint),
      where_(WithoutUserInfo(config.Endpoint)),
      token_(config.Token),
      httpClient_(std::make_unique<Transport>(url_, options)) {}

Client::~Client() = default;

Result<Response> Client::Call(std::string_view method, std::vector<Arg> args) const {
  Result<Response> r = Post(method, std::move(args));
  if (r.ok()) return r;
  // Client errors say which call failed and where it went.
  const ClientError* ce = r.error().AsClientError();
  if (ce == nullptr || !ce->Method.empty()) return r;
  ClientError placed = *ce;
  placed.Method = std::string(method);
  placed.Endpoint = where_;
  return Error(std::move(placed));
}

Result<Response> Client::Post(std::string_view method, std::vector<Arg> args) const {
  std::vector<Arg> params;
  params.reserve(args.size() + 1);
  params.emplace_back(token_);
  for (Arg& a : args) params.push_back(std::move(a));
  Result<std::string> doc = EncodeCall(method, params);
  params.clear();
  if (!doc.ok()) return Failure(ClientErrCode::REQUEST_BUILD, "xmlrpc request encoding", nullptr, doc.error());

  Transport& t = *httpClient_;
  if (const std::string& setup_error = t.Prepare(); !setup_error.empty())
    return Failure(ClientErrCode::REQUEST_BUILD, "http request build", nullptr, Plain(setup_error));
  if (t.cancel() != nullptr && t.cancel()->Cancelled())
    return Failure(ClientErrCode::REQUEST_HTTP, "http make request", nullptr, Plain("the call was cancelled"));
  const bool changes = ChangesTheCloud(method);
  Exchange x;
  CURLcode rc = CURLE_OK;
  bool sent = false;
  std::string curl_error;  // curl's text for a failed transfer
  // A change goes at most twice: once more, on a fresh connection, only when
  // its first attempt was refused a resend with nothing of it sent.
  for (bool fresh = false;; fresh = true) {
    CurlPtr handle = t.Acquire();
    if (!handle) return Failure(ClientErrCode::REQUEST_BUILD, "http request build", nullptr, Plain("cannot set up a curl handle"));
    x = Exchange{};
    x.https = t.https();
    x.tls_limit_us = t.tls_limit_us();
    x.handle = handle.get();
    x.stall_limit = t.stall_limit();
    x.last_activity = std::chrono::steady_clock::now();
    x.cancel = t.cancel();
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* c = handle.get();
    bool ok = Curl().easy_setopt(c, CURLOPT_POSTFIELDS, doc->data()) == CURLE_OK &&
              Curl().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(doc->size())) == CURLE_OK &&
              Curl().easy_setopt(c, CURLOPT_HEADERDATA, &x) == CURLE_OK &&
              Curl().easy_setopt(c, CURLOPT_WRITEDATA, &x) == CURLE_OK &&
              Curl().easy_setopt(c, CURLOPT_XFERINFODATA, &x) == CURLE_OK &&
              Curl().easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf) == CURLE_OK;
    if (ok && changes) {
      ok = Curl().easy_setopt(c, CURLOPT_PREREQFUNCTION, &OnPrerequest) == CURLE_OK &&
           Curl().easy_setopt(c, CURLOPT_PREREQDATA, &x) == CURLE_OK &&
           (!fresh || Curl().easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK);
    }
    if (!ok) {
      t.Drop(std::move(handle));
      return Failure(ClientErrCode::REQUEST_BUILD, "http request build", nullptr, Plain("cannot set up a curl handle"));
    }
    rc = Curl().easy_perform(c);
    // Whether any of the request left: from then on the cloud may have it.
    long request_bytes = 0;
    curl_off_t body_bytes = 0;
    Curl().easy_getinfo(c, CURLINFO_REQUEST_SIZE, &request_bytes);
    Curl().easy_getinfo(c, CURLINFO_SIZE_UPLOAD_T, &body_bytes);
    sent = request_bytes > 0 || body_bytes > 0 || x.received > 0;
    if (changes) {
      Curl().easy_setopt(c, CURLOPT_PREREQFUNCTION, nullptr);
      Curl().easy_setopt(c, CURLOPT_PREREQDATA, nullptr);
      Curl().easy_setopt(c, CURLOPT_FRESH_CONNECT, 0L);
    }
    // Detach the per-call pointers before the handle goes back to the pool.
    Curl().easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    Curl().easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
    Curl().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    // An aborted transfer leaves its connection in an unknown state: close it.
    if (rc != CURLE_ABORTED_BY_CALLBACK) {
      t.Release(std::move(handle));
    } else {
      t.Drop(std::move(handle));
    }
    if (x.resend_refused && !sent && !fresh) continue;
    if (x.resend_refused) {
      curl_error = "the kept-alive connection closed before any answer, and a change is not sent twice";
    } else if (rc != CURLE_OK) {
      curl_error = errbuf;
    }
    break;
  }
  doc->clear();

  auto head = [&x] {
    HTTPResponse h;
    h.StatusCode = x.status;
    h.Header = std::move(x.header);
    return h;
  };
  if (x.head_done && x.status / 100 != 2)
    return Failure(ClientErrCode::RESPONSE_HTTP, fmt::format("HTTP status {}", x.status),
                   std::make_shared<const HTTPResponse>(head()));
  // An interim status (1xx, such as 100 Continue) that no final answer
  // followed: the error names that status, not a lost answer. A change whose
  // request went out may still have been carried out after the interim
  // status (the body follows a 100 Continue), so it keeps the lost-answer
  // mark that lets a create look for what the call made.
  if (!x.head_done && x.status >= 100 && x.status < 200) {
    ClientError interim{ClientErrCode::RESPONSE_HTTP,
                        fmt::format("HTTP status {} (an interim answer, and no final answer followed it){}", x.status,
                                    changes && sent ? "; the call may have been carried out" : ""),
                        std::make_shared<const HTTPResponse>(head()), nullptr};
    interim.AnswerLost = changes && sent;
    return Error(std::move(interim));
  }
  if (rc != CURLE_OK) {
    // The texts name the step and the host, never the request body (the token).
    std::string why = x.handshake_timed_out ? "TLS handshake timeout"
                      : x.cancelled         ? "the call was cancelled"
                      : x.stalled ? fmt::format("the front end sent nothing for {} (stall timeout)", Seconds(t.stall_limit()))
                      : !curl_error.empty() ? curl_error
                                          : Curl().easy_strerror(rc);
    if (!token_.empty())
      for (size_t p; (p = why.find(token_)) != std::string::npos;) why.replace(p, token_.size(), "***");
    if (changes && sent) {
      ClientError lost{x.head_done ? ClientErrCode::RESPONSE_HTTP : ClientErrCode::REQUEST_HTTP, std::string(kAnswerLost),
                       x.head_done ? std::make_shared<const HTTPResponse>(head()) : nullptr,
                       std::make_shared<const Error>(Plain(std::move(why)))};
      lost.AnswerLost = true;
      return Error(std::move(lost));
    }
    if (x.head_done)
      return Failure(ClientErrCode::RESPONSE_HTTP, "read http response body", std::make_shared<const HTTPResponse>(head()),
                     Plain(std::move(why)));
    ClientErrCode code = rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL ? ClientErrCode::REQUEST_BUILD
                                                                                       : ClientErrCode::REQUEST_HTTP;
    return Failure(code, code == ClientErrCode::REQUEST_BUILD ? "http request build" : "http make request", nullptr,
                   Plain(std::move(why)));
  }
  return DecodeAnswer(std::move(x.body), head());
}

std::shared_ptr<Client> NewClient(const Config& config, const TransportOptions& options) {
  return std::make_shared<Client>(config, options);
}

std::shared_ptr<Client> NewDefaultClient(const Config& config) { return NewClient(config, TransportOptions{}); }

}  // namespace crvapi
