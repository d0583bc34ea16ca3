/*
 * Runs the simulated cloud's methods against an in-memory store and keeps that store in an
 * optional state file. Create loads the file or seeds a new store, and the constructor fills the
 * method table that Call uses to check arguments and find handlers. One mutex serializes handlers,
 * test controls and file writes. Before a handler or a dump reads the store, the cloud is advanced
 * to the current simulated time. Successful changing calls end with Persist, which replaces the
 * whole file atomically.
 */
#include "sim/service.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "sim/cloud.h"

namespace sim {

// n has a different meaning per kind: the result for kInt, the error code for kFail and the fault
// code for kFault. kText does not use it.
std::string Reply::Encode() const {
  switch (kind) {
    case Kind::kText: return EncodeResponse(true, text, 0);
    case Kind::kInt: return EncodeResponseInt(n, 0);
    case Kind::kFail: return EncodeResponse(false, text, n);
    case Kind::kFault: return EncodeFault(static_cast<int>(n), text);
  }
  return EncodeFault(kFaultInvalidRequest, "internal error");
}

// Parses a signature of "type:name" items; "," separates them and "|" also makes all later ones
// optional. "i:id,s:name|b:force" gives three parameters with required = 2, and "|i:id" gives one
// with required = 0, since the empty first item is skipped. Adding a name again replaces the
// earlier definition.
void Registry::Add(const std::string& name, const std::string& signature, bool mutates, Handler fn) {
  MethodDef def;
  def.mutates = mutates;
  def.fn = std::move(fn);
  bool optional = false;
  size_t pos = 0;
  while (pos < signature.size()) {
    size_t end = signature.find_first_of(",|", pos);
    if (end == std::string::npos) end = signature.size();
    std::string item = signature.substr(pos, end - pos);
    if (item.size() >= 2 && item[1] == ':') {
      def.params.push_back({item[0], item.substr(2)});
      if (!optional) def.required = def.params.size();
    }
    if (end < signature.size() && signature[end] == '|') optional = true;
    pos = end + 1;
  }
  methods[name] = std::move(def);
}

namespace {

std::string_view TypeWord(char t) {
  switch (t) {
    case 's': return "string";
    case 'i': return "int";
    case 'b': return "boolean";
    case 'a': return "array";
  }
  return "?";
}

// Builds the hint for a wrong argument count, with optional parameters in brackets, such as
// "session token: string, id: int, [force: boolean]".
std::string SignatureText(const MethodDef& def) {
  std::string out = "session token: string";
  for (size_t i = 0; i < def.params.size(); ++i) {
    out += i >= def.required ? ", [" : ", ";
    out += fmt::format("{}: {}", def.params[i].name, TypeWord(def.params[i].type));
    if (i >= def.required) out += "]";
  }
  return out;
}

// Kinds must match exactly, with no conversion between them. An unknown type letter matches
// nothing, so such a parameter rejects every value.
bool Matches(char t, const Value& v) {
  switch (t) {
    case 's': return v.kind() == Value::Kind::kString;
    case 'i': return v.kind() == Value::Kind::kInt;
    case 'b': return v.kind() == Value::Kind::kBool;
    case 'a': return v.kind() == Value::Kind::kArray;
  }
  return false;
}

// Reads a whole file; false when it does not exist.
base::Result<std::optional<std::string>, std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // A missing file is not an error: the empty optional tells Create to seed a new store. An
    // existing but empty file returns an empty string instead, which then fails to parse.
    if (errno == ENOENT) return std::optional<std::string>();
    return base::MakeUnexpected(fmt::format("cannot read state file {}: {}", path, std::strerror(errno)));
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return base::MakeUnexpected(fmt::format("cannot read state file {}", path));
  return std::optional<std::string>(ss.str());
}

// Writes a temporary file and renames it over the old one, so a reader or a crash finds either the
// old store or the new one, not a partial mix.
base::Status<std::string> WriteAtomically(const std::string& path, const std::string& data) {
  std::string tmp = path + ".tmp";
  // The temporary file sits beside the target because rename cannot cross file systems. O_TRUNC
  // discards leftovers of an interrupted write, and mode 0600 keeps a newly created file private
  // to its owner.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fmt::format("cannot write state file {}: {}", tmp, std::strerror(errno));
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close and unlink may change errno.
      std::string err = std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return fmt::format("cannot write state file {}: {}", tmp, err);
    }
    // write may accept only part of the data; the loop goes on from the new offset.
    off += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a power loss could leave the final name on
  // an incomplete file.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return fmt::format("cannot sync state file {}: {}", tmp, std::strerror(errno));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return fmt::format("cannot replace state file {}: {}", path, std::strerror(errno));
  }
  // "data/s.json" gives "data", "s.json" gives "." and "/s.json" gives an empty string, which
  // becomes "/" below.
  std::string dir = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/'));
  if (dir.empty()) dir = "/";
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Syncing the directory makes the rename itself durable. Failure here is ignored, because the
  // new file is already in place.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace

Service::Service(Options options)
    : options_(std::move(options)), cloud_(std::make_unique<Cloud>()), registry_(std::make_unique<Registry>()) {
  cloud_->timings = options_.timings;
  cloud_->seed = options_.seed;
  RegisterTenancy(*registry_);
  RegisterStorage(*registry_);
  RegisterCompute(*registry_);
  RegisterNetwork(*registry_);
}

Service::~Service() = default;

// An existing state file wins over the seed. A freshly seeded store is written at once, so an
// unwritable path stops the start and not the first changing call.
base::Result<std::unique_ptr<Service>, std::string> Service::Create(Options options) {
  std::unique_ptr<Service> s(new Service(std::move(options)));
  if (!s->options_.state_file.empty()) {
    ASSIGN_OR_RETURN(std::optional<std::string> text, ReadFile(s->options_.state_file));
    if (text) {
      try {
        s->cloud_->db = DbFromJson(nlohmann::json::parse(*text));
      } catch (const std::exception& e) {
        // Refuse to start rather than overwrite a store we cannot read.
        return base::MakeUnexpected(
            fmt::format("state file {} is not a valid store: {}", s->options_.state_file, e.what()));
      }
      return s;
    }
  }
  SeedCloud(*s->cloud_);
  RETURN_IF_ERROR(s->Persist());
  return s;
}

// Reads the table without the lock, as Call does, so methods must not be added once requests are
// served.
bool Service::Knows(const std::string& method) const { return registry_->methods.count(method) > 0; }

// The caller must hold mu_; Create is the exception, as no other thread knows the object yet. Only
// db is written, so the clock offset and the queued failures do not survive a restart. Without a
// state file this succeeds and does nothing.
base::Status<std::string> Service::Persist() {
  if (options_.state_file.empty()) return {};
  return WriteAtomically(options_.state_file, ToJson(cloud_->db).dump());
}

Reply Service::Call(const std::string& method, const std::vector<Value>& args) {
  auto it = registry_->methods.find(method);
  if (it == registry_->methods.end()) {
    return Reply::MakeFault(kFaultNoMethod, fmt::format("server error. requested method {} not found", method));
  }
  const MethodDef& def = it->second;
  // With required = 1 and three parameters, one to three arguments pass, and any other count gets
  // a fault reading "expected 1 to 3".
  if (args.size() < def.required || args.size() > def.params.size()) {
    return Reply::MakeFault(kFaultInvalidParams,
                            fmt::format("[{}] wrong number of arguments: got {} after the session token, expected "
                                        "{}{} ({})",
                                        method, args.size(), def.required,
                                        def.required == def.params.size() ? "" : fmt::format(" to {}", def.params.size()),
                                        SignatureText(def)));
  }
  for (size_t i = 0; i < args.size(); ++i) {
    if (!Matches(def.params[i].type, args[i])) {
      // Positions count from 1 with the token first, hence i + 2 for args[i].
      return Reply::MakeFault(kFaultInvalidParams,
                              fmt::format("[{}] argument {} ({}) must be {}, got {}", method, i + 2,
                                          def.params[i].name, TypeWord(def.params[i].type), args[i].TypeName()));
    }
  }
  // The checks above need only the arguments and the fixed table. From here on calls run one at a
  // time, including the file write.
  std::lock_guard<std::mutex> lock(mu_);
  Ctx ctx{*cloud_, method, args};
  Reply reply;
  try {
    // Brings the store up to the current time first, so the handler does not act on outdated
    // states.
    cloud_->AdvanceAll();
    reply = def.fn(ctx);
  } catch (const std::exception& e) {
    // A handler must never take the server down; the store stays as it was
    // written by the last successful call.
    return Reply::Fail(kInternal, fmt::format("[{}] Internal error: {}", method, e.what()));
  }
  // Failed and read-only calls are not written. Changes that AdvanceAll made for them stay in
  // memory until the next Persist.
  if (def.mutates && reply.ok()) {
    auto st = Persist();
    if (!st.ok()) return Reply::Fail(kInternal, fmt::format("[{}] {}", method, st.error()));
  }
  return reply;
}

// Waits for the running call, including its file write, and returns with the mutex still locked,
// so later calls block. The calling thread must not use a method that takes the lock afterwards.
void Service::Quiesce() { mu_.lock(); }

void Service::SetZoneEndpoint(const std::string& url) {
  std::lock_guard<std::mutex> lock(mu_);
  // The seed and the live store are both updated; if the store has no zone 0, only the seed
  // changes. The file picks up the change at the next Persist.
  cloud_->seed.endpoint = url;  // also for the seed of a reset
  auto it = cloud_->db.zones.find(0);
  if (it != cloud_->db.zones.end()) it->second.endpoint = url;
}

// Advances the cloud first and adds now_ms, so the states and the time in the dump belong
// together.
std::string Service::Dump() {
  std::lock_guard<std::mutex> lock(mu_);
  cloud_->AdvanceAll();
  nlohmann::json j = ToJson(cloud_->db);
  j["now_ms"] = cloud_->NowMs();
  return j.dump(1);
}

// Also drops queued failures and the clock offset, which live outside db and would otherwise carry
// over into the new store. The timings and the seed stay.
base::Status<std::string> Service::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  cloud_->db = Db{};
  cloud_->pending_failures.clear();
  cloud_->pending_image_failures.clear();
  cloud_->clock_offset_ms = 0;
  SeedCloud(*cloud_);
  return Persist();
}

int64_t Service::AdvanceClock(int64_t ms) {
  std::lock_guard<std::mutex> lock(mu_);
  // The clock only moves forward; 0 or a negative value just reads the current time.
  if (ms > 0) cloud_->clock_offset_ms += ms;
  return cloud_->NowMs();
}

Reply Service::SetVmFailure(int64_t vm_id, const std::string& kind, const std::string& message) {
  std::lock_guard<std::mutex> lock(mu_);
  if (kind != "boot" && kind != "epilog" && kind != "poweroff" && kind != "none") {
    return Reply::Fail(kXmlRpcApi, "[sim.vm_failure] kind must be boot, epilog, poweroff or none");
  }
  // A negative id addresses no machine: the failure is queued, or the queue emptied for "none".
  // Nothing is persisted, as the queue is not part of db.
  if (vm_id < 0) {
    if (kind == "none") {
      cloud_->pending_failures.clear();
    } else {
      cloud_->pending_failures.push_back({kind, message});
    }
    return Reply::Int(vm_id);
  }
  auto it = cloud_->db.vms.find(vm_id);
  if (it == cloud_->db.vms.end()) {
    return Reply::Fail(kNoExists, fmt::format("[sim.vm_failure] Error getting virtual machine [{}].", vm_id));
  }
  Vm& vm = it->second;
  // Must come before the state test below, or a machine whose boot time has already passed would
  // not yet be seen as running.
  cloud_->AdvanceVm(vm);
  if (kind == "none") {
    vm.fail_boot = vm.fail_epilog = vm.ignore_poweroff = false;
  } else if (kind == "poweroff") {
    vm.ignore_poweroff = true;
  } else if (kind == "boot") {
    vm.fail_boot = true;
    vm.fail_message = message;
    if (vm.state == 3 && vm.lcm == 3) {
      // A running machine fails as a reboot on a broken host would: at once.
      vm.prev_state = vm.state;
      vm.prev_lcm = vm.lcm;
      vm.lcm = 36;
      vm.since = cloud_->NowMs();
      vm.user_tmpl.Set("ERROR", "Error deploying virtual machine: " + (message.empty() ? std::string("boot failed") : message));
    }
  } else {
    // Only "epilog" can get here, because the check at the top rejects unknown kinds.
    vm.fail_epilog = true;
  }
  auto st = Persist();
  if (!st.ok()) return Reply::Fail(kInternal, st.error());
  return Reply::Int(vm_id);
}

Reply Service::SetImageFailure(int64_t image_id, const std::string& message) {
  std::lock_guard<std::mutex> lock(mu_);
  // With a negative id the message decides: an empty one clears the queue, any other is added to
  // it.
  if (image_id < 0) {
    if (message.empty()) {
      cloud_->pending_image_failures.clear();
    } else {
      cloud_->pending_image_failures.push_back(message);
    }
    return Reply::Int(image_id);
  }
  auto it = cloud_->db.images.find(image_id);
  if (it == cloud_->db.images.end()) {
    return Reply::Fail(kNoExists, fmt::format("[sim.image_failure] Error getting image [{}].", image_id));
  }
  Image& img = it->second;
  // Brings the image up to date first; otherwise a copy whose time has run out would still accept
  // a failure.
  cloud_->AdvanceImage(img);
  if (img.state != 4) {
    return Reply::Fail(kAction, fmt::format("[sim.image_failure] Image [{}] is no longer being copied.", image_id));
  }
  // An empty message gets a default text, so fail_message is never left empty here.
  img.fail_message = message.empty() ? "requested failure" : message;
  auto st = Persist();
  if (!st.ok()) return Reply::Fail(kInternal, st.error());
  return Reply::Int(image_id);
}

}  // namespace sim
