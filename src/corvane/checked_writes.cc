/*
 * Wraps a resource's callbacks so that a failed attribute write turns an otherwise successful
 * operation into an error. Each wrapper runs the original callback first and only then asks the
 * accessor for the first write failure it recorded. An error of the callback itself goes through
 * unchanged and hides any write failure.
 */
#include "corvane/checked_writes.h"

#include <utility>

#include "plugin/resource_data.h"

namespace corvane {
namespace {

// The operation's own error when it failed, else the first failed write.
plugin::Status checked(const std::string& type, const char* operation, plugin::Status st,
                       const plugin::ResourceAccessor& d) {
  if (!st.ok() || !d.FirstSetError()) return st;
  // The error is copied, so the prefix added below changes only what is returned.
  plugin::Error e = *d.FirstSetError();
  e.message = type + " " + operation + " could not store what it read (a fault of the provider: please report it): " +
              e.message;
  return e;
}

using Op = std::function<plugin::Status(plugin::ResourceAccessor&, const plugin::Meta&)>;

Op checkedOp(const std::string& type, const char* operation, Op op) {
  // An unset callback stays unset: wrapped, it would look present and throw std::bad_function_call
  // when called.
  if (!op) return op;
  return [type, operation, op = std::move(op)](plugin::ResourceAccessor& d, const plugin::Meta& meta) {
    return checked(type, operation, op(d, meta), d);
  };
}

}  // namespace

plugin::Resource checkedWrites(std::string type, plugin::Resource r) {
  r.Create = checkedOp(type, "create", std::move(r.Create));
  r.Read = checkedOp(type, "read", std::move(r.Read));
  r.Update = checkedOp(type, "update", std::move(r.Update));
  r.Delete = checkedOp(type, "delete", std::move(r.Delete));
  if (r.CustomizeDiff) {
    r.CustomizeDiff = [type, diff = std::move(r.CustomizeDiff)](plugin::DiffAccessor& d,
                                                                const plugin::Meta& meta) -> plugin::Status {
      plugin::Status st = diff(d, meta);
      if (!st.ok() || !d.FirstSetError()) return st;
      plugin::Error e = *d.FirstSetError();
      e.message = type + " plan could not store a planned value (a fault of the provider: please report it): " +
                  e.message;
      return e;
    };
  }
  if (r.Exists) {
    r.Exists = [type, exists = std::move(r.Exists)](plugin::ResourceAccessor& d,
                                                     const plugin::Meta& meta) -> plugin::Result<bool> {
      plugin::Result<bool> found = exists(d, meta);
      if (!found.ok()) return found;
      // The empty status stands for success, so only a write failure can come back from checked;
      // it then replaces the answer in found.
      if (plugin::Status st = checked(type, "read", {}, d); !st.ok()) return st.error();
      return found;
    };
  }
  return r;
}

plugin::Status setIfDeclared(plugin::ResourceAccessor& d, const std::string& key, const plugin::Value& v) {
  if (d.schema().count(key) == 0) return {};
  return d.Set(key, v);
}

}  // namespace corvane
