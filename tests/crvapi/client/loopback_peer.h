// A raw TCP peer on a free loopback port for transport tests that need what an
// HTTP server library does not do: stay silent, answer in slow pieces, or act
// as a forward proxy. Each accepted connection's request head (up to the blank
// line) and body (by Content-Length) are read, recorded, and handed with the
// socket to the test's script, which writes what it likes. One connection at a
// time, on one thread; the destructor unblocks and joins it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace crvapi::testing {

class LoopbackPeer {
 public:
  // Gets the socket, the request line ("POST /RPC2 HTTP/1.1") and the peer;
  // the connection is closed after it returns.
  using Script = std::function<void(int fd, const std::string& request_line, LoopbackPeer& peer)>;

  explicit LoopbackPeer(Script script) : script_(std::move(script)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 16);
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackPeer() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url() const { return base() + "/RPC2"; }
  bool stopping() const { return stopping_; }

  // The request lines received so far, in order.
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

  // Writes all of `data`; false when the connection is gone.
  static bool Send(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
  // A complete HTTP/1.1 answer that closes the connection.
  static std::string HttpAnswer(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  }
  // Blocks until the test ends (or `ms` pass), polling so that the destructor
  // can end it.
  void HoldFor(int ms) {
    for (int waited = 0; waited < ms && !stopping_; waited += 20) ::poll(nullptr, 0, 20);
  }

 private:
  void Serve() {
    while (!stopping_) {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      size_t end = head.find("\r\n\r\n");
      if (end != std::string::npos) {
        // Read the rest of the body, so that the client is not cut off mid-send.
        size_t want = 0;
        if (size_t cl = head.find("Content-Length: "); cl != std::string::npos && cl < end)
          want = std::strtoull(head.c_str() + cl + 16, nullptr, 10);
        size_t have = head.size() - end - 4;
        while (have < want) {
          ssize_t n = ::recv(fd, buf, sizeof buf, 0);
          if (n <= 0) break;
          have += static_cast<size_t>(n);
        }
        std::string line = head.substr(0, head.find("\r\n"));
        {
          std::lock_guard<std::mutex> lock(mu_);
          requests_.push_back(line);
        }
        script_(fd, line, *this);
      }
      ::close(fd);
    }
  }

  Script script_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> requests_;
};

}  // namespace crvapi::testing
