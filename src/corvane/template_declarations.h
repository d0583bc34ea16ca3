// One declaration per attribute that an entity keeps in its template, walked
// by everything that handles the attribute: the schema entry (with the
// description the documentation prints), the write into the template, the
// read back, and the keys no tag may name.
//  - TemplateKey: an attribute kept as a single pair of the template.
//  - BlockDecl: a list of blocks kept as vectors of one key, one vector per
//    block; each member (BlockField) is a pair of its vector.
// Both turn values into pair texts and back with the one conversion set,
// KeyConv, so a value written is the value read. The declarations are
// constants; the functions keep no state and may run in several operations
// at once.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "corvane/validators.h"
#include "crvapi/dynamic/dyntemplate.h"
#include "plugin/diagnostics.h"
#include "plugin/resource_data.h"
#include "plugin/schema.h"
#include "plugin/value.h"

namespace corvane {

// ---- Conversions --------------------------------------------------------------

enum class KeyConv {
  kText,    // the text as it is
  kInt,     // a decimal integer
  kCPU,     // a number with six decimals (0.5 is "0.500000")
  kIDs,     // a list of integers joined by "," (empty pieces read as nothing: "0,,5" is [0, 5])
  kFloat32, // a 32-bit floating-point number, its shortest text (2.5, -1, 1e+06)
};
// The pair text of a known, non-null value.
std::string keyText(const plugin::Value& v, KeyConv conv);
// The text a required member writes when it has no value: "" (texts, lists), "0".
std::string zeroKeyText(KeyConv conv);
// The value of a pair text; null when the text does not convert (a kInt
// text that is no integer, a kIDs list with a piece that is no ID).
plugin::Value keyValue(std::string_view text, KeyConv conv);
// The schema type of a conversion's values: a text, a whole number, a
// number, a list of whole numbers.
plugin::Schema typedSchema(KeyConv conv);

// ---- Single pairs -------------------------------------------------------------

// Who gives an attribute its value: the configuration (required, optional),
// either of them (the cloud fills what the configuration leaves out), or the
// cloud alone (read only: never written into the template).
enum class Presence { kRequired, kOptional, kOptionalComputed, kComputed };

enum class WhenAbsent {
  kRemove,  // an empty attribute writes no key; a missing key reads as empty
  kCloud,   // the cloud chooses: a missing key leaves the attribute as it is
};
// The check of a value at plan, as the schema's ValidateFunc calls it. A
// plain function, so that a declaration is a constant, complete before any
// start-up code copies it into a list of another file.
using KeyCheck = plugin::ValidateResult (*)(const plugin::Value& v, const std::string& key);
// One attribute kept as a single pair `key` of the template: its schema
// entry (keySchema), its write and its read. Every member is a constant, so
// a declaration is initialised before any code runs.
struct TemplateKey {
  const char* attr;
  const char* key;
  KeyConv conv = KeyConv::kText;
  WhenAbsent absent = WhenAbsent::kRemove;
  Presence presence = Presence::kOptional;
  const char* description = "";  // the schema's, which the documentation prints
  KeyCheck check = nullptr;
  const char* default_text = nullptr;  // the schema default as its pair text (nullptr: none)
  bool force_new = false;
  // 0 names something (template 0): null and 0 are never taken for each other.
  bool zero_is_a_value = false;
  std::span<const char* const> conflicts_with = {};
};
// A declaration copied into another file's list during start-up must be
// complete before any code runs: no member may need constructing.
static_assert(std::is_trivially_copyable_v<TemplateKey> && std::is_trivially_destructible_v<TemplateKey>,
              "a TemplateKey must stay a constant: give a check as a plain function, texts as const char*");
// The check of a text the cloud can store (validateText(false)).
plugin::ValidateResult checkText(const plugin::Value& v, const std::string& key);
// The checks of a whole number from `at_least` (to `at_most`), and of a
// number above `above` (validateIntAtLeast, validateIntBetween, validateFloatAbove).
template <int64_t at_least>
plugin::ValidateResult checkIntAtLeast(const plugin::Value& v, const std::string& key) {
  return validateIntAtLeast(at_least)(v, key);
}
template <int64_t at_least, int64_t at_most>
plugin::ValidateResult checkIntBetween(const plugin::Value& v, const std::string& key) {
  return validateIntBetween(at_least, at_most)(v, key);
}
template <int64_t above>
plugin::ValidateResult checkFloatAbove(const plugin::Value& v, const std::string& key) {
  return validateFloatAbove(static_cast<double>(above))(v, key);
}

// `description` as every resource that has one keeps it: the DESCRIPTION
// pair, removed when the attribute is taken out; Optional (absence means no
// description), texts the cloud can store. A resource gives it its own
// description with `described`.
inline constexpr TemplateKey kDescriptionKey{.attr = "description", .key = "DESCRIPTION", .check = checkText};
constexpr TemplateKey described(TemplateKey k, const char* description) {
  k.description = description;
  return k;
}

// The schema entry of a declared key: its conversion's type, presence,
// description, check, default, replacement and conflicts.
plugin::Schema keySchema(const TemplateKey& k);
// `m` with the schema entry of each declared key.
void addKeySchemas(plugin::SchemaMap& m, const std::vector<TemplateKey>& keys);

// Adds a pair for each declared attribute that is set.
void addTemplateKeys(crvapi::dynamic::Template& tpl, const plugin::ResourceAccessor& d,
                     const std::vector<TemplateKey>& keys);
// For each declared attribute that has a change: its pairs are deleted and,
// when set, written again. Returns whether any attribute changed.
bool updateTemplateKeys(crvapi::dynamic::Template& tpl, const plugin::ResourceAccessor& d,
                        const std::vector<TemplateKey>& keys);
// Sets each declared attribute from the last pair with its key (absence as
// declared). Returns the first error of setting an attribute that the schema
// declares; attributes a data source does not declare are skipped.
plugin::Status readTemplateKeys(plugin::ResourceAccessor& d, const crvapi::dynamic::Template& tpl,
                                const std::vector<TemplateKey>& keys);
// The keys of a declaration, for readTags' `all_but`.
std::vector<std::string> keysOf(const std::vector<TemplateKey>& keys);

// ---- Blocks -------------------------------------------------------------------

// One member of a block, kept as the pair `key` of the block's vector.
struct BlockField {
  const char* attr;
  const char* key;
  KeyConv conv = KeyConv::kText;
  Presence presence = Presence::kOptionalComputed;
  const char* description = "";
  // Written even when empty or 0 (0 names image or network 0; the cloud
  // keeps an empty pair apart from none); otherwise an empty member writes
  // no pair.
  bool always = false;
  // What a whole number whose pair is missing reads as (-1: no such entity).
  int64_t missing = 0;
  plugin::ValidateFunc validate = {};
  plugin::Value default_value = {};  // the schema default (null: none)
  // The kinds of block that carry the member (the values of the block's
  // `kind_member`); empty: every kind. A block of another kind writes no pair
  // for it and reads it as null.
  std::vector<std::string> only_for = {};
  // A hexadecimal text the cloud may keep in another letter case (it keeps
  // MACs in lower case): two spellings name one value.
  bool any_case = false;
  // 0 names something (range 0, network 0): null and 0 are never taken for
  // each other, and a number that does not read reads as null, not 0.
  bool zero_is_a_value = false;
};

// A list of blocks kept as the vectors `vector` of the template, one per
// block (or, `single`, at most one block: read only while the template holds
// exactly one such vector).
struct BlockDecl {
  const char* attr;
  const char* vector;
  std::vector<BlockField> fields;
  const char* description = "";
  // The list's own schema: a list or (order is no change) a set, who gives
  // it, how many blocks, whether a change replaces the entity.
  plugin::ValueType type = plugin::ValueType::TypeList;
  Presence presence = Presence::kOptional;
  int min_items = 0;
  int max_items = 0;
  bool force_new = false;
  std::vector<std::string> conflicts_with = {};
  const char* present = nullptr;  // the key whose pair makes a vector a block (nullptr: every vector is one)
  bool single = false;
  // A member whose pair is missing reads as null (true) or as its kind's
  // zero: "", `missing`, no IDs (false).
  bool absent_is_null = false;
  // What the block refers to (a network, an image): the key of its ID and the
  // keys that name it instead (the cloud takes either), which a rewrite keeps
  // while the ID stays what it was.
  const char* ref_id = nullptr;
  std::vector<const char*> ref_name = {};
  // The member whose value is the block's kind (an address range's type),
  // which decides the members the block carries (BlockField::only_for).
  const char* kind_member = nullptr;
};

// The member schema of a block: each field's type, presence, description,
// validation and default. `computed_only`: every member read only, without
// validation (a data source's result, a machine's whole set).
plugin::SchemaMap blockMembers(const BlockDecl& b, bool computed_only = false);
// The resource's schema entry of the block list: blockMembers under the
// declared list schema.
plugin::Schema blockSchema(const BlockDecl& b);
// A read-only list of `b`'s blocks, every member computed.
plugin::Schema blockResultSchema(const BlockDecl& b, std::string description);

// Whether a block of kind `kind` carries member `f` (see only_for).
bool carries(const BlockField& f, std::string_view kind);
// The kind of `block` (its kind_member's text; "" without one or while unknown).
std::string blockKind(const BlockDecl& b, const plugin::Value& block);

// The pair text member `f` of `block` writes, or nullopt when it writes none
// (a read-only member; an empty one that is not `always`).
std::optional<std::string> fieldText(const plugin::Value& block, const BlockField& f);
// Adds to `v` the pairs of `block`'s members that its kind carries, in
// declaration order.
void writeBlockPairs(crvapi::dynamic::Vector& v, const BlockDecl& b, const plugin::Value& block);
// Whether two blocks write the same pairs.
bool sameWritten(const BlockDecl& b, const plugin::Value& x, const plugin::Value& y);
// The member that holds the ID the block refers to (ref_id), if any.
const BlockField* refField(const BlockDecl& b);

// The block one vector holds: every member from the last pair with its key
// (null where the block's kind does not carry it).
plugin::Value readBlock(const crvapi::dynamic::Vector& vec, const BlockDecl& b);
// `read` (blocks of `b`) with each any_case member spelt as in the block of
// `stated` at the same index where the two name the same value, so that the
// cloud's letter case is no change.
plugin::Value keepStatedSpelling(const BlockDecl& b, plugin::Value read, const plugin::Value& stated);
// The vectors of `b` in `tpl`, in order.
std::vector<const crvapi::dynamic::Vector*> blockVectors(const crvapi::dynamic::Template& tpl, const BlockDecl& b);
// The blocks of `b` read from `tpl`: one per vector (that has `present`).
plugin::Value readBlocks(const crvapi::dynamic::Template& tpl, const BlockDecl& b);
// Adds to `tpl` a vector of `b` holding `pairs` (key, text), in order: a
// record the cloud gives as fields (a role, a range, a quota) made into the
// vector that readBlocks reads.
void addRecordVector(crvapi::dynamic::Template& tpl, const BlockDecl& b,
                     std::initializer_list<std::pair<const char*, std::string>> pairs);
// The keys a template gets from `blocks`' vectors, for the keys no tag may name.
std::vector<std::string> vectorKeysOf(const std::vector<const BlockDecl*>& blocks);

}  // namespace corvane
