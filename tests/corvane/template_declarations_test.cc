// Attributes kept in a template, declared once and walked every way: single
// keys (a key written is a key read, absence as declared) and blocks (a block
// written is the block read; the schema entry is the declaration's).
#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "corvane/resource_corvane_group.h"
#include "corvane/resource_corvane_image.h"
#include "corvane/resource_corvane_security_group.h"
#include "corvane/resource_corvane_template.h"
#include "corvane/resource_corvane_virtual_machine.h"
#include "corvane/resource_corvane_virtual_machine_group.h"
#include "corvane/resource_corvane_virtual_network.h"
#include "corvane/shared_schemas.h"
#include "corvane/template_declarations.h"
#include "corvane/template_text.h"
#include "crvapi/dynamic/dyntemplate.h"

namespace corvane {
namespace {

using plugin::Value;

// A value of each conversion that the template text must quote and escape.
Value Sample(KeyConv conv) {
  switch (conv) {
    case KeyConv::kText: return Value::String("say \"hi\" ] \\ done\nNAME=\"x\"");
    case KeyConv::kInt: return Value::Int(1400);
    case KeyConv::kCPU: return Value::Float(0.25);
    case KeyConv::kIDs: return Value::List(plugin::Type::Number(), {Value::Int(0), Value::Int(14)});
    case KeyConv::kFloat32: return Value::Float(2.5);
  }
  return Value();
}

// The template the cloud stores for `written`: its text, parsed.
crvapi::dynamic::Template Stored(const crvapi::dynamic::Template& written) {
  auto parsed = ParseTemplateText(written.String());
  EXPECT_TRUE(parsed.ok()) << written.String();
  crvapi::dynamic::Template stored;
  if (!parsed.ok()) return stored;
  for (const TemplateTextElement& e : parsed.value()) {
    if (!e.is_vector) {
      EXPECT_TRUE(stored.AddPair(e.key, e.value).ok());
      continue;
    }
    crvapi::dynamic::Vector& v = stored.AddVector(e.key);
    for (const auto& [key, value] : e.pairs) EXPECT_TRUE(v.AddPair(key, value).ok());
  }
  return stored;
}

const std::vector<TemplateKey> kKeys = {kDescriptionKey,
                                        {"size", "SIZE", KeyConv::kInt, WhenAbsent::kRemove},
                                        {"cpu", "CPU", KeyConv::kCPU, WhenAbsent::kCloud}};

plugin::SchemaMap Schema() {
  plugin::SchemaMap m;
  m["description"] = keySchema(described(kDescriptionKey, "d"));
  m["size"] = plugin::Schema{.Type = plugin::ValueType::TypeInt, .Optional = true};
  m["cpu"] = plugin::Schema{.Type = plugin::ValueType::TypeFloat, .Optional = true, .Computed = true};
  return m;
}

std::string Show(const plugin::ResourceAccessor& d) {
  return "description=" + d.GetString("description") + " size=" + std::to_string(d.GetInt("size")) +
         " cpu=" + std::to_string(d.GetFloat("cpu"));
}

TEST(TemplateDeclarations, WhatTheBuilderWritesTheReaderReadsBack) {
  const plugin::SchemaMap schema = Schema();
  auto d = plugin::ResourceAccessor::FromRaw(
      schema, {{"description", Value::String("a \"b\"")}, {"size", Value::Int(20)}, {"cpu", Value::Float(0.5)}});
  crvapi::dynamic::Template tpl;
  addTemplateKeys(tpl, d, kKeys);
  EXPECT_EQ(tpl.String(), "DESCRIPTION=\"a \\\"b\\\"\"\nSIZE=\"20\"\nCPU=\"0.500000\"");
  auto back = plugin::ResourceAccessor::FromRaw(schema, {}, "1");
  ASSERT_TRUE(readTemplateKeys(back, tpl, kKeys).ok());
  EXPECT_EQ(Show(back), Show(d));
}

TEST(TemplateDeclarations, AbsenceReadsAsDeclared) {
  const plugin::SchemaMap schema = Schema();
  const struct {
    const char* what;
    const char* text;  // the pairs the template holds
    const char* want;
  } cases[] = {
      {"a removed key reads as absent, so the plan shows it; the cloud's choice stays", "",
       "description= size=0 cpu=2.000000"},
      {"the last of repeated pairs wins", "DESCRIPTION=\"x\"\nDESCRIPTION=\"y\"\nCPU=\"1.5\"",
       "description=y size=0 cpu=1.500000"},
      {"a number that does not parse reads as absent", "SIZE=\"big\"", "description= size=0 cpu=2.000000"},
  };
  for (const auto& c : cases) {
    auto d = plugin::ResourceAccessor::FromRaw(
        schema, {{"description", Value::String("old")}, {"size", Value::Int(9)}, {"cpu", Value::Float(2)}}, "1");
    crvapi::dynamic::Template tpl;
    std::string text = c.text;
    size_t start = 0;
    while (start < text.size()) {
      size_t eq = text.find('=', start), end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      ASSERT_TRUE(tpl.AddPair(text.substr(start, eq - start), text.substr(eq + 2, end - eq - 3)).ok());
      start = end + 1;
    }
    ASSERT_TRUE(readTemplateKeys(d, tpl, kKeys).ok()) << c.what;
    EXPECT_EQ(Show(d), c.want) << c.what;
  }
}

TEST(TemplateDeclarations, AnUpdateRewritesOnlyTheChangedKeysAndRemovesTheEmptied) {
  const plugin::SchemaMap schema = Schema();
  const plugin::Type t = plugin::ImpliedType(schema, true);
  const Value before = Value::Object(
      {{"id", Value::String("1")}, {"description", Value::String("a")}, {"size", Value::Int(5)}, {"cpu", Value::Float(1)}},
      t);
  const Value after = Value::Object({{"id", Value::String("1")}, {"size", Value::Int(6)}, {"cpu", Value::Float(1)}}, t);
  plugin::ResourceAccessor d(schema, before, after);
  crvapi::dynamic::Template tpl;
  ASSERT_TRUE(tpl.AddPair("DESCRIPTION", "a").ok());
  ASSERT_TRUE(tpl.AddPair("CPU", "1.000000").ok());
  ASSERT_TRUE(tpl.AddPair("SIZE", "5").ok());
  ASSERT_TRUE(tpl.AddPair("OTHER", "x").ok());
  EXPECT_TRUE(updateTemplateKeys(tpl, d, kKeys));
  EXPECT_EQ(tpl.String(), "CPU=\"1.000000\"\nOTHER=\"x\"\nSIZE=\"6\"");
}


// What a check says of `v` (its warnings and errors, joined), or "none".
std::string Checked(const plugin::ValidateFunc& check, const Value& v, const std::string& key) {
  if (!check) return "none";
  const plugin::ValidateResult r = check(v, key);
  std::string out = "checked";
  for (const std::string& w : r.warnings) out += " warning: " + w;
  for (const std::string& e : r.errors) out += " error: " + e;
  return out;
}

// Values a check may refuse: the conversion's sample, its zero, a negative
// number, a number above any bound, a text the cloud cannot store, an empty
// text.
std::vector<Value> CheckedValues(KeyConv conv) {
  switch (conv) {
    case KeyConv::kText: return {Sample(conv), Value::String(""), Value::String(std::string("a\0b", 3))};
    case KeyConv::kInt: return {Sample(conv), Value::Int(0), Value::Int(-1), Value::Int(1), Value::Int(int64_t{1} << 41)};
    case KeyConv::kCPU:
    case KeyConv::kFloat32: return {Sample(conv), Value::Float(0), Value::Float(-0.5)};
    case KeyConv::kIDs: return {Sample(conv), Value::List(plugin::Type::Number(), {})};
  }
  return {};
}

// Every attribute that a resource declares as a single template key: the
// resource's schema entry is the one its declaration gives (type, presence,
// description, check, default, replacement, conflicts), and the builder's
// pair, printed as the template text and read back from it, gives the value
// back (a value with quotes, brackets and a line break included).
TEST(TemplateDeclarations, EveryDeclaredAttributeOfEveryResourceReadsBackWhatItWrote) {
  const struct {
    const char* type;
    plugin::Resource resource;
    std::vector<TemplateKey> keys;
  } resources[] = {
      {"corvane_image", resourceCorvaneImage(), imageTemplateKeys()},
      {"corvane_virtual_machine", resourceCorvaneVirtualMachine(), machineTemplateKeys()},
      {"corvane_virtual_machine sizes", resourceCorvaneVirtualMachine(), vmSizeKeys()},
      {"corvane_template sizes", resourceCorvaneTemplate(), vmSizeKeys()},
      {"corvane_virtual_network", resourceCorvaneVirtualNetwork(), virtualNetworkTemplateKeys()},
      {"corvane_security_group", resourceCorvaneSecurityGroup(), securityGroupTemplateKeys()},
  };
  for (const auto& r : resources) {
    for (const TemplateKey& k : r.keys) {
      SCOPED_TRACE(std::string(r.type) + " " + k.attr);
      ASSERT_EQ(r.resource.Schema.count(k.attr), 1u) << "a declared key names an attribute of the schema";
      const plugin::Schema& entry = r.resource.Schema.at(k.attr);
      const plugin::Schema declared = keySchema(k);
      EXPECT_EQ(entry.Type, declared.Type);
      EXPECT_EQ(entry.Elem == nullptr, declared.Elem == nullptr);
      if (entry.Elem && declared.Elem) {
        EXPECT_EQ(entry.Elem->Type, declared.Elem->Type);
      }
      EXPECT_EQ(std::make_tuple(entry.Required, entry.Optional, entry.Computed),
                std::make_tuple(declared.Required, declared.Optional, declared.Computed))
          << "required, optional, computed";
      // the declared text, to which a resource may add how a change of the
      // attribute reaches an existing entity (a machine's resize)
      EXPECT_EQ(entry.Description.substr(0, declared.Description.size()), declared.Description);
      const std::string added = entry.Description.substr(std::min(declared.Description.size(), entry.Description.size()));
      EXPECT_TRUE(added.empty() || added.starts_with(" ") || added.starts_with(". ")) << entry.Description;
      EXPECT_EQ(entry.Default.has_value(), declared.Default.has_value());
      if (entry.Default && declared.Default) {
        EXPECT_EQ(*entry.Default, *declared.Default);
      }
      EXPECT_EQ(entry.ForceNew, declared.ForceNew);
      EXPECT_EQ(entry.ZeroIsAValue, declared.ZeroIsAValue);
      EXPECT_EQ(entry.ConflictsWith, declared.ConflictsWith);
      for (const Value& v : CheckedValues(k.conv)) {
        EXPECT_EQ(Checked(entry.ValidateFunc, v, k.attr), Checked(declared.ValidateFunc, v, k.attr))
            << "the check of " << v.DebugString();
      }
      const Value want = Sample(k.conv);
      auto d = plugin::ResourceAccessor::FromRaw(r.resource.Schema, {{k.attr, want}}, "1");
      crvapi::dynamic::Template written;
      addTemplateKeys(written, d, {k});
      ASSERT_EQ(written.GetPairs(k.key).size(), 1u) << written.String();
      // what the cloud stores is the text; what the read gets is its parse
      const crvapi::dynamic::Template stored = Stored(written);
      ASSERT_EQ(stored.Elements().size(), 1u) << "a value adds no pair of its own: " << written.String();
      auto back = plugin::ResourceAccessor::FromRaw(r.resource.Schema, {}, "1");
      ASSERT_TRUE(readTemplateKeys(back, stored, {k}).ok());
      EXPECT_EQ(back.Get(k.attr), d.Get(k.attr));
    }
  }
}

// The one conversion set, text to value: what does not convert is null
// (never a guessed 0), and a 32-bit number reads as its shortest text.
TEST(TemplateDeclarations, TextsConvertOrReadAsNull) {
  const struct {
    const char* text;
    KeyConv conv;
    Value want;
  } cases[] = {
      {"1400", KeyConv::kInt, Value::Int(1400)},
      {"4294967296", KeyConv::kInt, Value::Int(4294967296)},
      {"14x", KeyConv::kInt, Value()},
      {"", KeyConv::kInt, Value()},
      {"0.500000", KeyConv::kCPU, Value::Float(0.5)},
      {"0.5 ", KeyConv::kCPU, Value()},
      {"0,,14", KeyConv::kIDs, Value::List(plugin::Type::Number(), {Value::Int(0), Value::Int(14)})},
      {"0,x", KeyConv::kIDs, Value()},
      {"0.1", KeyConv::kFloat32, Value::Float(0.1)},
      {"-1", KeyConv::kFloat32, Value::Int(-1)},
      {"2.5.1", KeyConv::kFloat32, Value()},
      {" a \"b\"", KeyConv::kText, Value::String(" a \"b\"")},
  };
  for (const auto& c : cases) {
    const Value got = keyValue(c.text, c.conv);
    EXPECT_EQ(got.IsNull(), c.want.IsNull()) << c.text;
    if (c.want.IsNull()) continue;
    EXPECT_EQ(keyText(got, c.conv), keyText(c.want, c.conv)) << c.text;
    if (c.conv == KeyConv::kFloat32) {
      EXPECT_EQ(got.NumberText(), c.text) << c.text;
    }
  }
}

// Every block list a resource declares: a block with a value in each member
// the configuration gives, written as the template text and read back from
// it, gives those members back (a text with quotes, brackets and a line
// break included), and the resource's schema entry holds exactly the
// declared members, each of the type its conversion reads.
TEST(TemplateDeclarations, EveryDeclaredBlockOfEveryResourceReadsBackWhatItWrote) {
  const plugin::Resource group = resourceCorvaneGroup();
  const struct {
    const char* type;
    plugin::SchemaMap schema;  // where the blocks are declared
    std::vector<const BlockDecl*> blocks;
  } resources[] = {
      {"corvane_virtual_machine", resourceCorvaneVirtualMachine().Schema, vmTemplateBlocks()},
      {"corvane_template", resourceCorvaneTemplate().Schema, vmTemplateBlocks()},
      {"corvane_security_group", resourceCorvaneSecurityGroup().Schema, {&securityGroupRuleDecl()}},
      {"corvane_virtual_machine_group", resourceCorvaneVMGroup().Schema, {&vmGroupRoleDecl()}},
      {"corvane_group quotas", group.Schema.at("quotas").ElemResource->Schema, groupQuotaDecls()},
      {"corvane_virtual_network", resourceCorvaneVirtualNetwork().Schema, {&virtualNetworkRangeDecl()}},
  };
  for (const auto& r : resources) {
    for (const BlockDecl* b : r.blocks) {
      SCOPED_TRACE(std::string(r.type) + " " + b->attr);
      ASSERT_EQ(r.schema.count(b->attr), 1u) << "a declared block names an attribute of the schema";
      const plugin::Schema& entry = r.schema.at(b->attr);
      ASSERT_NE(entry.ElemResource, nullptr);
      std::vector<std::string> declared;
      for (const BlockField& f : b->fields) {
        declared.emplace_back(f.attr);
        auto member = entry.ElemResource->Schema.find(f.attr);
        ASSERT_NE(member, entry.ElemResource->Schema.end()) << f.attr;
        EXPECT_EQ(member->second.Type, typedSchema(f.conv).Type) << f.attr;
      }
      std::vector<std::string> members;
      for (const auto& [name, member] : entry.ElemResource->Schema) members.push_back(name);
      std::sort(declared.begin(), declared.end());
      EXPECT_EQ(members, declared) << "every member of the schema is declared";

      // A block of each kind that carries members of its own (an address
      // range's type); one pass for blocks without kinds.
      std::vector<std::string> kinds;
      for (const BlockField& f : b->fields) {
        for (const std::string& kind : f.only_for) {
          if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
        }
      }
      if (kinds.empty()) kinds.emplace_back();
      for (const std::string& kind : kinds) {
        SCOPED_TRACE("kind " + kind);
        std::map<std::string, Value> block;
        for (const BlockField& f : b->fields) {
          const bool is_kind = b->kind_member != nullptr && std::string(f.attr) == b->kind_member;
          block[f.attr] = f.presence == Presence::kComputed ? Value() : is_kind ? Value::String(kind) : Sample(f.conv);
        }
        crvapi::dynamic::Template written;
        writeBlockPairs(written.AddVector(b->vector), *b, Value::Object(block));
        const Value back = readBlocks(Stored(written), *b);
        ASSERT_EQ(back.size(), 1u) << written.String();
        for (const BlockField& f : b->fields) {
          if (f.presence == Presence::kComputed) continue;
          const Value want = carries(f, kind) ? block[f.attr] : Value();
          EXPECT_EQ(*back.elements()[0].Attr(f.attr), want) << f.attr << " in " << written.String();
        }
      }
    }
  }
}

}  // namespace
}  // namespace corvane
