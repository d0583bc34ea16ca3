/*
 * Carries a plug-in's shutdown request, health answer and captured stdout between threads.
 * ShutdownSignal lets one thread wait for a reason another gives. In StdioHub, CaptureStdout
 * starts a reader thread that passes pipe data to Publish, which queues it per subscriber or, with
 * none, in a bounded backlog; Serve drains one subscriber's queue to its client. One mutex guards
 * the hub's queues and closed flag, and Close wakes the streams so that they finish.
 */
#include "plugin/server_services.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace plugin::server {

// The first caller wins: later calls return early and leave reason_ as it was.
void ShutdownSignal::Trigger(std::string reason) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (triggered_) return;
    triggered_ = true;
    reason_ = std::move(reason);
  }
  cv_.notify_all();
}

std::string ShutdownSignal::Wait() {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate covers a trigger that came before the wait, as well as spurious wake-ups.
  cv_.wait(lock, [&] { return triggered_; });
  return reason_;
}

bool ShutdownSignal::triggered() const {
  std::lock_guard<std::mutex> lock(mu_);
  return triggered_;
}

grpc::Status HealthService::Check(grpc::ServerContext*, const grpc::health::v1::HealthCheckRequest* req,
                                  grpc::health::v1::HealthCheckResponse* resp) {
  if (req->service().empty() || req->service() == "plugin") {
    resp->set_status(grpc::health::v1::HealthCheckResponse::SERVING);
    return grpc::Status::OK;
  }
  return grpc::Status(grpc::StatusCode::NOT_FOUND, "unknown service");
}

grpc::Status ControllerService::Shutdown(grpc::ServerContext*, const ::plugin::Empty*, ::plugin::Empty*) {
  // The serving loop stops the server after this reply has been sent.
  signal_->Trigger("shutdown requested by the host");
  return grpc::Status::OK;
}

StdioHub::~StdioHub() {
  Close();
  if (reader_.joinable()) {
    // Point stdout at /dev/null: that closes the pipe's only write end, so the
    // reader sees end of file and ends before the hub goes away.
    std::fflush(stdout);
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devnull >= 0) {
      dup2(devnull, STDOUT_FILENO);
      close(devnull);
      reader_.join();
    } else {
      reader_.detach();
    }
  }
  if (read_fd_ >= 0) close(read_fd_);
}

int StdioHub::CaptureStdout() {
  // Flushes text already buffered to the original stdout; otherwise it would end up in the pipe.
  std::fflush(stdout);
  // Asks for a descriptor of 3 or above, so the copy cannot take a standard stream's number.
  int original = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (original < 0) return -1;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    close(original);
    return -1;
  }
  if (dup2(fds[1], STDOUT_FILENO) < 0) {
    close(fds[0]);
    close(fds[1]);
    close(original);
    return -1;
  }
  // Leaves fd 1 as the pipe's write end here; a second one would keep the reader from seeing end
  // of file.
  close(fds[1]);
  read_fd_ = fds[0];
  reader_ = std::thread([this, fd = fds[0]] { ReadLoop(fd); });
  return original;
}

void StdioHub::ReadLoop(int fd) {
  char buf[16 * 1024];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    Publish(::plugin::StdioData::STDOUT, std::string(buf, static_cast<size_t>(n)));
  }
}

void StdioHub::Publish(::plugin::StdioData::Channel channel, std::string data) {
  ::plugin::StdioData item;
  item.set_channel(channel);
  item.set_data(std::move(data));
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return;
    if (subscribers_.empty()) {
      pending_bytes_ += item.data().size();
      pending_.push_back(std::move(item));
      // Drops whole chunks, oldest first: four of 15 KiB plus one of 16 KiB make 76 KiB, so one
      // goes and 61 KiB stay.
      while (pending_bytes_ > kMaxBuffered && !pending_.empty()) {
        pending_bytes_ -= pending_.front().data().size();
        pending_.pop_front();
      }
      return;
    }
    for (auto& s : subscribers_) s->queue.push_back(item);
  }
  cv_.notify_all();
}

void StdioHub::Close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

grpc::Status StdioHub::Serve(grpc::ServerContext* ctx, grpc::ServerWriter<::plugin::StdioData>* writer) {
  auto me = std::make_shared<Subscriber>();
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return grpc::Status::OK;
    // Taking the backlog and subscribing under one lock means no chunk is lost or delivered twice
    // in between.
    me->queue = std::move(pending_);
    pending_.clear();
    pending_bytes_ = 0;
    subscribers_.push_back(me);
  }
  std::unique_lock<std::mutex> lock(mu_);
  bool open = true;
  while (open) {
    // The client going away is only visible by polling the context.
    cv_.wait_for(lock, std::chrono::milliseconds(200), [&] { return closed_ || !me->queue.empty(); });
    while (open && !me->queue.empty()) {
      ::plugin::StdioData item = std::move(me->queue.front());
      me->queue.pop_front();
      // Write may block, so the lock is released meanwhile and Publish can go on; the item has
      // already left the queue.
      lock.unlock();
      open = writer->Write(item);
      lock.lock();
    }
    // Checked after the queue is drained, so chunks queued before Close are still written while
    // the client accepts them.
    if (closed_ || ctx->IsCancelled()) open = false;
  }
  std::erase(subscribers_, me);
  return grpc::Status::OK;
}

grpc::Status StdioService::StreamStdio(grpc::ServerContext* ctx, const google::protobuf::Empty*,
                                       grpc::ServerWriter<::plugin::StdioData>* writer) {
  return hub_->Serve(ctx, writer);
}

}  // namespace plugin::server
