// The auxiliary gRPC services every plug-in process serves next to the
// provider service: health ("plugin" is SERVING), the controller (Shutdown asks
// the process to exit cleanly) and stdio (streams what the process writes to
// its own stdout after the handshake). All are safe to call concurrently.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugin/proto/grpc_controller.grpc.pb.h"
#include "plugin/proto/grpc_stdio.grpc.pb.h"
#include "plugin/proto/health.grpc.pb.h"

namespace plugin::server {

// A one-shot signal that ends the process's serving loop. Triggered by the
// controller's Shutdown, by SIGTERM, or (debug mode) by SIGINT.
class ShutdownSignal {
 public:
  void Trigger(std::string reason);
  // Blocks until triggered; returns the first reason given.
  std::string Wait();
  bool triggered() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool triggered_ = false;
  std::string reason_;
};

class HealthService final : public grpc::health::v1::Health::Service {
 public:
  grpc::Status Check(grpc::ServerContext* ctx, const grpc::health::v1::HealthCheckRequest* req,
                     grpc::health::v1::HealthCheckResponse* resp) override;
};

class ControllerService final : public ::plugin::GRPCController::Service {
 public:
  explicit ControllerService(ShutdownSignal* signal) : signal_(signal) {}
  grpc::Status Shutdown(grpc::ServerContext* ctx, const ::plugin::Empty* req, ::plugin::Empty* resp) override;

 private:
  ShutdownSignal* signal_;  // not owned; outlives the service
};

// Collects output chunks and hands them to every open StreamStdio call. Output
// written while no stream is open is kept up to kMaxBuffered bytes (the oldest
// is dropped first) and delivered to the first stream that opens.
class StdioHub {
 public:
  static constexpr size_t kMaxBuffered = 64 * 1024;

  StdioHub() = default;
  StdioHub(const StdioHub&) = delete;
  StdioHub& operator=(const StdioHub&) = delete;
  ~StdioHub();

  // Redirects this process's stdout (fd 1) into a pipe read by a background
  // thread, so that stray writes reach the host through the stream instead of
  // the channel that carries the handshake line. Returns a descriptor of the
  // original stdout for that one line (the caller closes it), or -1 with
  // stdout left alone.
  int CaptureStdout();
  void Publish(::plugin::StdioData::Channel channel, std::string data);
  // Ends every open stream and refuses new ones.
  void Close();

  // Serves one stream until the hub closes or the client goes away.
  grpc::Status Serve(grpc::ServerContext* ctx, grpc::ServerWriter<::plugin::StdioData>* writer);

 private:
  struct Subscriber {
    std::deque<::plugin::StdioData> queue;
  };
  void ReadLoop(int fd);

  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  std::vector<std::shared_ptr<Subscriber>> subscribers_;
  std::deque<::plugin::StdioData> pending_;  // output before the first stream
  size_t pending_bytes_ = 0;
  std::thread reader_;
  int read_fd_ = -1;
};

class StdioService final : public ::plugin::GRPCStdio::Service {
 public:
  explicit StdioService(StdioHub* hub) : hub_(hub) {}
  grpc::Status StreamStdio(grpc::ServerContext* ctx, const google::protobuf::Empty* req,
                           grpc::ServerWriter<::plugin::StdioData>* writer) override;

 private:
  StdioHub* hub_;  // not owned
};

}  // namespace plugin::server
