/*
 * Drives the engine's plan, apply, refresh, import, data source and configure functions against
 * resources built in memory, and compares the states, private data and diagnostics they return.
 * Most tests go through a fixture that plays the host: it merges the prior state with the
 * configuration, plans with the result, and passes the planned state on to the apply. The
 * callbacks reach a fake cloud through a pointer carried in the opaque meta value, so a test can
 * order a failure beforehand and count calls afterwards. A null prior state means create and a
 * null proposed state means destroy. The later fixtures use block sets, nested nulls and left-out
 * values to check which values must survive an apply or a refresh unchanged.
 */
#include "plugin/engine.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <set>
#include <stdexcept>

#include "plugin/resource_data.h"
#include "plugin/schema_proto.h"

namespace plugin {
// GoogleTest finds this overload by argument-dependent lookup, so it has to live in the namespace
// of Value itself and not in the tests' own namespace. It makes a failed comparison print the
// readable form of a value.
void PrintTo(const Value& v, std::ostream* os) { *os << v.DebugString(); }
}  // namespace plugin

namespace plugin::engine {
namespace {

// What the test resource's callbacks see and do: a tiny fake cloud.
struct Cloud {
  // Create calls SetId before it returns this error, so the engine has an ID to build a state
  // from. An empty text in this and the other error fields means that the failure is switched off.
  std::string fail_create_after_id;  // Create sets the ID, then fails with this
  std::string fail_create;           // Create fails before SetId
  std::string fail_update_after_name;  // Update saves name, then fails
  bool gone = false;                 // Exists answers false
  // Read then succeeds but empties the ID, which is the second way, next to Exists answering
  // false, in which a resource can be reported as gone.
  bool read_clears_id = false;
  std::string read_error;
  std::string delete_error;
  int creates = 0, updates = 0, deletes = 0, reads = 0;
};

// The cast matches on the exact type, so the meta value must hold a plain Cloud*. A Meta holding
// anything else, or nothing, makes any_cast throw std::bad_any_cast inside the callback.
Cloud* CloudOf(const Meta& m) { return std::any_cast<Cloud*>(m); }

// Required is derived and not passed: it is true when the attribute is neither optional nor
// computed. Attr(t, false) is therefore required, Attr(t, false, true) is computed alone, and
// Attr(t, true, true) is optional and computed, meaning that the cloud chooses when the
// configuration does not.
Schema Attr(ValueType t, bool optional, bool computed = false, bool force_new = false) {
  Schema s;
  s.Type = t;
  s.Optional = optional;
  s.Required = !optional && !computed;
  s.Computed = computed;
  s.ForceNew = force_new;
  return s;
}

// A machine-like resource: name (required), image (forces replacement), size (default
// 10), description (optional+computed), ip (computed), tags (map), disk blocks with a
// computed disk_id.
Resource MakeThing() {
  Resource r;
  r.Schema["name"] = Attr(ValueType::TypeString, false);
  r.Schema["image"] = Attr(ValueType::TypeString, true, false, true);
  r.Schema["size"] = Attr(ValueType::TypeInt, true);
  // Attr takes no default, so it is set afterwards. The 10 comes back in several expectations:
  // Create builds the ip from the size, and an ip that ends in 10 proves that the default reached
  // it.
  r.Schema["size"].Default = Value::Int(10);
  r.Schema["description"] = Attr(ValueType::TypeString, true, true);
  r.Schema["ip"] = Attr(ValueType::TypeString, false, true);
  r.Schema["tags"] = Attr(ValueType::TypeMap, true);
  // The block's schema is held through a pointer, so a copy of the resource shares it. A test may
  // still change it in place, because each fixture builds its own resource with a new call to this
  // function.
  auto disk = std::make_shared<Resource>();
  disk->Schema["image"] = Attr(ValueType::TypeString, false);
  disk->Schema["disk_id"] = Attr(ValueType::TypeInt, false, true);
  r.Schema["disk"] = Attr(ValueType::TypeList, true);
  r.Schema["disk"].ElemResource = disk;

  // The position of each exit matters. The first failure leaves before SetId, so the engine sees
  // no ID and returns a null state; the second leaves after SetId but before the ip is set, so a
  // state exists with the ip still open.
  r.Create = [](ResourceAccessor& d, const Meta& m) -> Status {
    Cloud* c = CloudOf(m);
    ++c->creates;
    if (!c->fail_create.empty()) return Error{c->fail_create};
    d.SetId("101");
    if (!c->fail_create_after_id.empty()) return Error{c->fail_create_after_id};
    return d.Set("ip", Value::String("10.0.0." + std::to_string(d.GetInt("size"))));
  };
  r.Read = [](ResourceAccessor& d, const Meta& m) -> Status {
    Cloud* c = CloudOf(m);
    ++c->reads;
    if (!c->read_error.empty()) return Error{c->read_error};
    if (c->read_clears_id) {
      // An empty ID together with a success status tells the engine that the resource no longer
      // exists. Returning an error here would keep the stored state.
      d.SetId("");
      return {};
    }
    // The text differs from the "first" that Existing() stores, so a test can tell from the
    // description alone whether a read has taken effect.
    return d.Set("description", Value::String("from cloud"));
  };
  // Exists touches no counter. A test can thus see from reads being 0 that the engine stopped
  // after a negative answer.
  r.Exists = [](ResourceAccessor&, const Meta& m) -> Result<bool> { return !CloudOf(m)->gone; };
  r.Update = [](ResourceAccessor& d, const Meta& m) -> Status {
    Cloud* c = CloudOf(m);
    ++c->updates;
    // Partial mode is switched on before the name is marked, and off again after the point of
    // failure. A failing update thus returns while partial mode is still on, and just the marked
    // name is saved; a successful one reaches Partial(false) and keeps all planned values.
    d.Partial(true);
    d.SetPartial("name");
    if (!c->fail_update_after_name.empty()) return Error{c->fail_update_after_name};
    d.Partial(false);
    return {};
  };
  r.Delete = [](ResourceAccessor&, const Meta& m) -> Status {
    Cloud* c = CloudOf(m);
    ++c->deletes;
    if (!c->delete_error.empty()) return Error{c->delete_error};
    return {};
  };
  r.ImportPassthrough = true;
  return r;
}

// Holds one resource, its object type and its cloud for a single test. Tests adjust thing_ and
// cloud_ first and then call the engine, since the callbacks look at both when they run.
class EngineTest : public ::testing::Test {
 protected:
  // The type is computed once, from the schema as MakeThing() leaves it. A test that adds an
  // attribute to thing_ later must compute type_ again before it builds values with Obj(). The
  // true argument goes with types that have an id although no schema declares one.
  EngineTest() : thing_(MakeThing()), type_(ImpliedType(thing_.Schema, true)), meta_(&cloud_) {}

  // A block list without blocks is an empty list and not null, so a missing disk is filled in as
  // such. The other attributes left out are null in the finished object.
  Value Obj(std::map<std::string, Value> attrs) const {
    if (attrs.find("disk") == attrs.end()) attrs["disk"] = DiskList({});
    return Value::Object(std::move(attrs), type_);
  }
  // The element type is passed explicitly because an empty list has no element to take it from.
  Value DiskList(std::vector<Value> disks) const {
    return Value::List(type_.attributes().at("disk").element(), std::move(disks));
  }
  // Without a second argument this is a disk as a configuration gives it, where the computed
  // disk_id is null. With a number it is a disk as a state stores it.
  Value Disk(const std::string& image, Value disk_id = Value::Null(Type::Number())) const {
    return Value::Object({{"image", Value::String(image)}, {"disk_id", disk_id}},
                         type_.attributes().at("disk").element());
  }
  // The host's merge of prior and config: computed attributes null in config take the
  // prior value; disks merge by index.
  Value Proposed(const Value& prior, const Value& config) const {
    // On create there is nothing to merge, so the configuration itself is the proposal and its
    // computed attributes stay null for the engine to turn into unknowns.
    if (prior.IsNull()) return config;
    std::map<std::string, Value> attrs = config.entries();
    for (const char* k : {"description", "ip", "id"}) {
      // An absent key is inserted by operator[] as a default Value, which counts as null, so
      // absent and null attributes are treated alike. With a stored ip and none configured, the
      // proposal carries the stored one.
      if (attrs[k].IsNull()) attrs[k] = *prior.Attr(k);
    }
    std::vector<Value> disks;
    const auto& cd = config.Attr("disk")->elements();
    const auto& pd = prior.Attr("disk")->elements();
    for (size_t i = 0; i < cd.size(); ++i) {
      // Disks are paired by position and not by image. With one stored disk of id 1 and two
      // configured disks, index 0 takes the 1, while index 1 lies past the stored list and keeps
      // its null.
      Value id = cd[i].Attr("disk_id")->IsNull() && i < pd.size() ? *pd[i].Attr("disk_id") : *cd[i].Attr("disk_id");
      disks.push_back(Disk(cd[i].Attr("image")->AsString(), id));
    }
    attrs["disk"] = DiskList(disks);
    return Value::Object(std::move(attrs), type_);
  }
  PlanResult Plan(const Value& prior, const Value& config) {
    // The proposal and the raw configuration are passed separately, because after the merge a null
    // that the user left can no longer be told from a value taken over. The fixed "priv" is the
    // prior private data that the tests look for in the result.
    return PlanResourceChange(thing_, prior, Proposed(prior, config), config, "priv", meta_);
  }
  // A stored state of an existing thing.
  Value Existing() const {
    // The values fit together: size equals the schema default, so a configuration that leaves it
    // out changes nothing, and the ip is what Create would derive from that size. The image and
    // tags are left null, so a configured image counts as a change from nothing.
    return Obj({{"id", Value::String("101")},
                {"name", Value::String("web")},
                {"size", Value::Int(10)},
                {"description", Value::String("first")},
                {"ip", Value::String("10.0.0.10")},
                {"disk", DiskList({Disk("deb", Value::Int(1))})}});
  }
  // Builds the same kind of object as Obj(); the separate name marks the role at the call. A
  // configuration gives no id and no ip, as both are computed.
  Value ConfigOf(std::map<std::string, Value> attrs) const { return Obj(std::move(attrs)); }

  // Turns the paths into text so that a test can compare them with plain strings and gets readable
  // output on a mismatch.
  static std::vector<std::string> Paths(const std::vector<AttributePath>& ps) {
    std::vector<std::string> out;
    for (const auto& p : ps) out.push_back(PathString(p));
    return out;
  }

  // Members are initialized in the order of their declaration, so thing_ has to stay above type_,
  // whose initializer reads its schema.
  Resource thing_;
  Type type_;
  // meta_ holds the address of this member. Assigning a new Cloud to it resets the counters and
  // failures while the address, and with it meta_, stays valid.
  Cloud cloud_;
  Meta meta_;
};

// ---- planning ----

TEST_F(EngineTest, PlanCreateFillsDefaultsAndLeavesComputedUnknown) {
  Value config = ConfigOf({{"name", Value::String("web")}, {"disk", DiskList({Disk("deb")})}});
  // A default Value is null and stands for having no prior state, which makes this a create.
  PlanResult p = Plan(Value(), config);
  ASSERT_FALSE(HasError(p.diagnostics)) << DebugString(p.diagnostics);
  const Value& s = p.planned_state;
  EXPECT_EQ(*s.Attr("name"), Value::String("web"));
  EXPECT_EQ(*s.Attr("size"), Value::Int(10));
  // Computed attributes without a configured value are planned as unknown, since the cloud decides
  // them during the apply. That includes the optional and computed description, which the
  // configuration leaves unset.
  EXPECT_FALSE(s.Attr("id")->IsKnown());
  EXPECT_FALSE(s.Attr("ip")->IsKnown());
  EXPECT_FALSE(s.Attr("description")->IsKnown());
  // An attribute that is optional, not computed and without a default has no source for a value,
  // so it is planned as null and not as unknown.
  EXPECT_TRUE(s.Attr("image")->IsNull());
  EXPECT_TRUE(s.Attr("tags")->IsNull());
  EXPECT_FALSE(s.Attr("disk")->elements()[0].Attr("disk_id")->IsKnown());
  EXPECT_EQ(p.planned_private, "priv");
}

// The custom diff reads the prior private data and what it leaves there is
// what the plan hands to the apply, which starts with it.
TEST_F(EngineTest, TheCustomDiffPlansThePrivateDataTheApplyGets) {
  // Both texts are captured by reference in the callbacks. They are filled while Plan and
  // ApplyResourceChange run, so the checks on them must come after those calls.
  std::string seen, applied;
  thing_.CustomizeDiff = [&](DiffAccessor& d, const Meta&) -> Status {
    seen = d.Private();
    // Appending instead of replacing shows both directions at once: "priv" comes in from the prior
    // data, and "priv+planned" goes out to the plan and from there to the update.
    d.SetPrivate(d.Private() + "+planned");
    return {};
  };
  thing_.Update = [&](ResourceAccessor& d, const Meta&) -> Status {
    applied = d.Private();
    return {};
  };
  Value config = ConfigOf({{"name", Value::String("db")}, {"disk", DiskList({Disk("deb")})}});
  PlanResult p = Plan(Existing(), config);
  ASSERT_FALSE(HasError(p.diagnostics)) << DebugString(p.diagnostics);
  EXPECT_EQ(seen, "priv");
  EXPECT_EQ(p.planned_private, "priv+planned");
  ApplyResult a = ApplyResourceChange(thing_, Existing(), p.planned_state, config, p.planned_private, meta_);
  ASSERT_FALSE(HasError(a.diagnostics)) << DebugString(a.diagnostics);
  EXPECT_EQ(applied, "priv+planned");
  // The update reads the private data but sets none, and the apply returns what it started with.
  EXPECT_EQ(a.private_data, "priv+planned");
}

TEST_F(EngineTest, PlanWithoutChangesReturnsThePriorStateExactly) {
  Value prior = Existing();
  // The configuration leaves the optional+computed description and the defaulted size unset.
  Value config = ConfigOf({{"name", Value::String("web")}, {"disk", DiskList({Disk("deb")})}});
  PlanResult p = Plan(prior, config);
  // The left-out size gets its default 10, which is what the state holds, and the left-out
  // description keeps "first". Equality with the whole prior state is what makes this a plan
  // without changes.
  EXPECT_EQ(p.planned_state, prior);
  EXPECT_TRUE(p.requires_replace.empty());

  // An empty text in state where the configuration has nothing (a state an older
  // provider wrote) plans null: the host takes no other value of an attribute that is
  // neither configured nor computed.
  Value prior2 = Value::Object(
      [&] { auto a = prior.entries(); a["image"] = Value::String(""); return a; }(), type_);
  // The expected value is prior and not prior2. The two differ in the image alone, which goes from
  // "" in prior2 to the null that the configuration asks for.
  EXPECT_EQ(Plan(prior2, config).planned_state, prior);
}

// A configured "" or 0 is not null to the host: a null prior never stands for it, even
// where the two mean the same; the plan holds the configured value (an update of
// nothing, which the host accepts, where a null plan it would refuse).
TEST_F(EngineTest, AConfiguredEmptyValueNeverPlansAsANullPrior) {
  // The map is copied into a local variable before it is changed, because the object returned by
  // Existing() is gone at the end of that statement.
  Value prior = Value::Object(
      [&] { auto a = Existing().entries(); a["description"] = Value::Null(Type::String()); return a; }(), type_);
  Value config = ConfigOf({{"name", Value::String("web")},
                           {"description", Value::String("")},
                           {"disk", DiskList({Disk("deb")})}});
  PlanResult p = Plan(prior, config);
  EXPECT_EQ(*p.planned_state.Attr("description"), Value::String(""));
  // Any other change plans it the same way.
  config = ConfigOf({{"name", Value::String("db")},
                     {"description", Value::String("")},
                     {"disk", DiskList({Disk("deb")})}});
  EXPECT_EQ(*Plan(prior, config).planned_state.Attr("description"), Value::String(""));
}

TEST_F(EngineTest, PlanUpdateKeepsComputedAndUnconfiguredOptionalComputedValues) {
  // Two things change at once: the name and a second disk. The first disk pairs with the stored
  // one by index, so its id 1 is expected back, while the added disk has no stored partner.
  Value config = ConfigOf({{"name", Value::String("db")},
                           {"tags", Value::Map({{"env", Value::String("prod")}})},
                           {"disk", DiskList({Disk("deb"), Disk("data")})}});
  PlanResult p = Plan(Existing(), config);
  const Value& s = p.planned_state;
  EXPECT_EQ(*s.Attr("name"), Value::String("db"));
  EXPECT_EQ(*s.Attr("tags"), *config.Attr("tags"));
  EXPECT_EQ(*s.Attr("id"), Value::String("101"));
  EXPECT_EQ(*s.Attr("ip"), Value::String("10.0.0.10"));
  EXPECT_EQ(*s.Attr("description"), Value::String("first"));
  // The existing disk keeps its id; the new one gets its id after apply.
  EXPECT_EQ(*s.Attr("disk")->elements()[0].Attr("disk_id"), Value::Int(1));
  EXPECT_FALSE(s.Attr("disk")->elements()[1].Attr("disk_id")->IsKnown());
  EXPECT_TRUE(p.requires_replace.empty());
}

TEST_F(EngineTest, PlanUpdateTakesConfiguredOptionalComputedValue) {
  Value config = ConfigOf({{"name", Value::String("web")}, {"description", Value::String("second")},
                           {"disk", DiskList({Disk("deb")})}});
  PlanResult p = Plan(Existing(), config);
  // A configured value wins over the stored "first", even though the attribute is also computed;
  // the stored value is kept just where the configuration is silent.
  EXPECT_EQ(*p.planned_state.Attr("description"), Value::String("second"));
  EXPECT_NE(p.planned_state, Existing());
}

TEST_F(EngineTest, PlanReplaceWhenAForceNewAttributeChanges) {
  Value config = ConfigOf({{"name", Value::String("web")}, {"image", Value::String("ubuntu")},
                           {"disk", DiskList({Disk("deb")})}});
  PlanResult p = Plan(Existing(), config);
  // The image goes from null to "ubuntu", and setting a value that forces replacement counts as a
  // change to it.
  EXPECT_EQ(Paths(p.requires_replace), (std::vector<std::string>{"image"}));
  const Value& s = p.planned_state;
  EXPECT_EQ(*s.Attr("image"), Value::String("ubuntu"));
  // The proposal still carried the stored id, ip and disk_id, but a replacement is a new thing and
  // gets new ones. Keeping the old values in the plan would promise the host results that the
  // create does not deliver.
  EXPECT_FALSE(s.Attr("id")->IsKnown());
  EXPECT_FALSE(s.Attr("ip")->IsKnown());
  EXPECT_FALSE(s.Attr("disk")->elements()[0].Attr("disk_id")->IsKnown());
}

TEST_F(EngineTest, DiffSuppressionKeepsTheStoredValueAndPlansNoChange) {
  // "image" forces replacement; texts that differ only in letter case mean the same.
  thing_.Schema["image"].DiffSuppressFunc = [](const std::string& key, const Value& o, const Value& n) {
    // This check sits inside the callback, so it also fails if the engine asks about another
    // attribute or spells the key differently.
    EXPECT_EQ(key, "image");
    std::string a = o.AsString(), b = n.AsString();
    // The cast to unsigned char is needed because std::tolower has undefined behavior for negative
    // values, and plain char may be signed.
    for (char& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : b) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return a == b;
  };
  Value prior = Existing();
  prior = detail::WithAttr(prior, type_, "image", Value::String("Debian"));
  auto config = [&](Value image) {
    return ConfigOf({{"name", Value::String("web")}, {"image", image}, {"disk", DiskList({Disk("deb")})}});
  };
  PlanResult same = Plan(prior, config(Value::String("DEBIAN")));
  EXPECT_EQ(same.planned_state, prior);  // NoOp: the stored text is kept
  EXPECT_TRUE(same.requires_replace.empty());

  PlanResult other = Plan(prior, config(Value::String("ubuntu")));
  EXPECT_EQ(Paths(other.requires_replace), (std::vector<std::string>{"image"}));
  // an unknown or removed value is never suppressed
  EXPECT_FALSE(Plan(prior, config(Value::Unknown(Type::String()))).requires_replace.empty());
  EXPECT_FALSE(Plan(prior, config(Value::Null(Type::String()))).requires_replace.empty());
}

TEST_F(EngineTest, PlanReplaceWhenAForceNewValueIsUnknown) {
  Value config = ConfigOf({{"name", Value::String("web")}, {"image", Value::Unknown(Type::String())},
                           {"disk", DiskList({Disk("deb")})}});
  // The stored image is null and the configured one is not known yet. It could resolve to a text,
  // so the plan has to announce the replacement now, before the apply can find out.
  PlanResult p = Plan(Existing(), config);
  EXPECT_FALSE(p.planned_state.Attr("image")->IsKnown());  // config unknowns are copied through
  EXPECT_EQ(Paths(p.requires_replace), (std::vector<std::string>{"image"}));
}

TEST_F(EngineTest, UnconfiguredOptionalComputedBlocksAreLearnedOnCreateAndKeptOnUpdate) {
  Resource r;
  r.Schema["name"] = Attr(ValueType::TypeString, false);
  auto nic = std::make_shared<Resource>();
  nic->Schema["network"] = Attr(ValueType::TypeString, false);
  // Optional and computed together change the meaning of having no blocks: the user leaves them to
  // the cloud. The disk of the shared resource is optional alone, so this test needs a resource of
  // its own.
  r.Schema["nic"] = Attr(ValueType::TypeList, true, true);
  r.Schema["nic"].ElemResource = nic;
  r.Create = [](ResourceAccessor& d, const Meta&) -> Status {
    d.SetId("1");
    return {};  // sets no nic
  };
  Type t = ImpliedType(r.Schema, true);
  Type nic_list = t.attributes().at("nic");
  // Declared to the host as an attribute: no blocks in the configuration is null.
  Value config = Value::Object({{"name", Value::String("vm")}, {"nic", Value::Null(nic_list)}}, t);
  // The configuration doubles as the proposal, because a create has no prior state to merge.
  PlanResult create = PlanResourceChange(r, Value(), config, config, "", meta_);
  EXPECT_FALSE(create.planned_state.Attr("nic")->IsKnown());
  ApplyResult a = ApplyResourceChange(r, Value(), create.planned_state, config, "", meta_);
  // The plan promised an unknown and Create set nothing, so the engine has to settle it itself.
  // For this block list the result is an empty list.
  EXPECT_EQ(*a.new_state.Attr("nic"), Value::List(nic_list.element(), {}));  // empty, never null

  Value nic0 = Value::Object({{"network", Value::String("lan")}}, nic_list.element());
  Value prior = Value::Object({{"id", Value::String("1")}, {"name", Value::String("vm")},
                               {"nic", Value::List(nic_list.element(), {nic0})}}, t);
  // The proposal holds null for both the id and the nic here, and the plan still equals the prior
  // state, so the engine takes those values from the prior state itself.
  EXPECT_EQ(PlanResourceChange(r, prior, config, config, "", meta_).planned_state, prior);
}

TEST_F(EngineTest, ForceNewInsideBlocksReplacesTheResource) {
  // zones: a block set whose "zone_id" forces replacement and whose "note" does not.
  Resource r;
  auto zone = std::make_shared<Resource>();
  zone->Schema["zone_id"] = Attr(ValueType::TypeInt, false, false, true);
  zone->Schema["note"] = Attr(ValueType::TypeString, true);
  r.Schema["zones"] = Attr(ValueType::TypeSet, true);
  r.Schema["zones"].ElemResource = zone;
  Type t = ImpliedType(r.Schema, true);
  Type zt = t.attributes().at("zones").element();
  // Builds a set, so the order in which a case lists its zones has no meaning, which the first
  // case uses by listing them in reverse.
  auto zones = [&](std::vector<std::pair<int, std::string>> zs) {
    std::vector<Value> v;
    for (auto& [id, note] : zs) v.push_back(Value::Object({{"zone_id", Value::Int(id)}, {"note", Value::String(note)}}, zt));
    return Value::Set(zt, v);
  };
  auto obj = [&](Value z, Value id) { return Value::Object({{"zones", z}, {"id", id}}, t); };
  Value prior = obj(zones({{0, "a"}, {1, "b"}}), Value::String("9"));
  // Set elements have no stable index, so a changed zone looks like one removed and one added. A
  // note going from b to c leaves the zone ids 0 and 1 in place and must not replace; a new id 2,
  // or 5 instead of 1, must. The reported path names the whole set and not an element.
  struct Case {
    const char* what;
    Value zs;
    std::vector<std::string> replace;
  } cases[] = {
      {"same zones", zones({{1, "b"}, {0, "a"}}), {}},
      {"a note changes", zones({{0, "a"}, {1, "c"}}), {}},
      {"a zone is added", zones({{0, "a"}, {1, "b"}, {2, "c"}}), {"zones"}},
      {"a zone id changes", zones({{0, "a"}, {5, "b"}}), {"zones"}},
  };
  for (const auto& c : cases) {
    Value config = obj(c.zs, Value::Null(Type::String()));
    // The proposal carries the id "9" by hand, as the host's merge would, while the configuration
    // has a null id. Without that difference the two arguments would be the same object.
    PlanResult p = PlanResourceChange(r, prior, obj(c.zs, Value::String("9")), config, "", meta_);
    EXPECT_EQ(Paths(p.requires_replace), c.replace) << c.what;
  }
}

TEST_F(EngineTest, PlanDestroyReturnsNullAndEchoesPrivate) {
  // A null proposal and a null configuration ask for a destroy. The private data has to come back
  // because the apply of the destroy receives it from the plan.
  PlanResult p = PlanResourceChange(thing_, Existing(), Value::Null(type_), Value::Null(type_), "priv", meta_);
  EXPECT_TRUE(p.planned_state.IsNull());
  EXPECT_EQ(p.planned_private, "priv");
}

TEST_F(EngineTest, CustomDiffCanSetNewAndForceReplacement) {
  Resource r;
  r.Schema["lcmstate"] = Attr(ValueType::TypeInt, false, true);
  r.Schema["name"] = Attr(ValueType::TypeString, false);
  r.CustomizeDiff = [](DiffAccessor& d, const Meta&) -> Status {
    // The callback acts on a stored 36 alone and returns success otherwise, so the same resource
    // serves for both halves of the test.
    if (d.Get("lcmstate").first.AsInt() != 36) return {};
    // SetNew has to come first. ForceNew refuses an attribute that the plan does not change, and
    // as a computed attribute lcmstate stays at 36 until SetNew plans 3.
    RETURN_IF_ERROR(d.SetNew("lcmstate", Value::Int(3)));
    return d.ForceNew("lcmstate");
  };
  Type t = ImpliedType(r.Schema, true);
  Value prior = Value::Object({{"id", Value::String("5")}, {"name", Value::String("vm")}, {"lcmstate", Value::Int(36)}}, t);
  Value config = Value::Object({{"name", Value::String("vm")}}, t);
  Value proposed = Value::Object({{"id", Value::String("5")}, {"name", Value::String("vm")}, {"lcmstate", Value::Int(36)}}, t);
  PlanResult p = PlanResourceChange(r, prior, proposed, config, "", meta_);
  ASSERT_FALSE(HasError(p.diagnostics)) << DebugString(p.diagnostics);
  EXPECT_EQ(Paths(p.requires_replace), (std::vector<std::string>{"lcmstate"}));
  EXPECT_EQ(*p.planned_state.Attr("lcmstate"), Value::Int(3));
  // A replacement forced by the callback has the same effect as one that comes from the schema:
  // the stored id "5" is dropped and becomes unknown.
  EXPECT_FALSE(p.planned_state.Attr("id")->IsKnown());

  // A healthy machine plans no change.
  Value healthy = Value::Object({{"id", Value::String("5")}, {"name", Value::String("vm")}, {"lcmstate", Value::Int(3)}}, t);
  EXPECT_EQ(PlanResourceChange(r, healthy, healthy, config, "", meta_).planned_state, healthy);
}

TEST_F(EngineTest, CustomDiffDiagnosticsCarryTheirPathAndRefuseThePlan) {
  Resource r;
  r.Schema["memory"] = Attr(ValueType::TypeInt, true, true);
  r.Schema["template_id"] = Attr(ValueType::TypeInt, true);
  r.CustomizeDiff = [](DiffAccessor& d, const Meta&) -> Status {
    // not declared (null) and declared but not known yet (unknown) are told apart
    Value tid = d.GetRawConfig("template_id");
    // A null counts as known, so an undeclared template_id goes on to the checks, and an unknown
    // one leaves here before any diagnostic is added.
    if (!tid.IsKnown()) return {};
    d.AddDiagnostic(WarningDiagnostic("just so", "", {PathStep::Attr("template_id")}));
    // With 512 stored and 1024 configured this is a change and both errors are added. With 512 on
    // both sides the warning remains alone.
    if (d.HasChange("memory")) {
      d.AddDiagnostic(ErrorDiagnostic("memory cannot change", "detail", {PathStep::Attr("memory")}));
      d.AddDiagnostic(ErrorDiagnostic("and more", "", {PathStep::Attr("memory")}));
    }
    return {};
  };
  Type t = ImpliedType(r.Schema, true);
  Value prior = Value::Object({{"id", Value::String("5")}, {"memory", Value::Int(512)}}, t);
  Value config = Value::Object({{"memory", Value::Int(1024)}}, t);
  PlanResult p = PlanResourceChange(r, prior, config, config, "", meta_);
  // The diagnostics come back in the order in which the callback added them. One without a detail
  // text prints its summary and path with nothing in between.
  EXPECT_EQ(DebugString(p.diagnostics),
            "warning: just so (at template_id)\nerror: memory cannot change: detail (at memory)\n"
            "error: and more (at memory)\n");
  // Errors added as diagnostics refuse the plan although the callback itself returned success, and
  // the refused plan hands back the prior state.
  EXPECT_EQ(p.planned_state, prior);

  // a warning alone does not refuse the plan
  Value same = Value::Object({{"memory", Value::Int(512)}}, t);
  p = PlanResourceChange(r, prior, same, same, "", meta_);
  EXPECT_FALSE(HasError(p.diagnostics));
  EXPECT_EQ(p.diagnostics.size(), 1u);

  // an unknown template_id skips the checks
  Value unknown = Value::Object({{"memory", Value::Int(1024)}, {"template_id", Value::Unknown(Type::Number())}}, t);
  // The memory changes from 512 to 1024 here as well, so the empty result comes from the early
  // return and not from a lack of changes.
  EXPECT_TRUE(PlanResourceChange(r, prior, unknown, unknown, "", meta_).diagnostics.empty());
}

TEST_F(EngineTest, CustomDiffErrorAbortsThePlan) {
  // The name is "web" in both the state and the configuration, so there is no change that the
  // replacement could be tied to. The refusal is returned by the callback and ends up as the
  // plan's diagnostic.
  thing_.CustomizeDiff = [](DiffAccessor& d, const Meta&) -> Status { return d.ForceNew("name"); };
  PlanResult p = Plan(Existing(), ConfigOf({{"name", Value::String("web")}, {"disk", DiskList({Disk("deb")})}}));
  EXPECT_EQ(DebugString(p.diagnostics), "error: cannot force replacement on \"name\": the plan does not change it\n");
}

TEST_F(EngineTest, CustomDiffErrorKeepsTheAttributePathOfItsError) {
  thing_.CustomizeDiff = [](DiffAccessor&, const Meta&) -> Status {
    // The path travels inside the returned error, so a callback can point at an attribute without
    // calling AddDiagnostic.
    return Error{"\"name\" cannot change in place", {PathStep::Attr("name")}};
  };
  PlanResult p = Plan(Existing(), ConfigOf({{"name", Value::String("web")}, {"disk", DiskList({Disk("deb")})}}));
  EXPECT_EQ(DebugString(p.diagnostics), "error: \"name\" cannot change in place (at name)\n");
}

// ---- apply ----

TEST_F(EngineTest, ApplyCreateResolvesEveryUnknown) {
  Value config = ConfigOf({{"name", Value::String("web")}, {"disk", DiskList({Disk("deb")})}});
  PlanResult p = Plan(Value(), config);
  // A null of the resource's type stands for no prior state, just as the untyped null does in the
  // plan. The planned private data is handed on, as the host would do between the two calls.
  ApplyResult a = ApplyResourceChange(thing_, Value::Null(type_), p.planned_state, config, p.planned_private, meta_);
  ASSERT_FALSE(HasError(a.diagnostics)) << DebugString(a.diagnostics);
  const Value& s = a.new_state;
  // The plan held unknowns for the id, ip, description and disk_id. Create sets just the first
  // two, so the engine has to turn the others into null before it returns the state.
  ASSERT_TRUE(s.IsWhollyKnown()) << s.DebugString();
  EXPECT_EQ(*s.Attr("id"), Value::String("101"));
  EXPECT_EQ(*s.Attr("ip"), Value::String("10.0.0.10"));  // Create read the planned default size
  EXPECT_EQ(*s.Attr("size"), Value::Int(10));
  EXPECT_TRUE(s.Attr("description")->IsNull());  // unknown and not set by Create
  EXPECT_TRUE(s.Attr("disk")->elements()[0].Attr("disk_id")->IsNull());
  EXPECT_EQ(a.private_data, "priv");
  EXPECT_EQ(cloud_.creates, 1);
}

TEST_F(EngineTest, ApplyCreateErrorAfterSetIdReturnsTheState) {
  cloud_.fail_create_after_id = "crv.vm.allocate: quota exceeded";
  Value config = ConfigOf({{"name", Value::String("web")}});
  PlanResult p = Plan(Value(), config);
  ApplyResult a = ApplyResourceChange(thing_, Value::Null(type_), p.planned_state, config, "", meta_);
  EXPECT_EQ(DebugString(a.diagnostics), "error: crv.vm.allocate: quota exceeded\n");
  // The thing exists in the cloud once it has an ID. Dropping the state because of the error would
  // leave it there with nothing that refers to it.
  ASSERT_FALSE(a.new_state.IsNull());
  EXPECT_EQ(*a.new_state.Attr("id"), Value::String("101"));
  EXPECT_EQ(*a.new_state.Attr("name"), Value::String("web"));
  // Create failed before it set the ip, so the unknowns have to be settled on the error path too.
  EXPECT_TRUE(a.new_state.IsWhollyKnown());
}

TEST_F(EngineTest, ApplyCreateErrorBeforeSetIdReturnsNull) {
  cloud_.fail_create = "bad request";
  Value config = ConfigOf({{"name", Value::String("web")}});
  ApplyResult a = ApplyResourceChange(thing_, Value::Null(type_), Plan(Value(), config).planned_state, config, "", meta_);
  EXPECT_EQ(DebugString(a.diagnostics), "error: bad request\n");
  // No ID was set, so there is nothing to keep track of and the create leaves no state behind.
  EXPECT_TRUE(a.new_state.IsNull());
}

TEST_F(EngineTest, ApplyCreateWithoutIdIsAnError) {
  // The callback reports success without setting an ID. The engine treats this as an error of its
  // own, since a state without an ID could not be read or deleted later.
  thing_.Create = [](ResourceAccessor&, const Meta&) -> Status { return {}; };
  Value config = ConfigOf({{"name", Value::String("web")}});
  ApplyResult a = ApplyResourceChange(thing_, Value::Null(type_), Plan(Value(), config).planned_state, config, "", meta_);
  EXPECT_EQ(DebugString(a.diagnostics), "error: the create operation set no resource ID\n");
  EXPECT_TRUE(a.new_state.IsNull());
}

TEST_F(EngineTest, ApplyUpdateKeepsPlannedValues) {
  Value config = ConfigOf({{"name", Value::String("db")}, {"disk", DiskList({Disk("deb")})}});
  PlanResult p = Plan(Existing(), config);
  ApplyResult a = ApplyResourceChange(thing_, Existing(), p.planned_state, config, "", meta_);
  ASSERT_FALSE(HasError(a.diagnostics)) << DebugString(a.diagnostics);
  // The fake update sets no attribute, so the new state has to come from the plan, which is wholly
  // known for this change.
  EXPECT_EQ(a.new_state, p.planned_state);
  EXPECT_EQ(cloud_.updates, 1);
}

TEST_F(EngineTest, FailedUpdateInPartialModeKeepsOnlySavedAttributes) {
  cloud_.fail_update_after_name = "crv.vm.resize: not enough memory";
  Value config = ConfigOf({{"name", Value::String("db")}, {"size", Value::Int(20)}, {"disk", DiskList({Disk("deb")})}});
  // The plan changes two attributes, the name to "db" and the size from 10 to 20. The update marks
  // just the name before it fails, so the saved state mixes a new name with the old size.
  PlanResult p = Plan(Existing(), config);
  ApplyResult a = ApplyResourceChange(thing_, Existing(), p.planned_state, config, "", meta_);
  EXPECT_EQ(DebugString(a.diagnostics), "error: crv.vm.resize: not enough memory\n");
  EXPECT_EQ(*a.new_state.Attr("name"), Value::String("db"));  // saved
  EXPECT_EQ(*a.new_state.Attr("size"), Value::Int(10));       // not saved: the old value
  EXPECT_EQ(*a.new_state.Attr("id"), Value::String("101"));
}

TEST_F(EngineTest, FailedUpdateWithoutPartialModeKeepsThePriorValues) {
  // This update fails without ever entering partial mode, which the engine takes to mean that
  // nothing was saved.
  thing_.Update = [](ResourceAccessor&, const Meta&) -> Status { return Error{"crv.vm.rename: locked"}; };
  Value config = ConfigOf({{"name", Value::String("db")}, {"disk", DiskList({Disk("deb")})}});
  ApplyResult a = ApplyResourceChange(thing_, Existing(), Plan(Existing(), config).planned_state, config, "", meta_);
  EXPECT_EQ(DebugString(a.diagnostics), "error: crv.vm.rename: locked\n");
  EXPECT_EQ(a.new_state, Existing());  // the next plan proposes the rename again
}

TEST_F(EngineTest, ApplyUpdateWithoutUpdateOperationFails) {
  // Planning does not look at the Update callback, so the change is planned as usual and refused
  // at the apply, with the prior state returned.
  thing_.Update = nullptr;
  Value config = ConfigOf({{"name", Value::String("db")}, {"disk", DiskList({Disk("deb")})}});
  ApplyResult a = ApplyResourceChange(thing_, Existing(), Plan(Existing(), config).planned_state, config, "", meta_);
  EXPECT_EQ(DebugString(a.diagnostics), "error: doesn't support update\n");
  EXPECT_EQ(a.new_state, Existing());
}

TEST_F(EngineTest, ApplyDeleteReturnsNullEvenWhenDeleteFails) {
  ApplyResult a = ApplyResourceChange(thing_, Existing(), Value::Null(type_), Value::Null(type_), "", meta_);
  EXPECT_TRUE(a.diagnostics.empty());
  EXPECT_TRUE(a.new_state.IsNull());
  cloud_.delete_error = "locked";
  a = ApplyResourceChange(thing_, Existing(), Value::Null(type_), Value::Null(type_), "", meta_);
  EXPECT_EQ(DebugString(a.diagnostics), "error: locked\n");
  EXPECT_TRUE(a.new_state.IsNull());
  // Counts both applies, the successful one and the failing one, which shows that neither skipped
  // the callback.
  EXPECT_EQ(cloud_.deletes, 2);
}

TEST_F(EngineTest, CallbackExceptionBecomesAnError) {
  // The engine must catch what a callback throws and turn it into a diagnostic that names the
  // operation; otherwise the exception would end the test instead of reaching the comparison.
  thing_.Delete = [](ResourceAccessor&, const Meta&) -> Status { throw std::runtime_error("boom"); };
  ApplyResult a = ApplyResourceChange(thing_, Existing(), Value::Null(type_), Value::Null(type_), "", meta_);
  EXPECT_EQ(DebugString(a.diagnostics), "error: internal error in delete: boom\n");
}

// ---- refresh and import ----

// The apply's result holds every computed value the plan held known (ignore_changes
// keeps an attribute at its stored value, whatever the update makes of it): the host
// holds the result to the plan; the next refresh reads what the cloud made of it.
TEST_F(EngineTest, ApplyKeepsAComputedValueThePlanHeldKnown) {
  // A copy takes over the callbacks and schema of thing_, so just the Update needs replacing.
  Resource r = thing_;
  r.Update = [](ResourceAccessor& d, const Meta&) -> Status {
    Status st = d.Set("description", Value::String("rewritten by the update"));
    if (!st.ok()) return st;
    return d.Set("ip", Value::String("10.0.0.99"));
  };
  // The planned state is written by hand because an ordinary update plan keeps the stored ip. Here
  // the ip has to be unknown while the description stays known, so that both rules show in one
  // apply.
  Value planned = Value::Object(
      [&] { auto a = Existing().entries(); a["name"] = Value::String("db"); a["ip"] = Value::Unknown(Type::String()); return a; }(),
      type_);
  ApplyResult res = ApplyResourceChange(r, Existing(), planned, planned, "", meta_);
  ASSERT_FALSE(HasError(res.diagnostics)) << DebugString(res.diagnostics);
  EXPECT_EQ(*res.new_state.Attr("description"), Value::String("first"));  // planned known: held
  EXPECT_EQ(*res.new_state.Attr("ip"), Value::String("10.0.0.99"));       // planned unknown: the cloud's
}

// A read fills a computed attribute that the state holds as null with the cloud's
// value, zero values too; an attribute that is not computed keeps its stored null where
// the cloud says the same with "" (a configured null stays null).
TEST_F(EngineTest, ReadFillsANullComputedAttributeFromTheCloud) {
  Resource r = thing_;
  r.Read = [](ResourceAccessor& d, const Meta&) -> Status {
    Status st = d.Set("description", Value::String(""));
    if (!st.ok()) return st;
    return d.Set("image", Value::String(""));
  };
  // Just the description has to be set to null, since the image is already null in Existing(). The
  // read then writes the same "" over both, and the results differ because one is computed and the
  // other is not.
  Value stored = Value::Object(
      [&] { auto a = Existing().entries(); a["description"] = Value::Null(Type::String()); return a; }(), type_);
  ReadResult res = ReadResource(r, stored, "", meta_);
  ASSERT_FALSE(HasError(res.diagnostics)) << DebugString(res.diagnostics);
  EXPECT_EQ(*res.new_state.Attr("description"), Value::String(""));
  EXPECT_TRUE(res.new_state.Attr("image")->IsNull());
}

TEST_F(EngineTest, RefreshReadsTheResource) {
  ReadResult r = ReadResource(thing_, Existing(), "p", meta_);
  ASSERT_TRUE(r.diagnostics.empty()) << DebugString(r.diagnostics);
  EXPECT_EQ(*r.new_state.Attr("description"), Value::String("from cloud"));
  EXPECT_EQ(*r.new_state.Attr("name"), Value::String("web"));
  // The read changes no private data, so the engine has to return what it was given.
  EXPECT_EQ(r.private_data, "p");
}

TEST_F(EngineTest, RefreshDropsAGoneResource) {
  cloud_.gone = true;
  EXPECT_TRUE(ReadResource(thing_, Existing(), "", meta_).new_state.IsNull());
  EXPECT_EQ(cloud_.reads, 0);  // Exists answered first
  cloud_.gone = false;
  cloud_.read_clears_id = true;
  EXPECT_TRUE(ReadResource(thing_, Existing(), "", meta_).new_state.IsNull());
}

TEST_F(EngineTest, RefreshWithAnExistsThatReadsReadsOnce) {
  // Exists that is the read itself: its "exists" leaves the state behind.
  thing_.Exists = [read = thing_.Read](ResourceAccessor& d, const Meta& m) -> Result<bool> {
    RETURN_IF_ERROR(read(d, m));
    return !d.Id().empty();
  };
  struct Case {
    bool exists_reads;
    bool read_clears_id;
    std::string read_error;
    int reads;
    std::string outcome;  // "description", "gone", or the diagnostics
  };
  // In the first row Exists reads once and the engine reads again, which makes 2. With
  // exists_reads set, the engine takes the state that Exists left, so 1 is enough. An emptied ID
  // turns into the answer false and a null state, and a read error passes through Exists as its
  // own error.
  const Case cases[] = {
      {false, false, "", 2, "from cloud"},  // Exists, then Read
      {true, false, "", 1, "from cloud"},
      {true, true, "", 1, "gone"},
      {true, false, "timeout", 1, "error: timeout\n"},
  };
  for (const Case& c : cases) {
    thing_.ExistsReads = c.exists_reads;
    // Each case starts from fresh counters and failures. The assignment keeps the object's
    // address, so meta_ need not be rebuilt.
    cloud_ = Cloud{};
    cloud_.read_clears_id = c.read_clears_id;
    cloud_.read_error = c.read_error;
    ReadResult r = ReadResource(thing_, Existing(), "", meta_);
    std::string outcome = DebugString(r.diagnostics);
    // Folds three kinds of result into one text for the table. The diagnostics come first, so an
    // error is not mistaken for the kept description.
    if (outcome.empty()) outcome = r.new_state.IsNull() ? "gone" : r.new_state.Attr("description")->AsString();
    EXPECT_EQ(cloud_.reads, c.reads) << c.exists_reads << c.read_clears_id << c.read_error;
    EXPECT_EQ(outcome, c.outcome) << c.exists_reads << c.read_clears_id << c.read_error;
    if (!c.read_error.empty()) {
      // A failed read says nothing about the resource, so the state has to stay as it was,
      // description included.
      EXPECT_EQ(r.new_state, Existing());
    }
  }
}

TEST_F(EngineTest, RefreshErrorKeepsTheState) {
  cloud_.read_error = "connection refused";
  ReadResult r = ReadResource(thing_, Existing(), "", meta_);
  EXPECT_EQ(DebugString(r.diagnostics), "error: connection refused\n");
  // Unlike an answer that the resource is gone, an error must not drop the state, or the next plan
  // would create the resource a second time.
  EXPECT_EQ(r.new_state, Existing());
}

TEST_F(EngineTest, RefreshKeepsNullForZeroValuesWritten) {
  // The image is null in the stored state, not computed, and without ZeroIsAValue. An empty text
  // written over it therefore leaves the null in place, and the refresh shows no difference.
  thing_.Read = [](ResourceAccessor& d, const Meta&) -> Status { return d.Set("image", Value::String("")); };
  EXPECT_EQ(ReadResource(thing_, Existing(), "", meta_).new_state, Existing());
}

// An attribute whose zero value names something: the read after an import
// stores the 0 it writes, a configured 0 then plans no change, and a
// configured 0 over a stored null is a change (here a replacement).
TEST_F(EngineTest, AZeroThatIsAValueIsNeverTakenForNull) {
  thing_.Schema["source"] = Attr(ValueType::TypeInt, true, false, true);
  thing_.Schema["source"].ZeroIsAValue = true;
  thing_.Schema["count"] = Attr(ValueType::TypeInt, true);  // without the flag, for contrast
  thing_.Read = [](ResourceAccessor& d, const Meta&) -> Status {
    RETURN_IF_ERROR(d.Set("source", Value::Int(0)));
    return d.Set("count", Value::Int(0));
  };
  // Two attributes were added after the fixture computed its type, so the type has to be computed
  // again. Otherwise Obj() would build objects without them.
  type_ = ImpliedType(thing_.Schema, true);
  ImportResult i = ImportResourceState(thing_, "77", meta_);
  ASSERT_EQ(i.states.size(), 1u);
  ReadResult r = ReadResource(thing_, i.states[0], "", meta_);
  // The import leaves both numbers null and the read writes 0 to both. The flag is what separates
  // them: source becomes 0, while count keeps its null.
  EXPECT_EQ(*r.new_state.Attr("source"), Value::Int(0));
  EXPECT_TRUE(r.new_state.Attr("count")->IsNull()) << "the legacy rule: a zero written over a null stays null";

  // The lambda goes through Obj(), so it uses the type that was computed again above. The id and
  // the computed attributes are left out, as in a real configuration.
  auto config = [&](Value source) {
    return Obj({{"name", Value::String("web")}, {"size", Value::Int(10)}, {"source", std::move(source)}});
  };
  auto state = [&](Value source) {
    return Obj({{"id", Value::String("77")}, {"name", Value::String("web")}, {"size", Value::Int(10)},
                {"description", Value::String("d")}, {"ip", Value::String("i")}, {"source", std::move(source)}});
  };
  PlanResult same = PlanResourceChange(thing_, state(Value::Int(0)), config(Value::Int(0)), config(Value::Int(0)), "",
                                       meta_);
  EXPECT_TRUE(same.diagnostics.empty());
  EXPECT_EQ(*same.planned_state.Attr("source"), Value::Int(0));
  EXPECT_TRUE(same.requires_replace.empty());
  PlanResult from_null = PlanResourceChange(thing_, state(Value::Null(Type::Number())), config(Value::Int(0)),
                                            config(Value::Int(0)), "", meta_);
  EXPECT_EQ(*from_null.planned_state.Attr("source"), Value::Int(0));
  // The source forces replacement, and going from null to 0 counts as a change once the zero is a
  // value. Without the flag the two would mean the same.
  EXPECT_FALSE(from_null.requires_replace.empty());
}

// The same inside a block: a refresh of a state that holds a block member
// as null (one written before the member was declared) stores the 0 the
// read finds, and keeps a 0 it holds.
TEST_F(EngineTest, AZeroThatIsAValueInABlockIsNeverTakenForNull) {
  // This changes the block schema in place through the shared pointer. The type stays as it is,
  // because no attribute was added and none changed its type.
  thing_.Schema["disk"].ElemResource->Schema["disk_id"].ZeroIsAValue = true;
  thing_.Read = [](ResourceAccessor& d, const Meta&) -> Status {
    auto block = [](const char* image, int64_t id) {
      // The blocks are built without a type, as a provider's callback would build them, and Set
      // has to fit them to the declared one before the comparison with typed disks can hold.
      return Value::Object({{"image", Value::String(image)}, {"disk_id", Value::Int(id)}});
    };
    return d.Set("disk", Value::List({block("a", 0)}));
  };
  // Both stored values must end as 0: the null because the read finds a value for it, and the 0
  // because it must not be turned back into null.
  for (const Value& stored : {Value::Null(Type::Number()), Value::Int(0)}) {
    const Value prior = Obj({{"id", Value::String("77")}, {"name", Value::String("web")}, {"size", Value::Int(10)},
                             {"disk", DiskList({Disk("a", stored)})}});
    ReadResult r = ReadResource(thing_, prior, "", meta_);
    ASSERT_TRUE(r.diagnostics.empty()) << DebugString(r.diagnostics);
    EXPECT_EQ(*r.new_state.Attr("disk"), DiskList({Disk("a", Value::Int(0))}))
        << stored.DebugString();
  }
}

TEST_F(EngineTest, ImportPassThroughHoldsOnlyTheId) {
  ImportResult i = ImportResourceState(thing_, "77", meta_);
  ASSERT_TRUE(i.diagnostics.empty());
  ASSERT_EQ(i.states.size(), 1u);
  // Obj() adds the empty disk list, so the expected import has a null for each other attribute but
  // an empty list for the blocks.
  EXPECT_EQ(i.states[0], Obj({{"id", Value::String("77")}}));
  // The host then refreshes it.
  ReadResult r = ReadResource(thing_, i.states[0], "", meta_);
  EXPECT_EQ(*r.new_state.Attr("id"), Value::String("77"));

  // Without pass-through and without another import function set on the resource, the engine has
  // no way to turn an ID into a state and says so.
  thing_.ImportPassthrough = false;
  EXPECT_EQ(DebugString(ImportResourceState(thing_, "77", meta_).diagnostics),
            "error: this resource type does not support import\n");
}

// ---- data sources and configure ----

TEST_F(EngineTest, DataSourceReadRefusesUndeclaredAttributes) {
  Resource ds;
  ds.Schema["name"] = Attr(ValueType::TypeString, false);
  ds.Schema["size"] = Attr(ValueType::TypeInt, false, true);
  // Captured by reference so that the refusal can be checked after the call. The callback stores
  // the text and returns success, which shows that a refused Set does no harm unless it is
  // returned.
  std::string refused;
  ds.Read = [&](ResourceAccessor& d, const Meta&) -> Status {
    EXPECT_EQ(d.Id(), "");  // runs without an ID
    d.SetId("9");
    RETURN_IF_ERROR(d.Set("size", Value::Int(4)));
    Status st = d.Set("permissions", Value::String("640"));  // not declared: refused, ignored
    refused = st.ok() ? "" : st.error().message;
    return {};
  };
  Type t = ImpliedType(ds.Schema, true);
  Value config = Value::Object({{"name", Value::String("web")}}, t);
  DataReadResult r = ReadDataSource(ds, config, meta_);
  ASSERT_TRUE(r.diagnostics.empty()) << DebugString(r.diagnostics);
  EXPECT_EQ(refused, "cannot set \"permissions\": the schema does not declare this attribute");
  // The name was not set by the read but comes from the configuration, and the refused attribute
  // leaves no trace in the state.
  EXPECT_EQ(r.state, Value::Object({{"name", Value::String("web")}, {"size", Value::Int(4)}, {"id", Value::String("9")}}, t));

  // A read that returns the refusal fails the data source with it.
  ds.Read = [](ResourceAccessor& d, const Meta&) -> Status {
    d.SetId("9");
    return d.Set("role", Value::List({}));
  };
  EXPECT_EQ(DebugString(ReadDataSource(ds, config, meta_).diagnostics),
            "error: cannot set \"role\": the schema does not declare this attribute\n");

  // Without an ID every attribute is null.
  ds.Read = [](ResourceAccessor&, const Meta&) -> Status { return {}; };
  // The configured name is gone as well: leaving the ID unset means that nothing was found, and
  // the whole object is emptied instead of returning a mix.
  EXPECT_EQ(ReadDataSource(ds, config, meta_).state, Value::Object({}, t));
}

TEST_F(EngineTest, ConfigureReadsSettingsWithDefaults) {
  Provider p;
  p.Schema["endpoint"] = Attr(ValueType::TypeString, false);
  // The endpoint is required but may come from the environment. The variable has to be set before
  // Configure runs, as it is looked up for the setting that the configuration leaves null.
  p.Schema["endpoint"].DefaultEnv = "ENGINE_TEST_ENDPOINT";
  p.Schema["username"] = Attr(ValueType::TypeString, false);
  std::string seen;
  p.ConfigureFunc = [&](ResourceAccessor& d) -> Result<Meta> {
    seen = d.GetString("endpoint") + " " + d.GetString("username");
    // The text is wrapped as std::string on purpose: a bare literal would be stored as const
    // char*, and the any_cast to std::string below would throw.
    return Meta(std::string("client"));
  };
  ::setenv("ENGINE_TEST_ENDPOINT", "http://127.0.0.1:2633/RPC2", 1);
  Type t = ImpliedType(p.Schema, false);
  // The variable is removed straight after this call, ahead of the assertions, so a failing one
  // cannot leave it set for other tests in the process.
  ConfigureResult c = Configure(p, Value::Object({{"username", Value::String("alice")}}, t));
  ::unsetenv("ENGINE_TEST_ENDPOINT");
  ASSERT_TRUE(c.diagnostics.empty());
  EXPECT_EQ(seen, "http://127.0.0.1:2633/RPC2 alice");
  EXPECT_EQ(std::any_cast<std::string>(c.meta), "client");

  p.ConfigureFunc = [](ResourceAccessor&) -> Result<Meta> { return Error{"no endpoint"}; };
  // A null object stands for a provider block without settings. The callback still runs, and its
  // error becomes the diagnostic.
  EXPECT_EQ(DebugString(Configure(p, Value::Null(t)).diagnostics), "error: no endpoint\n");
}


// ---- shapes: nested nulls, sets of blocks ----

// A firewall-like resource: a set of `rule` blocks (proto required, port optional with
// no default, action optional with default "allow", cidr optional+computed) and a list of
// `disk` blocks (image required, target optional). Its cloud stores what Create reads,
// as a careless provider would: Get's zero values included, and a cidr chosen when none
// is given; Read writes the stored blocks back.
class ShapesTest : public ::testing::Test {
 protected:
  // The store's address goes into meta_, and the callbacks cast it back to the same pointer type.
  // The schema is filled in step by step, and the type is computed from it at the end.
  ShapesTest() : meta_(&stored_) {
    auto rule = std::make_shared<Resource>();
    rule->Schema["proto"] = Attr(ValueType::TypeString, false);
    rule->Schema["port"] = Attr(ValueType::TypeInt, true);
    rule->Schema["action"] = Attr(ValueType::TypeString, true);
    rule->Schema["action"].Default = Value::String("allow");
    rule->Schema["cidr"] = Attr(ValueType::TypeString, true, true);
    r_.Schema["rule"] = Attr(ValueType::TypeSet, true);
    r_.Schema["rule"].ElemResource = rule;
    auto disk = std::make_shared<Resource>();
    disk->Schema["image"] = Attr(ValueType::TypeString, false);
    disk->Schema["target"] = Attr(ValueType::TypeString, true);
    r_.Schema["disk"] = Attr(ValueType::TypeList, true);
    r_.Schema["disk"].ElemResource = disk;
    r_.Schema["name"] = Attr(ValueType::TypeString, true);
    // Create and Update share this step. It copies what Get returns into the store, so an unset
    // port is stored as 0 and an unset target or name as "". These zeros are what the tests expect
    // the engine to keep out of the state.
    auto save = [](ResourceAccessor& d, const Meta& m) -> Status {
      auto* store = std::any_cast<std::map<std::string, Value>*>(m);
      std::vector<Value> rules;
      for (const Value& e : d.Get("rule").elements()) {
        auto attrs = e.entries();
        if (attrs["cidr"].AsString().empty()) attrs["cidr"] = Value::String("0.0.0.0/0");
        // Each rule is stored as a plain map inside a plain list, although the schema declares a
        // set of objects. Writing it back therefore also tests the conversion in Set.
        rules.push_back(Value::Map(attrs));
      }
      (*store)["rule"] = Value::List(rules);
      (*store)["disk"] = d.Get("disk");
      (*store)["name"] = d.Get("name");
      return {};
    };
    r_.Read = [](ResourceAccessor& d, const Meta& m) -> Status {
      auto* store = std::any_cast<std::map<std::string, Value>*>(m);
      // Writes back everything that was stored and stops at the first attribute that Set refuses.
      for (const auto& [k, v] : *store) RETURN_IF_ERROR(d.Set(k, v));
      return {};
    };
    // The read is captured as a copy, so r_.Read must be assigned before this line. Reading back
    // at the end makes the stored zeros meet the planned nulls within the same apply.
    r_.Create = [save, read = r_.Read](ResourceAccessor& d, const Meta& m) -> Status {
      RETURN_IF_ERROR(save(d, m));
      d.SetId("1");
      return read(d, m);
    };
    r_.Update = [save, read = r_.Read](ResourceAccessor& d, const Meta& m) -> Status {
      RETURN_IF_ERROR(save(d, m));
      return read(d, m);
    };
    r_.Delete = [](ResourceAccessor&, const Meta&) -> Status { return {}; };
    r_.ImportPassthrough = true;
    // The schema has to be complete at this point, since Rule(), Disk() and Config() all take
    // their types from t_.
    t_ = ImpliedType(r_.Schema, true);
  }

  const Type& RuleType() const { return t_.attributes().at("rule").element(); }
  const Type& DiskType() const { return t_.attributes().at("disk").element(); }
  // The cidr comes before the action here, which is not the order of the schema. A single argument
  // gives a rule as the user would write it, with the other members null.
  Value Rule(const std::string& proto, Value port = Value::Null(Type::Number()),
             Value cidr = Value::Null(Type::String()), Value action = Value::Null(Type::String())) const {
    return Value::Object({{"proto", Value::String(proto)}, {"port", port}, {"cidr", cidr}, {"action", action}},
                         RuleType());
  }
  Value Disk(const std::string& image, Value target = Value::Null(Type::String())) const {
    return Value::Object({{"image", Value::String(image)}, {"target", target}}, DiskType());
  }
  Value Config(std::vector<Value> rules, std::vector<Value> disks, Value name = Value::Null(Type::String())) const {
    return Value::Object({{"rule", Value::Set(RuleType(), std::move(rules))},
                          {"disk", Value::List(DiskType(), std::move(disks))},
                          {"name", name}},
                         t_);
  }

  // The host's merge of prior state and configuration (its proposed new state): computed
  // attributes null in config take the prior value; list blocks merge by index; a set
  // element merges with a prior element whose non-computed attributes are exactly equal.
  Value Proposed(const Value& prior, const Value& config) const {
    if (prior.IsNull()) return config;
    // Takes over stored values for computed members that the configuration leaves null. In a rule
    // that is the cidr and no other member.
    auto merge = [](const Resource& block, const Value& c, const Value& p) {
      std::map<std::string, Value> attrs = c.entries();
      for (const auto& [k, s] : block.Schema) {
        if (s.Computed && attrs[k].IsNull()) attrs[k] = *p.Attr(k);
      }
      return Value::Object(std::move(attrs), c.type());
    };
    const Resource& rule = *r_.Schema.at("rule").ElemResource;
    std::vector<Value> rules;
    for (const Value& c : config.Attr("rule")->elements()) {
      Value merged = c;
      for (const Value& p : prior.Attr("rule")->elements()) {
        bool same = true;
        for (const auto& [k, s] : rule.Schema) same = same && (s.Computed || *c.Attr(k) == *p.Attr(k));
        // The action has a default but is not marked as computed, so it takes part in the
        // comparison. A configured rule with a null action differs from the stored "allow" and is
        // not merged; its cidr then reaches the engine as null, and the engine has to find the
        // stored element itself.
        if (same) merged = merge(rule, c, p);
      }
      rules.push_back(merged);
    }
    std::map<std::string, Value> attrs = config.entries();
    attrs["rule"] = Value::Set(RuleType(), rules);
    // The id is in the type but not in the schema, so no loop over the schema would carry it over.
    attrs["id"] = *prior.Attr("id");
    return Value::Object(std::move(attrs), t_);
  }

  // Plans and applies `config` over `prior` (null: create); returns the new state.
  Value PlanAndApply(const Value& prior, const Value& config) {
    PlanResult p = PlanResourceChange(r_, prior, Proposed(prior, config), config, "", meta_);
    // EXPECT is used here and below because the ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_FALSE(HasError(p.diagnostics)) << DebugString(p.diagnostics);
    planned_ = p.planned_state;
    ApplyResult a = ApplyResourceChange(r_, prior.IsNull() ? Value::Null(t_) : prior, p.planned_state, config, "",
                                        meta_);
    EXPECT_FALSE(HasError(a.diagnostics)) << DebugString(a.diagnostics);
    return a.new_state;
  }

  Resource r_;
  Type t_;
  // Stays filled for the whole test, so a refresh or an import after a create finds what that
  // create saved.
  std::map<std::string, Value> stored_;
  Meta meta_;
  Value planned_;
};

// Every known planned value, at any depth, must come back from the apply unchanged.
TEST_F(ShapesTest, ApplyReturnsPlannedNestedNullsAsNull) {
  // Just the required members are given. The store ends up with port 0, target "" and name "", and
  // the state must still show null for all three, because the plan promised null. The cidr was
  // planned unknown, so there the cloud's choice has to come through.
  Value config = Config({Rule("udp")}, {Disk("deb")});
  Value state = PlanAndApply(Value(), config);
  EXPECT_EQ(*state.Attr("disk"), Value::List(DiskType(), {Disk("deb")}));  // target stays null
  EXPECT_EQ(*state.Attr("rule"),
            Value::Set(RuleType(), {Rule("udp", Value::Null(Type::Number()), Value::String("0.0.0.0/0"),
                                         Value::String("allow"))}));
  EXPECT_TRUE(state.Attr("name")->IsNull());

  // An in-place update keeps them null too.
  Value update = Config({Rule("udp")}, {Disk("deb")}, Value::String("fw"));
  // The name alone changes, but the update saves and reads back all blocks with their zeros, so
  // the untouched ones are put to the same test again.
  Value updated = PlanAndApply(state, update);
  EXPECT_EQ(*updated.Attr("disk"), *state.Attr("disk"));
  EXPECT_EQ(*updated.Attr("rule"), *state.Attr("rule"));
  EXPECT_EQ(*updated.Attr("name"), Value::String("fw"));
}

TEST_F(ShapesTest, RefreshKeepsStoredNestedNulls) {
  Value state = PlanAndApply(Value(), Config({Rule("udp")}, {Disk("deb")}));
  ReadResult r = ReadResource(r_, state, "", meta_);
  // The store holds zeros where the state holds nulls. If the refresh took them over, the next
  // plan would show changes that nobody made.
  EXPECT_EQ(r.new_state, state);
}

// An unchanged set of blocks plans no change: right after the apply, after a refresh, and
// after an import whose read stored zeros for the unset values.
TEST_F(ShapesTest, UnchangedSetOfBlocksPlansNoChange) {
  // One rule leaves all it can unset and the other gives its port and cidr, so the matching has to
  // handle defaults, nulls and configured values in the same set.
  Value config = Config({Rule("udp"), Rule("tcp", Value::Int(22), Value::String("10.0.0.0/8"))}, {Disk("deb")});
  Value state = PlanAndApply(Value(), config);
  EXPECT_EQ(PlanResourceChange(r_, state, Proposed(state, config), config, "", meta_).planned_state, state);
  Value refreshed = ReadResource(r_, state, "", meta_).new_state;
  EXPECT_EQ(PlanResourceChange(r_, refreshed, Proposed(refreshed, config), config, "", meta_).planned_state,
            refreshed);

  ImportResult i = ImportResourceState(r_, "1", meta_);
  ASSERT_EQ(i.states.size(), 1u);
  // The import state holds just the ID, so there are no stored nulls inside the blocks to hold on
  // to, and the rules come from the store alone. Create filled that store earlier in this test.
  Value imported = ReadResource(r_, i.states[0], "", meta_).new_state;
  EXPECT_EQ(PlanResourceChange(r_, imported, Proposed(imported, config), config, "", meta_).planned_state,
            imported);
}

TEST_F(ShapesTest, ChangedSetElementIsPlannedAndTheOthersKeepTheirValues) {
  Value state = PlanAndApply(Value(), Config({Rule("udp"), Rule("tcp", Value::Int(22))}, {}));
  Value config = Config({Rule("udp"), Rule("tcp", Value::Int(23))}, {});
  PlanResult p = PlanResourceChange(r_, state, Proposed(state, config), config, "", meta_);
  // Collecting the printed elements in a std::set makes the check independent of the order in
  // which the plan lists them.
  std::set<std::string> elems;
  for (const Value& e : p.planned_state.Attr("rule")->elements()) elems.insert(e.DebugString());
  // The udp rule is unchanged and keeps the cidr that the cloud chose. The tcp rule with port 23
  // has no stored partner, since the stored one has port 22, so its cidr is unknown again.
  EXPECT_EQ(elems, (std::set<std::string>{
                       Rule("udp", Value::Null(Type::Number()), Value::String("0.0.0.0/0"), Value::String("allow"))
                           .DebugString(),
                       Rule("tcp", Value::Int(23), Value::Unknown(Type::String()), Value::String("allow"))
                           .DebugString()}));
}

}  // namespace
}  // namespace plugin::engine

namespace plugin::engine {
namespace {

// A resource for what the configuration leaves out: optional (opt), optional with a
// default (def), optional and computed (oc), a block list (blk) whose members are
// required, optional, defaulted and optional+computed, and an optional+computed
// collection of objects (objs, declared to the host as an attribute).
Resource MakeRemovals() {
  Resource r;
  r.Schema["opt"] = Attr(ValueType::TypeString, true);
  r.Schema["def"] = Attr(ValueType::TypeInt, true);
  r.Schema["def"].Default = Value::Int(5);
  r.Schema["oc"] = Attr(ValueType::TypeString, true, true);
  auto blk = std::make_shared<Resource>();
  blk->Schema["a"] = Attr(ValueType::TypeString, false);
  blk->Schema["b"] = Attr(ValueType::TypeString, true);
  blk->Schema["k"] = Attr(ValueType::TypeString, true);
  blk->Schema["k"].Default = Value::String("x");
  // With this member the block covers four cases in one place: required, optional, defaulted, and
  // optional with a value from the cloud.
  blk->Schema["c"] = Attr(ValueType::TypeString, true, true);
  r.Schema["blk"] = Attr(ValueType::TypeList, true);
  r.Schema["blk"].ElemResource = blk;
  auto obj = std::make_shared<Resource>();
  obj->Schema["n"] = Attr(ValueType::TypeString, false);
  obj->Schema["m"] = Attr(ValueType::TypeString, true, true);
  r.Schema["objs"] = Attr(ValueType::TypeList, true, true);
  r.Schema["objs"].ElemResource = obj;
  r.Create = [](ResourceAccessor& d, const Meta&) -> Status {
    d.SetId("1");
    // The cloud fills in what the configuration left to it.
    std::vector<Value> objs;
    for (const Value& e : d.Get("objs").elements()) {
      // The m member is filled whatever was planned for it, so a test can check whether the engine
      // lets that value through.
      objs.push_back(Value::Object({{"n", *e.Attr("n")}, {"m", Value::String("cloud")}}));
    }
    return d.Set("objs", Value::List(std::move(objs)));
  };
  return r;
}

TEST(PlanRemovalTest, WhatTheConfigurationLeavesOutIsPlannedAsTheHostAccepts) {
  const Resource r = MakeRemovals();
  const Type t = ImpliedType(r.Schema, true);
  const Type bt = t.attributes().at("blk").element(), ot = t.attributes().at("objs").element();
  auto S = [](const char* s) { return Value::String(s); };
  auto blk = [&](const char* a, Value b, Value k, Value c) {
    return Value::Object({{"a", S(a)}, {"b", b}, {"k", k}, {"c", c}}, bt);
  };
  auto objs = [&](std::vector<Value> e) { return Value::List(ot, std::move(e)); };
  auto obj = [&](const char* n, Value m) { return Value::Object({{"n", S(n)}, {"m", m}}, ot); };
  const Value none = Value::Null(Type::String());
  // Each stored value differs from what a removal should lead to, such as 7 against the default 5
  // or "y" against "x", so a value that was wrongly kept shows up.
  const Value prior = Value::Object(
      {{"id", S("1")}, {"opt", S("o")}, {"def", Value::Int(7)}, {"oc", S("stored")},
       {"blk", Value::List(bt, {blk("a1", S("b"), S("y"), S("c1")), blk("a2", none, S("x"), S("c2"))})},
       {"objs", objs({obj("n1", S("m1"))})}},
      t);
  // Everything optional left out, one block left with only its required member.
  const Value config = Value::Object({{"blk", Value::List(bt, {blk("a1", none, none, none)})}}, t);
  // The configuration is also passed as the proposal, so no stored value arrives merged and what
  // the plan keeps was found by the engine. The meta value can be empty because no callback here
  // reads it.
  PlanResult p = PlanResourceChange(r, prior, config, config, "", {});
  ASSERT_TRUE(p.diagnostics.empty());
  const Value& planned = p.planned_state;
  EXPECT_EQ(*planned.Attr("opt"), none);                          // optional: removed
  EXPECT_EQ(*planned.Attr("def"), Value::Int(5));                 // default: back to it
  EXPECT_EQ(*planned.Attr("oc"), S("stored"));                    // optional+computed: kept
  // The second stored block is dropped. In the first, b goes from "b" to null, k from "y" to its
  // default "x", and c keeps "c1" because it may come from the cloud.
  EXPECT_EQ(*planned.Attr("blk"), Value::List(bt, {blk("a1", none, S("x"), S("c1"))}));  // member by member
  EXPECT_EQ(*planned.Attr("objs"), *prior.Attr("objs"));          // left to the cloud: kept

  // A collection of objects given in the configuration is the stored value where it
  // asks for what is stored, else exactly the configured value.
  auto with_objs = [&](Value o) {
    return Value::Object({{"blk", Value::List(bt, {})}, {"objs", std::move(o)}}, t);
  };
  Value same = with_objs(objs({obj("n1", none)}));
  // The configured object has n1 and leaves m open, which the stored object with n1 and m1
  // satisfies, so the stored one is planned with its m.
  EXPECT_EQ(*PlanResourceChange(r, prior, same, same, "", {}).planned_state.Attr("objs"), *prior.Attr("objs"));
  Value other = with_objs(objs({obj("n2", none)}));
  // No stored object has n2, so the configured value is planned as it stands. Its m is null and
  // not unknown, unlike a computed member of a new block.
  EXPECT_EQ(*PlanResourceChange(r, prior, other, other, "", {}).planned_state.Attr("objs"), objs({obj("n2", none)}));
}

TEST(PlanRemovalTest, AppliedCollectionsOfObjectsKeepThePlannedComputedMembers) {
  const Resource r = MakeRemovals();
  const Type t = ImpliedType(r.Schema, true);
  const Type ot = t.attributes().at("objs").element();
  const Value config = Value::Object(
      {{"objs", Value::List(ot, {Value::Object({{"n", Value::String("n1")}}, ot)})}}, t);
  PlanResult p = PlanResourceChange(r, Value(), config, config, "", {});
  // Create sets m to "cloud" for each object. The plan held a known null there, so the result has
  // to stay null even though the callback wrote a value.
  ApplyResult a = ApplyResourceChange(r, Value(), p.planned_state, config, "", {});
  ASSERT_TRUE(a.diagnostics.empty());
  // The host holds the result to the plan: m stays null until the next refresh reads it.
  EXPECT_EQ(a.new_state.Attr("objs")->DebugString(), "[{\"m\": null, \"n\": \"n1\"}]");
}

TEST(PlanRemovalTest, TheHostSeesDefaultsAsComputedAndOptionalComputedBlocksAsAttributes) {
  const tfplugin5::Schema s = ResourceProtoSchema(MakeRemovals());
  std::string attrs, blocks;
  for (const auto& a : s.block().attributes()) {
    // Marks each attribute that is computed for the host and puts a plain space after the others,
    // which is why the expected text ends in a space.
    attrs += a.name() + (a.computed() ? "(computed) " : " ");
  }
  for (const auto& b : s.block().block_types()) {
    blocks += b.type_name() + ":";
    for (const auto& a : b.block().attributes()) blocks += " " + a.name() + (a.computed() ? "(computed)" : "");
  }
  // The schema does not mark def as computed, but the host has to see it that way: it would
  // otherwise refuse a planned 5 for an attribute that the configuration leaves null. The id is
  // added by the conversion.
  EXPECT_EQ(attrs, "def(computed) id(computed) objs(computed) oc(computed) opt ");
  // Just blk remains a block, as objs is listed among the attributes above. The defaulted member k
  // is shown as computed for the same reason as def.
  EXPECT_EQ(blocks, "blk: a b c(computed) k(computed)");
}

}  // namespace
}  // namespace plugin::engine
