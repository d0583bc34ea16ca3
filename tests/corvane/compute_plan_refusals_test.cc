// What machines, templates, images and VM groups refuse at plan, before any
// call: keys that would add template pairs of their own, values the cloud
// cannot store, sizes, names and counts out of range. One table: each row a
// configuration and the one diagnostic it must give, with its path.
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corvane/resource_corvane_image.h"
#include "corvane/resource_corvane_template.h"
#include "corvane/resource_corvane_virtual_machine.h"
#include "corvane/resource_corvane_virtual_machine_group.h"
#include "plugin/engine.h"
#include "plugin/validate.h"

namespace corvane {
namespace {

using plugin::Value;

// Builds a configuration, runs it through schema validation and, if that gives no diagnostic,
// through the plan of a new resource, then compares the errors as text. Refusals is the path both
// tests take: the first feeds it a table of rows that must each give one error line, the second
// calls it with values at the limits and expects an empty string. The small helpers build values
// for those configurations. The plan gets a default plugin::Meta and no fake cloud, so a check
// that needs an answer from the cloud has no place here.
Value Map(std::map<std::string, Value> m) { return Value::Map(plugin::Type::String(), std::move(m)); }
// Sets the name and nothing else, so a role row that uses it differs from a good one in the name
// alone.
Value Role(const std::string& name) { return Value::Object({{"name", Value::String(name)}}); }

// The validation, then (when it passes) the plan of a new resource: every
// diagnostic as "path: summary".
std::string Refusals(const plugin::Resource& r, const std::map<std::string, Value>& config) {
  // One type, taken from the schema, serves both the configuration and the null prior below, so
  // the two values the plan compares have the same shape.
  const plugin::Type t = plugin::ImpliedType(r.Schema, true);
  // A row lists just the attributes it cares about; passing t gives the object the shape of the
  // whole schema.
  const Value c = Value::Object(config, t);
  plugin::Diagnostics diags = plugin::ValidateConfig(r.Schema, c);
  // The plan runs only if validation gave no diagnostic of any severity, so an error in the result
  // comes from one of the two stages and the lists are never mixed.
  if (diags.empty()) {
    // Defaults go in after validation, which therefore sees the configuration as the row wrote it.
    const Value with_defaults = plugin::ApplyDefaults(r.Schema, c);
    // The null prior makes this the plan of a new resource. The rows with network_id -1 and
    // image_id -1 depend on that: with no stored NIC or disk behind it, the -1 must be refused.
    diags = plugin::engine::PlanResourceChange(r, Value::Null(t), with_defaults, with_defaults, "", plugin::Meta())
                .diagnostics;
  }
  // Errors are joined in the order they were reported, one line each, so a change in that order
  // would show in a row with more than one error.
  std::string s;
  for (const auto& d : diags) {
    // The part before the first colon is the attribute path and the rest is the summary. That is
    // why a tag error reads "tags: tags: ...", and why an empty role name reads "role[0].name:
    // role.0.name must not be empty": the path and the message spell the same place differently.
    // Warnings and the detail text are left out.
    if (d.severity == plugin::Diagnostic::kError) s += plugin::PathString(d.path) + ": " + d.summary + "\n";
  }
  // An empty string means that neither stage reported an error, which is what the second test
  // looks for.
  return s;
}

// A row is good in everything but one point, so the single error it gives can be traced to that
// point. To add a row, start from the attributes its resource requires and spoil one value.
struct Row {
  const char* what;
  // Not owned: it points at a resource local to the test, which must be declared before the table
  // and outlive it.
  const plugin::Resource* resource;
  std::map<std::string, Value> config;
  // Written without the closing line feed, which the loop adds before it compares.
  const char* want;  // the diagnostic, "path: summary"
};

TEST(ComputePlanRefusals, EveryRowIsRefusedWithItsMessageOnItsPath) {
  const plugin::Resource vm = resourceCorvaneVirtualMachine();
  const plugin::Resource tpl = resourceCorvaneTemplate();
  const plugin::Resource image = resourceCorvaneImage();
  const plugin::Resource group = resourceCorvaneVMGroup();
  // A valid name for the rows that test something else; a bad one would add a second error and
  // fail them.
  const Value name = Value::String("t");
  // The valid cpu and memory of the machine rows, there so that a missing size does not hide the
  // error under test. The cpu is a Float and the memory an Int, as in the rows that set these
  // attributes themselves.
  const Value sizes_cpu = Value::Float(1);
  const Value sizes_memory = Value::Int(64);
  // The length is needed: built from the literal alone, the string would stop at the NUL and
  // become "a", a good name that gives no error.
  const std::string nul("a\0b", 3);
  // In the rows on encoding, the bytes EF BF BE are U+FFFE, F0 9F BF BF are U+1FFFF and EF B7 90
  // are U+FDD0, all well-formed UTF-8 for non-characters. "g\xC3" ends after a lead byte, so the
  // error names byte 1, counted from 0. The literal "a\xEF\xBF\xBE" "b" is split because a
  // hexadecimal escape would otherwise take the b as another digit. Keys that clash are named in
  // byte order, so "NET" comes before "net" whatever order the row gives them in.
  const Row rows[] = {
      // keys that would add pairs of their own
      {"a tag key with a quote and a line feed", &tpl,
       {{"name", name}, {"tags", Map({{"X=\"1\"\nCPU", Value::String("64")}})}},
       "tags: tags: the tag key \"X=\\\"1\\\"\\nCPU\" is not a template key: use letters, digits and _ only, starting with a letter or _"},
      {"a context key with a quote and a comma", &tpl,
       {{"name", name}, {"context", Map({{"NETWORK=\"YES\",SSH_PUBLIC_KEY", Value::String("k")}})}},
       "context: context: the context variable key \"NETWORK=\\\"YES\\\",SSH_PUBLIC_KEY\" is not a template key: use "
       "letters, digits and _ only, starting with a letter or _"},
      {"a tag key with a line feed", &vm,
       {{"cpu", sizes_cpu}, {"memory", sizes_memory}, {"tags", Map({{"a\nSCHED_REQUIREMENTS", Value::String("x")}})}},
       "tags: tags: the tag key \"a\\nSCHED_REQUIREMENTS\" is not a template key: use letters, digits and _ only, starting with a letter or _"},
      {"a tag named cpu", &vm,
       {{"cpu", sizes_cpu}, {"memory", sizes_memory}, {"tags", Map({{"cpu", Value::String("64")}})}},
       "tags: tags: the tag key \"cpu\" names the template key CPU, which the resource or the cloud uses itself; use another key"},
      {"a machine tag named after a key the cloud interprets", &vm,
       {{"cpu", sizes_cpu}, {"memory", sizes_memory}, {"tags", Map({{"features", Value::String("x")}})}},
       "tags: tags: the tag key \"features\" names the template key FEATURES, which the resource or the cloud uses "
       "itself; use another key"},
      {"a tag named name", &image,
       {{"name", name}, {"datastore_id", Value::Int(1)}, {"path", Value::String("/p")},
        {"tags", Map({{"name", Value::String("x")}})}},
       "tags: tags: the tag key \"name\" names the template key NAME, which the resource or the cloud uses "
       "itself; use another key"},
      {"a VM group tag named role", &group,
       {{"name", name}, {"role", Value::List({Role("web")})}, {"tags", Map({{"role", Value::String("x")}})}},
       "tags: tags: the tag key \"role\" names the template key ROLE, which the resource or the cloud uses "
       "itself; use another key"},
      {"an empty tag key", &group,
       {{"name", name}, {"role", Value::List({Role("web")})}, {"tags", Map({{"", Value::String("x")}})}},
       "tags: tags: the tag key \"\" is not a template key: use letters, digits and _ only, starting with a letter or _"},
      {"context keys that differ only in case", &tpl,
       {{"name", name}, {"context", Map({{"net", Value::String("1")}, {"NET", Value::String("2")}})}},
       "context: context: keys \"NET\" and \"net\" name the same template key NET; keep one of them"},
      // values the cloud cannot store as written
      {"a NUL in a name", &tpl, {{"name", Value::String(nul)}},
       "name: name holds the control character \"\\x00\", which the cloud cannot store as written (only tab and line "
       "feed can be kept)"},
      {"a control character in a context value", &vm,
       {{"cpu", sizes_cpu}, {"memory", sizes_memory}, {"context", Map({{"K", Value::String("a\x1b[0m")}})}},
       "context: context: the value of \"K\" holds the control character \"\\x1b\", which the cloud cannot store as "
       "written (only tab and line feed can be kept)"},
      {"a non-character in a machine tag", &vm,
       {{"cpu", sizes_cpu}, {"memory", sizes_memory}, {"tags", Map({{"env", Value::String("a\xEF\xBF\xBE" "b")}})}},
       "tags: tags: the value of \"env\" holds the non-character U+FFFE, which the cloud cannot store as written"},
      {"a non-character of another plane in a template context value", &tpl,
       {{"name", name}, {"context", Map({{"K", Value::String("\xF0\x9F\xBF\xBF")}})}},
       "context: context: the value of \"K\" holds the non-character U+1FFFF, which the cloud cannot store as "
       "written"},
      {"a non-character in an image name", &image,
       {{"name", Value::String("i\xEF\xB7\x90")}, {"datastore_id", Value::Int(1)}, {"path", Value::String("/p")}},
       "name: name holds the non-character U+FDD0, which the cloud cannot store as written"},
      {"bytes that are not UTF-8 in a VM group name", &group,
       {{"name", Value::String("g\xC3")}, {"role", Value::List({Role("web")})}},
       "name: name holds a byte sequence that is not UTF-8 at byte 1, which the cloud cannot store"},
      {"a tag key that starts with a digit", &image,
       {{"name", name}, {"datastore_id", Value::Int(1)}, {"path", Value::String("/p")},
        {"tags", Map({{"1env", Value::String("x")}})}},
       "tags: tags: the tag key \"1env\" is not a template key: use letters, digits and _ only, starting with a "
       "letter or _"},
      {"a context key that starts with a digit", &vm,
       {{"cpu", sizes_cpu}, {"memory", sizes_memory}, {"context", Map({{"9LIVES", Value::String("x")}})}},
       "context: context: the context variable key \"9LIVES\" is not a template key: use letters, digits and _ "
       "only, starting with a letter or _"},
      // sizes, counts and names out of range
      {"cpu -1", &vm, {{"cpu", Value::Float(-1)}, {"memory", sizes_memory}}, "cpu: cpu must be greater than 0, got -1"},
      {"cpu 0 is out of range, not missing", &vm, {{"cpu", Value::Float(0)}, {"memory", sizes_memory}},
       "cpu: cpu must be greater than 0, got 0"},
      {"memory -5", &tpl, {{"name", name}, {"memory", Value::Int(-5)}}, "memory: memory must be at least 1, got -5"},
      {"memory 1e15", &vm, {{"cpu", sizes_cpu}, {"memory", Value::Int(1000000000000000)}},
       "memory: memory must be at most 1099511627776, got 1000000000000000"},
      {"vcpu -2", &tpl, {{"name", name}, {"vcpu", Value::Int(-2)}}, "vcpu: vcpu must be at least 1, got -2"},
      {"a machine timeout -1", &vm, {{"cpu", sizes_cpu}, {"memory", sizes_memory}, {"timeout", Value::Int(-1)}},
       "timeout: timeout must be at least 1, got -1"},
      {"an image timeout -1", &image,
       {{"name", name}, {"datastore_id", Value::Int(1)}, {"path", Value::String("/p")}, {"timeout", Value::Int(-1)}},
       "timeout: timeout must be at least 1, got -1"},
      {"an image size -1", &image,
       {{"name", name}, {"datastore_id", Value::Int(1)}, {"type", Value::String("DATABLOCK")}, {"size", Value::Int(-1)}},
       "size: size must be at least 1, got -1"},
      {"datastore_id -1", &image, {{"name", name}, {"datastore_id", Value::Int(-1)}, {"path", Value::String("/p")}},
       "datastore_id: datastore_id must be at least 0, got -1"},
      {"an image with no path, size or clone", &image, {{"name", name}, {"datastore_id", Value::Int(1)}},
       "path: an image needs path, size or clone_from_image"},
      {"an image of a size alone that is not a DATABLOCK", &image,
       {{"name", name}, {"datastore_id", Value::Int(1)}, {"size", Value::Int(10)}},
       "type: an image without path needs type = \"DATABLOCK\""},
      {"an empty machine name", &vm, {{"cpu", sizes_cpu}, {"memory", sizes_memory}, {"name", Value::String("")}},
       "name: name must not be empty: leave name out to let the cloud name the machine"},
      {"an empty template name", &tpl, {{"name", Value::String("")}}, "name: name must not be empty"},
      {"an empty image name", &image,
       {{"name", Value::String("")}, {"datastore_id", Value::Int(1)}, {"path", Value::String("/p")}},
       "name: name must not be empty"},
      {"an empty role name", &group, {{"name", name}, {"role", Value::List({Role("")})}},
       "role[0].name: role.0.name must not be empty"},
      // -1 is what a NIC or disk stored by name reads as: a new one names nothing
      {"a new template NIC with network_id -1", &tpl,
       {{"name", name}, {"nic", Value::List({Value::Object({{"network_id", Value::Int(-1)}})})}},
       "nic[0].network_id: nic: network_id = -1 names no network"},
      {"a new template disk with image_id -1", &tpl,
       {{"name", name}, {"disk", Value::List({Value::Object({{"image_id", Value::Int(-1)}})})}},
       "disk[0].image_id: disk: image_id = -1 names no image"},
      {"two roles with one name", &group, {{"name", name}, {"role", Value::List({Role("web"), Role("web")})}},
       "role[1].name: roles 0 and 1 are both named \"web\""},
  };
  // The rows share nothing but the const resources, so they can be reordered or extended freely.
  for (const Row& row : rows) {
    // The whole text is compared, so a second error fails the row just as a missing one does.
    // EXPECT lets the remaining rows run after a failure, and row.what tells which one it was.
    EXPECT_EQ(Refusals(*row.resource, row.config), std::string(row.want) + "\n") << row.what;
  }
}

// The same resources with values at the edges of the ranges plan without a word.
TEST(ComputePlanRefusals, ValuesAtTheEdgesPass) {
  const plugin::Resource vm = resourceCorvaneVirtualMachine();
  const plugin::Resource image = resourceCorvaneImage();
  // Each number sits just inside its limit: cpu 0.01 where 0 is refused, and 1 for memory, vcpu
  // and timeout where less than 1 is refused. The context value holds the two control characters
  // that can be kept, tab and line feed. The tag keys show that a digit may follow the first
  // character and that an underscore may be the first. The last tag value has U+FFFD, the direct
  // neighbour of the refused U+FFFE, and a four-byte character.
  EXPECT_EQ(Refusals(vm, {{"cpu", Value::Float(0.01)},
                          {"memory", Value::Int(1)},
                          {"vcpu", Value::Int(1)},
                          {"timeout", Value::Int(1)},
                          {"context", Map({{"SSH_PUBLIC_KEY", Value::String("ssh-ed25519 AAAA\tx\n")}})},
                          {"tags", Map({{"env_2", Value::String("prod")}, {"_1", Value::String("caf\xC3\xA9 \xEF\xBF\xBD \xF0\x9F\x98\x80")}})}}),
            "");
  // Datastore 0 is a valid ID, unlike -1, and a size of 1 is the least allowed. An image without a
  // path passes here because its type is DATABLOCK; the table refuses a size without that type.
  EXPECT_EQ(Refusals(image, {{"name", Value::String("i")}, {"datastore_id", Value::Int(0)},
                             {"type", Value::String("DATABLOCK")}, {"size", Value::Int(1)}}),
            "");
  // Cloning is a source of its own: with clone_from_image set, neither path nor size is asked for,
  // and the type may be left out.
  EXPECT_EQ(Refusals(image, {{"name", Value::String("i")}, {"datastore_id", Value::Int(1)},
                             {"clone_from_image", Value::String("base")}}),
            "");
}

}  // namespace
}  // namespace corvane
