#include "plugin/resource_data.h"

namespace plugin {

ResourceAccessor::ResourceAccessor(const SchemaMap& schema, Value old_state, Value new_state, bool with_id)
    : schema_(&schema), old_(std::move(old_state)), new_(std::move(new_state)), with_id_(with_id) {}
ResourceAccessor ResourceAccessor::FromRaw(const SchemaMap& schema, const std::map<std::string, Value>&,
                                           std::string id) {
  ResourceAccessor a(schema, Value(), Value());
  a.SetId(std::move(id));
  return a;
}
Value ResourceAccessor::Get(const std::string&) const { return Value(); }
std::pair<Value, bool> ResourceAccessor::GetOk(const std::string& key) const { return {Get(key), false}; }
std::string ResourceAccessor::GetString(const std::string&) const { return {}; }
int64_t ResourceAccessor::GetInt(const std::string&) const { return 0; }
bool ResourceAccessor::GetBool(const std::string&) const { return false; }
double ResourceAccessor::GetFloat(const std::string&) const { return 0; }
Status ResourceAccessor::Set(const std::string& key, const Value&) { return Error{"cannot set " + key}; }
std::string ResourceAccessor::Id() const { return id_.value_or(""); }
void ResourceAccessor::SetId(std::string id) { id_ = std::move(id); }
bool ResourceAccessor::HasChange(const std::string&) const { return false; }
std::pair<Value, Value> ResourceAccessor::GetChange(const std::string&) const { return {}; }
void ResourceAccessor::Partial(bool on) { partial_ = on; }
void ResourceAccessor::SetPartial(const std::string& key) { partial_keys_.insert(key); }
Value ResourceAccessor::State(bool) const { return new_; }
const Value* ResourceAccessor::RawNew(const std::string&) const { return nullptr; }
const Schema* ResourceAccessor::Find(const std::string&) const { return nullptr; }

Value SetToList(const Value& set) { return Value::List(set.type().element(), set.elements()); }

DiffAccessor::DiffAccessor(const SchemaMap& schema, Value prior, Value planned, Value config)
    : schema_(&schema), prior_(std::move(prior)), planned_(std::move(planned)), config_(std::move(config)) {}
std::pair<Value, bool> DiffAccessor::Get(const std::string&) const { return {}; }
Status DiffAccessor::SetNew(const std::string&, const Value&) { return {}; }
Status DiffAccessor::SetNewComputed(const std::string&) { return {}; }
Status DiffAccessor::ForceNew(const std::string&) { return {}; }
bool DiffAccessor::HasChange(const std::string&) const { return false; }

}  // namespace plugin
