// The corvane_image resource and data source against a scripted cloud: the
// registration and template builders, the validations, create with its wait
// (on a fake clock), clone, the reader over record edge cases, update and
// delete.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvane/fake_caller.h"
#include "corvane/data_corvane_image.h"
#include "corvane/resource_corvane_image.h"
#include "plugin/clock.h"
#include "plugin/resource_data.h"

namespace corvane {
namespace {

using crvapi::errors::CrvErrCode;
using plugin::Value;

// Folds success and failure into one string, so a single EXPECT_EQ checks the outcome together
// with the exact message, and a mismatch prints the message.
std::string Show(const plugin::Status& st) { return st.ok() ? "ok" : "error:" + st.error().message; }

// The element type is given explicitly, so an empty map would still be a map of strings.
Value Tags(std::map<std::string, Value> m) { return Value::Map(plugin::Type::String(), std::move(m)); }

// An IMAGE record: `state` 0-10, `type` as the cloud writes it, `extra`
// goes into the record (LOCK, PERSISTENT), `tpl` into its TEMPLATE.
std::string Record(int state, const std::string& type = "0", const std::string& extra = "",
                   const std::string& tpl = "") {
  // The ID, names, path and permission bits are the same in every record. The bits give 640: owner
  // 1,1,0 is 4+2+0=6, group 1,0,0 is 4, other is 0. The read tests count on that value. `extra`
  // and `tpl` are spliced in as they stand, so callers must pass well-formed elements.
  return "<IMAGE><ID>7</ID><UID>0</UID><GID>1</GID><UNAME>admin</UNAME><GNAME>users</GNAME><NAME>disk</NAME>"
         "<PERMISSIONS><OWNER_U>1</OWNER_U><OWNER_M>1</OWNER_M><OWNER_A>0</OWNER_A><GROUP_U>1</GROUP_U>"
         "<GROUP_M>0</GROUP_M><GROUP_A>0</GROUP_A><OTHER_U>0</OTHER_U><OTHER_M>0</OTHER_M><OTHER_A>0</OTHER_A>"
         "</PERMISSIONS>" +
         extra + "<TYPE>" + type + "</TYPE><PATH>/srv/disk.img</PATH><STATE>" + std::to_string(state) +
         "</STATE><TEMPLATE>" + tpl + "</TEMPLATE></IMAGE>";
}

// Holds what a test needs: the resource definition, a scripted cloud and a fake clock. googletest
// builds a new fixture for each test, so queued answers, recorded calls and recorded sleeps don't
// carry over from one test to the next.
class ImageResourceTest : public ::testing::Test {
 protected:
  // The default clock is shared beyond this fixture. The one it replaces is kept, because clock_
  // dies with the fixture and the default must not be left pointing at it.
  void SetUp() override { previous_ = plugin::SetDefaultClockForTesting(&clock_); }
  void TearDown() override { plugin::SetDefaultClockForTesting(previous_); }

  // Builds an accessor from a configuration, filling in a name, a datastore and a timeout where
  // the case gives none. Cases therefore list just what they are about. An empty `id` stands for
  // an image that isn't created yet; the read and delete tests pass "7".
  plugin::ResourceAccessor Accessor(std::map<std::string, Value> raw, std::string id = {}) {
    if (!raw.count("name")) raw["name"] = Value::String("disk");
    if (!raw.count("datastore_id")) raw["datastore_id"] = Value::Int(1);
    if (!raw.count("timeout")) raw["timeout"] = Value::Int(10);
    return plugin::ResourceAccessor::FromRaw(def_.Schema, raw, std::move(id));
  }
  // An update from `before` (the state) to `after` (the plan).
  plugin::ResourceAccessor Change(std::map<std::string, Value> before, std::map<std::string, Value> after) {
    // Takes the map by value, so the caller's copy stays as it was. emplace leaves a key that is
    // already there alone, so a case can override the name, the datastore or the timeout, while
    // the id is always set to 7.
    auto full = [&](std::map<std::string, Value> raw) {
      raw.emplace("name", Value::String("disk"));
      raw.emplace("datastore_id", Value::Int(1));
      raw.emplace("timeout", Value::Int(10));
      raw["id"] = Value::String("7");
      std::map<std::string, Value> attrs;
      // Goes through the schema rather than the raw map, so each attribute is present and an unset
      // one is a null of its own type. A key that is in `before` but not in `after` thus becomes a
      // plan that clears it. A raw key the schema doesn't declare is dropped, apart from the id
      // set below.
      for (const auto& [k, s] : def_.Schema) {
        auto it = raw.find(k);
        attrs[k] = it == raw.end() ? Value::Null(plugin::AttributeType(s)) : it->second;
      }
      attrs["id"] = raw["id"];
      return Value::Object(attrs, plugin::ImpliedType(def_.Schema, true));
    };
    // State first, plan second: swapping them would turn every update case into its reverse.
    return plugin::ResourceAccessor(def_.Schema, full(before), full(after));
  }
  plugin::Meta Meta() const { return cloud_.controller; }

  plugin::Resource def_ = resourceCorvaneImage();
  testing::FakeCloud cloud_;
  plugin::FakeClock clock_;
  plugin::Clock* previous_ = nullptr;
};

TEST_F(ImageResourceTest, ValidationsNameTheValueOrTheKeyAndTheList) {
  // The permission cases separate two checks. "7755" has valid digits but the wrong length, "789"
  // has the right length but digits above 7, and "99" fails both and must report both, length
  // first. "789" has two bad digits yet gives one error, so the digit check reports once per
  // value. In the tag case "ENV" is named before "env" because upper-case letters sort first in
  // the map.
  const struct {
    const char* key;
    Value value;
    std::vector<std::string> errors;
  } cases[] = {
      {"permissions", Value::String("7755"), {"\"permissions\" must have 3 permission sets: owner-group-other"}},
      {"permissions", Value::String("789"),
       {"Each character in \"permissions\" should specify a Unix-like permission set with a number from 0 to 7"}},
      {"permissions", Value::String("99"),
       {"\"permissions\" must have 3 permission sets: owner-group-other",
        "Each character in \"permissions\" should specify a Unix-like permission set with a number from 0 to 7"}},
      {"type", Value::String("os"), {"Type \"os\" must be one of: OS,CDROM,DATABLOCK,KERNEL,RAMDISK,CONTEXT"}},
      {"type", Value::String("DATABLOCK"), {}},
      {"lock", Value::String("use"), {"Lock level \"use\" must be one of: USE,MANAGE,ADMIN,ALL,UNLOCK"}},
      {"lock", Value::String("UNLOCK"), {}},
      {"tags", Tags({{"env", Value::String("a")}, {"ENV", Value::String("b")}}),
       {"tags: keys \"ENV\" and \"env\" name the same template key ENV; keep one of them"}},
      {"tags", Tags({{"env", Value::String("a")}, {"team", Value::String("b")}}), {}},
  };
  for (const auto& c : cases) {
    const plugin::Schema& s = def_.Schema.at(c.key);
    // ASSERT ends the test here, since the next line calls the validator and needs one to be set.
    ASSERT_TRUE(s.ValidateFunc) << c.key;
    plugin::ValidateResult r = s.ValidateFunc(c.value, c.key);
    EXPECT_EQ(r.errors, c.errors) << c.key;
  }
}

TEST_F(ImageResourceTest, DefinitionConflictsAndReplacements) {
  // Compared as a vector, so the order of the keys counts as well as the set.
  EXPECT_EQ(def_.Schema.at("clone_from_image").ConflictsWith, (std::vector<std::string>{"path", "size", "type"}));
  // A change to one of these replaces the image instead of updating it.
  for (const char* key : {"datastore_id", "path", "size"}) {
    EXPECT_TRUE(def_.Schema.at(key).ForceNew) << key;
  }
  // the source of a clone matters only when it is made
  for (const char* key : {"clone_from_image", "description", "dev_prefix", "driver", "format", "target", "type", "lock",
                          "name"}) {
    EXPECT_FALSE(def_.Schema.at(key).ForceNew) << key << " changes in place";
  }
  EXPECT_TRUE(def_.ImportPassthrough && def_.Exists);
}

TEST_F(ImageResourceTest, RegistrationTextLeavesOutWhatIsNotSet) {
  // An empty path and a size of 0 count as not set, and so does persistent=false: none of them
  // leaves a line behind. Lines are joined by newlines without one at the end. The datastore
  // doesn't appear in the text; the create test shows it going to allocate as a separate argument.
  const struct {
    std::map<std::string, Value> raw;
    std::string want;
  } cases[] = {
      {{{"path", Value::String("/srv/a.img")}}, "NAME=\"disk\"\nPATH=\"/srv/a.img\""},
      {{{"type", Value::String("DATABLOCK")}, {"size", Value::Int(0)}, {"path", Value::String("")}},
       "NAME=\"disk\"\nTYPE=\"DATABLOCK\""},
      {{{"type", Value::String("DATABLOCK")}, {"size", Value::Int(1024)}, {"persistent", Value::Bool(true)}},
       "NAME=\"disk\"\nTYPE=\"DATABLOCK\"\nPERSISTENT=\"1\"\nSIZE=\"1024\""},
      {{{"persistent", Value::Bool(false)}, {"path", Value::String("http://x/y")}}, "NAME=\"disk\"\nPATH=\"http://x/y\""},
  };
  for (const auto& c : cases) EXPECT_EQ(generateImage(Accessor(c.raw)), c.want);
}

TEST_F(ImageResourceTest, FurtherTemplateHoldsTheSetKeysAndUpperCasedTags) {
  auto d = Accessor({{"description", Value::String("base")},
                     {"driver", Value::String("qcow2")},
                     {"target", Value::String("vda")},
                     {"tags", Tags({{"env", Value::String("prod")}})}});
  // The tag key `env` comes out as ENV and follows the fixed keys. With none of these attributes
  // set the result is an empty string, without stray newlines.
  EXPECT_EQ(generateImageTemplate(d), "DESCRIPTION=\"base\"\nDRIVER=\"qcow2\"\nTARGET=\"vda\"\nENV=\"prod\"");
  EXPECT_EQ(generateImageTemplate(Accessor({})), "");
}

TEST_F(ImageResourceTest, CreateTracksTheIDWaitsByItAndSetsTheRest) {
  // A standing answer for the pool listing that create makes before it allocates. It stays out of
  // the queue below, whose answers are handed out in the order of the remaining calls, so a step
  // added to create needs its answer at the matching place.
  cloud_.caller->AnswerAlways("crv.imagepool.info", "<IMAGE_POOL/>");
  cloud_.caller->AnswerInt(7);             // allocate
  cloud_.caller->AnswerBody(Record(4));    // LOCKED
  cloud_.caller->AnswerBody(Record(1));    // READY
  cloud_.caller->AnswerInt(7);             // update
  cloud_.caller->AnswerInt(7);             // chmod
  cloud_.caller->AnswerInt(7);             // persistent
  cloud_.caller->AnswerInt(7);             // lock
  // The answer to the closing read. The lock, type and persistence checked below come from this
  // record: LOCKED 2 reads back as MANAGE and TYPE 0 as OS, though the configuration sets no type.
  cloud_.caller->AnswerBody(Record(1, "0", "<PERSISTENT>1</PERSISTENT><LOCK><LOCKED>2</LOCKED></LOCK>",
                                   "<DRIVER>qcow2</DRIVER>"));
  auto d = Accessor({{"path", Value::String("/srv/disk.img")},
                     {"driver", Value::String("qcow2")},
                     {"permissions", Value::String("640")},
                     {"persistent", Value::Bool(true)},
                     {"lock", Value::String("MANAGE")}});
  EXPECT_EQ(Show(resourceCorvaneImageCreate(d, Meta())), "ok");
  // The registration text ends in a token line that generateImage doesn't produce by itself. The
  // driver isn't part of the registration and follows in the update, whose last argument 1 means
  // merge. Permissions "640" spread into the nine chmod flags 1,1,0 1,0,0 0,0,0. The lock is taken
  // last, after the changes it could otherwise block.
  EXPECT_EQ(cloud_.caller->Calls(),
            "crv.imagepool.info(-3, -1, -1)\ncrv.image.allocate(\"NAME=\"disk\"\nPERSISTENT=\"1\"\nPATH=\"/srv/disk.img\"\nCORVANE_CREATE_TOKEN=\"T\"\", u1)\n"
            "crv.image.info(7, false)\n"
            "crv.image.info(7, false)\n"
            "crv.image.update(7, \"DRIVER=\"qcow2\"\", 1)\n"
            "crv.image.chmod(7, 1, 1, 0, 1, 0, 0, 0, 0, 0)\n"
            "crv.image.persistent(7, true)\n"
            "crv.image.lock(7, 2)\n"
            "crv.image.info(7, false)\n");
  // The ID is the 7 that allocate returned.
  EXPECT_EQ(d.Id(), "7");
  EXPECT_EQ(d.GetString("lock"), "MANAGE");
  EXPECT_EQ(d.GetString("type"), "OS");
  EXPECT_TRUE(d.GetBool("persistent"));
  // The first poll comes at once, the second (which finds it ready) 100 ms later.
  EXPECT_EQ(clock_.Sleeps(), (std::vector<plugin::Duration>{std::chrono::milliseconds(100)}));
}

TEST_F(ImageResourceTest, CreateFailuresAfterTheAllocationKeepTheID) {
  cloud_.caller->AnswerAlways("crv.imagepool.info", "<IMAGE_POOL/>");
  {
    // The wait fails on state 5 and create stops there. The image exists in the cloud by then, so
    // the ID must stay set or the state would lose track of it. Both blocks share one cloud, so
    // this one has to use up its queued answers before the next block adds its own.
    cloud_.caller->AnswerInt(7);
    cloud_.caller->AnswerBody(Record(5));  // ERROR
    auto d = Accessor({{"path", Value::String("/x")}});
    EXPECT_EQ(Show(resourceCorvaneImageCreate(d, Meta())),
              "error:Error waiting for Image (7) to be in state READY: Image ID 7 entered error state.");
    EXPECT_EQ(d.Id(), "7");
  }
  {
    cloud_.caller->AnswerInt(7);
    cloud_.caller->AnswerBody(Record(1));
    // Here the wait succeeds and the step after it is refused. The description is what makes
    // create send an update at all.
    cloud_.caller->AnswerError(testing::CloudRefusal(CrvErrCode::ACTION, "[crv.image.update] busy"));
    auto d = Accessor({{"path", Value::String("/x")}, {"description", Value::String("d")}});
    EXPECT_EQ(Show(resourceCorvaneImageCreate(d, Meta())), "error:Corvane error [ACTION]: [crv.image.update] busy");
    EXPECT_EQ(d.Id(), "7");
  }
}

TEST_F(ImageResourceTest, CloneFindsTheSourceByIDOrByItsOneName) {
  // One image with ID 7 and the name "disk"; `two` holds that name twice, which makes the lookup
  // ambiguous.
  const std::string pool = "<IMAGE_POOL>" + Record(1) + "</IMAGE_POOL>";
  const std::string two = "<IMAGE_POOL>" + Record(1) + Record(1) + "</IMAGE_POOL>";
  // "12" is taken as an ID and goes straight to the clone. "disk" costs one more listing, which
  // finds ID 7, and then clones 7. An unknown name and a name held twice give the same error, and
  // no clone is sent.
  const struct {
    std::string from;
    std::string pool;  // the pool answer, when a name is looked up
    std::string want;
    std::string calls;
  } cases[] = {
      {"12", "", "id:9", "crv.imagepool.info(-3, -1, -1)\ncrv.image.clone(12, \"copy\", 1)\n"},
      {"disk", pool, "id:9",
       "crv.imagepool.info(-3, -1, -1)\ncrv.imagepool.info(-3, -1, -1)\ncrv.image.clone(7, \"copy\", 1)\n"},
      {"disk", two, "error:Unable to find Image by name disk", "crv.imagepool.info(-3, -1, -1)\n"},
      {"none", pool, "error:Unable to find Image by name none", "crv.imagepool.info(-3, -1, -1)\n"},
  };
  for (const auto& c : cases) {
    // A cloud of its own for each case, as the failing ones leave queued answers unused and the
    // recorded calls must start empty.
    testing::FakeCloud cloud;
    // Must be queued before the empty listing, since the lookup by name comes first.
    if (!c.pool.empty()) cloud.caller->AnswerBody(c.pool);
    cloud.caller->AnswerBody("<IMAGE_POOL/>");  // the listing before the clone
    cloud.caller->AnswerInt(9);
    auto d = Accessor({{"name", Value::String("copy")}, {"clone_from_image", Value::String(c.from)}});
    auto id = resourceCorvaneImageClone(d, cloud.controller);
    EXPECT_EQ(id.ok() ? "id:" + std::to_string(*id) : "error:" + id.error().message, c.want) << c.from;
    EXPECT_EQ(cloud.caller->Calls(), c.calls) << c.from;
  }
}

TEST_F(ImageResourceTest, ACloneKeepsOfItsSourcesKeysAndTagsOnlyTheDeclaredOnes) {
  cloud_.caller->AnswerAlways("crv.imagepool.info", "<IMAGE_POOL/>");
  cloud_.caller->AnswerInt(9);  // clone
  // the copy of the source's template: its own keys and its tags ENV and TEAM
  const std::string copied =
      "<NAME>copy</NAME><PATH>/srv/disk.img</PATH><DESCRIPTION>src</DESCRIPTION><DEV_PREFIX>vd</DEV_PREFIX>"
      "<ENV>prod</ENV><TEAM>a</TEAM>";
  cloud_.caller->AnswerBody(Record(1, "0", "", copied));  // READY
  // The rewrite replaces the whole template, so the current one is read first to carry over what
  // has to stay.
  cloud_.caller->AnswerBody(Record(1, "0", "", copied));  // the clone's template before the rewrite
  cloud_.caller->AnswerInt(9);                           // update
  cloud_.caller->AnswerBody(Record(1, "0", "", "<DEV_PREFIX>vd</DEV_PREFIX><TEAM>b</TEAM>"));
  auto d = Accessor({{"name", Value::String("copy")}, {"clone_from_image", Value::String("12")},
                     {"dev_prefix", Value::String("vd")}, {"tags", Tags({{"team", Value::String("b")}})}});
  EXPECT_EQ(Show(resourceCorvaneImageCreate(d, Meta())), "ok");
  // The last argument 0 of the update means replace; a merge would leave the source's DESCRIPTION
  // and ENV in place. NAME and PATH are carried over even though the configuration sets no path.
  // DEV_PREFIX stays because it is declared, and TEAM goes from "a" to the declared "b".
  EXPECT_EQ(cloud_.caller->Calls(),
            "crv.imagepool.info(-3, -1, -1)\ncrv.image.clone(12, \"copy\", 1)\n"
            "crv.image.info(9, false)\ncrv.image.info(9, false)\n"
            "crv.image.update(9, \"NAME=\"copy\"\nPATH=\"/srv/disk.img\"\nDEV_PREFIX=\"vd\"\nTEAM=\"b\"\", 0)\n"
            "crv.image.info(9, false)\n");
  EXPECT_EQ(d.Get("tags"), Tags({{"team", Value::String("b")}}));
}

TEST_F(ImageResourceTest, ReadMapsTheRecord) {
  // The type is accepted as a number (2 is DATABLOCK) or as a name, and an unknown number such as
  // 7 reads as empty. Lock level 1 is USE, while 0 and the out-of-range 5 read as no lock. A
  // record without PERSISTENT reads as false. A template key that isn't a configured tag, such as
  // OTHER, isn't reported.
  const struct {
    std::string record;
    Value tags;  // configured
    std::string want;
  } cases[] = {
      {Record(1, "2", "<PERSISTENT>0</PERSISTENT><LOCK><LOCKED>1</LOCKED></LOCK>"), Value(),
       "type=DATABLOCK lock=USE persistent=0 driver= tags={}"},
      {Record(1, "CDROM", "<LOCK><LOCKED>5</LOCKED></LOCK>"), Value(), "type=CDROM lock= persistent=0 driver= tags={}"},
      {Record(1, "7", "<PERSISTENT>1</PERSISTENT><LOCK><LOCKED>0</LOCKED></LOCK>"), Value(),
       "type= lock= persistent=1 driver= tags={}"},
      // a repeated key and a tag both read their last pair
      {Record(1, "0", "", "<DRIVER>raw</DRIVER><DRIVER>qcow2</DRIVER><ENV>a</ENV><ENV>b</ENV><OTHER>x</OTHER>"),
       Tags({{"env", Value::String("?")}}), "type=OS lock= persistent=0 driver=qcow2 tags={env=b}"},
      // configured tags the template lacks read as absent
      {Record(1, "0", "", "<DRIVER>raw</DRIVER>"), Tags({{"env", Value::String("prod")}}),
       "type=OS lock= persistent=0 driver=raw tags={}"},
  };
  for (const auto& c : cases) {
    testing::FakeCloud cloud;
    cloud.caller->AnswerBody(c.record);
    std::map<std::string, Value> raw;
    // A null stands for a configuration without tags, so the key is left out altogether.
    if (!c.tags.IsNull()) raw["tags"] = c.tags;
    // With the ID given, the read fetches the image directly and one queued answer is enough.
    auto d = Accessor(raw, "7");
    ASSERT_EQ(Show(resourceCorvaneImageRead(d, plugin::Meta(cloud.controller))), "ok");
    std::string tags = "{";
    // Entries are joined without a separator, which is enough while a case expects at most one
    // tag.
    for (const auto& [k, v] : d.Get("tags").entries()) tags += k + "=" + v.AsString();
    EXPECT_EQ("type=" + d.GetString("type") + " lock=" + d.GetString("lock") +
                  " persistent=" + std::to_string(d.GetBool("persistent")) + " driver=" + d.GetString("driver") +
                  " tags=" + tags + "}",
              c.want)
        << c.record;
    EXPECT_EQ(d.GetString("permissions"), "640");
    EXPECT_EQ(d.GetString("gname"), "users");
  }
}

TEST_F(ImageResourceTest, DataSourceDeclaresWhatTheReadWrites) {
  plugin::Resource ds = dataCorvaneImage();
  cloud_.caller->AnswerBody("<IMAGE_POOL>" + Record(1, "0", "<PERSISTENT>1</PERSISTENT>") + "</IMAGE_POOL>");
  cloud_.caller->AnswerBody(Record(1, "0", "<PERSISTENT>1</PERSISTENT>", "<DESCRIPTION>base</DESCRIPTION>"));
  // Built from the data source's own schema instead of through Accessor, which uses the
  // resource's. Without an ID the read has to find the image by name.
  auto d = plugin::ResourceAccessor::FromRaw(ds.Schema, {{"name", Value::String("disk")}});
  ASSERT_EQ(Show(resourceCorvaneImageRead(d, Meta())), "ok");
  // Two calls: the listing turns the name into ID 7, then the image itself is fetched. The
  // description "base" is in the second answer alone, which proves that the values come from
  // there.
  EXPECT_EQ(cloud_.caller->Calls(), "crv.imagepool.info(-2, -1, -1)\ncrv.image.info(7, false)\n");
  EXPECT_EQ(d.Id(), "7");
  EXPECT_EQ(d.GetString("type") + " " + d.GetString("path") + " " + d.GetString("permissions") + " " +
                d.GetString("description") + " " + std::to_string(d.GetBool("persistent")),
            "OS /srv/disk.img 640 base 1");
}

TEST_F(ImageResourceTest, UpdateSendsEveryChange) {
  // The record's template always holds DRIVER and ENV. A merge sends them along with the changed
  // keys and the flag 1. When the tag env is dropped, the text leaves out ENV and goes with the
  // flag 0, because a merge couldn't remove it. USE is released first, then the rename and the
  // type change run, and ADMIN is taken as level 3. In the last case the permissions are null in
  // the plan, and no chmod follows.
  const struct {
    const char* what;
    std::map<std::string, Value> before, after;
    std::string record_extra;
    std::string calls;
  } cases[] = {
      {"template keys are merged",
       {{"description", Value::String("a")}, {"target", Value::String("vda")}},
       {{"description", Value::String("b")}, {"target", Value::String("vdb")}},
       "",
       "crv.image.update(7, \"DRIVER=\"raw\"\nENV=\"prod\"\nDESCRIPTION=\"b\"\nTARGET=\"vdb\"\", 1)\n"},
      {"a dropped tag is removed by a replace",
       {{"tags", Tags({{"env", Value::String("prod")}})}},
       {{"tags", Tags({{"team", Value::String("x")}})}},
       "",
       "crv.image.update(7, \"DRIVER=\"raw\"\nTEAM=\"x\"\", 0)\n"},
      {"a lock is released before the changes and taken after them",
       {{"lock", Value::String("USE")}, {"type", Value::String("OS")}},
       {{"lock", Value::String("ADMIN")}, {"type", Value::String("DATABLOCK")}, {"name", Value::String("new")}},
       "<LOCK><LOCKED>1</LOCKED></LOCK>",
       "crv.image.unlock(7)\ncrv.image.rename(7, \"new\")\ncrv.image.chtype(7, \"DATABLOCK\")\ncrv.image.lock(7, 3)\n"},
      {"unlock", {{"lock", Value::String("ALL")}}, {{"lock", Value::String("UNLOCK")}},
       "<LOCK><LOCKED>4</LOCKED></LOCK>", "crv.image.unlock(7)\n"},
      {"persistence and cleared permissions",
       {{"persistent", Value::Bool(false)}, {"permissions", Value::String("640")}},
       {{"persistent", Value::Bool(true)}},
       "",
       "crv.image.persistent(7, true)\n"},
  };
  for (const auto& c : cases) {
    testing::FakeCloud cloud;
    // the record before the changes and for the read that ends the update
    cloud.caller->AnswerAlways("crv.image.info", Record(1, "0", c.record_extra, "<DRIVER>raw</DRIVER><ENV>prod</ENV>"));
    auto d = Change(c.before, c.after);
    EXPECT_EQ(Show(resourceCorvaneImageUpdate(d, plugin::Meta(cloud.controller))), "ok") << c.what;
    // Each update is framed by two reads, one for the current template and one for the new state,
    // so the cases list just the calls in between.
    EXPECT_EQ(cloud.caller->Calls(), "crv.image.info(7, false)\n" + c.calls + "crv.image.info(7, false)\n") << c.what;
  }
}

TEST_F(ImageResourceTest, DeleteWaitsUntilTheImageIsGone) {
  // The first read shows whether a lock or a machine stands in the way. Here there is neither, so
  // the delete goes out at once.
  cloud_.caller->AnswerBody(Record(1));  // READY, no lock, no machine
  cloud_.caller->AnswerInt(7);
  // State 7 means the removal is still running, so polling goes on; the NO_EXISTS refusal that
  // follows is what ends the wait with success.
  cloud_.caller->AnswerBody(Record(7));  // DELETE
  cloud_.caller->AnswerError(testing::CloudRefusal(CrvErrCode::NO_EXISTS, "[crv.image.info] Error getting image [7]."));
  auto d = Accessor({}, "7");
  EXPECT_EQ(Show(resourceCorvaneImageDelete(d, Meta())), "ok");
  EXPECT_EQ(cloud_.caller->Calls(),
            "crv.image.info(7, false)\ncrv.image.delete(7)\ncrv.image.info(7, false)\ncrv.image.info(7, false)\n");

  // NO_EXISTS on the first read already counts as deleted, and no delete call is sent. The
  // accessor from above is used again and still carries ID 7.
  testing::FakeCloud gone;  // deleted already: nothing to wait for
  gone.caller->AnswerError(testing::CloudRefusal(CrvErrCode::NO_EXISTS, "[crv.image.info] Error getting image [7]."));
  EXPECT_EQ(Show(resourceCorvaneImageDelete(d, plugin::Meta(gone.controller))), "ok");
  EXPECT_EQ(gone.caller->Calls(), "crv.image.info(7, false)\n");
}

// A locked image is unlocked first; a machine that terminates holds the
// delete until it is DONE.
TEST_F(ImageResourceTest, DeleteUnlocksAndWaitsForATerminatingMachine) {
  const std::string lock = "<LOCK><LOCKED>2</LOCKED><OWNER>0</OWNER><TIME>0</TIME><REQ_ID>-1</REQ_ID></LOCK>";
  // Both obstacles at once: a lock, and machine 4 using the image.
  cloud_.caller->AnswerBody(Record(2, "0", lock + "<VMS><ID>4</ID></VMS>"));
  cloud_.caller->AnswerInt(7);                                                           // unlock
  // The image is read again after the unlock. It still lists machine 4, so that machine's state is
  // looked up next.
  cloud_.caller->AnswerBody(Record(2, "0", "<VMS><ID>4</ID></VMS>"));                    // still used
  cloud_.caller->AnswerBody("<VM><ID>4</ID><STATE>3</STATE><LCM_STATE>11</LCM_STATE></VM>");  // EPILOG
  // Without a VMS entry the image is free, and the delete can go ahead.
  cloud_.caller->AnswerBody(Record(1));                                                  // free
  cloud_.caller->AnswerInt(7);                                                           // delete
  cloud_.caller->AnswerError(testing::CloudRefusal(CrvErrCode::NO_EXISTS, "[crv.image.info] Error getting image [7]."));
  auto d = Accessor({}, "7");
  EXPECT_EQ(Show(resourceCorvaneImageDelete(d, Meta())), "ok");
  // The order matters: unlock, then wait for the machine, then delete. A machine that is on its
  // way out makes the delete wait rather than fail, and the image is read once more before the
  // delete is sent.
  EXPECT_EQ(cloud_.caller->Calls(),
            "crv.image.info(7, false)\ncrv.image.unlock(7)\ncrv.image.info(7, false)\ncrv.vm.info(4, false)\n"
            "crv.image.info(7, false)\ncrv.image.delete(7)\ncrv.image.info(7, false)\n");
}

}  // namespace
}  // namespace corvane
