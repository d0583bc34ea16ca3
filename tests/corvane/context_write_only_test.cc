// The write-only context helpers: the plan's key checks (keys in diagnostics,
// never values), the planned keys, the pairs an update writes, the reads that
// leave the keys out, and the masked log form of a template.
#include "corvane/context_write_only.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "corvane/values.h"
#include "corvane/resource_corvane_virtual_machine.h"
#include "corvane/shared_schemas.h"
#include "plugin/engine.h"

namespace corvane {
namespace {

using plugin::Value;

// Exercises the helpers behind context_wo one stage at a time: plan, update, read and log. The
// plan tests call planContextWriteOnly on a hand-built DiffAccessor and look at its diagnostics
// and the planned context_wo_keys. Those upper-case keys link the stages: an update uses them to
// pick stored pairs out of the cloud's template, and a read uses them to keep pairs out of
// context. This constant stands for a value that must not surface, so the tests search diagnostics
// and log text for it.
constexpr const char* kSecret = "s3cret-value";

Value Texts(std::map<std::string, Value> m) { return Value::Map(plugin::Type::String(), std::move(m)); }
Value Str(const std::string& s) { return Value::String(s); }

crvapi::dynamic::Template FromXML(const std::string& inner) {
  pugi::xml_document doc;
  const std::string xml = "<TEMPLATE>" + inner + "</TEMPLATE>";
  // The added flag keeps text nodes made of white space alone, which pugixml drops by default; a
  // template value of blanks would otherwise come out empty.
  EXPECT_TRUE(doc.load_string(xml.c_str(), pugi::parse_default | pugi::parse_ws_pcdata));
  crvapi::dynamic::Template tpl;
  EXPECT_TRUE(tpl.UnmarshalXML(doc.child("TEMPLATE")).ok());
  return tpl;
}

// A machine's plan over a configuration of context and context_wo.
struct Planned {
  std::string diagnostics;  // "summary @ path" lines
  std::string keys;         // the planned context_wo_keys
};
// Plans a create: the prior is null, and the configuration also serves as the planned value. Only
// planContextWriteOnly runs, so no other check of the resource can add a diagnostic.
Planned PlanMachine(const Value& context, const Value& context_wo) {
  const plugin::Resource r = resourceCorvaneVirtualMachine();
  const plugin::Type t = plugin::ImpliedType(r.Schema, true);
  const Value config = Value::Object({{"context", context}, {"context_wo", context_wo}}, t);
  plugin::DiffAccessor d(r.Schema, Value::Null(t), config, config);
  planContextWriteOnly(d);
  Planned out;
  for (const plugin::Diagnostic& diag : d.diagnostics()) {
    out.diagnostics += diag.summary + " @ " + plugin::PathString(diag.path) + "\n";
    // Checked here rather than in one case, so that each case with kSecret as a value also proves
    // that neither the summary nor the detail repeats it.
    EXPECT_EQ((diag.summary + diag.detail).find(kSecret), std::string::npos) << diag.summary;
  }
  const Value* keys = d.planned().Attr("context_wo_keys");
  // Keys that are unknown get a fixed text of their own, so a case can tell them from an empty
  // list.
  out.keys = !keys->IsKnown() ? "(known after apply)" : DefaultForm(*keys);
  return out;
}

TEST(ContextWriteOnlyPlan, KeysAreCheckedAndPlanned) {
  struct Case {
    const char* name;
    Value context, context_wo;
    std::string diagnostics, keys;
  };
  const Value unknown = Value::Unknown(plugin::Type::String());
  // Planned keys are in upper case, sorted and free of duplicates: root_password and B give [B
  // ROOT_PASSWORD], and two spellings of one key give one entry. A key that is not valid is left
  // out of the list, while a valid key with a refused value, NUL here, stays in. Diagnostics
  // follow the byte order of the keys, which puts "NUL" before "bad-key". A tab or line feed in a
  // value is accepted.
  const Case cases[] = {
      {"apart", Texts({{"network", Str("YES")}}), Texts({{"root_password", Str(kSecret)}, {"B", Str("x")}}), "",
       "[B ROOT_PASSWORD]"},
      {"also in context", Texts({{"network", Str("YES")}}), Texts({{"NETWORK", Str(kSecret)}}),
       "context_wo: key \"NETWORK\" is also set in context (as \"network\") @ context_wo[\"NETWORK\"]\n",
       "[NETWORK]"},
      {"letter case", Value::Null(plugin::Type::Map(plugin::Type::String())),
       Texts({{"ROOT_PASSWORD", Str(kSecret)}, {"root_password", Str(kSecret)}}),
       "context_wo: keys \"ROOT_PASSWORD\" and \"root_password\" name the same context key ROOT_PASSWORD; keep one of them @ "
       "context_wo[\"root_password\"]\n",
       "[ROOT_PASSWORD]"},
      {"grammar and control characters", Value::Null(plugin::Type::Map(plugin::Type::String())),
       Texts({{"bad-key", Str(kSecret)}, {"", Str("x")}, {"NUL", Str(std::string("a\0b", 3))}, {"TAB", Str("a\tb\n")}}),
       "context_wo: key \"\" is not a valid context key @ context_wo[\"\"]\n"
       "context_wo: the value of key \"NUL\" holds a control character @ context_wo[\"NUL\"]\n"
       "context_wo: key \"bad-key\" is not a valid context key @ context_wo[\"bad-key\"]\n",
       "[NUL TAB]"},
      {"a value known after apply", Value::Null(plugin::Type::Map(plugin::Type::String())),
       Texts({{"ROOT_PASSWORD", unknown}}), "", "(known after apply)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Planned p = PlanMachine(c.context, c.context_wo);
    EXPECT_EQ(p.diagnostics, c.diagnostics);
    EXPECT_EQ(p.keys, c.keys);
  }
}

TEST(ContextWriteOnlyPlan, NewKeysUnderAnUnchangedVersionAreWarnedOf) {
  const plugin::Resource r = resourceCorvaneVirtualMachine();
  const plugin::Type t = plugin::ImpliedType(r.Schema, true);
  // The state of a machine written at version 1 with one key. It holds the key's name but no
  // value, so a plan can compare names and nothing more.
  const Value prior = Value::Object({{"id", Str("1")},
                                     {"context_wo_version", Value::Int(1)},
                                     {"context_wo_keys", Value::List(plugin::Type::String(), {Str("ROOT_PASSWORD")})}},
                                    t);
  struct Case {
    int64_t version;
    Value context_wo;
    std::string want;  // diagnostics, then the planned keys
  };
  // The first case shows that root_password matches the stored ROOT_PASSWORD. In the second the
  // extra key brings a warning and the planned keys stay as stored, since an update under version
  // 1 would not write it. Version 2 plans both keys without a warning.
  const Case cases[] = {
      {1, Texts({{"root_password", Str(kSecret)}}), "[ROOT_PASSWORD]"},
      {1, Texts({{"root_password", Str(kSecret)}, {"OTHER", Str("o")}}),
       "context_wo: its keys differ from those written, and context_wo_version is unchanged @ context_wo\n"
       "[ROOT_PASSWORD]"},
      {2, Texts({{"root_password", Str(kSecret)}, {"OTHER", Str("o")}}), "[OTHER ROOT_PASSWORD]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(DefaultForm(c.context_wo) + " version " + std::to_string(c.version));
    Value config = Value::Object({{"context_wo", c.context_wo}, {"context_wo_version", Value::Int(c.version)}}, t);
    // The planned value starts from the prior, so it carries the stored keys until
    // planContextWriteOnly replaces them. The new pairs are visible in config alone.
    Value planned = plugin::detail::WithAttr(plugin::detail::WithAttr(prior, t, "context_wo_version",
                                                                      Value::Int(c.version)),
                                             t, "id", Str("1"));
    plugin::DiffAccessor d(r.Schema, prior, planned, config);
    planContextWriteOnly(d);
    std::string got;
    for (const plugin::Diagnostic& diag : d.diagnostics()) got += diag.summary + " @ " + plugin::PathString(diag.path) + "\n";
    EXPECT_EQ(got + DefaultForm(*d.planned().Attr("context_wo_keys")), c.want);
  }
}

TEST(ContextWriteOnlyUpdate, ANewVersionWritesTheConfiguredPairsElseTheStoredOnesStay) {
  const plugin::Resource r = resourceCorvaneVirtualMachine();
  const plugin::Type t = plugin::ImpliedType(r.Schema, true);
  // The cloud still holds the value "old", while the configuration below says "new": the value
  // returned tells which side it came from.
  const auto stored = FromXML("<CONTEXT><NETWORK>YES</NETWORK><ROOT_PASSWORD>old</ROOT_PASSWORD></CONTEXT>");
  // Both versions carry the same configured pairs, so the version number is the one thing that can
  // change the outcome.
  auto state = [&](int64_t version) {
    return Value::Object({{"id", Str("1")},
                          {"context_wo_version", Value::Int(version)},
                          {"context_wo_keys", Value::List(plugin::Type::String(), {Str("ROOT_PASSWORD")})},
                          {"context_wo", Texts({{"root_password", Str("new")}, {"other", Str("o")}})}},
                         t);
  };
  // Taking context_wo out gives the prior the form a stored state has, where write-only values are
  // absent.
  const Value prior = plugin::engine::WithoutWriteOnly(r.Schema, state(1));
  plugin::ResourceAccessor same(r.Schema, prior, state(1));
  // Under an unchanged version the configured pairs are ignored, OTHER included. The value comes
  // from the stored template, for the keys in context_wo_keys, so NETWORK is not among the pairs.
  EXPECT_EQ(contextWriteOnlyPairsForUpdate(same, stored), (std::map<std::string, std::string>{{"ROOT_PASSWORD", "old"}}));
  plugin::ResourceAccessor bumped(r.Schema, prior, state(2));
  // The version went from 1 to 2, so the configured pairs are used, with their keys put in upper
  // case.
  EXPECT_EQ(contextWriteOnlyPairsForUpdate(bumped, stored),
            (std::map<std::string, std::string>{{"OTHER", "o"}, {"ROOT_PASSWORD", "new"}}));
}

TEST(ContextWriteOnlyRead, TheKeysStayOutOfContextAndTemplateText) {
  // The key is in lower case here and in upper case in the lists below, so both reads must match
  // without regard to case.
  const auto tpl = FromXML("<CONTEXT><NETWORK>YES</NETWORK><root_password>x</root_password></CONTEXT><CPU>1</CPU>");
  const plugin::Resource r = resourceCorvaneVirtualMachine();
  // an import reads every pair but those of context_wo
  auto d = plugin::ResourceAccessor::FromRaw(r.Schema, {{"context_wo_keys", Value::List({Str("ROOT_PASSWORD")})}});
  ASSERT_TRUE(flattenContext(d, tpl, true).ok());
  EXPECT_EQ(DefaultForm(d.Get("context")), "map[NETWORK:YES]");

  // A copy, because dropContextKeys changes the template it is given.
  auto shown = tpl;
  dropContextKeys(shown, {"ROOT_PASSWORD"});
  EXPECT_EQ(shown.String(), "CONTEXT=[\n    NETWORK=\"YES\" ]\nCPU=\"1\"");
}

TEST(ContextWriteOnlyLog, EveryContextValueIsHidden) {
  const auto tpl = FromXML("<NAME>web</NAME><CONTEXT><NETWORK>YES</NETWORK><ROOT_PASSWORD>" + std::string(kSecret) +
                           "</ROOT_PASSWORD></CONTEXT><CPU>1</CPU>");
  // NETWORK is masked as well although it is no secret: the log form does not know which context
  // keys were write-only. Pairs outside CONTEXT keep their values.
  EXPECT_EQ(templateForLog(tpl), "NAME=\"web\"\nCONTEXT=[\n    NETWORK=\"***\",\n    ROOT_PASSWORD=\"***\" ]\nCPU=\"1\"");
  EXPECT_NE(tpl.String().find(kSecret), std::string::npos);  // the template itself is unchanged
}

}  // namespace
}  // namespace corvane
