// Every data source read the way the host reads it, against a corvane-sim with
// entities named alike and tagged: per data source a table of found by ID, by
// name, by tags, none (the error names the kind and what was asked) and
// several (the error names the IDs; most_recent takes the newest).
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "corvane/values.h"
#include "corvane/provider.h"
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
#include "plugin/engine.h"
#include "sim/sim_fixture.h"

namespace corvane {
namespace {

using plugin::Value;

// Fills a simulator with entities through the controller and then looks them up through the
// provider's data sources, comparing each result as one line of text. A test creates and tags its
// entities first, because the expected strings contain the IDs the cloud gave them. Check then
// runs a table of Row entries: it wraps the arguments in the type implied by the schema, reads
// through the engine and lets Show flatten the state or the error. Tags are stored as upper-case
// template attributes and mostly asked for in lower case, so the tables also cover matching
// without regard to case. Entities stay for the rest of a test, so later tables see what earlier
// steps made.
Value Tags(std::map<std::string, std::string> tags) {
  std::map<std::string, Value> m;
  for (const auto& [k, v] : tags) m[k] = Value::String(v);
  return Value::Map(plugin::Type::String(), std::move(m));
}

// One read: the data source's arguments, and what it must give ("id 3",
// with the listed attributes after it, or "error: ...").
struct Row {
  // Printed when the row fails, next to the data source's name.
  const char* what;
  std::map<std::string, Value> args;
  // Compared with the whole output of Show, so spacing and the order of the attributes in show
  // matter.
  std::string want;
  // The default lets rows that check only the ID or an error leave this out.
  std::vector<std::string> show{};
};

class DataSourcesIntegrationTest : public corvane_test::SimFixture {
 protected:
  // The tables depend on these arguments: three hosts give the IDs 0 to 2, and alice and bob are
  // looked up by name. The machines are expected to be RUNNING directly after they are
  // instantiated, with no wait in between.
  std::vector<std::string> SimArgs() const override {
    return {"--lifecycle-ms", "0", "--hosts", "3", "--extra-user", "alice", "--extra-user", "bob"};
  }

  void SetUp() override {
    SimFixture::SetUp();
    meta_ = ctl_;
  }

  // Runs every row of a data source's table.
  void Check(const std::string& type, const std::vector<Row>& rows) {
    // A name the provider does not register makes at() throw, which fails the test instead of
    // skipping the table.
    const plugin::Resource& def = provider_.DataSourcesMap.at(type);
    const plugin::Type t = plugin::ImpliedType(def.Schema, true);
    for (const Row& row : rows) {
      plugin::engine::DataReadResult r = plugin::engine::ReadDataSource(def, Value::Object(row.args, t), meta_);
      // A non-fatal check, so one wrong row does not hide the results of the rows after it.
      EXPECT_EQ(Show(r, row.show), row.want) << type << ": " << row.what;
    }
  }

  static std::string Show(const plugin::engine::DataReadResult& r, const std::vector<std::string>& show) {
    // The first error decides the result and the state is not looked at; diagnostics of lower
    // severity are passed over.
    for (const plugin::Diagnostic& d : r.diagnostics) {
      if (d.severity == plugin::Diagnostic::kError) return "error: " + d.summary;
    }
    const Value* id = r.state.Attr("id");
    std::string s = "id " + (id == nullptr || id->IsNull() ? std::string("<none>") : id->AsString());
    for (const std::string& key : show) {
      const Value* v = r.state.Attr(key);
      // An attribute the schema lacks prints as "<undeclared>", which keeps a misspelt key in a
      // table apart from an attribute without a value. Otherwise a list appears as [0 1] and a map
      // as map[os:debian].
      s += " " + key + "=" + (v == nullptr ? "<undeclared>" : DefaultForm(*v));
    }
    return s;
  }

  // Unwraps the result of a set-up call. A failure is recorded and -1 returned, so the test goes
  // on and later rows may fail as a consequence. The error is only read when the check fails,
  // because gtest evaluates the streamed message in that case alone.
  template <class R>
  int64_t Must(const R& r) {
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : -1;
  }
  // Calls that return only a status pick this overload, since a non-template function wins over an
  // equally good template.
  void Must(const crvapi::Status& s) { EXPECT_TRUE(s.ok()) << s.error().message(); }

  // Never configured: only its map of data sources is used, and the connection is handed to each
  // read through meta_.
  plugin::Provider provider_ = Provider();
  plugin::Meta meta_;
};

TEST_F(DataSourcesIntegrationTest, UsersHostsDatastoresClustersAndZones) {
  // The IDs are assigned by the simulator, so they are looked up here and formatted into the
  // expected strings.
  const int64_t alice = Must(ctl_.Users().ByName("alice")), bob = Must(ctl_.Users().ByName("bob"));
  Must(ctl_.User(alice).Update("TEAM=\"web\"", crvapi::UpdateType::Merge));
  // Both users share TEAM, which makes that lookup ambiguous, while ROLE singles out bob.
  Must(ctl_.User(bob).Update("TEAM=\"web\"\nROLE=\"lead\"", crvapi::UpdateType::Merge));
  // Doubled braces in the expected strings are fmt's escape for a literal brace; strings that do
  // not go through fmt::format have single ones.
  Check("corvane_user",
        {{"by ID", {{"id", Value::String(std::to_string(alice))}}, fmt::format("id {} name=alice", alice), {"name"}},
         {"by name", {{"name", Value::String("alice")}},
          fmt::format("id {} primary_group_id=1 primary_group_name=users group_ids=[1]", alice),
          {"primary_group_id", "primary_group_name", "group_ids"}},
         {"by tags", {{"tags", Tags({{"role", "lead"}})}}, fmt::format("id {} name=bob", bob), {"name"}},
         {"none", {{"name", Value::String("carol")}}, "error: no user matches name \"carol\""},
         {"several", {{"tags", Tags({{"team", "web"}})}},
          fmt::format("error: 2 users match tags {{team = \"web\"}}: IDs {}, {}; narrow the lookup with id or tags",
                      alice, bob)}});

  // Two hosts share a rack and one stands alone, giving the table both an ambiguous tag and a
  // unique one.
  Must(ctl_.Host(0).Update("RACK=\"r1\"", crvapi::UpdateType::Merge));
  Must(ctl_.Host(1).Update("RACK=\"r1\"", crvapi::UpdateType::Merge));
  Must(ctl_.Host(2).Update("RACK=\"r2\"", crvapi::UpdateType::Merge));
  // The "none" row shows that conditions are combined: two hosts have rack r1, but none of them is
  // called host09. The "several" row asks with the key RACK, and the error repeats that spelling.
  Check("corvane_host",
        {{"by ID", {{"id", Value::String("1")}}, "id 1 name=host02 cluster_id=0 cluster=default state=MONITORED",
          {"name", "cluster_id", "cluster", "state"}},
         {"by name", {{"name", Value::String("host03")}}, "id 2"},
         {"by tags", {{"tags", Tags({{"rack", "r2"}})}}, "id 2"},
         {"none", {{"name", Value::String("host09")}, {"tags", Tags({{"rack", "r1"}})}},
          "error: no host matches name \"host09\" and tags {rack = \"r1\"}"},
         {"several", {{"tags", Tags({{"RACK", "r1"}})}},
          "error: 2 hosts match tags {RACK = \"r1\"}: IDs 0, 1; narrow the lookup with id or tags"}});

  // Only datastores 0 and 1 get the tag, so the error must list exactly these two.
  Must(ctl_.Datastore(0).Update("TIER=\"fast\"", crvapi::UpdateType::Merge));
  Must(ctl_.Datastore(1).Update("TIER=\"fast\"", crvapi::UpdateType::Merge));
  // The row with an empty tag map still finds "files" by its name: no tags means no condition, not
  // a match on nothing.
  Check("corvane_datastore",
        {{"by ID", {{"id", Value::String("0")}}, "id 0 name=system type=SYSTEM", {"name", "type"}},
         {"by name", {{"name", Value::String("default")}},
          "id 1 type=IMAGE state=READY total_mb=1048576 free_mb=1048576 cluster_ids=[0]",
          {"type", "state", "total_mb", "free_mb", "cluster_ids"}},
         {"by tags", {{"name", Value::String("files")}, {"tags", Tags({})}}, "id 2 type=FILE", {"type"}},
         {"none", {{"id", Value::String("7")}}, "error: no datastore matches ID 7"},
         {"several", {{"tags", Tags({{"tier", "fast"}})}},
          "error: 2 datastores match tags {tier = \"fast\"}: IDs 0, 1; narrow the lookup with id or tags"}});

  const int64_t edge = Must(ctl_.Clusters().Create("edge"));
  // Host 2 leaves the default cluster by this, so the table expects [0 1] there and [2] in the new
  // one.
  Must(ctl_.Cluster(edge).AddHost(2));
  Must(ctl_.Cluster(edge).Update("SITE=\"north\"", crvapi::UpdateType::Merge));
  Must(ctl_.Cluster(0).Update("SITE=\"north\"", crvapi::UpdateType::Merge));
  // Both clusters are tagged north, so the "by tags" row needs the name as well to arrive at a
  // single cluster.
  Check("corvane_cluster",
        {{"by ID", {{"id", Value::String("0")}}, "id 0 host_ids=[0 1] datastore_ids=[0 1 2]",
          {"host_ids", "datastore_ids"}},
         {"by name", {{"name", Value::String("edge")}}, fmt::format("id {} host_ids=[2]", edge), {"host_ids"}},
         {"by tags", {{"tags", Tags({{"site", "north"}})}, {"name", Value::String("default")}}, "id 0"},
         {"none", {{"name", Value::String("south")}}, "error: no cluster matches name \"south\""},
         {"several", {{"tags", Tags({{"site", "north"}})}},
          fmt::format("error: 2 clusters match tags {{site = \"north\"}}: IDs 0, {}; narrow the lookup with id or "
                      "tags",
                      edge)}});

  const int64_t second = Must(ctl_.Zones().Create("NAME=\"second\"\nENDPOINT=\"http://second:2633/RPC2\""));
  // The last row gives no argument at all; that is refused with a request for one, and no zone is
  // picked by default.
  Check("corvane_zone",
        {{"by ID", {{"id", Value::String("0")}}, "id 0 name=CorvaneZone servers=[]", {"name", "servers"}},
         {"by name", {{"name", Value::String("second")}},
          fmt::format("id {} endpoint=http://second:2633/RPC2", second), {"endpoint"}},
         {"none", {{"name", Value::String("third")}}, "error: no zone matches name \"third\""},
         {"nothing asked", {}, "error: give id, name or tags to look the zone up"}});
}

TEST_F(DataSourcesIntegrationTest, MachinesImagesAndTemplatesTakeTheNewest) {
  const int64_t net = Must(ctl_.VirtualNetworks().Create(
      "NAME=\"lan\"\nVN_MAD=\"bridge\"\nBRIDGE=\"br0\"\nAR=[TYPE=\"IP4\",IP=\"10.0.0.10\",SIZE=\"8\"]", -1));
  const int64_t tpl = Must(ctl_.Templates().Create(fmt::format(
      "NAME=\"web\"\nCPU=\"1\"\nMEMORY=\"128\"\nOS=\"debian\"\nNIC=[NETWORK_ID=\"{}\"]", net)));
  // Moves the simulator's time on, so the next template is the newer one when most_recent has to
  // choose.
  Advance(5000);
  // Names are unique per owner: several match by tags.
  const int64_t tpl2 = Must(ctl_.Templates().Create("NAME=\"web-next\"\nCPU=\"2\"\nMEMORY=\"256\"\nOS=\"debian\""));
  // Both machines made from this template carry the same name and role, so a lookup by either
  // finds two until most_recent settles it.
  const int64_t vm1 = Must(ctl_.Template(tpl).Instantiate("web", false, "ROLE=\"web\"", false));
  Advance(5000);
  const int64_t vm2 = Must(ctl_.Template(tpl).Instantiate("web", false, "ROLE=\"web\"", false));
  // Made without a template and without a network, which is why its row expects template_id=-1 and
  // an empty nic list.
  const int64_t db = Must(ctl_.VMs().Create("NAME=\"db\"\nCPU=\"1\"\nMEMORY=\"64\"\nROLE=\"db\"", false));

  const std::string id1 = std::to_string(vm1), id2 = std::to_string(vm2);
  // Unlike the data sources for users or hosts, this one accepts most_recent, and its error for
  // several matches says so.
  Check("corvane_virtual_machine",
        {{"by ID", {{"id", Value::String(id1)}},
          fmt::format("id {} state=ACTIVE lcm_state=RUNNING ip=10.0.0.10 template_id={}", id1, tpl),
          {"state", "lcm_state", "ip", "template_id"}},
         {"by name", {{"name", Value::String("db")}}, fmt::format("id {} template_id=-1 nic=[]", db),
          {"template_id", "nic"}},
         {"by tags", {{"tags", Tags({{"role", "db"}})}}, fmt::format("id {}", db)},
         {"none", {{"name", Value::String("mail")}}, "error: no virtual machine matches name \"mail\""},
         {"several", {{"tags", Tags({{"role", "web"}})}},
          fmt::format("error: 2 virtual machines match tags {{role = \"web\"}}: IDs {}, {}; narrow the lookup with id "
                      "or tags, or set most_recent = true to take the newest",
                      id1, id2)},
         {"the newest", {{"name", Value::String("web")}, {"most_recent", Value::Bool(true)}},
          fmt::format("id {} ip=10.0.0.11", id2), {"ip"}}});
  // The interfaces are attributes: a list of objects with the address.
  Check("corvane_virtual_machine",
        {{"nic", {{"id", Value::String(id2)}},
          fmt::format("id {} nic=[map[ip:10.0.0.11 mac:02:00:0a:00:00:0b network:lan network_id:{} nic_id:0 "
                      "security_groups:[0]]]",
                      id2, net),
          {"nic"}}});
  // The plural form returns a list: its id is a description of the query, not an entity's ID, and
  // no match gives empty lists where the singular form gives an error. With most_recent the list
  // shrinks to one entry.
  Check("corvane_virtual_machines",
        {{"by pattern", {{"name_regex", Value::String("^(web|db)$")}},
          fmt::format("id a name matching \"^(web|db)$\" ids=[{} {} {}]", id1, id2, db), {"ids"}},
         {"by tags, the newest", {{"tags", Tags({{"role", "web"}})}, {"most_recent", Value::Bool(true)}},
          fmt::format("id tags {{role = \"web\"}} ids=[{}]", id2), {"ids"}},
         {"none", {{"name", Value::String("mail")}}, "id name \"mail\" ids=[] virtual_machines=[]",
          {"ids", "virtual_machines"}}});

  // The error for two matches lists both IDs, and the same query with most_recent gives tpl2,
  // which was registered after the time step.
  Check("corvane_template",
        {{"by ID", {{"id", Value::String(std::to_string(tpl))}}, fmt::format("id {} cpu=1", tpl), {"cpu"}},
         {"by name", {{"name", Value::String("web-next")}}, fmt::format("id {} cpu=2", tpl2), {"cpu"}},
         {"none", {{"name", Value::String("mail")}}, "error: no template matches name \"mail\""},
         {"several", {{"tags", Tags({{"os", "debian"}})}},
          fmt::format("error: 2 templates match tags {{os = \"debian\"}}: IDs {}, {}; narrow the lookup with id or "
                      "tags, or set most_recent = true to take the newest",
                      tpl, tpl2)},
         {"by tags, the newest", {{"tags", Tags({{"os", "debian"}})}, {"most_recent", Value::Bool(true)}},
          fmt::format("id {} tags=map[os:debian]", tpl2), {"tags"}}});
  // The registration time is set by the simulator, so it is read back to complete the expected
  // string below.
  auto registered = ctl_.Template(tpl2).Info(false, false);
  ASSERT_TRUE(registered.ok());
  // The pattern "^web" is anchored only at the start and so takes in "web-next" too.
  Check("corvane_templates",
        {{"by pattern", {{"name_regex", Value::String("^web")}}, fmt::format("id a name matching \"^web\" ids=[{} {}]", tpl, tpl2), {"ids"}},
         {"attributes", {{"tags", Tags({{"os", "debian"}})}, {"most_recent", Value::Bool(true)}},
          // OS names the machine's boot settings: never a tag of a template
          fmt::format("id tags {{os = \"debian\"}} templates=[map[all_tags:map[] cpu:2 id:{} memory:256 name:web-next "
                      "registration_time:{} vcpu:0]]",
                      tpl2, registered->RegTime),
          {"templates"}}});

  const int64_t old_img = Must(ctl_.Images().Create("NAME=\"debian-11\"\nPATH=\"/srv/d.img\"\nOS=\"debian\"", 1));
  // Separates the two debian images in time; without it "newest" would not be clearly defined
  // between them.
  Advance(5000);
  const int64_t new_img = Must(ctl_.Images().Create("NAME=\"debian-12\"\nPATH=\"/srv/e.img\"\nOS=\"debian\"", 1));
  // Created last but without OS, so it must not be the answer when the newest image tagged debian
  // is asked for: the tags filter first, then the newest is taken.
  const int64_t other = Must(ctl_.Images().Create("NAME=\"alpine\"\nPATH=\"/srv/a.img\"", 1));
  // In the newest-image row, tags repeats the key as the query spelt it (os), while all_tags shows
  // it as the image stores it (OS).
  Check("corvane_image",
        {{"by ID", {{"id", Value::String(std::to_string(other))}}, fmt::format("id {} name=alpine", other), {"name"}},
         {"by name", {{"name", Value::String("debian-11")}}, fmt::format("id {} path=/srv/d.img", old_img), {"path"}},
         {"by tags, the newest", {{"tags", Tags({{"os", "debian"}})}, {"most_recent", Value::Bool(true)}},
          fmt::format("id {} path=/srv/e.img tags=map[os:debian] all_tags=map[OS:debian]", new_img),
          {"path", "tags", "all_tags"}},
         {"none", {{"tags", Tags({{"os", "arch"}})}}, "error: no image matches tags {os = \"arch\"}"},
         {"several", {{"tags", Tags({{"os", "debian"}})}},
          fmt::format("error: 2 images match tags {{os = \"debian\"}}: IDs {}, {}; narrow the lookup with id or "
                      "tags, or set most_recent = true to take the newest",
                      old_img, new_img)}});
  // The bad pattern must come back as an ordinary error, not as an exception that ends the test.
  // The text after the colon describes the regex fault, so the row depends on that exact wording.
  Check("corvane_images",
        {{"by pattern", {{"name_regex", Value::String("^deb")}},
          fmt::format("id a name matching \"^deb\" ids=[{} {}]", old_img, new_img), {"ids"}},
         {"bad pattern", {{"name_regex", Value::String("[")}},
          "error: name_regex \"[\" is not a valid regular expression: "
          "Unexpected character within '[...]' in regular expression"}});
}

TEST_F(DataSourcesIntegrationTest, TheOtherDataSourcesFilterByTagsAndNameTheIDs) {
  // Both groups share the tag, so tags alone are ambiguous and the name is needed to reach the
  // second one.
  const int64_t sg1 = Must(ctl_.SecurityGroups().Create("NAME=\"ssh\"\nTEAM=\"ops\""));
  const int64_t sg2 = Must(ctl_.SecurityGroups().Create("NAME=\"web\"\nTEAM=\"ops\""));
  Check("corvane_security_group",
        {{"by tags", {{"tags", Tags({{"team", "ops"}})}, {"name", Value::String("web")}}, fmt::format("id {}", sg2)},
         {"several", {{"tags", Tags({{"team", "ops"}})}},
          fmt::format("error: 2 security groups match tags {{team = \"ops\"}}: IDs {}, {}; narrow the lookup with id "
                      "or tags",
                      sg1, sg2)},
         {"by ID", {{"id", Value::String("0")}}, "id 0 name=default", {"name"}}});

  const int64_t n1 = Must(ctl_.VirtualNetworks().Create("NAME=\"a\"\nVN_MAD=\"bridge\"\nBRIDGE=\"br0\"\nSITE=\"x\"", -1));
  // Its ID is not kept: this network is there only so that the lookup for site x has something to
  // leave out.
  Must(ctl_.VirtualNetworks().Create("NAME=\"b\"\nVN_MAD=\"bridge\"\nBRIDGE=\"br0\"\nSITE=\"y\"", -1));
  Check("corvane_virtual_network",
        {{"by tags", {{"tags", Tags({{"site", "x"}})}}, fmt::format("id {} name=a", n1), {"name"}},
         {"none", {{"name", Value::String("c")}}, "error: no virtual network matches name \"c\""}});

  // The role has a NAME of its own inside the vector; the lookup must still report the group's
  // name, spread.
  const int64_t g = Must(ctl_.VMGroups().Create("NAME=\"spread\"\nROLE=[NAME=\"a\"]\nTEAM=\"ops\""));
  Check("corvane_virtual_machine_group",
        {{"by tags", {{"tags", Tags({{"team", "ops"}})}}, fmt::format("id {} name=spread", g), {"name"}},
         {"none", {{"tags", Tags({{"team", "dev"}})}}, "error: no virtual machine group matches tags {team = \"dev\"}"}});

  // These groups exist from the start, so nothing is created and their IDs are written as
  // constants.
  Check("corvane_group",
        {{"by ID", {{"id", Value::String("1")}}, "id 1 name=users", {"name"}},
         {"by name", {{"name", Value::String("corvaneadmin")}}, "id 0"},
         {"none", {{"name", Value::String("devs")}}, "error: no group matches name \"devs\""}});

  // The SITE attribute is what the lookup by tags finds; the name asked for in the "none" row
  // belongs to no data center here.
  const int64_t vdc = Must(ctl_.VDCs().Create("NAME=\"north\"\nSITE=\"n\"", -1));
  Check("corvane_virtual_data_center",
        {{"by tags", {{"tags", Tags({{"site", "n"}})}}, fmt::format("id {} name=north", vdc), {"name"}},
         {"none", {{"name", Value::String("south")}}, "error: no virtual data center matches name \"south\""}});
}

}  // namespace
}  // namespace corvane
