// Fuzzes the record decoders. The first input byte picks a decoder, the rest
// is the answer text. Any input must decode or fail without a crash; beyond
// that the target checks three properties:
//  - a pool decoded from its text one child at a time agrees with the pool
//    decoded from the whole parsed document (success, and the entities; for
//    machines also decoded over an answer the records keep, their templates);
//  - a quota record that decodes encodes to a text that decodes and encodes
//    to the same text again;
//  - the state operations of the decoded records keep their contracts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crvapi/schemas/acl/acl.h"
#include "crvapi/schemas/cluster/cluster.h"
#include "crvapi/schemas/datastore/datastore.h"
#include "crvapi/schemas/document/document.h"
#include "crvapi/schemas/group/group.h"
#include "crvapi/schemas/hook/hook.h"
#include "crvapi/schemas/host/host.h"
#include "crvapi/schemas/image/image.h"
#include "crvapi/schemas/marketplace/marketplace.h"
#include "crvapi/schemas/marketplaceapp/marketplaceapp.h"
#include "crvapi/schemas/securitygroup/securitygroup.h"
#include "crvapi/schemas/shared/shared.h"
#include "crvapi/schemas/template/template.h"
#include "crvapi/schemas/user/user.h"
#include "crvapi/schemas/vdc/vdc.h"
#include "crvapi/schemas/virtualnetwork/virtualnetwork.h"
#include "crvapi/schemas/virtualrouter/virtualrouter.h"
#include "crvapi/schemas/vm/vm.h"
#include "crvapi/schemas/vmgroup/vmgroup.h"
#include "crvapi/schemas/vntemplate/vntemplate.h"
#include "crvapi/schemas/zone/zone.h"

namespace {

using namespace crvapi::schemas;  // NOLINT: a fuzz target over every kind

void Check(bool ok) {
  if (!ok) std::abort();
}

// The pool from its text against the pool from the parsed document; `ids`
// lists the IDs of the entities of a pool.
template <class Pool, class Ids>
void ComparePools(std::string_view xml, crvapi::Result<Pool> (*text)(std::string_view),
                  crvapi::Result<Pool> (*node)(pugi::xml_node), Ids ids) {
  auto by_text = text(xml);
  auto doc = shared::ParseDocument(xml);
  if (!doc.ok()) {
    Check(!by_text.ok());
    return;
  }
  auto by_node = node((*doc)->document_element());
  Check(by_text.ok() == by_node.ok());
  if (by_text.ok()) Check(ids(*by_text) == ids(*by_node));
}

template <class List>
std::vector<int64_t> IdsOf(const List& list) {
  std::vector<int64_t> out;
  for (const auto& e : list) out.push_back(e.ID);
  return out;
}

template <class Pool, class Member>
auto PoolCheck(crvapi::Result<Pool> (*text)(std::string_view),
               crvapi::Result<Pool> (*node)(pugi::xml_node), Member member) {
  return [=](std::string_view xml) {
    ComparePools(xml, text, node, [&](const Pool& p) { return IdsOf(p.*member); });
  };
}

template <class R>
auto Just(crvapi::Result<R> (*decode)(std::string_view)) {
  return [=](std::string_view xml) { (void)decode(xml); };
}

void VMStates(std::string_view xml) {
  auto v = vm::Decode(xml);
  if (!v.ok()) return;
  const vm::StateResult s = v->State();
  const vm::StateNames n = v->StateString();
  Check(s.status.ok() == n.status.ok());
  if (s.status.ok()) Check(!n.state.empty() && !n.lcm_state.empty());
}

void ImageStates(std::string_view xml) {
  auto i = image::Decode(xml);
  if (!i.ok()) return;
  Check(i->State().ok() == i->StateString().ok());
}

void QuotaRoundTrip(std::string_view xml) {
  auto q = shared::DecodeQuotas(xml);
  if (!q.ok()) return;
  const std::string text = shared::Encode(*q);
  auto back = shared::DecodeQuotas(text);
  Check(back.ok());
  Check(shared::Encode(*back) == text);
}

// The client's decode, over an answer the records keep: the machines and
// their templates of the parsed document, still the same once only copies
// of the records hold the answer (a text that pointed anywhere else would
// be read after it was freed).
void VMPoolShared(std::string_view xml) {
  ComparePools(xml, &vm::DecodePool, &vm::DecodePoolNode, [](const vm::Pool& p) { return IdsOf(p.VMs); });
  auto doc = shared::ParseDocument(xml);
  if (!doc.ok()) return;
  auto by_node = vm::DecodePoolNode((*doc)->document_element());
  std::vector<vm::VM> copies;
  {
    auto pool = vm::DecodePoolShared(std::make_shared<std::string>(xml));
    Check(pool.ok() == by_node.ok());
    if (!pool.ok()) return;
    copies = pool->VMs;
  }
  Check(copies.size() == by_node->VMs.size());
  for (std::size_t i = 0; i < copies.size(); ++i) {
    Check(copies[i].Template.String() == by_node->VMs[i].Template.String());
    Check(copies[i].UserTemplate.String() == by_node->VMs[i].UserTemplate.String());
    Check(copies[i].MonitoringInfos.String() == by_node->VMs[i].MonitoringInfos.String());
  }
}

const std::vector<std::function<void(std::string_view)>>& Targets() {
  static const std::vector<std::function<void(std::string_view)>> targets = {
      VMStates,
      ImageStates,
      QuotaRoundTrip,
      VMPoolShared,
      PoolCheck(&template_::DecodePool, &template_::DecodePoolNode, &template_::Pool::Templates),
      PoolCheck(&image::DecodePool, &image::DecodePoolNode, &image::Pool::Images),
      PoolCheck(&vmgroup::DecodePool, &vmgroup::DecodePoolNode, &vmgroup::Pool::VMGroups),
      PoolCheck(&virtualnetwork::DecodePool, &virtualnetwork::DecodePoolNode,
                &virtualnetwork::Pool::VirtualNetworks),
      PoolCheck(&securitygroup::DecodePool, &securitygroup::DecodePoolNode,
                &securitygroup::Pool::SecurityGroups),
      PoolCheck(&group::DecodePool, &group::DecodePoolNode, &group::Pool::Quotas),
      PoolCheck(&user::DecodePool, &user::DecodePoolNode, &user::Pool::Users),
      PoolCheck(&vdc::DecodePool, &vdc::DecodePoolNode, &vdc::Pool::VDCs),
      PoolCheck(&acl::DecodePool, &acl::DecodePoolNode, &acl::Pool::ACLs),
      PoolCheck(&zone::DecodePool, &zone::DecodePoolNode, &zone::Pool::Zones),
      PoolCheck(&cluster::DecodePool, &cluster::DecodePoolNode, &cluster::Pool::Clusters),
      PoolCheck(&datastore::DecodePool, &datastore::DecodePoolNode, &datastore::Pool::Datastores),
      PoolCheck(&host::DecodePool, &host::DecodePoolNode, &host::Pool::Hosts),
      Just(&template_::Decode),
      Just(&vmgroup::Decode),
      Just(&virtualnetwork::Decode),
      Just(&securitygroup::Decode),
      Just(&group::Decode),
      Just(&user::Decode),
      Just(&vdc::Decode),
      Just(&zone::Decode),
      Just(&zone::DecodeServerRaftStatus),
      Just(&hook::DecodePool),
      Just(&document::DecodePool),
      Just(&marketplace::DecodePool),
      Just(&marketplaceapp::DecodePool),
      Just(&virtualrouter::DecodePool),
      Just(&vntemplate::DecodePool),
  };
  return targets;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto& targets = Targets();
  const std::string_view xml(reinterpret_cast<const char*>(data + 1), size - 1);
  targets[data[0] % targets.size()](xml);
  return 0;
}
