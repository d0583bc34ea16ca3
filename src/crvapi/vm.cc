/*
 * Sends the virtual machine calls: pool reads, allocation, changes to disks, network cards and
 * configuration, and life cycle actions. Pool filters go through VMPoolFilter before any call;
 * Shared then decodes a pool that Info copies, and ByName searches the raw answer. The life cycle
 * methods all end in Action, which sends their name as a string. Nothing is cached in the
 * controllers, so Info has to be called again to see the effect of a change.
 */
#include "crvapi/vm.h"

#include "crvapi/internal/calls.h"
#include "crvapi/internal/shared_calls.h"

namespace crvapi {

namespace {
constexpr std::string_view kPrefix = "crv.vm";
// Reads the ID through the full record decoder, so the lookup accepts no record that DecodeNode
// refuses.
const internal::PoolShape kShape{"VM_POOL", "VM", [](pugi::xml_node n) -> Result<int64_t> {
                                   ASSIGN_OR_RETURN(auto r, schemas::vm::DecodeNode(n));
                                   return r.ID;
                                 }};
}  // namespace

VMsController Controller::VMs() const { return VMsController(*this); }
VMController Controller::VM(int64_t id) const { return VMController(*this, id); }

Result<std::shared_ptr<const schemas::vm::Pool>> VMsController::Shared(std::vector<int> filter) const {
  // Virtual machines have their own filter function, not the PoolFilter of templates and networks.
  // ByName uses it as well, so one filter means the same range in both.
  ASSIGN_OR_RETURN(std::vector<Arg> args, internal::VMPoolFilter(filter));
  return internal::CallPoolShared<schemas::vm::Pool>(c, "crv.vmpool.info", std::move(args), &schemas::vm::DecodePoolShared);
}

Result<schemas::vm::Pool> VMsController::Info(std::vector<int> filter) const {
  ASSIGN_OR_RETURN(std::shared_ptr<const schemas::vm::Pool> pool, Shared(std::move(filter)));
  // Copies each record of the pool, which can be costly for a large one; Shared hands out the
  // const pool itself.
  return *pool;
}

Result<int64_t> VMsController::ByName(std::string_view name, std::vector<int> filter) const {
  ASSIGN_OR_RETURN(std::vector<Arg> args, internal::VMPoolFilter(filter));
  ASSIGN_OR_RETURN(std::shared_ptr<const Response> r, internal::CallPoolAnswer(c, "crv.vmpool.info", std::move(args)));
  return internal::FindByName(r->Body(), kShape, name);
}

Result<int64_t> VMsController::Create(std::string_view tpl, bool pending) const {
  return internal::CallID(c, "crv.vm.allocate", {tpl, pending});
}

Result<schemas::vm::VM> VMController::Info(bool decrypt) const {
  return internal::CallRecord(c, "crv.vm.info", {ID, decrypt}, &schemas::vm::Decode);
}
Status VMController::Update(std::string_view tpl, UpdateType type) const { return internal::Update(c, kPrefix, ID, tpl, type); }
Status VMController::Rename(std::string_view name) const { return internal::Rename(c, kPrefix, ID, name); }
Status VMController::Chmod(const schemas::shared::Permissions& perm) const { return internal::Chmod(c, kPrefix, ID, perm); }
Status VMController::Chown(int64_t uid, int64_t gid) const { return internal::Chown(c, kPrefix, ID, uid, gid); }
Status VMController::Lock(LockLevel level) const { return internal::Lock(c, kPrefix, ID, level); }
Status VMController::Unlock() const { return internal::Unlock(c, kPrefix, ID); }
Status VMController::Resize(std::string_view tpl, bool enforce) const {
  return internal::CallStatus(c, "crv.vm.resize", {ID, tpl, enforce});
}
Status VMController::DiskAttach(std::string_view tpl) const { return internal::CallStatus(c, "crv.vm.attach", {ID, tpl}); }
Status VMController::DiskDetach(int64_t disk_id) const { return internal::CallStatus(c, "crv.vm.detach", {ID, disk_id}); }
Status VMController::DiskResize(int64_t disk_id, int64_t size_mb) const {
  // The size is sent as decimal text, not as a number: 10240 goes out as the string "10240". The
  // disk ID before it stays numeric.
  return internal::CallStatus(c, "crv.vm.disksize", {ID, disk_id, std::to_string(size_mb)});
}
Status VMController::NICAttach(std::string_view tpl) const { return internal::CallStatus(c, "crv.vm.attachnic", {ID, tpl}); }
Status VMController::NICDetach(int64_t nic_id) const { return internal::CallStatus(c, "crv.vm.detachnic", {ID, nic_id}); }
Status VMController::UpdateConf(std::string_view tpl, UpdateType type) const {
  // An Arg is built from the int value of the enum, hence the cast. The call is named in full
  // because internal::Update with kPrefix serves the separate Update method above.
  return internal::CallStatus(c, "crv.vm.updateconf", {ID, tpl, static_cast<int>(type)});
}
// The action comes first and the ID second, the reverse of the other calls here: Action("resume")
// on machine 7 sends "resume", 7. The string is passed on unchecked, so a misspelt one is not
// caught on this side.
Status VMController::Action(std::string_view action) const { return internal::CallStatus(c, "crv.vm.action", {action, ID}); }
// The hard variants are action names of their own, not a flag, so the literals here and below must
// keep their exact spelling.
Status VMController::TerminateHard() const { return Action("terminate-hard"); }
Status VMController::Terminate() const { return Action("terminate"); }
Status VMController::Poweroff() const { return Action("poweroff"); }
Status VMController::PoweroffHard() const { return Action("poweroff-hard"); }
Status VMController::Resume() const { return Action("resume"); }
Status VMController::Reboot() const { return Action("reboot"); }
Status VMController::Hold() const { return Action("hold"); }
Status VMController::Release() const { return Action("release"); }
Status VMController::Stop() const { return Action("stop"); }
Status VMController::Suspend() const { return Action("suspend"); }
Status VMController::Undeploy() const { return Action("undeploy"); }

}  // namespace crvapi
