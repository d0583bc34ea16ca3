// The records that no resource reads: root, pool, identity, and the states of
// datastores and hosts.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "crvapi/schemas/datastore/datastore.h"
#include "crvapi/schemas/document/document.h"
#include "crvapi/schemas/hook/hook.h"
#include "crvapi/schemas/host/host.h"
#include "crvapi/schemas/marketplace/marketplace.h"
#include "crvapi/schemas/marketplaceapp/marketplaceapp.h"
#include "crvapi/schemas/virtualrouter/virtualrouter.h"
#include "crvapi/schemas/vntemplate/vntemplate.h"

namespace crvapi::schemas {
namespace {

// A helper of the same name exists in compute_records_test.cc. Both sit in unnamed namespaces, so
// they do not clash when the tests are linked into one program. A file that cannot be opened gives
// an empty string here too.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(CORVANE_FIXTURES_DIR) + "/records/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// "ID NAME" of every entity of a pool, or the error.
template <class Pool, class List>
std::string Entities(const Result<Pool>& pool, List Pool::*list) {
  // The error text takes the place of the list, so a pool that fails to decode shows its reason in
  // the failed comparison.
  if (!pool.ok()) return pool.error().message();
  std::string out;
  // The list is passed as a pointer to member because every pool type names its own list
  // differently. The entities need nothing in common but a numeric ID and a Name.
  for (const auto& e : (*pool).*list) out += std::to_string(e.ID) + " " + e.Name + ";";
  return out;
}

TEST(OtherRecords, PoolsDecodeIdentity) {
  // The ";" after each entity makes the count part of the check: a second entry would appear as
  // further text after "1 default;".
  EXPECT_EQ(
      Entities(datastore::DecodePool(Fixture("datastore_pool.xml")), &datastore::Pool::Datastores),
      "1 default;");
  EXPECT_EQ(Entities(host::DecodePool(Fixture("host_pool.xml")), &host::Pool::Hosts), "4 node-a;");
  EXPECT_EQ(Entities(hook::DecodePool(Fixture("hook_pool.xml")), &hook::Pool::Hooks),
            "2 notify-create;");
  EXPECT_EQ(
      Entities(document::DecodePool(Fixture("document_pool.xml")), &document::Pool::Documents),
      "12 web-service;");
  EXPECT_EQ(Entities(marketplace::DecodePool(Fixture("marketplace_pool.xml")),
                     &marketplace::Pool::MarketPlaces),
            "0 public;");
  EXPECT_EQ(Entities(marketplaceapp::DecodePool(Fixture("marketplaceapp_pool.xml")),
                     &marketplaceapp::Pool::MarketPlaceApps),
            "1 Debian 12;");
  EXPECT_EQ(Entities(virtualrouter::DecodePool(Fixture("vrouter_pool.xml")),
                     &virtualrouter::Pool::VirtualRouters),
            "8 edge-router;");
  EXPECT_EQ(Entities(vntemplate::DecodePool(Fixture("vntemplate_pool.xml")),
                     &vntemplate::Pool::VNTemplates),
            "4 private-net;");
}

TEST(OtherRecords, RootsAreChecked) {
  // Every input is a well-formed element with the wrong name, so the decoder fails on the root and
  // error() may be read directly. The second column is the name the decoder should have asked for,
  // which is not always the name of its namespace: virtual routers use VROUTER. The last row gives
  // a pool decoder a single record.
  const std::pair<std::string, std::string> cases[] = {
      {datastore::Decode("<HOST/>").error().message(), "DATASTORE"},
      {host::Decode("<HOOK/>").error().message(), "HOST"},
      {hook::Decode("<HOST/>").error().message(), "HOOK"},
      {document::Decode("<HOST/>").error().message(), "DOCUMENT"},
      {marketplace::Decode("<HOST/>").error().message(), "MARKETPLACE"},
      {marketplaceapp::Decode("<HOST/>").error().message(), "MARKETPLACEAPP"},
      {virtualrouter::Decode("<HOST/>").error().message(), "VROUTER"},
      {vntemplate::Decode("<HOST/>").error().message(), "VNTEMPLATE"},
      {vntemplate::DecodePool("<VNTEMPLATE/>").error().message(), "VNTEMPLATE_POOL"},
  };
  for (const auto& [got, root] : cases) {
    // The message goes on with ", found <...>", and the cut at the first comma drops that part
    // because the wrong root differs between rows.
    EXPECT_EQ(got.substr(0, got.find(',')), "XML decoding: expected element <" + root + ">");
  }
}

TEST(OtherRecords, SelectedFields) {
  auto ds = datastore::DecodePool(Fixture("datastore_pool.xml"));
  ASSERT_TRUE(ds.ok());
  const datastore::Datastore& d = ds->Datastores[0];
  // Text and numbers are joined for one comparison. The 1 after 102400 is the number of images in
  // the datastore, not the id of one.
  EXPECT_EQ(d.DSMad + " " + d.TMMad + " " + d.BasePath + " " + std::to_string(d.TotalMB) + " " +
                std::to_string(d.Images.ID.size()) + " " + d.Permissions->String(),
            "fs ssh /var/lib/datastores/1 102400 1 um-u-----");
  auto app = marketplaceapp::DecodePool(Fixture("marketplaceapp_pool.xml"));
  ASSERT_TRUE(app.ok());
  // ZoneID is text and can be joined as it is, while Size is an integer.
  EXPECT_EQ(app->MarketPlaceApps[0].ZoneID + " " + std::to_string(app->MarketPlaceApps[0].Size),
            "0 2048");
  auto vt = vntemplate::DecodePool(Fixture("vntemplate_pool.xml"));
  ASSERT_TRUE(vt.ok());
  EXPECT_EQ(vt->VNTemplates[0].LockInfos->Locked, 4);
  auto vr = virtualrouter::DecodePool(Fixture("vrouter_pool.xml"));
  ASSERT_TRUE(vr.ok());
  // The NIC is found through the router's template, so this also checks that the template inside
  // the record was read.
  EXPECT_EQ(vr->VirtualRouters[0].Template.GetNICs().size(), 1u);
}

TEST(OtherRecords, DatastoreState) {
  datastore::Datastore d;
  d.StateRaw = 1;
  EXPECT_EQ(d.StateString().value(), "DISABLE");
  EXPECT_EQ(static_cast<int>(d.State().value()), 1);
  // 1 is the last datastore state with a name, which makes 2 the nearest value that must be
  // refused.
  d.StateRaw = 2;
  EXPECT_EQ(d.State().error().message(),
            "Datastore State: this state value is not currently handled: 2\n");
  // Here the message names the method that failed, StateString instead of State. Image records use
  // one wording for both, so the two texts cannot be shared.
  EXPECT_EQ(d.StateString().error().message(),
            "Datastore StateString: this state value is not currently handled: 2\n");
  EXPECT_EQ(datastore::String(datastore::State::READY), "READY");
}

TEST(OtherRecords, HostState) {
  auto pool = host::DecodePool(Fixture("host_pool.xml"));
  ASSERT_TRUE(pool.ok());
  // This state comes from a decoded record, while the ones below are set by hand to reach the end
  // of the range: 8 has a name and 9 has none.
  EXPECT_EQ(pool->Hosts[0].StateString().value(), "MONITORED");
  host::Host h;
  h.StateRaw = 8;
  EXPECT_EQ(h.StateString().value(), "OFFLINE");
  h.StateRaw = 9;
  EXPECT_EQ(h.State().error().message(),
            "Host State: this state value is not currently handled: 9\n");
  EXPECT_EQ(h.StateString().error().message(),
            "Host StateString: this state value is not currently handled: 9\n");
  // The free function answers an unknown state with an empty text, and the methods of the record
  // turn the same case into an error.
  EXPECT_EQ(host::String(static_cast<host::State>(9)), "");
}

}  // namespace
}  // namespace crvapi::schemas
