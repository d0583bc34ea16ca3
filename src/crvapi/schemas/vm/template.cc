/*
 * Builds and reads virtual machine templates through named accessors over the pairs and vectors of
 * the base class. Writers append a pair, overwrite a lone one, delete the key and add it again, or
 * put a pair into a named vector. Readers return a Result, so a failed lookup reaches the caller
 * as an error and not as a default value.
 */
#include "crvapi/schemas/vm/template.h"

#include <string>

namespace crvapi::schemas::vm {

void SchedAction::Add(std::string_view key, std::string_view value) { (void)AddPair(key, value); }
Result<std::string> SchedAction::Get(std::string_view key) const { return GetStr(key); }

Result<std::string> Template::Get(std::string_view key) const { return GetStr(key); }
Result<std::int64_t> Template::GetI(std::string_view key) const { return GetInt(key); }
void Template::Add(std::string_view key, std::string_view value) { (void)AddPair(key, value); }

// A first CPU(0.5) on an empty template appends 0.500000; a second call finds that single pair and
// rewrites it as 0.5. With two or more CPU pairs none is changed and another is appended.
void Template::CPU(double cpu) {
  auto pairs = GetPairs("CPU");
  if (pairs.size() == 1) {
    pairs.front()->Value = dynamic::ShortestFloat(cpu);
    return;
  }
  (void)AddPair("CPU", cpu);
}

void Template::Memory(std::int64_t memory) {
  auto pairs = GetPairs("MEMORY");
  // A lone pair is changed in place through its pointer, so repeated calls do not pile up MEMORY
  // pairs.
  if (pairs.size() == 1) {
    pairs.front()->Value = std::to_string(memory);
    return;
  }
  (void)AddPair("MEMORY", memory);
}

void Template::VCPU(std::int64_t vcpu) {
  auto pairs = GetPairs("VCPU");
  if (pairs.size() == 1) {
    pairs.front()->Value = std::to_string(vcpu);
    return;
  }
  (void)AddPair("VCPU", vcpu);
}

Result<double> Template::GetCPU() const { return GetFloat("CPU"); }
Result<std::int64_t> Template::GetMemory() const { return GetInt("MEMORY"); }
Result<std::int64_t> Template::GetVCPU() const { return GetInt("VCPU"); }

std::vector<shared::Disk> Template::GetDisks() const {
  std::vector<shared::Disk> out;
  for (auto& v : ShareVectors("DISK")) out.emplace_back(std::move(v));
  return out;
}

std::vector<shared::NIC> Template::GetNICs() const {
  std::vector<shared::NIC> out;
  for (auto& v : ShareVectors("NIC")) out.emplace_back(std::move(v));
  return out;
}

shared::Disk Template::AddDisk() { return shared::Disk(AddTypedVector("DISK")); }
shared::NIC Template::AddNIC() { return shared::NIC(AddTypedVector("NIC")); }

// Deleting comes first so that the new value does not end up beside an old one; in the reverse
// order the new pair would be deleted too.
void Template::Showback(std::string_view key, std::string_view value) {
  Del(key);
  (void)AddPair(key, value);
}
Result<std::string> Template::GetShowback(std::string_view key) const { return GetStr(key); }

void Template::Placement(std::string_view key, std::string_view value) {
  Del(key);
  (void)AddPair(key, value);
}
Result<std::string> Template::GetPlacement(std::string_view key) const { return GetStr(key); }

// Unlike Add, the vector writers pass the Status on, so a failed write reaches the caller.
Status Template::AddOS(std::string_view key, std::string_view value) { return AddPairToVec("OS", key, value); }
Result<std::string> Template::GetOS(std::string_view key) const { return GetStrFromVec("OS", key); }
Status Template::AddFeature(std::string_view key, std::string_view value) {
  return AddPairToVec("FEATURES", key, value);
}
Result<std::string> Template::GetFeature(std::string_view key) const { return GetStrFromVec("FEATURES", key); }
Status Template::AddIOGraphic(std::string_view key, std::string_view value) {
  return AddPairToVec("GRAPHICS", key, value);
}
Result<std::string> Template::GetIOGraphic(std::string_view key) const { return GetStrFromVec("GRAPHICS", key); }
Status Template::AddCtx(std::string_view key, std::string_view value) {
  return AddPairToVec("CONTEXT", key, value);
}
Result<std::string> Template::GetCtx(std::string_view key) const { return GetStrFromVec("CONTEXT", key); }
// GetCtx does not decode: after storing hi it returns aGk=.
Status Template::AddB64Ctx(std::string_view key, std::string_view value) {
  return AddCtx(key, dynamic::Base64Encode(value));
}

// The whole old vector goes, so pairs other than MODEL set on it are lost.
Status Template::CPUModel(std::string_view model) {
  Del("CPU_MODEL");
  return AddPairToVec("CPU_MODEL", "MODEL", model);
}

Result<std::string> Template::GetCPUModel(std::string_view key) const {
  auto v = GetVector("CPU_MODEL");
  // The check must come before *v, which holds no vector on failure. An error for the key itself
  // comes back from GetStr without this prefix.
  if (!v.ok()) return Error::Plain("Template.GetCPUModel: vector CPU_MODEL: " + v.error().message());
  return (*v)->GetStr(key);
}

SchedAction Template::AddSchedAction() { return SchedAction(AddTypedVector("SCHED_ACTION")); }

Result<std::string> UserTemplate::Get(std::string_view key) const { return GetStr(key); }

}  // namespace crvapi::schemas::vm
