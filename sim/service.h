// The simulated cloud: the store of entities and every method of the API
// catalogue over it. `Call` takes the decoded arguments after the session
// token (the server checks the token) and answers with a Reply. One lock
// guards the store, so Call is safe from many threads at once; entity life
// cycles advance lazily from time stamps when an entity is touched.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sim/entities.h"
#include "sim/xmlrpc.h"

namespace sim {

// Cloud error codes.
enum ErrCode : int64_t {
  kAuthentication = 0x100,
  kAuthorization = 0x200,
  kNoExists = 0x400,
  kAction = 0x800,
  kXmlRpcApi = 0x1000,
  kInternal = 0x2000,
  kAllocate = 0x4000,
  kLocked = 0x8000,
};

// The answer of one call.
struct Reply {
  enum class Kind { kText, kInt, kFail, kFault };
  Kind kind = Kind::kText;
  std::string text;  // body, failure message or fault string
  int64_t n = 0;     // integer body, cloud error code or fault code

  static Reply Text(std::string body) { return {Kind::kText, std::move(body), 0}; }
  static Reply Int(int64_t v) { return {Kind::kInt, {}, v}; }
  static Reply Fail(int64_t code, std::string msg) { return {Kind::kFail, std::move(msg), code}; }
  static Reply MakeFault(int64_t code, std::string msg) { return {Kind::kFault, std::move(msg), code}; }
  bool ok() const { return kind == Kind::kText || kind == Kind::kInt; }
  // The XML-RPC document of this answer.
  std::string Encode() const;
};

// Durations of the transient states, in milliseconds (0: immediate).
struct Timings {
  int64_t vm_pending_ms = 1000;
  int64_t vm_prolog_ms = 1000;
  int64_t vm_boot_ms = 1000;
  int64_t vm_epilog_ms = 1000;
  int64_t vm_shutdown_ms = 1000;  // ACTIVE/SHUTDOWN_POWEROFF after a poweroff
  int64_t vm_hotplug_ms = 1000;   // a disk or NIC attach or detach, a disk resize
  int64_t image_ready_ms = 2000;
  int64_t image_delete_ms = 2000;
};

struct SeedOptions {
  std::string user_name = "admin";
  std::string endpoint;                 // the zone's endpoint URL
  std::vector<std::string> extra_groups;
  std::vector<std::string> extra_users;
  int hosts = 2;
};

struct Cloud;
struct Registry;

class Service {
 public:
  struct Options {
    Timings timings;
    SeedOptions seed;
    std::string state_file;  // empty: memory only
  };

  // Seeds the store, or loads it from the state file when that exists.
  static base::Result<std::unique_ptr<Service>, std::string> Create(Options options);

  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  ~Service();
  bool Knows(const std::string& method) const;
  // Runs `method` with the arguments that follow the token.
  Reply Call(const std::string& method, const std::vector<Value>& args);

  // Records the URL actually served as the endpoint of zone 0.
  void SetZoneEndpoint(const std::string& url);

  // Waits for the call in progress, if any, and keeps every later call out;
  // afterwards the process may end without losing a written change.
  void Quiesce();

  // Test controls.
  std::string Dump();                     // the whole store as JSON
  base::Status<std::string> Reset();      // back to the seed state
  int64_t AdvanceClock(int64_t ms);       // moves the clock forward, returns now
  // Makes machine `vm_id` (or, for -1, the next one allocated) fail at boot
  // ("boot") or at the end of its termination ("epilog"); "none" clears.
  Reply SetVmFailure(int64_t vm_id, const std::string& kind, const std::string& message);
  // Makes the copy of an image end in ERROR with `message`: image `image_id`
  // while it is still LOCKED, or (-1) the next image allocated or cloned; an
  // empty message with -1 clears the requests.
  Reply SetImageFailure(int64_t image_id, const std::string& message);

 private:
  explicit Service(Options options);
  base::Status<std::string> Persist();

  Options options_;
  std::unique_ptr<Cloud> cloud_;        // the store and the clock
  std::unique_ptr<Registry> registry_;  // method name -> signature and handler
  std::mutex mu_;                       // guards cloud_
};

}  // namespace sim
