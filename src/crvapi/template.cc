/*
 * Sends the template calls and turns their answers into records, IDs or statuses. Pool reads take
 * two paths: Shared decodes the answer into a const pool, which Info copies, while ByName searches
 * the raw answer and builds no pool. Both paths turn the filter into arguments first, so a
 * rejected filter returns its error before any call. Methods of a single template pass the stored
 * ID along with their own arguments and keep no state between calls.
 */
#include "crvapi/template.h"

#include "crvapi/internal/calls.h"
#include "crvapi/internal/shared_calls.h"

namespace crvapi {

namespace {
constexpr std::string_view kPrefix = "crv.template";
// The lambda decodes the whole record though only its ID is kept, so a record that DecodeNode
// rejects gives an error in place of an ID.
const internal::PoolShape kShape{"VMTEMPLATE_POOL", "VMTEMPLATE", [](pugi::xml_node n) -> Result<int64_t> {
                                   ASSIGN_OR_RETURN(auto r, schemas::template_::DecodeNode(n));
                                   return r.ID;
                                 }};
}  // namespace

TemplatesController Controller::Templates() const { return TemplatesController(*this); }
// Makes no call: the ID is stored as given, so an unknown one goes unnoticed here.
TemplateController Controller::Template(int64_t id) const { return TemplateController(*this, id); }

Result<std::shared_ptr<const schemas::template_::Pool>> TemplatesController::Shared(std::vector<int> filter) const {
  ASSIGN_OR_RETURN(std::vector<Arg> args, internal::PoolFilter(filter));
  return internal::CallPoolShared<schemas::template_::Pool>(c, "crv.templatepool.info", std::move(args), &schemas::template_::DecodePoolShared);
}

Result<schemas::template_::Pool> TemplatesController::Info(std::vector<int> filter) const {
  ASSIGN_OR_RETURN(std::shared_ptr<const schemas::template_::Pool> pool, Shared(std::move(filter)));
  // The pointee is const and may be shared with other readers, so the caller gets its own copy,
  // which it may change freely.
  return *pool;
}

Result<int64_t> TemplatesController::ByName(std::string_view name, std::vector<int> filter) const {
  ASSIGN_OR_RETURN(std::vector<Arg> args, internal::PoolFilter(filter));
  // r keeps the answer alive during the search; the result is a plain number, so nothing refers to
  // the body afterwards.
  ASSIGN_OR_RETURN(std::shared_ptr<const Response> r, internal::CallPoolAnswer(c, "crv.templatepool.info", std::move(args)));
  return internal::FindByName(r->Body(), kShape, name);
}

Result<int64_t> TemplatesController::Create(std::string_view tpl) const { return internal::CallID(c, "crv.template.allocate", {tpl}); }

Result<schemas::template_::Template> TemplateController::Info(bool extended, bool decrypt) const {
  // Arguments go by position, and both flags are bool: swapping extended and decrypt would still
  // compile.
  return internal::CallRecord(c, "crv.template.info", {ID, extended, decrypt}, &schemas::template_::Decode);
}

Status TemplateController::Update(std::string_view tpl, UpdateType type) const { return internal::Update(c, kPrefix, ID, tpl, type); }

Status TemplateController::Rename(std::string_view name) const { return internal::Rename(c, kPrefix, ID, name); }

Status TemplateController::Chmod(const schemas::shared::Permissions& perm) const { return internal::Chmod(c, kPrefix, ID, perm); }

// With -1 keeping a value, Chown(-1, 5) leaves the owner and sets group 5.
Status TemplateController::Chown(int64_t uid, int64_t gid) const { return internal::Chown(c, kPrefix, ID, uid, gid); }

Result<int64_t> TemplateController::Instantiate(std::string_view name, bool pending, std::string_view extra, bool persistent) const { return internal::CallID(c, "crv.template.instantiate", {ID, name, pending, extra, persistent}); }

Result<int64_t> TemplateController::Clone(std::string_view name, bool recursive) const { return internal::CallID(c, "crv.template.clone", {ID, name, recursive}); }

Status TemplateController::Lock(LockLevel level) const { return internal::Lock(c, kPrefix, ID, level); }

Status TemplateController::Unlock() const { return internal::Unlock(c, kPrefix, ID); }

Status TemplateController::Delete() const { return internal::Delete(c, kPrefix, ID); }

}  // namespace crvapi
