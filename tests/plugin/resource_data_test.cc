/*
 * Tests the two views of a resource that callbacks work with: ResourceAccessor, which reads
 * planned values and records writes, and DiffAccessor, which adjusts a plan. Both are built from a
 * schema and whole-object values for the prior and planned states, the second also from the
 * configuration. Reads turn null and unknown into zero values, while the raw reads and the
 * resulting state keep them apart. Writes are checked against the schema, and the first failure is
 * remembered. What a failed operation leaves in the state depends on the prior state, the writes
 * made and partial mode.
 */
#include "plugin/resource_data.h"

#include <gtest/gtest.h>

#include <functional>

#include "plugin/provider.h"

namespace plugin {

// The test library finds this through the namespace of Value, so it must stand outside the unnamed
// namespace below. Failures then print values in readable form.
void PrintTo(const Value& v, std::ostream* os) { *os << v.DebugString(); }

namespace {

// Optional is the default. Passing false and true makes an attribute that is computed and cannot
// be configured.
Schema Attr(ValueType t, bool optional = true, bool computed = false) {
  Schema s;
  s.Type = t;
  s.Optional = optional;
  s.Computed = computed;
  return s;
}

std::shared_ptr<Schema> Elem(ValueType t) { return std::make_shared<Schema>(Attr(t)); }

// Has each kind of attribute once, plus ip and disk_id as computed ones and disk as a nested
// block. Tags has no element schema, and its values are then taken as strings.
SchemaMap TestSchema() {
  SchemaMap m;
  m["name"] = Attr(ValueType::TypeString);
  m["size"] = Attr(ValueType::TypeInt);
  m["ratio"] = Attr(ValueType::TypeFloat);
  m["enabled"] = Attr(ValueType::TypeBool);
  m["tags"] = Attr(ValueType::TypeMap);
  m["groups"] = Attr(ValueType::TypeSet);
  m["groups"].Elem = Elem(ValueType::TypeString);
  m["ports"] = Attr(ValueType::TypeList);
  m["ports"].Elem = Elem(ValueType::TypeInt);
  m["ip"] = Attr(ValueType::TypeString, false, true);
  auto disk = std::make_shared<Resource>();
  disk->Schema["image"] = Attr(ValueType::TypeString);
  disk->Schema["size"] = Attr(ValueType::TypeInt);
  disk->Schema["disk_id"] = Attr(ValueType::TypeInt, false, true);
  m["disk"] = Attr(ValueType::TypeList);
  m["disk"].ElemResource = disk;
  return m;
}

// Built on first use and never freed, so the reference stays valid for accessors throughout the
// run.
const SchemaMap& Sch() {
  static const SchemaMap* m = new SchemaMap(TestSchema());
  return *m;
}

// Builds a value of the full resource type, implicit id included. Attributes that are not passed
// are null, so Obj({}) is a resource with nothing set.
Value Obj(std::map<std::string, Value> attrs) { return Value::Object(std::move(attrs), ImpliedType(Sch(), true)); }

TEST(ResourceAccessorTest, UnsetAttributesReadAsZeroValuesOfTheirKind) {
  // The first value is the prior state and the second the plan. A null prior state stands for a
  // resource that does not exist yet.
  ResourceAccessor d(Sch(), Value(), Obj({}));
  EXPECT_EQ(d.Get("name"), Value::String(""));
  EXPECT_EQ(d.Get("size"), Value::Int(0));
  EXPECT_EQ(d.Get("ratio"), Value::Float(0));
  EXPECT_EQ(d.Get("enabled"), Value::Bool(false));
  EXPECT_EQ(d.Get("tags"), Value::Map(Type::String(), {}));
  EXPECT_EQ(d.Get("groups"), Value::Set(Type::String(), {}));
  // The collection is empty but still typed: the whole-number elements of the schema become the
  // general number type.
  EXPECT_EQ(d.Get("ports"), Value::List(Type::Number(), {}));
  EXPECT_EQ(d.Get("disk").size(), 0u);
  // For the block, the size and kind are checked without spelling out the object type of its
  // elements.
  EXPECT_EQ(d.Get("disk").type().kind(), Type::Kind::kList);
  // Reading a key outside the schema gives null and not a failure, in contrast to Set, which
  // reports it.
  EXPECT_TRUE(d.Get("undeclared").IsNull());
  EXPECT_EQ(d.Id(), "");
}

TEST(ResourceAccessorTest, UnknownPlannedValuesReadAsZero) {
  ResourceAccessor d(Sch(), Value(), Obj({{"ip", Value::Unknown(Type::String())}}));
  // The unknown turns into the empty string, and the second member of the pair shows that there is
  // no real value behind it.
  auto [v, ok] = d.GetOk("ip");
  EXPECT_EQ(v, Value::String(""));
  EXPECT_FALSE(ok);
}

TEST(ResourceAccessorTest, GetOkReportsZeroValuesAsNotSet) {
  // FromRaw takes plain values, without the prior and planned objects the constructor needs.
  ResourceAccessor d = ResourceAccessor::FromRaw(
      Sch(), {{"name", Value::String("")}, {"size", Value::Int(0)}, {"enabled", Value::Bool(true)},
              {"tags", Value::Map({{"a", Value::String("b")}})}, {"ports", Value::List({})}});
  // An explicit zero, an empty string and an empty list count as not set here, just like the ratio
  // that was never given. A caller that must tell them apart needs IsNull.
  EXPECT_FALSE(d.GetOk("name").second);
  EXPECT_FALSE(d.GetOk("size").second);
  EXPECT_TRUE(d.GetOk("enabled").second);
  EXPECT_TRUE(d.GetOk("tags").second);
  EXPECT_FALSE(d.GetOk("ports").second);
  EXPECT_FALSE(d.GetOk("ratio").second);
  // IsNull tells a zero value from no value
  EXPECT_FALSE(d.IsNull("size"));
  EXPECT_FALSE(d.IsNull("name"));
  EXPECT_TRUE(d.IsNull("ratio"));
  EXPECT_TRUE(d.IsNull("undeclared"));
  // IsNull follows writes: storing 0 gives ratio a value, even though GetOk would still treat a
  // zero as not set.
  ASSERT_TRUE(d.Set("ratio", Value::Float(0)).ok());
  EXPECT_FALSE(d.IsNull("ratio"));
}

TEST(ResourceAccessorTest, NumbersComeBackInTheAttributesKind) {
  // The plan holds each number in the other form, a float for size and an integer for ratio. The
  // schema's kind decides the form in which they are read: 3.0 comes back as the integer 3.
  ResourceAccessor d(Sch(), Value(), Obj({{"size", Value::Float(3.0)}, {"ratio", Value::Int(2)}}));
  EXPECT_TRUE(d.Get("size").IsInt());
  EXPECT_EQ(d.GetInt("size"), 3);
  EXPECT_DOUBLE_EQ(d.GetFloat("ratio"), 2.0);
}

// Values are checked but not parsed: the text "3" is no number and "true" is no bool. What loses
// nothing is converted, such as 4.0 to a whole number or a list to a set. Errors lead from the key
// through the element to the nested attribute. The ID is refused here because it has its own
// setter.
TEST(ResourceAccessorTest, SetChecksKeyAndKind) {
  struct Case {
    const char* key;
    Value v;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"name", Value::String("web"), nullptr},
      {"name", Value::Int(1), "cannot set \"name\": expected a string, got a number"},
      {"size", Value::Int(3), nullptr},
      {"size", Value::Float(4.0), nullptr},
      {"size", Value::Float(1.5), "cannot set \"size\": expected a whole number, got 1.5"},
      {"size", Value::String("3"), "cannot set \"size\": expected a whole number, got a string"},
      {"ratio", Value::Int(2), nullptr},
      {"enabled", Value::String("true"), "cannot set \"enabled\": expected a bool, got a string"},
      {"tags", Value::Map({{"a", Value::String("b")}}), nullptr},
      {"tags", Value::Map({{"a", Value::Int(1)}}), "cannot set \"tags\": key \"a\": expected a string, got a number"},
      {"tags", Value::String("a=b"), "cannot set \"tags\": expected a map, got a string"},
      {"ports", Value::List({Value::Int(22), Value::Int(80)}), nullptr},
      {"ports", Value::List({Value::String("x")}), "cannot set \"ports\": element 0: expected a whole number, got a string"},
      {"ports", Value::List({Value::Int(1), Value::Null()}), "cannot set \"ports\": element 1 is null"},
      {"groups", Value::List({Value::String("a")}), nullptr},
      {"disk", Value::List({Value::Map({{"image", Value::String("deb")}, {"size", Value::Int(2)}})}), nullptr},
      {"disk", Value::List({Value::Map({{"bogus", Value::Int(1)}})}),
       "cannot set \"disk\": element 0: attribute \"bogus\" is not declared in the block"},
      {"disk", Value::List({Value::Map({{"size", Value::String("big")}})}),
       "cannot set \"disk\": element 0: attribute \"size\": expected a whole number, got a string"},
      {"ip", Value::String("10.0.0.1"), nullptr},
      {"nope", Value::String("x"), "cannot set \"nope\": the schema does not declare this attribute"},
      {"id", Value::String("7"), "cannot set \"id\": set the resource ID with SetId"},
  };
  for (const auto& c : cases) {
    // A fresh accessor for each row, because the first failure is kept and would otherwise show up
    // in the rows after it.
    ResourceAccessor d(Sch(), Value(), Obj({}));
    Status st = d.Set(c.key, c.v);
    if (c.error == nullptr) {
      EXPECT_TRUE(st.ok()) << c.key << ": " << st.error().message;
      EXPECT_FALSE(d.FirstSetError().has_value()) << c.key;
    } else {
      ASSERT_FALSE(st.ok()) << c.key << " accepted " << c.v.DebugString();
      EXPECT_EQ(st.error().message, c.error);
      // The accessor keeps the failure for a caller that ignored the result.
      ASSERT_TRUE(d.FirstSetError().has_value()) << c.key;
      EXPECT_EQ(d.FirstSetError()->message, c.error);
      // The path names the attribute passed to Set, even where the message goes on to an element
      // or a nested attribute.
      EXPECT_EQ(PathString(d.FirstSetError()->path), c.key);
    }
  }
}

TEST(ResourceAccessorTest, TheFirstFailedSetIsKeptThroughLaterWrites) {
  ResourceAccessor d(Sch(), Value(), Obj({}));
  (void)d.Set("nmae", Value::String("web"));
  (void)d.Set("size", Value::String("big"));
  // A successful write does not clear the kept failure, and the value is stored all the same.
  EXPECT_TRUE(d.Set("name", Value::String("web")).ok());
  ASSERT_TRUE(d.FirstSetError().has_value());
  // The wrong kind given to size is a second failure and does not displace the unknown key.
  EXPECT_EQ(d.FirstSetError()->message, "cannot set \"nmae\": the schema does not declare this attribute");
  EXPECT_EQ(d.GetString("name"), "web");
}

TEST(ResourceAccessorTest, FailedSetStoresNothing) {
  ResourceAccessor d = ResourceAccessor::FromRaw(Sch(), {{"size", Value::Int(5)}});
  // 0.5 is not a whole number, so the write is refused and the earlier 5 must survive it.
  EXPECT_FALSE(d.Set("size", Value::Float(0.5)).ok());
  EXPECT_EQ(d.GetInt("size"), 5);
}

TEST(ResourceAccessorTest, SetValuesAreConvertedToTheSchemaType) {
  ResourceAccessor d(Sch(), Value(), Obj({}));
  // A list is given for an attribute that is a set. Of "b", "a", "b" one "b" goes away, which
  // leaves two elements under the set type.
  ASSERT_TRUE(d.Set("groups", Value::List({Value::String("b"), Value::String("a"), Value::String("b")})).ok());
  Value groups = d.Get("groups");
  EXPECT_EQ(groups.type(), Type::Set(Type::String()));
  EXPECT_EQ(groups.size(), 2u);
  // Turns the set into a list of the same element type, so the two remaining elements carry over.
  Value list = SetToList(groups);
  EXPECT_EQ(list.type(), Type::List(Type::String()));
  EXPECT_EQ(list.size(), 2u);

  ASSERT_TRUE(d.Set("size", Value::Float(4.0)).ok());
  EXPECT_TRUE(d.Get("size").IsInt());
  // The state keeps the general number type of the schema's implied type, though the read above
  // hands out an integer.
  EXPECT_EQ(d.State().Attr("size")->type(), Type::Number());
}

TEST(ResourceAccessorTest, BlocksComeBackAsObjectsWithZeroValues) {
  ResourceAccessor d(Sch(), Value(), Obj({}));
  // Just image is given, so size and disk_id are unset inside the block. Reading fills them with
  // 0, while the state checked at the end does not take on those zeros.
  ASSERT_TRUE(d.Set("disk", Value::List({Value::Map({{"image", Value::String("deb")}})})).ok());
  Value disks = d.Get("disk");
  ASSERT_EQ(disks.size(), 1u);
  const Value& disk = disks.elements()[0];
  EXPECT_EQ(disk.entries().at("image"), Value::String("deb"));
  EXPECT_EQ(disk.entries().at("size"), Value::Int(0));
  EXPECT_EQ(disk.entries().at("disk_id"), Value::Int(0));
  // The stored state keeps unset nested attributes null.
  EXPECT_TRUE(d.State().Attr("disk")->elements()[0].Attr("size")->IsNull());
}

TEST(ResourceAccessorTest, GetResultsStayValidWhileTheAccessorLives) {
  ResourceAccessor d = ResourceAccessor::FromRaw(
      Sch(), {{"disk", Value::List({Value::Map({{"image", Value::String("a")}}),
                                    Value::Map({{"image", Value::String("b")}})})}});
  std::string images;
  // The loop walks the elements of the first Get result while each pass replaces the stored list
  // with an empty one. The accessor must keep that first result alive, or the second pass would
  // read freed memory.
  for (const Value& e : d.Get("disk").elements()) {
    images += e.Attr("image")->AsString();
    ASSERT_TRUE(d.Set("disk", Value::List({})).ok());  // replacing the value mid-loop is safe
  }
  EXPECT_EQ(images, "ab");
  // A new Get sees the replacement; the result obtained earlier keeps its own contents.
  EXPECT_EQ(d.Get("disk").size(), 0u);
}

TEST(ResourceAccessorTest, IdAndSetId) {
  ResourceAccessor d = ResourceAccessor::FromRaw(Sch(), {}, "42");
  // The ID given to FromRaw can be read through Id and as the attribute "id", and SetId changes
  // both the accessor's answer and the state.
  EXPECT_EQ(d.Id(), "42");
  EXPECT_EQ(d.Get("id"), Value::String("42"));
  d.SetId("43");
  EXPECT_EQ(d.Id(), "43");
  EXPECT_EQ(*d.State().Attr("id"), Value::String("43"));
  // An empty ID is stored as null, not as an empty string, while Id still answers with an empty
  // text.
  d.SetId("");
  EXPECT_EQ(d.Id(), "");
  EXPECT_TRUE(d.State().Attr("id")->IsNull());
}

TEST(ResourceAccessorTest, HasChangeComparesStoredAndPlannedValues) {
  Value old_state = Obj({{"name", Value::String("a")}, {"size", Value::Int(1)}, {"id", Value::String("1")}});
  // The plan writes size as 1.0 where the prior state has the integer 1, and gives an empty map
  // where the prior state has no tags. Neither may count as a change; just name differs.
  Value planned = Obj({{"name", Value::String("b")}, {"size", Value::Float(1.0)}, {"tags", Value::Map(Type::String(), {})},
                       {"id", Value::String("1")}});
  ResourceAccessor d(Sch(), old_state, planned);
  EXPECT_TRUE(d.HasChange("name"));
  EXPECT_FALSE(d.HasChange("size"));
  EXPECT_FALSE(d.HasChange("tags"));  // null and empty are the same
  auto [o, n] = d.GetChange("name");
  EXPECT_EQ(o, Value::String("a"));
  EXPECT_EQ(n, Value::String("b"));
  // Writes are not changes of the plan.
  ASSERT_TRUE(d.Set("size", Value::Int(9)).ok());
  // The comparison is between the prior state and the plan, so the 9 written during the operation
  // plays no part in it.
  EXPECT_FALSE(d.HasChange("size"));
}

TEST(ResourceAccessorTest, GetRawChangeKeepsNullsAndUnknownsThatGetTurnsIntoZeroValues) {
  Value old_state = Obj({{"size", Value()}, {"id", Value::String("1")}});
  Value planned = Obj({{"size", Value::Unknown(Type::Number())}, {"id", Value::String("1")}});
  ResourceAccessor d(Sch(), old_state, planned);
  // GetChange goes through the same zero values as Get, so the unknown size looks like 0 and
  // cannot be told from a planned 0.
  EXPECT_EQ(d.GetChange("size").second, Value::Int(0));
  // The raw pair keeps the prior null and the planned unknown as they are, which is what code
  // needs when the difference matters.
  auto [o, n] = d.GetRawChange("size");
  EXPECT_TRUE(o.IsNull());
  EXPECT_FALSE(n.IsKnown());
  EXPECT_TRUE(d.GetRawChange("nope").second.IsNull());
}

TEST(ResourceAccessorTest, PartialModeKeepsOnlySavedKeysWhenFailing) {
  Value old_state = Obj({{"name", Value::String("a")}, {"size", Value::Int(1)}, {"id", Value::String("1")}});
  Value planned = Obj({{"name", Value::String("b")}, {"size", Value::Int(2)}, {"id", Value::String("1")}});
  ResourceAccessor d(Sch(), old_state, planned);
  // From here on, a failed operation keeps new values solely for the keys named with SetPartial.
  d.Partial(true);
  // Ip is written but deliberately not named as saved, to show that in partial mode a write alone
  // is not enough.
  ASSERT_TRUE(d.Set("ip", Value::String("10.0.0.9")).ok());
  d.SetPartial("name");
  // The true asks for the state after a failure. Name was saved and is "b", size falls back from 2
  // to the prior 1, and ip falls back to null.
  Value failed = d.State(true);
  EXPECT_EQ(*failed.Attr("name"), Value::String("b"));
  EXPECT_EQ(*failed.Attr("size"), Value::Int(1));
  EXPECT_TRUE(failed.Attr("ip")->IsNull());
  EXPECT_EQ(*failed.Attr("id"), Value::String("1"));
  // Success takes every new value.
  EXPECT_EQ(*d.State(false).Attr("size"), Value::Int(2));
  // Out of partial mode, a failure keeps what the operation did not write.
  d.Partial(false);
  // The same accessor now goes by the writes: size was never set and stays at 1, while ip was set
  // and is kept.
  EXPECT_EQ(*d.State(true).Attr("size"), Value::Int(1));
  EXPECT_EQ(*d.State(true).Attr("ip"), Value::String("10.0.0.9"));
}

TEST(ResourceAccessorTest, FailedUpdateWithoutPartialModeKeepsWhatItDidNotWrite) {
  Value old_state = Obj({{"name", Value::String("a")}, {"size", Value::Int(1)}, {"id", Value::String("1")}});
  Value planned = Obj({{"name", Value::String("b")}, {"size", Value::Int(2)}, {"id", Value::String("1")}});
  ResourceAccessor d(Sch(), old_state, planned);
  ASSERT_TRUE(d.Set("ip", Value::String("10.0.0.9")).ok());
  // Partial mode was never switched on here. The planned "b" and 2 are dropped because nothing
  // shows they were carried out, and ip stays because it was written.
  Value failed = d.State(true);
  EXPECT_EQ(*failed.Attr("name"), Value::String("a"));
  EXPECT_EQ(*failed.Attr("size"), Value::Int(1));
  EXPECT_EQ(*failed.Attr("ip"), Value::String("10.0.0.9"));
  // A failed create keeps its planned values.
  ResourceAccessor c(Sch(), Value(), planned);
  // With no prior state there is nothing to fall back to, so the plan's values are kept even after
  // a failure.
  EXPECT_EQ(*c.State(true).Attr("name"), Value::String("b"));
}

TEST(DiffAccessorTest, GetSetNewAndForceNew) {
  SchemaMap m;
  m["lcmstate"] = Attr(ValueType::TypeInt, false, true);
  m["name"] = Attr(ValueType::TypeString);
  Type t = ImpliedType(m, true);
  Value prior = Value::Object({{"lcmstate", Value::Int(36)}, {"name", Value::String("a")}, {"id", Value::String("1")}}, t);
  // The same value serves as prior state, plan and configuration, so the plan starts out without
  // changes and each later difference comes from the calls below.
  DiffAccessor d(m, prior, prior, prior);
  // Get answers like GetOk does, with the value and whether it is set.
  EXPECT_EQ(d.Get("lcmstate"), std::make_pair(Value::Int(36), true));
  // Replacement can be forced just for an attribute that the plan changes, so this call is refused
  // now and accepted after SetNew has moved 36 to 3.
  EXPECT_EQ(d.ForceNew("lcmstate").error().message,
            "cannot force replacement on \"lcmstate\": the plan does not change it");
  EXPECT_FALSE(d.FirstSetError().has_value());  // a refused ForceNew writes nothing
  ASSERT_TRUE(d.SetNew("lcmstate", Value::Int(3)).ok());
  EXPECT_EQ(d.Get("lcmstate").first, Value::Int(3));
  EXPECT_TRUE(d.ForceNew("lcmstate").ok());
  // Only the accepted call is recorded; the refused one before it left no trace.
  EXPECT_EQ(d.forced(), std::set<std::string>{"lcmstate"});

  // Name comes from the configuration, so its planned value is not the provider's to choose.
  EXPECT_EQ(d.SetNew("name", Value::String("b")).error().message,
            "cannot set the planned value of \"name\": only computed attributes can be changed");
  EXPECT_EQ(d.SetNew("lcmstate", Value::String("x")).error().message,
            "cannot set \"lcmstate\": expected a whole number, got a string");
  EXPECT_EQ(d.ForceNew("nope").error().message,
            "cannot force replacement on \"nope\": the schema does not declare this attribute");
  // Makes the planned value unknown until apply. Get reports this as 0 and not set, so the raw
  // plan below is the place where the unknown shows.
  ASSERT_TRUE(d.SetNewComputed("lcmstate").ok());
  EXPECT_EQ(d.Get("lcmstate"), std::make_pair(Value::Int(0), false));
  EXPECT_FALSE(d.planned().Attr("lcmstate")->IsKnown());
}

TEST(DiffAccessorTest, TheFirstFailedPlannedWriteIsKept) {
  SchemaMap m;
  m["lcmstate"] = Attr(ValueType::TypeInt, false, true);
  m["name"] = Attr(ValueType::TypeString);
  Type t = ImpliedType(m, true);
  Value prior = Value::Object({{"lcmstate", Value::Int(36)}, {"name", Value::String("a")}, {"id", Value::String("1")}}, t);
  // Each row makes one write on a fresh accessor and names the failure it should leave behind. An
  // undeclared key gives the same message through both ways of writing.
  const struct {
    const char* what;
    std::function<Status(DiffAccessor&)> write;
    const char* error;  // nullptr: none kept
  } cases[] = {
      {"a computed attribute", [](DiffAccessor& d) { return d.SetNew("lcmstate", Value::Int(3)); }, nullptr},
      {"unknown", [](DiffAccessor& d) { return d.SetNewComputed("lcmstate"); }, nullptr},
      {"a misspelt name", [](DiffAccessor& d) { return d.SetNew("lcmstat", Value::Int(3)); },
       "cannot set \"lcmstat\": the schema does not declare this attribute"},
      {"a misspelt name made unknown", [](DiffAccessor& d) { return d.SetNewComputed("lcmstat"); },
       "cannot set \"lcmstat\": the schema does not declare this attribute"},
      {"a configured attribute", [](DiffAccessor& d) { return d.SetNew("name", Value::String("b")); },
       "cannot set the planned value of \"name\": only computed attributes can be changed"},
      {"another kind", [](DiffAccessor& d) { return d.SetNew("lcmstate", Value::String("x")); },
       "cannot set \"lcmstate\": expected a whole number, got a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new accessor for each row, since a kept failure would hide those of later rows.
    DiffAccessor d(m, prior, prior, prior);
    Status st = c.write(d);
    (void)d.SetNew("name", Value::String("second failure"));  // never replaces the first
    // The first write succeeded, so the later failure on name is the first one. Finding it here
    // proves that the successful write left nothing behind.
    if (c.error == nullptr) {
      EXPECT_TRUE(st.ok());
      ASSERT_TRUE(d.FirstSetError().has_value());
      EXPECT_EQ(PathString(d.FirstSetError()->path), "name");
    } else {
      ASSERT_FALSE(st.ok());
      ASSERT_TRUE(d.FirstSetError().has_value());
      EXPECT_EQ(d.FirstSetError()->message, c.error);
      EXPECT_EQ(st.error().message, c.error);
    }
  }
}

TEST(DiffAccessorTest, SetNewComputedMembersChangesOnlyWhatTheProviderChooses) {
  SchemaMap block;
  block["image"] = Attr(ValueType::TypeInt);
  // Target is optional and computed, so the provider may choose it when the configuration does
  // not. Image is purely configured and must stay as planned.
  block["target"] = Attr(ValueType::TypeString, true, true);
  Schema disks = Attr(ValueType::TypeList);
  disks.ElemResource = std::make_shared<Resource>();
  disks.ElemResource->Schema = block;
  SchemaMap m;
  m["disk"] = disks;
  m["name"] = Attr(ValueType::TypeString);
  Type t = ImpliedType(m, true);
  // The false leaves out the id, since a nested block has none of its own.
  Type et = ImpliedType(block, false);
  auto disk = [&](int64_t image, Value target) { return Value::Object({{"image", Value::Int(image)}, {"target", target}}, et); };
  Value planned = Value::Object({{"disk", Value::List(et, {disk(1, Value::String("vda")), disk(2, Value::String("vdb"))})},
                                 {"name", Value::String("a")}, {"id", Value::String("1")}}, t);
  DiffAccessor d(m, planned, planned, planned);
  // Keeps both images and the first target, and makes the second target unknown, which is a change
  // to a computed member alone.
  Value chosen = Value::List(et, {disk(1, Value::String("vda")), disk(2, Value::Unknown(plugin::Type::String()))});
  ASSERT_TRUE(d.SetNewComputedMembers("disk", chosen).ok());
  EXPECT_FALSE(d.planned().Attr("disk")->elements()[1].Attr("target")->IsKnown());
  // The change is recorded under the name of the whole block, not under the element or member
  // inside it.
  EXPECT_EQ(d.updated(), std::set<std::string>{"disk"});

  // Elements are matched by position, so a list of one against a plan of two is refused.
  EXPECT_EQ(d.SetNewComputedMembers("disk", Value::List(et, {disk(1, Value::String("vda"))})).error().message,
            "cannot set \"disk\": 1 elements where the plan has 2");
  // Element 0 merely clears its target, which is allowed. Element 1 moves image from 2 to 3, and
  // that is the one reported.
  EXPECT_EQ(d.SetNewComputedMembers("disk", Value::List(et, {disk(1, Value()), disk(3, Value())})).error().message,
            "cannot set \"disk\": element 1 changes \"image\", which the configuration sets");
  // A plain attribute has no members to choose, so the call is refused whatever the value.
  EXPECT_EQ(d.SetNewComputedMembers("name", Value::String("b")).error().message,
            "cannot set the computed members of \"name\": it is not a nested block");
}

TEST(DiffAccessorTest, RawConfigTellsUnsetFromUnknownAndIsCreateFromPrior) {
  SchemaMap m;
  m["vlan"] = Attr(ValueType::TypeString, false, true);
  m["name"] = Attr(ValueType::TypeString);
  Type t = ImpliedType(m, true);
  // Both attributes are unknown in the plan, which hides the reason. The configuration tells them
  // apart: vlan was not set, while name was set to something not known yet.
  Value planned = Value::Object({{"vlan", Value::Unknown(Type::String())}, {"name", Value::Unknown(Type::String())}}, t);
  Value config = Value::Object({{"vlan", Value::Null(Type::String())}, {"name", Value::Unknown(Type::String())}}, t);
  // A null prior state is what marks a creation; the plan and the configuration have no say in it.
  DiffAccessor create(m, Value::Null(t), planned, config);
  EXPECT_TRUE(create.IsCreate());
  EXPECT_TRUE(create.GetRawConfig("vlan").IsNull());
  EXPECT_FALSE(create.GetRawConfig("name").IsKnown());
  // An undeclared key reads as null, the same answer as for an attribute that is not set.
  EXPECT_TRUE(create.GetRawConfig("nope").IsNull());
  Value prior = Value::Object({{"vlan", Value::String("7")}, {"name", Value::String("a")}, {"id", Value::String("1")}}, t);
  // The configuration is unchanged, but a prior state exists, so this is no longer a creation.
  EXPECT_FALSE(DiffAccessor(m, prior, prior, config).IsCreate());
}

}  // namespace
}  // namespace plugin
