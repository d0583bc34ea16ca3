// The write-only context of `corvane_virtual_machine` and `corvane_template`:
// `context_wo`, pairs that go into CONTEXT beside `context` but that the host
// hands over at plan and apply and never stores; `context_wo_version`, which
// tells when to write them (the host gives no prior value of a write-only
// attribute); and `context_wo_keys`, the CONTEXT keys they wrote (upper-cased,
// sorted; never a value), so that reads leave those keys out. Also the log form
// of a template text, every CONTEXT value hidden. Stateless; thread-safe.
#pragma once

#include <map>
#include <set>
#include <string>

#include "crvapi/dynamic/dyntemplate.h"
#include "plugin/diagnostics.h"
#include "plugin/resource_data.h"
#include "plugin/schema.h"

namespace corvane {

// Adds `context_wo`, `context_wo_version` and `context_wo_keys` to `m`. With
// `version_forces_new`, a new version replaces the resource (a machine's
// context has no call that changes it).
void addContextWriteOnlySchema(plugin::SchemaMap& m, bool version_forces_new);

// The plan's checks of `context_wo`, each an error on its key's path that names
// keys, never values: a key the template grammar does not allow (empty, or
// other than letters, digits and `_`); keys that name one CONTEXT key (differ
// only in letter case) within `context_wo` or with a key of `context`; a value
// with a control character other than tab and line feed. On a create or a new
// version, plans `context_wo_keys` (known after apply when a key is unknown);
// otherwise warns when the configured keys differ from those written.
void planContextWriteOnly(plugin::DiffAccessor& d);

// The configured pairs under their CONTEXT keys (upper-cased): what a create, or
// an update to a new version, writes.
std::map<std::string, std::string> contextWriteOnlyPairs(const plugin::ResourceAccessor& d);
// Records the keys of contextWriteOnlyPairs in `context_wo_keys`.
plugin::Status setContextWriteOnlyKeys(plugin::ResourceAccessor& d);
// The write-only pairs an update that rewrites CONTEXT writes: with a new
// version the configured ones, else those of `context_wo_keys` as `stored` (the
// entity's template) holds them, so that a rewrite keeps them.
std::map<std::string, std::string> contextWriteOnlyPairsForUpdate(const plugin::ResourceAccessor& d,
                                                                  const crvapi::dynamic::Template& stored);
// The CONTEXT keys the state says came from `context_wo` (none when the schema
// does not declare `context_wo_keys`).
std::set<std::string> contextWriteOnlyKeys(const plugin::ResourceAccessor& d);

// Removes the pairs with these keys from every CONTEXT vector of `tpl`.
void dropContextKeys(crvapi::dynamic::Template& tpl, const std::set<std::string>& keys);
// The template's text with the value of every CONTEXT pair as "***": context
// variables carry the guest's passwords and keys.
std::string templateForLog(const crvapi::dynamic::Template& tpl);

}  // namespace corvane
