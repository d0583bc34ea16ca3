// The data sources under the real hosts: one configuration that looks up the
// simulator's seed data (a user, a host, a datastore, a cluster, a zone) and
// what it creates itself (machines, images, templates) with every new data
// source, uses the lookups in resources, applies, plans no change, and
// destroys. The machine lookups are read after their creates, so their first
// plan has them unknown, nested interfaces included.
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crvapi/image.h"
#include "crvapi/user.h"
#include "e2e/sim_host_test.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;

// Runs one configuration through apply, an empty plan and destroy, and in between compares what
// the lookups stored in the state with the simulator's own answers and with the resources made in
// the same apply. The fixture adds just the simulator's options; running the host, reading the
// state and the client `ctl_` come from the base class. The checks lean on each other, since IDs
// found early on serve as expected values later. All state reads must come before the destroy,
// which empties the state.
class DataSourcesHostTest : public SimHostTest {
 protected:
  // The test expects a machine in RUNNING straight after the apply and has no wait of its own,
  // hence the lifecycle time of 0.
  corvane_test::SimProcess::Options SimOptions() const override {
    corvane_test::SimProcess::Options options;
    options.args = {"--lifecycle-ms", "0"};
    return options;
  }
};

// The lookups by tag or name pattern mention no resource in their filters, so depends_on is what
// makes the host read them after the creates. The cluster lookup instead gets its order from the
// reference to the host lookup's cluster_id. In the raw string, ${count.index} reaches the host
// untouched and yields web-0 and web-1.
const char* const kConfig = R"(
data "corvane_user" "alice" {
  name = "alice"
}

data "corvane_host" "first" {
  name = "host01"
}

data "corvane_cluster" "of_first_host" {
  id = data.corvane_host.first.cluster_id
}

data "corvane_datastore" "default" {
  name = "default"
}

data "corvane_zone" "local" {
  name = "CorvaneZone"
}

resource "corvane_virtual_network" "lan" {
  name   = "lan"
  type   = "bridge"
  bridge = "br0"

  ar {
    ar_type = "IP4"
    ip4     = "10.30.0.10"
    size    = 8
  }
}

resource "corvane_template" "web" {
  name   = "web"
  cpu    = 0.5
  memory = 128

  nic {
    network_id = corvane_virtual_network.lan.id
  }

  tags = {
    team = "web"
  }
}

resource "corvane_virtual_machine" "web" {
  count       = 2
  name        = "web-${count.index}"
  template_id = corvane_template.web.id

  tags = {
    role = "web"
  }
}

resource "corvane_image" "disk" {
  name         = "scratch"
  datastore_id = data.corvane_datastore.default.id
  type         = "DATABLOCK"
  size         = 16

  tags = {
    os = "none"
  }
}

resource "corvane_acl" "alice_uses_web" {
  user     = "#${data.corvane_user.alice.id}"
  resource = "VM/#${corvane_virtual_machine.web[0].id}"
  rights   = "USE"
}

data "corvane_virtual_machine" "newest_web" {
  tags = {
    role = "web"
  }
  most_recent = true
  depends_on  = [corvane_virtual_machine.web]
}

data "corvane_virtual_machines" "web" {
  name_regex = "^web-"
  depends_on = [corvane_virtual_machine.web]
}

data "corvane_images" "scratch" {
  tags = {
    os = "none"
  }
  depends_on = [corvane_image.disk]
}

data "corvane_templates" "web" {
  tags = {
    team = "web"
  }
  depends_on = [corvane_template.web]
}

output "newest_web_ip" {
  value = data.corvane_virtual_machine.newest_web.nic[0].ip
}
)";

TEST_P(DataSourcesHostTest, EveryNewDataSourceInOneConfiguration) {
  WriteConfig(kConfig);
  ProcessResult r = Run({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  ExpectEmptyPlan("after the apply");

  // The expected ID is asked of the simulator by name, a path that does not go through the data
  // source under test.
  const int64_t alice = ctl_.Users().ByName("alice").value();
  nlohmann::json user = StateValues("data.corvane_user.alice");
  ASSERT_TRUE(user.is_object());
  // The state keeps a resource's own ID as a string, so the number is converted first; group_ids
  // below holds plain numbers.
  EXPECT_EQ(user["id"], std::to_string(alice));
  EXPECT_EQ(user["primary_group_name"], "users");
  EXPECT_EQ(user["group_ids"], nlohmann::json::array({1}));
  // The ACL rule grants to the user the lookup found.
  EXPECT_THAT(StateValues("corvane_acl.alice_uses_web").dump(), HasSubstr("\"user\":\"#" + std::to_string(alice)));

  nlohmann::json host = StateValues("data.corvane_host.first");
  EXPECT_EQ(host["cluster"], "default");
  EXPECT_EQ(host["state"], "MONITORED");
  nlohmann::json cluster = StateValues("data.corvane_cluster.of_first_host");
  EXPECT_EQ(cluster["name"], "default");
  // JSON arrays compare in order, so this fixes the sequence 0, 1 as well as the members.
  EXPECT_EQ(cluster["host_ids"], nlohmann::json::array({0, 1}));
  nlohmann::json ds = StateValues("data.corvane_datastore.default");
  EXPECT_EQ(ds["id"], "1");
  EXPECT_EQ(ds["type"], "IMAGE");
  EXPECT_GT(ds["free_mb"].get<int64_t>(), 0);
  nlohmann::json zone = StateValues("data.corvane_zone.local");
  EXPECT_EQ(zone["id"], "0");
  EXPECT_EQ(zone["endpoint"], sim_->url());
  // The image went to the datastore the lookup found.
  nlohmann::json image = StateValues("corvane_image.disk");
  // Asks the simulator for the image itself, so the check does not rest on what the provider wrote
  // to the state.
  auto record = ctl_.Image(std::stoll(image["id"].get<std::string>())).Info(false);
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(record->DatastoreID, 1);

  nlohmann::json machines = StateValues("data.corvane_virtual_machines.web");
  // Must stop the test on a wrong size, because both elements are indexed next.
  ASSERT_EQ(machines["ids"].size(), 2u);
  const std::string first = machines["ids"][0], second = machines["ids"][1];
  // Compared as numbers: as strings, "10" would sort before "9". This ascending order is also what
  // makes `second` the higher ID in the most_recent check.
  EXPECT_LT(std::stoll(first), std::stoll(second));
  // A set, because the host may create the two machines in parallel, so web[0] need not have the
  // lower ID.
  std::set<std::string> created = {StateID("corvane_virtual_machine.web[0]"), StateID("corvane_virtual_machine.web[1]")};
  EXPECT_EQ(created, (std::set<std::string>{first, second}));
  EXPECT_EQ(machines["virtual_machines"][0]["lcm_state"], "RUNNING");
  // Both start in the same second: the tie goes to the higher ID.
  nlohmann::json newest = StateValues("data.corvane_virtual_machine.newest_web");
  EXPECT_EQ(newest["id"], second);
  // dump() of a number gives bare digits, which match the ID's text. Were template_id stored as a
  // string, dump() would add quotes and the comparison would fail.
  EXPECT_EQ(newest["template_id"].dump(), StateID("corvane_template.web"));
  EXPECT_EQ(newest["state"], "ACTIVE");
  ASSERT_EQ(newest["nic"].size(), 1u);
  EXPECT_THAT(newest["nic"][0]["ip"].get<std::string>(), HasSubstr("10.30.0."));
  EXPECT_EQ(newest["ip"], newest["nic"][0]["ip"]);

  nlohmann::json images = StateValues("data.corvane_images.scratch");
  EXPECT_EQ(images["ids"], nlohmann::json::array({image["id"]}));
  EXPECT_EQ(images["images"][0]["type"], "DATABLOCK");
  nlohmann::json templates = StateValues("data.corvane_templates.web");
  EXPECT_EQ(templates["ids"], nlohmann::json::array({StateID("corvane_template.web")}));
  EXPECT_EQ(templates["templates"][0]["memory"], 128);

  r = Run({"destroy", "-auto-approve"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// The host kind becomes the end of the test's name, so it may hold only what GoogleTest accepts
// there: letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Hosts, DataSourcesHostTest, ::testing::ValuesIn(HostKinds()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace e2e
