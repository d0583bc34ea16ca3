// The catalogue of cloud calls: every controller operation sends its method
// with its argument list (values and wire kinds) and takes what it returns
// from the answer. Also the pool filter rules and the lookup by name.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crvapi/acl.h"
#include "crvapi/cluster.h"
#include "crvapi/datastore.h"
#include "crvapi/group.h"
#include "crvapi/host.h"
#include "crvapi/image.h"
#include "crvapi/securitygroup.h"
#include "crvapi/template.h"
#include "crvapi/user.h"
#include "crvapi/vdc.h"
#include "crvapi/virtualnetwork.h"
#include "crvapi/vm.h"
#include "crvapi/vmgroup.h"
#include "crvapi/zone.h"

namespace crvapi {
namespace {

// Records every call and answers each with the one canned result.
class RecordingCaller : public RPCCaller {
 public:
  // One call as the controller sent it. Both members own their data, so a test can inspect them
  // after the operation has returned.
  struct Recorded {
    std::string method;
    std::vector<Arg> args;
  };
  // Call is const in the interface, so recording from it works only because `calls` is mutable. No
  // method name is checked here: an unexpected method is answered like any other, and the tests
  // find it afterwards in the record.
  Result<Response> Call(std::string_view method, std::vector<Arg> args) const override {
    // The method arrives as a string_view, which may point at text that is gone once the call
    // ends, so it is copied into a string. The arguments are owned by this call and can be moved.
    calls.push_back({std::string(method), std::move(args)});
    // Returns a copy, so the same answer can serve several calls in one test.
    return answer;
  }
  mutable std::vector<Recorded> calls;
  // A test sets this through its own shared_ptr before it runs an operation. It can hold a
  // Response or an Error, which is how the failing calls are played.
  Result<Response> answer = Response("", 0);
};

// "kind:value" per argument, so that a wrong wire kind shows as plainly as a
// wrong value.
std::string Print(const std::vector<Arg>& args) {
  // No arguments at all print as empty text. The pool filter cases use that same empty text to
  // mean that no call is expected, so an expected call without arguments could not be written in
  // that table.
  std::string s;
  for (const Arg& a : args) {
    // Each known kind appends some text, so `s` is empty only before the first argument and the
    // separator lands exactly between two arguments.
    if (!s.empty()) s += ", ";
    switch (a.kind()) {
      case Arg::Kind::kNull: s += "null"; break;
      // The text is not escaped, so a template with quotes or line breaks appears in a failure
      // message just as it was sent.
      case Arg::Kind::kString: s += "text:\"" + a.str() + "\""; break;
      case Arg::Kind::kInt: s += "int:" + std::to_string(a.int_value()); break;
      // Signed and unsigned integers carry different labels, so a 1 sent with the wrong signedness
      // prints as "int:1" instead of "uint:1" and fails the comparison.
      case Arg::Kind::kUInt: s += "uint:" + std::to_string(a.uint_value()); break;
      case Arg::Kind::kBool: s += a.bool_value() ? "bool:true" : "bool:false"; break;
      // std::to_string writes six decimals, so two doubles that differ only further down print
      // alike.
      case Arg::Kind::kDouble: s += "double:" + std::to_string(a.double_value()); break;
      // A nested list goes through Print again, and the brackets keep its items apart from the
      // outer arguments.
      case Arg::Kind::kList: s += "list[" + Print(a.list()) + "]"; break;
      // Only the kind is shown, not the entries, so two different maps look the same in this form.
      case Arg::Kind::kMap: s += "map"; break;
    }
  }
  return s;
}

// The Out overloads bring the results of all operations down to one string, which lets a single
// table check operations with different return types. A write operation has nothing to show but
// success or its error.
std::string Out(const Status& s) { return s.ok() ? "ok" : "error: " + s.error().message(); }
// A plain function is preferred over the template below when both fit equally well, so an
// allocated or looked-up number prints as "id 12" and does not fall into the record forms.
std::string Out(const Result<int64_t>& r) { return r.ok() ? "id " + std::to_string(*r) : "error: " + r.error().message(); }
template <class R>
std::string Out(const Result<R>& r) {
  if (!r.ok()) return "error: " + r.error().message();
  // The member checks happen at compile time, and the order matters: a record with a Name has an
  // ID as well, so testing ID first would drop the name from the output. A record with ID 7 and
  // name seven prints as "record 7 seven".
  if constexpr (requires { r->Name; }) return "record " + std::to_string(r->ID) + " " + r->Name;
  else if constexpr (requires { r->ID; }) return "record " + std::to_string(r->ID);
  else return "record";
}
// P is deduced from the counting function as well as from the result. Deduction does not turn a
// lambda into a function pointer, which is why the callers write a + before their lambdas to
// convert them first.
template <class P>
std::string Count(const Result<P>& r, size_t (*n)(const P&)) {
  // The count is taken only from a successful result, so `n` never sees a pool that was not
  // decoded.
  return r.ok() ? "pool of " + std::to_string(n(*r)) : "error: " + r.error().message();
}

// An answer has a text half and an integer half. Body fills the text and leaves the integer 0, so
// an operation that took its result from the wrong half would not give the expected value.
Response Body(std::string s) { return Response(std::move(s), 0); }
// The counterpart of Body for operations that answer with a number: the text half is empty, so
// there is nothing to decode as XML.
Response Int(int64_t v) { return Response("", v); }

// Sets three of the permission fields and leaves the others at their defaults. The chmod rows
// expect those others to be sent as 0.
schemas::shared::Permissions Perm() {
  schemas::shared::Permissions p;
  p.OwnerU = 1;
  p.OwnerM = 1;
  p.GroupU = 1;
  return p;  // owner use and manage, group use
}
// What Perm looks like on the wire: nine separate arguments, in the order the chmod calls send
// them. The ones stand at the first, second and fourth place, for OwnerU, OwnerM and GroupU. A
// change to Perm needs the matching change here, or all chmod rows fail.
const std::vector<Arg> kPermArgs = {int8_t{1}, int8_t{1}, int8_t{0}, int8_t{1}, int8_t{0},
                                    int8_t{0}, int8_t{0}, int8_t{0}, int8_t{0}};
// Builds the ten arguments of a chmod call. IdAndPerm(7) gives 7, 1, 1, 0, 1, 0, 0, 0, 0, 0.
std::vector<Arg> IdAndPerm(int64_t id) {
  // The braces make a list with the single element `id`. With parentheses the number would be
  // taken as the size of the vector.
  std::vector<Arg> v{id};
  v.insert(v.end(), kPermArgs.begin(), kPermArgs.end());
  return v;
}

// One operation with everything needed to check it: how to run it, what it must send, what the
// cloud answers and what must come out of it.
struct Row {
  // Used only to label failures. It is the one thing that tells which row of the long table went
  // wrong.
  const char* op;
  // Runs the operation and turns its result into text, so rows with different result types fit in
  // the same table.
  std::function<std::string(const Controller&)> run;
  const char* method;
  std::vector<Arg> args;
  // Handed to the caller before `run` starts. It holds text for reads and a number for writes and
  // allocations.
  Response answer;
  std::string want;
};

// Rows of the operations; `ok` is what every write operation gives.
std::vector<Row> Catalogue() {
  using L = std::vector<Arg>;
  const std::string ok = "ok";
  // For operations that send no arguments, such as the pool reads of datastores, hosts and groups.
  const L none;
  // What a pool read sends when the caller gives no filter. Images, security groups, templates,
  // networks and machine groups send these three numbers. The machine pool sends a fourth, so its
  // rows spell out -3, -1, -1, -1 themselves.
  const L range{-3, -1, -1};
  // Template text with spaces and a line break, which must reach the wire unchanged. The lambdas
  // capture it by copy because they run after this function has returned, when a reference to the
  // local would dangle. In the update rows the number after it is the mode: Merge goes out as 1
  // and Replace as 0.
  const std::string tpl = "NAME = \"x\"\nMEMORY = 1";
  // A pool with two entities, 4 named "a" and 5 named "b". The same answer serves the Info rows,
  // which expect "pool of 2", and the ByName rows, which expect "id 4" or "id 5". Root and element
  // names are parameters because each kind of pool has its own.
  auto pool = [](const char* root, const char* elem) {
    return Body(std::string("<") + root + "><" + elem + "><ID>4</ID><NAME>a</NAME></" + elem + "><" + elem +
                "><ID>5</ID><NAME>b</NAME></" + elem + "></" + root + ">");
  };
  // A single record whose ID matches the 7 that most rows ask for, so a decoded read prints
  // "record 7 seven".
  auto rec = [](const char* elem) { return Body(std::string("<") + elem + "><ID>7</ID><NAME>seven</NAME></" + elem + ">"); };
  // Some argument lists differ from the usual ID-first form. The machine actions send the action
  // name before the ID, DiskResize sends its size as text ("2048", not 2048), and LockLevel::Admin
  // goes out as 3. Operations that return a new ID get an answer unlike the ID they act on:
  // Image.Clone works on 7 and is answered 13, so handing back its own ID would fail. Plain writes
  // are mostly answered with a number too, yet must give just "ok".
  return {
      // ACL rules
      {"ACLs.Info", [](const Controller& c) { return Count(c.ACLs().Info(), +[](const schemas::acl::Pool& p) { return p.ACLs.size(); }); },
       "crv.acl.info", none, Body("<ACL_POOL><ACL><ID>0</ID></ACL><ACL><ID>1</ID></ACL></ACL_POOL>"), "pool of 2"},
      {"ACLs.CreateRule", [](const Controller& c) { return Out(c.ACLs().CreateRule("#5", "@101", "USE")); },
       "crv.acl.addrule", L{"#5", "@101", "USE"}, Int(3), "id 3"},
      {"ACLs.DeleteRule", [](const Controller& c) { return Out(c.ACLs().DeleteRule(3)); }, "crv.acl.delrule", L{3}, Int(0), ok},
      // Clusters
      {"Clusters.Info", [](const Controller& c) { return Count(c.Clusters().Info(false), +[](const schemas::cluster::Pool& p) { return p.Clusters.size(); }); },
       "crv.clusterpool.info", L{false}, pool("CLUSTER_POOL", "CLUSTER"), "pool of 2"},
      {"Cluster.AddVnet", [](const Controller& c) { return Out(c.Cluster(100).AddVnet(9)); }, "crv.cluster.addvnet", L{100, 9}, Int(0), ok},
      // Datastores and hosts
      {"Datastores.Info", [](const Controller& c) { return Count(c.Datastores().Info(), +[](const schemas::datastore::Pool& p) { return p.Datastores.size(); }); },
       "crv.datastorepool.info", none, pool("DATASTORE_POOL", "DATASTORE"), "pool of 2"},
      {"Datastores.ByName", [](const Controller& c) { return Out(c.Datastores().ByName("b")); }, "crv.datastorepool.info", none, pool("DATASTORE_POOL", "DATASTORE"), "id 5"},
      {"Datastore.Info", [](const Controller& c) { return Out(c.Datastore(7).Info(false)); }, "crv.datastore.info", L{7, false}, rec("DATASTORE"), "record 7 seven"},
      {"Datastore.Update", [tpl](const Controller& c) { return Out(c.Datastore(7).Update(tpl, UpdateType::Merge)); }, "crv.datastore.update", L{7, tpl, 1}, Int(7), ok},
      {"Hosts.Info", [](const Controller& c) { return Count(c.Hosts().Info(), +[](const schemas::host::Pool& p) { return p.Hosts.size(); }); },
       "crv.hostpool.info", none, pool("HOST_POOL", "HOST"), "pool of 2"},
      {"Hosts.ByName", [](const Controller& c) { return Out(c.Hosts().ByName("b")); }, "crv.hostpool.info", none, pool("HOST_POOL", "HOST"), "id 5"},
      {"Host.Info", [](const Controller& c) { return Out(c.Host(7).Info(false)); }, "crv.host.info", L{7, false}, rec("HOST"), "record 7 seven"},
      {"Host.Update", [tpl](const Controller& c) { return Out(c.Host(7).Update(tpl, UpdateType::Replace)); }, "crv.host.update", L{7, tpl, 0}, Int(7), ok},
      // Groups and users
      {"Groups.Info", [](const Controller& c) { return Count(c.Groups().Info(), +[](const schemas::group::Pool& p) { return p.Groups.size(); }); },
       "crv.grouppool.info", none, pool("GROUP_POOL", "GROUP"), "pool of 2"},
      {"Groups.ByName", [](const Controller& c) { return Out(c.Groups().ByName("b")); }, "crv.grouppool.info", none,
       pool("GROUP_POOL", "GROUP"), "id 5"},
      {"Group.Info", [](const Controller& c) { return Out(c.Group(7).Info(false)); }, "crv.group.info", L{7, false}, rec("GROUP"), "record 7 seven"},
      {"Groups.Create", [](const Controller& c) { return Out(c.Groups().Create("devs")); }, "crv.group.allocate", L{"devs"}, Int(101), "id 101"},
      {"Group.Update", [tpl](const Controller& c) { return Out(c.Group(7).Update(tpl, UpdateType::Merge)); }, "crv.group.update", L{7, tpl, 1}, Int(7), ok},
      {"Group.AddAdmin", [](const Controller& c) { return Out(c.Group(7).AddAdmin(3)); }, "crv.group.addadmin", L{7, 3}, Int(7), ok},
      {"Group.Quota", [](const Controller& c) { return Out(c.Group(7).Quota("VM=[VMS=\"2\"]")); }, "crv.group.quota", L{7, "VM=[VMS=\"2\"]"}, Int(7), ok},
      {"Group.Delete", [](const Controller& c) { return Out(c.Group(7).Delete()); }, "crv.group.delete", L{7}, Int(7), ok},
      {"User.AddGroup", [](const Controller& c) { return Out(c.User(3).AddGroup(7)); }, "crv.user.addgroup", L{3, 7}, Int(3), ok},
      // Images
      {"Images.Info", [](const Controller& c) { return Count(c.Images().Info(), +[](const schemas::image::Pool& p) { return p.Images.size(); }); },
       "crv.imagepool.info", range, pool("IMAGE_POOL", "IMAGE"), "pool of 2"},
      {"Images.ByName", [](const Controller& c) { return Out(c.Images().ByName("a")); }, "crv.imagepool.info", range,
       pool("IMAGE_POOL", "IMAGE"), "id 4"},
      {"Images.ByName with the read filter", [](const Controller& c) { return Out(c.Images().ByName("a", {-2, -1, -1})); },
       "crv.imagepool.info", L{-2, -1, -1}, pool("IMAGE_POOL", "IMAGE"), "id 4"},
      {"Image.Info", [](const Controller& c) { return Out(c.Image(7).Info(false)); }, "crv.image.info", L{7, false}, rec("IMAGE"), "record 7 seven"},
      {"Images.Create", [tpl](const Controller& c) { return Out(c.Images().Create(tpl, 1u)); }, "crv.image.allocate", L{tpl, 1u}, Int(12), "id 12"},
      {"Image.Clone", [](const Controller& c) { return Out(c.Image(7).Clone("copy", 1)); }, "crv.image.clone", L{7, "copy", 1}, Int(13), "id 13"},
      {"Image.Update", [tpl](const Controller& c) { return Out(c.Image(7).Update(tpl, UpdateType::Replace)); }, "crv.image.update", L{7, tpl, 0}, Int(7), ok},
      {"Image.Rename", [](const Controller& c) { return Out(c.Image(7).Rename("new")); }, "crv.image.rename", L{7, "new"}, Int(7), ok},
      {"Image.Chmod", [](const Controller& c) { return Out(c.Image(7).Chmod(Perm())); }, "crv.image.chmod", IdAndPerm(7), Int(7), ok},
      {"Image.Chown", [](const Controller& c) { return Out(c.Image(7).Chown(-1, 0)); }, "crv.image.chown", L{7, -1, 0}, Int(7), ok},
      {"Image.Chtype", [](const Controller& c) { return Out(c.Image(7).Chtype("OS")); }, "crv.image.chtype", L{7, "OS"}, Int(7), ok},
      {"Image.Persistent", [](const Controller& c) { return Out(c.Image(7).Persistent(true)); }, "crv.image.persistent", L{7, true}, Int(7), ok},
      {"Image.Lock", [](const Controller& c) { return Out(c.Image(7).Lock(LockLevel::Admin)); }, "crv.image.lock", L{7, 3}, Int(7), ok},
      {"Image.Unlock", [](const Controller& c) { return Out(c.Image(7).Unlock()); }, "crv.image.unlock", L{7}, Int(7), ok},
      {"Image.Delete", [](const Controller& c) { return Out(c.Image(7).Delete()); }, "crv.image.delete", L{7}, Int(7), ok},
      // Security groups
      {"SecurityGroups.Info", [](const Controller& c) { return Count(c.SecurityGroups().Info(), +[](const schemas::securitygroup::Pool& p) { return p.SecurityGroups.size(); }); },
       "crv.secgrouppool.info", range, pool("SECURITY_GROUP_POOL", "SECURITY_GROUP"), "pool of 2"},
      {"SecurityGroups.ByName", [](const Controller& c) { return Out(c.SecurityGroups().ByName("b", {-2, -1, -1})); },
       "crv.secgrouppool.info", L{-2, -1, -1}, pool("SECURITY_GROUP_POOL", "SECURITY_GROUP"), "id 5"},
      {"SecurityGroup.Info", [](const Controller& c) { return Out(c.SecurityGroup(7).Info(false)); }, "crv.secgroup.info", L{7, false},
       rec("SECURITY_GROUP"), "record 7 seven"},
      {"SecurityGroups.Create", [tpl](const Controller& c) { return Out(c.SecurityGroups().Create(tpl)); }, "crv.secgroup.allocate", L{tpl}, Int(20), "id 20"},
      {"SecurityGroup.Update", [tpl](const Controller& c) { return Out(c.SecurityGroup(7).Update(tpl, UpdateType::Merge)); }, "crv.secgroup.update", L{7, tpl, 1}, Int(7), ok},
      {"SecurityGroup.Commit", [](const Controller& c) { return Out(c.SecurityGroup(7).Commit(true)); }, "crv.secgroup.commit", L{7, true}, Int(7), ok},
      {"SecurityGroup.Rename", [](const Controller& c) { return Out(c.SecurityGroup(7).Rename("n")); }, "crv.secgroup.rename", L{7, "n"}, Int(7), ok},
      {"SecurityGroup.Chmod", [](const Controller& c) { return Out(c.SecurityGroup(7).Chmod(Perm())); }, "crv.secgroup.chmod", IdAndPerm(7), Int(7), ok},
      {"SecurityGroup.Chown", [](const Controller& c) { return Out(c.SecurityGroup(7).Chown(2, -1)); }, "crv.secgroup.chown", L{7, 2, -1}, Int(7), ok},
      {"SecurityGroup.Delete", [](const Controller& c) { return Out(c.SecurityGroup(7).Delete()); }, "crv.secgroup.delete", L{7}, Int(7), ok},
      // Virtual machine templates
      {"Templates.Info", [](const Controller& c) { return Count(c.Templates().Info(), +[](const schemas::template_::Pool& p) { return p.Templates.size(); }); },
       "crv.templatepool.info", range, pool("VMTEMPLATE_POOL", "VMTEMPLATE"), "pool of 2"},
      {"Templates.ByName", [](const Controller& c) { return Out(c.Templates().ByName("b")); }, "crv.templatepool.info", range,
       pool("VMTEMPLATE_POOL", "VMTEMPLATE"), "id 5"},
      {"Template.Info", [](const Controller& c) { return Out(c.Template(7).Info(false, false)); }, "crv.template.info", L{7, false, false},
       rec("VMTEMPLATE"), "record 7 seven"},
      {"Template.Info extended", [](const Controller& c) { return Out(c.Template(7).Info(true, false)); }, "crv.template.info", L{7, true, false},
       rec("VMTEMPLATE"), "record 7 seven"},
      {"Templates.Create", [tpl](const Controller& c) { return Out(c.Templates().Create(tpl)); }, "crv.template.allocate", L{tpl}, Int(30), "id 30"},
      {"Template.Update", [tpl](const Controller& c) { return Out(c.Template(7).Update(tpl, UpdateType::Merge)); }, "crv.template.update", L{7, tpl, 1}, Int(7), ok},
      {"Template.Rename", [](const Controller& c) { return Out(c.Template(7).Rename("n")); }, "crv.template.rename", L{7, "n"}, Int(7), ok},
      {"Template.Chmod", [](const Controller& c) { return Out(c.Template(7).Chmod(Perm())); }, "crv.template.chmod", IdAndPerm(7), Int(7), ok},
      {"Template.Chown", [](const Controller& c) { return Out(c.Template(7).Chown(-1, 5)); }, "crv.template.chown", L{7, -1, 5}, Int(7), ok},
      {"Template.Instantiate", [](const Controller& c) { return Out(c.Template(7).Instantiate("vm1", true, "CPU=1", false)); },
       "crv.template.instantiate", L{7, "vm1", true, "CPU=1", false}, Int(40), "id 40"},
      {"Template.Delete", [](const Controller& c) { return Out(c.Template(7).Delete()); }, "crv.template.delete", L{7}, Int(7), ok},
      // Virtual data centers
      {"VDCs.Info", [](const Controller& c) { return Count(c.VDCs().Info(), +[](const schemas::vdc::Pool& p) { return p.VDCs.size(); }); },
       "crv.vdcpool.info", none, pool("VDC_POOL", "VDC"), "pool of 2"},
      {"VDCs.ByName", [](const Controller& c) { return Out(c.VDCs().ByName("a")); }, "crv.vdcpool.info", none, pool("VDC_POOL", "VDC"), "id 4"},
      {"VDC.Info", [](const Controller& c) { return Out(c.VDC(7).Info(false)); }, "crv.vdc.info", L{7, false}, rec("VDC"), "record 7 seven"},
      {"VDCs.Create", [tpl](const Controller& c) { return Out(c.VDCs().Create(tpl, -1)); }, "crv.vdc.allocate", L{tpl, -1}, Int(50), "id 50"},
      {"VDC.Rename", [](const Controller& c) { return Out(c.VDC(7).Rename("n")); }, "crv.vdc.rename", L{7, "n"}, Int(7), ok},
      {"VDC.AddGroup", [](const Controller& c) { return Out(c.VDC(7).AddGroup(1)); }, "crv.vdc.addgroup", L{7, 1}, Int(7), ok},
      {"VDC.DelGroup", [](const Controller& c) { return Out(c.VDC(7).DelGroup(1)); }, "crv.vdc.delgroup", L{7, 1}, Int(7), ok},
      {"VDC.AddCluster", [](const Controller& c) { return Out(c.VDC(7).AddCluster(0, 100)); }, "crv.vdc.addcluster", L{7, 0, 100}, Int(7), ok},
      {"VDC.DelCluster", [](const Controller& c) { return Out(c.VDC(7).DelCluster(0, 100)); }, "crv.vdc.delcluster", L{7, 0, 100}, Int(7), ok},
      {"VDC.AddHost", [](const Controller& c) { return Out(c.VDC(7).AddHost(0, 2)); }, "crv.vdc.addhost", L{7, 0, 2}, Int(7), ok},
      {"VDC.DelHost", [](const Controller& c) { return Out(c.VDC(7).DelHost(0, 2)); }, "crv.vdc.delhost", L{7, 0, 2}, Int(7), ok},
      {"VDC.AddDatastore", [](const Controller& c) { return Out(c.VDC(7).AddDatastore(0, 1)); }, "crv.vdc.adddatastore", L{7, 0, 1}, Int(7), ok},
      {"VDC.DelDatastore", [](const Controller& c) { return Out(c.VDC(7).DelDatastore(0, 1)); }, "crv.vdc.deldatastore", L{7, 0, 1}, Int(7), ok},
      {"VDC.AddVnet", [](const Controller& c) { return Out(c.VDC(7).AddVnet(0, 9)); }, "crv.vdc.addvnet", L{7, 0, 9}, Int(7), ok},
      {"VDC.DelVnet", [](const Controller& c) { return Out(c.VDC(7).DelVnet(0, 9)); }, "crv.vdc.delvnet", L{7, 0, 9}, Int(7), ok},
      {"VDC.Delete", [](const Controller& c) { return Out(c.VDC(7).Delete()); }, "crv.vdc.delete", L{7}, Int(7), ok},
      // Virtual networks
      {"VirtualNetworks.Info", [](const Controller& c) { return Count(c.VirtualNetworks().Info(), +[](const schemas::virtualnetwork::Pool& p) { return p.VirtualNetworks.size(); }); },
       "crv.vnpool.info", range, pool("VNET_POOL", "VNET"), "pool of 2"},
      {"VirtualNetworks.ByName", [](const Controller& c) { return Out(c.VirtualNetworks().ByName("b", {-2, -1, -1})); },
       "crv.vnpool.info", L{-2, -1, -1}, pool("VNET_POOL", "VNET"), "id 5"},
      {"VirtualNetwork.Info", [](const Controller& c) { return Out(c.VirtualNetwork(7).Info(false)); }, "crv.vn.info", L{7, false}, rec("VNET"), "record 7 seven"},
      {"VirtualNetworks.Create", [tpl](const Controller& c) { return Out(c.VirtualNetworks().Create(tpl, -1)); }, "crv.vn.allocate", L{tpl, -1}, Int(60), "id 60"},
      {"VirtualNetwork.Reserve", [](const Controller& c) { return Out(c.VirtualNetwork(7).Reserve("SIZE=2")); }, "crv.vn.reserve", L{7, "SIZE=2"}, Int(61), "id 61"},
      {"VirtualNetwork.AddAR", [](const Controller& c) { return Out(c.VirtualNetwork(7).AddAR("AR=[TYPE=IP4]")); }, "crv.vn.add_ar", L{7, "AR=[TYPE=IP4]"}, Int(7), ok},
      {"VirtualNetwork.RmAR", [](const Controller& c) { return Out(c.VirtualNetwork(7).RmAR(0)); }, "crv.vn.rm_ar", L{7, 0}, Int(7), ok},
      {"VirtualNetwork.Hold", [](const Controller& c) { return Out(c.VirtualNetwork(7).Hold("LEASES=[IP=10.0.0.1]")); }, "crv.vn.hold", L{7, "LEASES=[IP=10.0.0.1]"}, Int(7), ok},
      {"VirtualNetwork.Release", [](const Controller& c) { return Out(c.VirtualNetwork(7).Release("LEASES=[IP=10.0.0.1]")); }, "crv.vn.release", L{7, "LEASES=[IP=10.0.0.1]"}, Int(7), ok},
      {"VirtualNetwork.Update", [tpl](const Controller& c) { return Out(c.VirtualNetwork(7).Update(tpl, UpdateType::Merge)); }, "crv.vn.update", L{7, tpl, 1}, Int(7), ok},
      {"VirtualNetwork.Rename", [](const Controller& c) { return Out(c.VirtualNetwork(7).Rename("n")); }, "crv.vn.rename", L{7, "n"}, Int(7), ok},
      {"VirtualNetwork.Chmod", [](const Controller& c) { return Out(c.VirtualNetwork(7).Chmod(Perm())); }, "crv.vn.chmod", IdAndPerm(7), Int(7), ok},
      {"VirtualNetwork.Chown", [](const Controller& c) { return Out(c.VirtualNetwork(7).Chown(-1, -1)); }, "crv.vn.chown", L{7, -1, -1}, Int(7), ok},
      {"VirtualNetwork.Delete", [](const Controller& c) { return Out(c.VirtualNetwork(7).Delete()); }, "crv.vn.delete", L{7}, Int(7), ok},
      // Virtual machines
      {"VMs.Info", [](const Controller& c) { return Count(c.VMs().Info(), +[](const schemas::vm::Pool& p) { return p.VMs.size(); }); },
       "crv.vmpool.info", L{-3, -1, -1, -1}, pool("VM_POOL", "VM"), "pool of 2"},
      {"VMs.ByName with the read filter", [](const Controller& c) { return Out(c.VMs().ByName("b", {-2, -1, -1})); },
       "crv.vmpool.info", L{-2, -1, -1, -1}, pool("VM_POOL", "VM"), "id 5"},
      {"VM.Info", [](const Controller& c) { return Out(c.VM(7).Info(false)); }, "crv.vm.info", L{7, false}, rec("VM"), "record 7 seven"},
      {"VMs.Create", [tpl](const Controller& c) { return Out(c.VMs().Create(tpl, false)); }, "crv.vm.allocate", L{tpl, false}, Int(70), "id 70"},
      {"VM.Update", [tpl](const Controller& c) { return Out(c.VM(7).Update(tpl, UpdateType::Merge)); }, "crv.vm.update", L{7, tpl, 1}, Int(7), ok},
      {"VM.Rename", [](const Controller& c) { return Out(c.VM(7).Rename("n")); }, "crv.vm.rename", L{7, "n"}, Int(7), ok},
      {"VM.Chmod", [](const Controller& c) { return Out(c.VM(7).Chmod(Perm())); }, "crv.vm.chmod", IdAndPerm(7), Int(7), ok},
      {"VM.Chown", [](const Controller& c) { return Out(c.VM(7).Chown(1, 2)); }, "crv.vm.chown", L{7, 1, 2}, Int(7), ok},
      {"VM.TerminateHard", [](const Controller& c) { return Out(c.VM(12).TerminateHard()); }, "crv.vm.action", L{"terminate-hard", 12}, Int(12), ok},
      {"VM.Poweroff", [](const Controller& c) { return Out(c.VM(12).Poweroff()); }, "crv.vm.action", L{"poweroff", 12}, Int(12), ok},
      {"VM.PoweroffHard", [](const Controller& c) { return Out(c.VM(12).PoweroffHard()); }, "crv.vm.action", L{"poweroff-hard", 12}, Int(12), ok},
      {"VM.Resume", [](const Controller& c) { return Out(c.VM(12).Resume()); }, "crv.vm.action", L{"resume", 12}, Int(12), ok},
      {"VM.Resize", [](const Controller& c) { return Out(c.VM(7).Resize("CPU=\"2\"\nVCPU=\"2\"\nMEMORY=\"256\"", true)); },
       "crv.vm.resize", L{7, "CPU=\"2\"\nVCPU=\"2\"\nMEMORY=\"256\"", true}, Int(7), ok},
      {"VM.DiskAttach", [](const Controller& c) { return Out(c.VM(7).DiskAttach("DISK=[IMAGE_ID=\"3\"]")); }, "crv.vm.attach", L{7, "DISK=[IMAGE_ID=\"3\"]"}, Int(7), ok},
      {"VM.DiskDetach", [](const Controller& c) { return Out(c.VM(7).DiskDetach(2)); }, "crv.vm.detach", L{7, 2}, Int(7), ok},
      {"VM.DiskResize", [](const Controller& c) { return Out(c.VM(7).DiskResize(1, 2048)); }, "crv.vm.disksize", L{7, 1, "2048"}, Int(7), ok},
      {"VM.NICAttach", [](const Controller& c) { return Out(c.VM(7).NICAttach("NIC=[NETWORK_ID=\"0\"]")); }, "crv.vm.attachnic", L{7, "NIC=[NETWORK_ID=\"0\"]"}, Int(7), ok},
      {"VM.NICDetach", [](const Controller& c) { return Out(c.VM(7).NICDetach(1)); }, "crv.vm.detachnic", L{7, 1}, Int(7), ok},
      {"VM.UpdateConf", [tpl](const Controller& c) { return Out(c.VM(7).UpdateConf(tpl, UpdateType::Replace)); }, "crv.vm.updateconf", L{7, tpl, 0}, Int(7), ok},
      // Virtual machine groups
      {"VMGroups.Info", [](const Controller& c) { return Count(c.VMGroups().Info(), +[](const schemas::vmgroup::Pool& p) { return p.VMGroups.size(); }); },
       "crv.vmgrouppool.info", range, pool("VM_GROUP_POOL", "VM_GROUP"), "pool of 2"},
      {"VMGroups.ByName", [](const Controller& c) { return Out(c.VMGroups().ByName("a", {-2, -1, -1})); },
       "crv.vmgrouppool.info", L{-2, -1, -1}, pool("VM_GROUP_POOL", "VM_GROUP"), "id 4"},
      {"VMGroup.Info", [](const Controller& c) { return Out(c.VMGroup(7).Info(false)); }, "crv.vmgroup.info", L{7, false}, rec("VM_GROUP"), "record 7 seven"},
      {"VMGroups.Create", [tpl](const Controller& c) { return Out(c.VMGroups().Create(tpl)); }, "crv.vmgroup.allocate", L{tpl}, Int(80), "id 80"},
      {"VMGroup.Update", [tpl](const Controller& c) { return Out(c.VMGroup(7).Update(tpl, UpdateType::Replace)); }, "crv.vmgroup.update", L{7, tpl, 0}, Int(7), ok},
      {"VMGroup.Rename", [](const Controller& c) { return Out(c.VMGroup(7).Rename("n")); }, "crv.vmgroup.rename", L{7, "n"}, Int(7), ok},
      {"VMGroup.Chmod", [](const Controller& c) { return Out(c.VMGroup(7).Chmod(Perm())); }, "crv.vmgroup.chmod", IdAndPerm(7), Int(7), ok},
      {"VMGroup.Chown", [](const Controller& c) { return Out(c.VMGroup(7).Chown(-1, 3)); }, "crv.vmgroup.chown", L{7, -1, 3}, Int(7), ok},
      {"VMGroup.Delete", [](const Controller& c) { return Out(c.VMGroup(7).Delete()); }, "crv.vmgroup.delete", L{7}, Int(7), ok},
      // Further kinds
      {"Users.ByName", [](const Controller& c) { return Out(c.Users().ByName("b")); }, "crv.userpool.info", none, pool("USER_POOL", "USER"), "id 5"},
      {"Clusters.ByName", [](const Controller& c) { return Out(c.Clusters().ByName("a")); }, "crv.clusterpool.info", L{false}, pool("CLUSTER_POOL", "CLUSTER"), "id 4"},
      {"Zones.ByName", [](const Controller& c) { return Out(c.Zones().ByName("b")); }, "crv.zonepool.info", none, pool("ZONE_POOL", "ZONE"), "id 5"},
  };
}

TEST(Catalogue, EveryOperationSendsItsMethodAndArgumentsAndTakesItsAnswer) {
  for (const Row& row : Catalogue()) {
    // A fresh caller for each row, so the count below covers this row alone and nothing recorded
    // earlier can stand in for a missing call.
    auto caller = std::make_shared<RecordingCaller>();
    caller->answer = row.answer;
    // The controller shares ownership of the caller, and the test keeps its own typed pointer to
    // read the recorded calls afterwards.
    Controller c = NewController(caller);
    EXPECT_EQ(row.run(c), row.want) << row.op;
    // Exactly one call per operation: a lookup by name must do with a single pool read. This is an
    // ASSERT because the lines below index calls[0]. A failure here ends the whole test, so the
    // rows after it are not run.
    ASSERT_EQ(caller->calls.size(), 1u) << row.op;
    EXPECT_EQ(caller->calls[0].method, row.method) << row.op;
    // The printed form is compared first because its failure message shows both lists with kinds
    // and values.
    EXPECT_EQ(Print(caller->calls[0].args), Print(row.args)) << row.op;
    // Compares the argument values themselves, since the printed form leaves things out, such as
    // the entries of a map. On its own it would report no more than false.
    EXPECT_TRUE(caller->calls[0].args == row.args) << row.op;
  }
}

// The same canned error is played to a record read, a lookup by name and an operation that returns
// an ID. Its text speaks of image 7 in all three, which shows that no layer rewrites it for its
// own operation.
TEST(Catalogue, CallErrorsPassThroughUnchanged) {
  auto caller = std::make_shared<RecordingCaller>();
  // The error carries the code and the cloud's text separately. The message expected below is put
  // together from both, with the code's name in brackets in front of the text.
  caller->answer = Error(errors::ResponseError{errors::CrvErrCode::NO_EXISTS, "[crv.image.info] Error getting image [7]."});
  Controller c = NewController(caller);
  auto info = c.Image(7).Info(false);
  ASSERT_FALSE(info.ok());
  // The code must survive as a code and not just as part of the message, so that callers can
  // recognise a missing entity without searching the text.
  EXPECT_TRUE(info.error().IsCrvCode(errors::CrvErrCode::NO_EXISTS));
  EXPECT_EQ(info.error().message(), "Corvane error [NO_EXISTS]: [crv.image.info] Error getting image [7].");
  // A failed pool read must be reported as that failure. Turning it into "resource not found"
  // would tell the caller that the name is free when nobody knows.
  EXPECT_EQ(Out(c.Images().ByName("x")), "error: Corvane error [NO_EXISTS]: [crv.image.info] Error getting image [7].");
  EXPECT_EQ(Out(c.VirtualNetwork(3).Reserve("SIZE=1")), "error: Corvane error [NO_EXISTS]: [crv.image.info] Error getting image [7].");
}

TEST(Catalogue, RecordThatFailsToDecodeIsTheReadsError) {
  auto caller = std::make_shared<RecordingCaller>();
  // The XML itself is well formed, but "seven" is no number, so the call succeeds and the failure
  // comes from decoding the record.
  caller->answer = Body("<IMAGE><ID>seven</ID></IMAGE>");
  Controller c = NewController(caller);
  auto r = c.Image(7).Info(false);
  ASSERT_FALSE(r.ok());
  // The message has to name the element that did not decode. The rest of its wording is left open.
  EXPECT_NE(r.error().message().find("ID"), std::string::npos) << r.error().message();
  // The cloud did answer, so this must not look like an error the cloud reported.
  EXPECT_EQ(r.error().kind(), Error::Kind::kPlain);
}

// Checks how many filter integers each pool accepts, how the rest is filled in, and that a wrong
// count is refused before anything is sent.
TEST(PoolFilter, IntegersGivenAndSent) {
  struct Case {
    const char* name;
    std::function<std::string(const Controller&)> run;
    std::string want_args;  // empty: no call is made
    std::string want;
  };
  // These helpers build the `run` function for a given filter. The inner lambda copies `f` because
  // it is stored in the case and called long after the helper's parameter is gone.
  auto images = [](std::vector<int> f) { return [f](const Controller& c) { return Out(c.Images().ByName("a", f)); }; };
  auto vnets = [](std::vector<int> f) { return [f](const Controller& c) { return Out(c.VirtualNetworks().ByName("a", f)); }; };
  auto vms = [](std::vector<int> f) { return [f](const Controller& c) { return Out(c.VMs().ByName("a", f)); }; };
  // Reads the machine pool directly, to show that Info itself applies the same filter rules and
  // not only the lookup by name.
  auto vm_info = [](std::vector<int> f) {
    return [f](const Controller& c) { return Count(c.VMs().Info(f), +[](const schemas::vm::Pool& p) { return p.VMs.size(); }); };
  };
  // Two integers are refused because the second would start an ID range that has no end. Networks
  // refuse a wrong count with a text of their own, seen in the cases below.
  const std::string wrong = "error: Info method: wrong number of arguments, provide the end of the range ID";
  const std::string many = "error: Info method: too many arguments";
  const std::string nf = "error: resource not found";
  // Missing integers are filled with -1 after the first: {-1} for images goes out as -1, -1, -1,
  // and {0} for machines as 0, -1, -1, -1. With no filter the first becomes -3. Three integers are
  // sent as given. Machines alone take a fourth, the state, so {-2, -1, -1, 3} passes there while
  // four integers are too many for images.
  const Case cases[] = {
      {"images, none", images({}), "int:-3, int:-1, int:-1", nf},
      {"images, who", images({-1}), "int:-1, int:-1, int:-1", nf},
      {"images, two", images({-2, 5}), "", wrong},
      {"images, three", images({-2, 5, 9}), "int:-2, int:5, int:9", nf},
      {"images, four", images({1, 2, 3, 4}), "", many},
      {"vnets, two", vnets({1, 2}), "", "error: Wrong number of arguments"},
      {"vnets, four", vnets({1, 2, 3, 4}), "", "error: Wrong number of arguments"},
      {"vnets, who", vnets({4}), "int:4, int:-1, int:-1", nf},
      {"vms, none", vms({}), "int:-3, int:-1, int:-1, int:-1", nf},
      {"vms, who", vms({0}), "int:0, int:-1, int:-1, int:-1", nf},
      {"vms, two", vms({0, 1}), "", wrong},
      {"vms, state filter", vms({-2, -1, -1, 3}), "int:-2, int:-1, int:-1, int:3", nf},
      {"vms, five", vms({1, 2, 3, 4, 5}), "", many},
      {"vm pool info, five", vm_info({1, 2, 3, 4, 5}), "", many},
      {"vm pool info, three", vm_info({-2, 0, 10}), "int:-2, int:0, int:10, int:-1", "pool of 0"},
  };
  for (const Case& k : cases) {
    auto caller = std::make_shared<RecordingCaller>();
    // An empty pool of the kind the case asks.
    const std::string kind(k.name);
    // The case name selects the answer: "vnets" gives a network pool, anything else starting with
    // "vm" a machine pool, and the rest an image pool. A new case must keep to these prefixes, or
    // its lookup meets a root element of the wrong kind and fails in decoding.
    caller->answer = Body(kind.starts_with("vnets") ? "<VNET_POOL/>" : kind.starts_with("vm") ? "<VM_POOL/>" : "<IMAGE_POOL/>");
    // The pools are empty, so a lookup whose filter is accepted ends in "resource not found". That
    // is the sign here that the call was made and its answer read.
    EXPECT_EQ(k.run(NewController(caller)), k.want) << k.name;
    // A refused filter must leave no trace at the caller. Checking the error text alone would not
    // show whether a request had already gone out.
    if (k.want_args.empty()) {
      EXPECT_TRUE(caller->calls.empty()) << k.name;
    } else {
      // Guards the calls[0] below, which would read past the end of an empty vector.
      ASSERT_EQ(caller->calls.size(), 1u) << k.name;
      EXPECT_EQ(Print(caller->calls[0].args), k.want_args) << k.name;
    }
  }
}

TEST(ByName, ComparesNamesByteForByteInDocumentOrder) {
  // The names differ by case, by surrounding spaces and by the way they are written in XML. 1 and
  // 6 share a name without being neighbours, and 7 has no name at all. The literal for 5 is split
  // after \xA9 because a hex escape takes in every hex digit that follows, and the b would become
  // part of it.
  const std::string pool =
      "<IMAGE_POOL>"
      "<IMAGE><ID>1</ID><NAME>web</NAME></IMAGE>"
      "<IMAGE><ID>2</ID><NAME>Web</NAME></IMAGE>"
      "<IMAGE><ID>3</ID><NAME> db </NAME></IMAGE>"
      "<IMAGE><ID>4</ID><NAME><![CDATA[a&b]]></NAME></IMAGE>"
      "<IMAGE><ID>5</ID><NAME>w\xC3\xA9" "b &amp; co</NAME></IMAGE>"
      "<IMAGE><ID>6</ID><NAME>web</NAME></IMAGE>"
      "<IMAGE><ID>7</ID></IMAGE>"
      "</IMAGE_POOL>";
  struct Case {
    const char* name;
    std::string want;
  };
  // "web" matches 1 and 6 and is refused as ambiguous instead of giving the first. Spaces count,
  // so " db " finds 3 and "db" finds nothing. CDATA and &amp; are resolved before the comparison,
  // so "a&b" finds 4. Searching for the empty name does not find 7, the entity without a name.
  const Case cases[] = {
      {"web", "error: multiple resources with that name"},
      {"WEB", "error: resource not found"},
      {"Web", "id 2"},
      {" db ", "id 3"},
      {"db", "error: resource not found"},
      {"a&b", "id 4"},
      {"w\xC3\xA9"
       "b & co",
       "id 5"},
      {"", "error: resource not found"},
  };
  // One caller is enough for all the cases, since they read the same pool and nothing here looks
  // at the recorded calls.
  auto caller = std::make_shared<RecordingCaller>();
  caller->answer = Body(pool);
  Controller c = NewController(caller);
  for (const Case& k : cases) EXPECT_EQ(Out(c.Images().ByName(k.name)), k.want) << k.name;
}

// A lookup reads the names first and decodes a full record only for the match, so one broken
// entity elsewhere in the pool does not block access to the others.
TEST(ByName, DecodesOnlyTheMatch) {
  struct Case {
    const char* name;
    std::string body;
    // Left empty when only the start of the message is fixed. The check below then asks for a
    // decoding error of any wording.
    std::string want;
  };
  // In the first case the machine named "a" has the unreadable ID x, yet the lookup of "b" still
  // gives 9. A second match settles the result as ambiguous, so the broken third machine does not
  // change the error. A NAME inside QUOTAS is not a candidate, because only VM elements count. In
  // the unclosed document, offset 12 is the last character: <VM_POOL> takes 0 to 8 and <VM> 9 to
  // 12.
  const Case cases[] = {
      {"another entity does not decode", "<VM_POOL><VM><ID>x</ID><NAME>a</NAME></VM><VM><ID>9</ID><NAME>b</NAME></VM></VM_POOL>", "id 9"},
      {"the match does not decode", "<VM_POOL><VM><ID>x</ID><NAME>b</NAME></VM></VM_POOL>", ""},
      {"the second match stops the walk", "<VM_POOL><VM><ID>1</ID><NAME>b</NAME></VM><VM><ID>2</ID><NAME>b</NAME></VM><VM><ID>x</ID></VM></VM_POOL>",
       "error: multiple resources with that name"},
      {"other elements beside the entities", "<VM_POOL><QUOTAS><NAME>b</NAME></QUOTAS><VM><ID>3</ID><NAME>b</NAME></VM></VM_POOL>", "id 3"},
      {"wrong root", "<IMAGE_POOL><VM><ID>3</ID><NAME>b</NAME></VM></IMAGE_POOL>",
       "error: XML decoding: expected element <VM_POOL>, found <IMAGE_POOL>"},
      {"not XML", "<VM_POOL><VM>", "error: XML decoding: syntax error at offset 12: Start-end tags mismatch"},
      {"empty answer", "", "error: XML decoding: syntax error at offset 0: No document element found"},
  };
  for (const Case& k : cases) {
    auto caller = std::make_shared<RecordingCaller>();
    caller->answer = Body(k.body);
    std::string got = Out(NewController(caller).VMs().ByName("b"));
    // rfind with position 0 can match only at the very start, so this tests the prefix without
    // searching the whole message. The if and else can do without braces because the gtest macros
    // are written so that a following else does not bind to their own if.
    if (k.want.empty()) EXPECT_EQ(got.rfind("error: XML decoding: ", 0), 0u) << k.name << ": " << got;
    else EXPECT_EQ(got, k.want) << k.name;
  }
}

TEST(Controller, WithoutClientFailsInsteadOfCrashing) {
  // A default-constructed controller has no caller behind it. The operation must notice this and
  // return an ordinary error, so that the mistake reaches the user as a message and not as a null
  // dereference.
  Controller c;
  EXPECT_EQ(Out(c.VM(1).Info(false)), "error: crvapi: the controller has no API client");
}

}  // namespace
}  // namespace crvapi
