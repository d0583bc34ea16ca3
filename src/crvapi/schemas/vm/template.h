// The templates of a VM record (TEMPLATE, USER_TEMPLATE, MONITORING) with the
// keyed accessors that build and read a VM template, and the SCHED_ACTION
// typed vector. The templates are value types (copying deep-copies); Disk,
// NIC and SchedAction records are handles sharing their vector with the
// template they came from (see dynamic::TypedVector). Not synchronised.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crvapi/dynamic/dyntemplate.h"
#include "crvapi/schemas/shared/template_vectors.h"

namespace crvapi::schemas::vm {

class SchedAction : public dynamic::TypedVector {
 public:
  SchedAction() = default;
  explicit SchedAction(dynamic::TypedVector v) : dynamic::TypedVector(std::move(v)) {}

  // AddPair of the key and the text.
  void Add(std::string_view key, std::string_view value);
  // The value of the single pair with the key, or the lookup's error.
  Result<std::string> Get(std::string_view key) const;
};

class Template : public dynamic::Template {
 public:
  Result<std::string> Get(std::string_view key) const;
  Result<std::int64_t> GetI(std::string_view key) const;
  void Add(std::string_view key, std::string_view value);

  // With exactly one CPU pair its value becomes the shortest exact text of
  // `cpu` ("0.5", "2", "1e+06"); otherwise a CPU pair is appended with six
  // decimals ("0.500000").
  void CPU(double cpu);
  // Same pattern for MEMORY and VCPU; decimal digits either way.
  void Memory(std::int64_t memory);
  void VCPU(std::int64_t vcpu);
  Result<double> GetCPU() const;
  Result<std::int64_t> GetMemory() const;
  Result<std::int64_t> GetVCPU() const;

  // Every plain DISK (NIC) vector, in order, sharing storage. Typed vectors
  // added with AddDisk (AddNIC) are not found.
  std::vector<shared::Disk> GetDisks() const;
  std::vector<shared::NIC> GetNICs() const;
  // Appends a new empty typed DISK (NIC) vector and returns it for filling.
  shared::Disk AddDisk();
  shared::NIC AddNIC();

  // Del of the key, then AddPair of the key and the text.
  void Showback(std::string_view key, std::string_view value);
  Result<std::string> GetShowback(std::string_view key) const;
  void Placement(std::string_view key, std::string_view value);
  Result<std::string> GetPlacement(std::string_view key) const;

  // AddPairToVec / GetStrFromVec on the vector OS, FEATURES, GRAPHICS, CONTEXT.
  Status AddOS(std::string_view key, std::string_view value);
  Result<std::string> GetOS(std::string_view key) const;
  Status AddFeature(std::string_view key, std::string_view value);
  Result<std::string> GetFeature(std::string_view key) const;
  Status AddIOGraphic(std::string_view key, std::string_view value);
  Result<std::string> GetIOGraphic(std::string_view key) const;
  Status AddCtx(std::string_view key, std::string_view value);
  Result<std::string> GetCtx(std::string_view key) const;
  // AddCtx of the text's bytes in padded standard base64.
  Status AddB64Ctx(std::string_view key, std::string_view value);

  // Del of CPU_MODEL, then AddPairToVec of CPU_MODEL, MODEL and the text.
  Status CPUModel(std::string_view model);
  // The pair `key` of the single CPU_MODEL vector; a failed vector lookup is
  // "Template.GetCPUModel: vector CPU_MODEL: <cause>".
  Result<std::string> GetCPUModel(std::string_view key) const;

  // Appends a new empty typed SCHED_ACTION vector and returns it for filling.
  SchedAction AddSchedAction();
};

class UserTemplate : public dynamic::Template {
 public:
  Result<std::string> Get(std::string_view key) const;
};

class Monitoring : public dynamic::Template {};

}  // namespace crvapi::schemas::vm
