/*
 * Checks how a SchemaMap is turned into the protocol's schema message, into an implied object
 * type, and into zero and default values. Translated schemas are flattened to indented text, so a
 * single string comparison covers flags, types, limits, nesting and order at once. Tests that
 * involve environment defaults change the process environment, so each variable has to be set or
 * cleared before the call that reads it.
 */
#include "plugin/schema.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "plugin/provider.h"
#include "plugin/schema_proto.h"

namespace plugin {
namespace {

// One line per attribute / nested block, indented by nesting.
void Print(const tfplugin5::Schema::Block& b, const std::string& indent, std::string& out) {
  // Attributes are written before nested blocks, which is why "disk" follows "tags" in the
  // expected text although it sorts earlier. The type is printed as the JSON text it carries, so
  // its quotes and brackets show up in the expectations.
  for (const auto& a : b.attributes()) {
    out += indent + a.name() + " " + a.type();
    if (a.required()) out += " required";
    if (a.optional()) out += " optional";
    if (a.computed()) out += " computed";
    if (a.sensitive()) out += " sensitive";
    if (a.deprecated()) out += " deprecated";
    if (!a.description().empty()) out += " \"" + a.description() + "\"";
    out += "\n";
  }
  // A nested block prints its mode and both limits even when they are zero, so a limit that is
  // lost or invented in translation changes the text.
  for (const auto& nb : b.block_types()) {
    out += indent + nb.type_name() + " " + tfplugin5::Schema::NestedBlock::NestingMode_Name(nb.nesting()) +
           " min=" + std::to_string(nb.min_items()) + " max=" + std::to_string(nb.max_items());
    if (nb.block().deprecated()) out += " deprecated";
    if (!nb.block().description().empty()) out += " \"" + nb.block().description() + "\"";
    out += "\n";
    // Two more spaces per level keep a block's own attributes distinct from those of its parent.
    Print(nb.block(), indent + "  ", out);
  }
}

// The root block's own description is not part of this text and needs a separate check.
std::string Print(const tfplugin5::Schema& s) {
  std::string out = "version " + std::to_string(s.version()) + "\n";
  Print(s.block(), "", out);
  return out;
}

// Returns a shared pointer so that one nested schema can serve several attributes. With no
// description given, the printed block line has no quoted text at the end.
std::shared_ptr<Resource> Block(SchemaMap m, std::string description = {}) {
  auto r = std::make_shared<Resource>();
  r->Schema = std::move(m);
  r->Description = std::move(description);
  return r;
}

TEST(SchemaProtoTest, TranslatesEveryKindAndFlag) {
  // The same definition is used below as a list, a set, a map and a computed-only element, so
  // differences in the output come from the attribute around it.
  auto disk = Block({{"image", Schema{.Type = ValueType::TypeString, .Required = true}},
                     {"size", Schema{.Type = ValueType::TypeInt, .Optional = true}}},
                    "A disk");
  Resource r;
  r.SchemaVersion = 2;
  r.Description = "A machine";
  // Designated initializers must follow the order in which Schema declares its fields, so a new
  // field in an entry has to go in its declared place.
  r.Schema = {
      {"b", Schema{.Type = ValueType::TypeBool, .Optional = true, .Computed = true}},
      {"i", Schema{.Type = ValueType::TypeInt, .Required = true, .Description = "count"}},
      {"f", Schema{.Type = ValueType::TypeFloat, .Computed = true}},
      {"secret", Schema{.Type = ValueType::TypeString, .Optional = true, .Sensitive = true}},
      {"old", Schema{.Type = ValueType::TypeString, .Optional = true, .Deprecated = "use new"}},
      {"names", Schema{.Type = ValueType::TypeList, .Optional = true}},
      {"nums", Schema{.Type = ValueType::TypeSet, .Optional = true,
                      .Elem = std::make_shared<Schema>(Schema{.Type = ValueType::TypeInt})}},
      {"tags", Schema{.Type = ValueType::TypeMap, .Optional = true}},
      {"flags", Schema{.Type = ValueType::TypeMap, .Optional = true,
                       .Elem = std::make_shared<Schema>(Schema{.Type = ValueType::TypeBool})}},
      {"blockmap", Schema{.Type = ValueType::TypeMap, .Optional = true, .ElemResource = disk}},
      {"disk", Schema{.Type = ValueType::TypeList, .Optional = true, .MinItems = 1, .ElemResource = disk}},
      {"nic", Schema{.Type = ValueType::TypeSet, .Required = true, .MaxItems = 4, .ElemResource = disk}},
      {"one", Schema{.Type = ValueType::TypeList, .Required = true, .MaxItems = 1, .MinItems = 1,
                     .Deprecated = "gone", .ElemResource = disk}},
      {"seen", Schema{.Type = ValueType::TypeList, .Computed = true, .MaxItems = 3, .ElemResource = disk}},
      {"seen_set", Schema{.Type = ValueType::TypeSet, .Computed = true, .ElemResource = disk}},
  };
  // A configurable list or set of resources becomes a nested block, while a computed-only one
  // becomes an attribute of object type and loses its limits, as "seen" does with MaxItems 3. A
  // map with ElemResource becomes a map of strings, the same as a collection without Elem.
  // Optional "disk" gets min=0 despite MinItems 1, and required "nic" gets min=1 without setting
  // MinItems. "id" is added although the resource doesn't declare it.
  EXPECT_EQ(Print(ResourceProtoSchema(r)),
            "version 2\n"
            "b \"bool\" optional computed\n"
            "blockmap [\"map\",\"string\"] optional\n"
            "f \"number\" computed\n"
            "flags [\"map\",\"bool\"] optional\n"
            "i \"number\" required \"count\"\n"
            "id \"string\" optional computed\n"
            "names [\"list\",\"string\"] optional\n"
            "nums [\"set\",\"number\"] optional\n"
            "old \"string\" optional deprecated\n"
            "secret \"string\" optional sensitive\n"
            "seen [\"list\",[\"object\",{\"image\":\"string\",\"size\":\"number\"}]] computed\n"
            "seen_set [\"set\",[\"object\",{\"image\":\"string\",\"size\":\"number\"}]] computed\n"
            "tags [\"map\",\"string\"] optional\n"
            "disk LIST min=0 max=0 \"A disk\"\n"
            "  image \"string\" required\n"
            "  size \"number\" optional\n"
            "nic SET min=1 max=4 \"A disk\"\n"
            "  image \"string\" required\n"
            "  size \"number\" optional\n"
            "one LIST min=1 max=1 deprecated \"A disk\"\n"
            "  image \"string\" required\n"
            "  size \"number\" optional\n");
  EXPECT_EQ(ResourceProtoSchema(r).block().description(), "A machine");
}

// A declared "id" keeps its own flags, here required, instead of the optional computed one that is
// otherwise added. A provider schema gets no "id" at all.
TEST(SchemaProtoTest, DeclaredIdIsKeptAndProviderHasNone) {
  Resource r;
  r.Schema = {{"id", Schema{.Type = ValueType::TypeString, .Required = true}}};
  EXPECT_EQ(Print(ResourceProtoSchema(r)), "version 0\nid \"string\" required\n");
  Provider p;
  p.Schema = {{"endpoint", Schema{.Type = ValueType::TypeString, .Required = true}}};
  EXPECT_EQ(Print(ProviderProtoSchema(p)), "version 0\nendpoint \"string\" required\n");
}

// A required attribute is sent as optional when its environment default has a value, because the
// configuration may then leave it out. Empty and unset variables both leave it required.
TEST(SchemaProtoTest, RequiredWithADefaultIsOptional) {
  Provider p;
  p.Schema = {
      {"endpoint", Schema{.Type = ValueType::TypeString, .Required = true, .DefaultEnv = "PLUGIN_TEST_SP_ENDPOINT"}},
      {"user", Schema{.Type = ValueType::TypeString, .Required = true, .DefaultEnv = "PLUGIN_TEST_SP_USER"}},
      {"zone", Schema{.Type = ValueType::TypeString, .Required = true, .DefaultEnv = "PLUGIN_TEST_SP_ZONE"}},
  };
  setenv("PLUGIN_TEST_SP_ENDPOINT", "http://x", 1);
  setenv("PLUGIN_TEST_SP_USER", "", 1);  // empty: no default
  unsetenv("PLUGIN_TEST_SP_ZONE");
  EXPECT_EQ(Print(ProviderProtoSchema(p)),
            "version 0\n"
            "endpoint \"string\" optional\n"
            "user \"string\" required\n"
            "zone \"string\" required\n");
  // The environment outlives the test, so a value left here could make the attribute optional in a
  // later one.
  unsetenv("PLUGIN_TEST_SP_ENDPOINT");
}

TEST(SchemaTest, ImpliedTypeAndZeroValues) {
  auto disk = Block({{"image", Schema{.Type = ValueType::TypeString, .Required = true}}});
  SchemaMap m = {
      {"n", Schema{.Type = ValueType::TypeInt, .Optional = true}},
      {"disk", Schema{.Type = ValueType::TypeList, .Optional = true, .ElemResource = disk}},
      {"tags", Schema{.Type = ValueType::TypeSet, .Optional = true}},
  };
  // The second argument decides whether "id" joins the type. Int maps to number, and a set without
  // Elem has string elements.
  EXPECT_EQ(ImpliedType(m, true).DebugString(),
            "object({disk: list(object({image: string})), id: string, n: number, tags: set(string)})");
  EXPECT_EQ(ImpliedType(m, false).DebugString(),
            "object({disk: list(object({image: string})), n: number, tags: set(string)})");
  // Zero values are real values, not nulls: an empty string, 0, false or an empty collection.
  struct Case {
    Schema s;
    const char* want;
  } cases[] = {
      {Schema{.Type = ValueType::TypeString}, "\"\""},
      {Schema{.Type = ValueType::TypeInt}, "0"},
      {Schema{.Type = ValueType::TypeFloat}, "0"},
      {Schema{.Type = ValueType::TypeBool}, "false"},
      {Schema{.Type = ValueType::TypeList}, "[]"},
      {Schema{.Type = ValueType::TypeSet}, "set[]"},
      {Schema{.Type = ValueType::TypeMap}, "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(ZeroValue(c.s).DebugString(), c.want);
  // The text "[]" would hide the element type, so the type is compared directly and must carry the
  // nested block's object type.
  EXPECT_EQ(ZeroValue(m.at("disk")).type(), Type::List(Type::Object({{"image", Type::String()}})));
}

TEST(SchemaTest, DefaultValueConvertsToTheAttributesType) {
  // The final 1 makes setenv overwrite a value inherited from the shell, which would otherwise
  // change the results.
  setenv("PLUGIN_TEST_DV_INT", "42", 1);
  setenv("PLUGIN_TEST_DV_BAD", "4.5", 1);
  setenv("PLUGIN_TEST_DV_BOOL", "T", 1);
  setenv("PLUGIN_TEST_DV_EMPTY", "", 1);
  // The same text is read by attribute type: 42 is a number for an int but a quoted string for a
  // string, and 4.5 fits a float but gives no default for an int. Default wins over DefaultEnv, so
  // the case with both yields 7 and not 42. An empty Default for a bool converts to false, whereas
  // an empty variable counts as no default.
  struct Case {
    Schema s;
    const char* want;  // DebugString or "none"
  } cases[] = {
      {Schema{.Type = ValueType::TypeInt, .DefaultEnv = "PLUGIN_TEST_DV_INT"}, "42"},
      {Schema{.Type = ValueType::TypeString, .DefaultEnv = "PLUGIN_TEST_DV_INT"}, "\"42\""},
      {Schema{.Type = ValueType::TypeInt, .DefaultEnv = "PLUGIN_TEST_DV_BAD"}, "none"},
      {Schema{.Type = ValueType::TypeFloat, .DefaultEnv = "PLUGIN_TEST_DV_BAD"}, "4.5"},
      {Schema{.Type = ValueType::TypeBool, .DefaultEnv = "PLUGIN_TEST_DV_BOOL"}, "true"},
      {Schema{.Type = ValueType::TypeString, .DefaultEnv = "PLUGIN_TEST_DV_EMPTY"}, "none"},
      {Schema{.Type = ValueType::TypeString, .DefaultEnv = "PLUGIN_TEST_DV_UNSET"}, "none"},
      {Schema{.Type = ValueType::TypeInt, .Default = Value::String("7"), .DefaultEnv = "PLUGIN_TEST_DV_INT"}, "7"},
      {Schema{.Type = ValueType::TypeBool, .Default = Value::String("")}, "false"},
      {Schema{.Type = ValueType::TypeString}, "none"},
  };
  for (const auto& c : cases) {
    // The result may be empty, so it is tested before it is dereferenced, and "none" stands for no
    // default.
    auto d = DefaultValue(c.s);
    EXPECT_EQ(d ? d->DebugString() : "none", c.want) << c.s.DefaultEnv;
  }
}

}  // namespace
}  // namespace plugin
