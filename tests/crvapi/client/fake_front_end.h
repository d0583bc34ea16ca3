// A local XML-RPC front end for client tests: an HTTP server on a free
// loopback port that answers every POST to /RPC2 with a canned status and
// body, and records what it received and on which connections.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace crvapi::testing {

struct Received {
  std::string body;
  httplib::Headers headers;
};

class FakeFrontEnd {
 public:
  FakeFrontEnd() {
    server_.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    server_.set_keep_alive_max_count(1'000'000);
    server_.set_tcp_nodelay(true);
    // Also the absolute form a proxied request carries ("http://host/RPC2").
    server_.Post(".*/RPC2", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock<std::mutex> lock(mu_);
      if (hold_ > 0) {
        // Held until the wave is complete (or for at most 10 s).
        ++arrived_;
        held_.notify_all();
        held_.wait_for(lock, std::chrono::seconds(10), [&] { return arrived_ >= hold_; });
      }
      received_.push_back({req.body, req.headers});
      connections_.insert(req.remote_addr + ":" + std::to_string(req.remote_port));
      res.status = status_;
      res.set_content(body_, "text/xml");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeFrontEnd() {
    while (!server_.is_running()) std::this_thread::yield();
    server_.stop();
    thread_.join();
  }
  FakeFrontEnd(const FakeFrontEnd&) = delete;
  FakeFrontEnd& operator=(const FakeFrontEnd&) = delete;

  std::string url() const { return base() + "/RPC2"; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Requests the server handles at once.
  static constexpr size_t kThreads = 24;

  // From now on, answers only once `n` requests (counted from now) are all in.
  void HoldUntil(size_t n) {
    std::lock_guard<std::mutex> lock(mu_);
    hold_ = n;
    arrived_ = 0;
  }

  void Answer(int status, std::string body) {
    std::lock_guard<std::mutex> lock(mu_);
    status_ = status;
    body_ = std::move(body);
  }
  std::vector<Received> received() {
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
  }
  // Distinct client connections (address and port) seen so far.
  size_t connections() {
    std::lock_guard<std::mutex> lock(mu_);
    return connections_.size();
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  int status_ = 200;
  std::string body_;
  std::vector<Received> received_;
  std::set<std::string> connections_;
  std::condition_variable held_;
  size_t hold_ = 0;     // see HoldUntil
  size_t arrived_ = 0;  // requests since HoldUntil
};

// An answer document around the given array values (already encoded).
inline std::string AnswerArray(const std::string& values) {
  return "<?xml version=\"1.0\"?><methodResponse><params><param><value><array><data>" + values +
         "</data></array></value></param></params></methodResponse>";
}

}  // namespace crvapi::testing
