// Helpers that every resource of the provider shares: small conversions,
// the lookup of an entity controller from the resource ID or the name, the
// group change by name, the rule for an entity that is gone, the existence
// test and the user tags kept in an entity's template.
// The functions keep no state; they may run in several operations at once.
//
// The shape of a resource read with these helpers:
//
//   ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
//   auto image = getImageController(d, *c, ReadFilter());
//   if (!image.ok()) return readLookupFailed(d, EntityKind::kImage, image.error());
//   auto record = image->Info(false);
//   if (!record.ok()) return readInfoFailed(d, EntityKind::kImage, record.error());
//   ... write the attributes, then d.SetId(std::to_string(record->ID)) ...
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "crvapi/controller.h"
#include "crvapi/group.h"
#include "crvapi/image.h"
#include "crvapi/securitygroup.h"
#include "crvapi/template.h"
#include "crvapi/user.h"
#include "crvapi/vdc.h"
#include "crvapi/virtualnetwork.h"
#include "crvapi/vm.h"
#include "crvapi/vmgroup.h"
#include "crvapi/dynamic/dyntemplate.h"
#include "crvapi/errors/errors.h"
#include "plugin/diagnostics.h"
#include "plugin/provider.h"
#include "plugin/resource_data.h"
#include "plugin/value.h"

namespace corvane {

// ---- Small conversions -----------------------------------------------------

// The index of the first element equal to `text` (bytes compared), or -1.
int inArray(std::string_view text, const std::vector<std::string>& list);

// The elements printed in their default form, joined by `sep`: the list is
// printed as "[a b c]", split at runs of white space, joined with `sep`, and
// "[" and "]" are stripped from both ends. So 1, 2, 3 with "," give "1,2,3",
// an empty list the empty text; an element that prints with a space is split
// there as well.
std::string ArrayToString(const plugin::Value& list, std::string_view sep);
std::string ArrayToString(const std::vector<int64_t>& values, std::string_view sep);
std::string ArrayToString(const std::vector<std::string>& values, std::string_view sep);

// The default printed form of a value: numbers in decimal (shortest exact
// form), texts unchanged, true/false, lists and sets as "[a b]", maps and
// objects as "map[k:v k2:v2]" (keys in order), null as "<nil>".
std::string DefaultForm(const plugin::Value& v);

// Whether a value counts as empty, by its kind: numbers when 0, texts and
// collections when they have no elements, null when null; booleans and
// records never.
bool isEmptyValue(const plugin::Value& v);
template <class T>
bool isEmptyValue(const T& v);

// `text` in double quotes with the escapes \" \\ \n \t ... and \xNN for other
// control bytes: the form messages use to quote a key or a value.
std::string Quote(std::string_view text);

// Decimal numbers, the whole text. Errors: `cannot parse "<text>" as an
// integer: invalid syntax` or `...: value out of range`.
plugin::Result<uint64_t> ParseUint64(std::string_view text);
plugin::Result<int64_t> ParseInt64(std::string_view text);

// ---- The configured value ---------------------------------------------------

// The API client's root that configure put into the configured value (a
// Controller, a pointer to one or a shared pointer to one). Any other value is
// an internal fault, reported as an error instead of a crash.
plugin::Result<const crvapi::Controller*> getControllerMeta(const plugin::Meta& meta);
// The configured value when a setting the client needs is known only after apply:
// every operation that needs the cloud fails with `message` (which names the
// settings) instead of calling an endpoint the settings do not name.
struct SettingsNotKnown {
  std::string message;
};

// A cloud error as the host shows it (the error's full text).
plugin::Error toPluginError(const crvapi::Error& err);
plugin::Status toPluginStatus(const crvapi::Status& st);

// ---- Lock levels ------------------------------------------------------------------

// "USE" 1, "MANAGE" 2, "ADMIN" 3, "ALL" 4 (upper case only); any other text
// fails with "Unexpected Lock level <text>".
plugin::Result<crvapi::LockLevel> StringToLockLevel(std::string_view text);
// The name of a record's lock level; the empty text for a value outside 1-4.
std::string LockLevelToString(int64_t level);

// ---- Entity controllers -------------------------------------------------------------

// The controller of user `id`; makes no call and never fails.
crvapi::UserController getUserController(int64_t id, const crvapi::Controller& c);

// The get-controller family. With a resource ID: the ID parsed as an unsigned
// decimal number (the parser's error otherwise), and no call; an entity that
// no longer exists shows only in the next call. Without an ID: `name` looked
// up with the pool's ByName and `filter` (reads pass -2, -1, -1; everyone
// else nothing, which the pool turns into -3, -1, -1); its error ("resource
// not found", "multiple resources with that name", or the call's error) is
// returned unchanged. IDs beyond the signed 64-bit range are refused as out
// of range instead of wrapping into the cloud's special negative IDs.
crvapi::Result<crvapi::GroupController> getGroupController(const plugin::ResourceAccessor& d,
                                                           const crvapi::Controller& c);
crvapi::Result<crvapi::ImageController> getImageController(const plugin::ResourceAccessor& d,
                                                           const crvapi::Controller& c,
                                                           std::vector<int> filter = {});
crvapi::Result<crvapi::SecurityGroupController> getSecurityGroupController(const plugin::ResourceAccessor& d,
                                                                           const crvapi::Controller& c,
                                                                           std::vector<int> filter = {});
crvapi::Result<crvapi::TemplateController> getTemplateController(const plugin::ResourceAccessor& d,
                                                                 const crvapi::Controller& c,
                                                                 std::vector<int> filter = {});
crvapi::Result<crvapi::VMGroupController> getVMGroupController(const plugin::ResourceAccessor& d,
                                                               const crvapi::Controller& c,
                                                               std::vector<int> filter = {});
crvapi::Result<crvapi::VDCController> getVDCController(const plugin::ResourceAccessor& d,
                                                       const crvapi::Controller& c);
// The name lookup adds the state filter -1 to a full (three-number) filter.
crvapi::Result<crvapi::VMController> getVirtualMachineController(const plugin::ResourceAccessor& d,
                                                                 const crvapi::Controller& c,
                                                                 std::vector<int> filter = {});
crvapi::Result<crvapi::VirtualNetworkController> getVirtualNetworkController(const plugin::ResourceAccessor& d,
                                                                             const crvapi::Controller& c,
                                                                             std::vector<int> filter = {});

// The read filter of the name lookups: every entity a read must find.
inline std::vector<int> ReadFilter() { return {-2, -1, -1}; }

// ---- Group change -------------------------------------------------------------------

// The change-group family: the entity found with its get-controller function
// (no filter), the group named by `group` found with the group pool's ByName
// (its error unchanged), then the change-owner call with -1 (keep the owner)
// and the group ID. An empty `group` moves an image, template or virtual
// machine group to group 0 and keeps a security group, virtual machine or
// virtual network in its current group (the `gid` attribute).
plugin::Status changeImageGroup(plugin::ResourceAccessor& d, const crvapi::Controller& c);
plugin::Status changeTemplateGroup(plugin::ResourceAccessor& d, const crvapi::Controller& c);
plugin::Status changeVMGroupGroup(plugin::ResourceAccessor& d, const crvapi::Controller& c);
plugin::Status changeSecurityGroupGroup(plugin::ResourceAccessor& d, const crvapi::Controller& c);
plugin::Status changeVmGroup(plugin::ResourceAccessor& d, const crvapi::Controller& c);
plugin::Status changeVNetGroup(plugin::ResourceAccessor& d, const crvapi::Controller& c);

// Writes `group` from the record's group name `gname` where the state names a
// group (so that a group changed in the cloud shows as drift) or the read
// follows an import (so that a configuration naming the group plans no
// change). A state without a group stays without one: the entity keeps the
// group it was created in.
void readGroup(plugin::ResourceAccessor& d, const std::string& gname, bool imported);

// ---- Entity gone ---------------------------------------------------------------

// The entity kinds whose reads follow the entity-gone rule.
enum class EntityKind {
  kGroup,
  kImage,
  kSecurityGroup,
  kTemplate,
  kVMGroup,
  kVDC,
  kVirtualMachine,
  kVirtualNetwork,
};
// The warning format of a kind's read, with one %s for the name: "[WARN]
// Removing image %s from state because it no longer exists in Corvane".
const char* goneWarning(EntityKind kind);

// Whether an error is a ClientError RESPONSE_HTTP with HTTP status 404.
bool isHTTPNotFound(const crvapi::Error& err);
// Whether an error is the cloud's NO_EXISTS refusal (code 1024).
bool isNoExists(const crvapi::Error& err);

// The result of a delete call: an entity that is already gone (NO_EXISTS) is
// what the delete wanted, so it succeeds (`terraform destroy -refresh=false`
// after a deletion outside the provider); every other error is returned.
plugin::Status deleteFailed(const crvapi::Status& st);

// Logs the kind's warning with the resource's `name` and clears the ID, so
// that the host drops the resource from its state.
void removeFromState(plugin::ResourceAccessor& d, EntityKind kind);

// The rule for an error of a read's get-controller call: an HTTP 404 removes
// the resource from the state and is no error; any other error is returned.
plugin::Status readLookupFailed(plugin::ResourceAccessor& d, EntityKind kind, const crvapi::Error& err);
// The rule for an error of a read's information call: when the resource has
// an ID (it is in the host's state) and the cloud answers NO_EXISTS, the
// entity was deleted outside the provider: the resource is removed from the
// state and there is no error, so that the host plans it again. Without an
// ID (a data source looking an entity up) every error is returned.
plugin::Status readInfoFailed(plugin::ResourceAccessor& d, EntityKind kind, const crvapi::Error& err);

// ---- Existence test --------------------------------------------------------------

using ReadFunc = std::function<plugin::Status(plugin::ResourceAccessor&, const plugin::Meta&)>;
// Runs `read`: its error is returned; a read that cleared the ID answers
// false; otherwise true.
plugin::Result<bool> resourceExists(const ReadFunc& read, plugin::ResourceAccessor& d, const plugin::Meta& meta);

// ---- Template keys and texts: the checks made at plan ---------------------------

// Whether `key` can stand as a key of the template text: one or more ASCII
// letters, digits and `_`, not starting with a digit (the cloud's parser
// refuses that). Anything else (a quote, `=`, `[`, a line break, a space)
// would end the key early and add pairs of its own.
bool isTemplateKey(std::string_view key);
// Why the cloud cannot store `text` as written (a NUL or another control
// character but tab and line feed, a Unicode non-character such as U+FFFE,
// or bytes that are not UTF-8: the cloud refuses or replaces them, and the
// value never reads back), or the empty text when it can.
std::string unstorableText(std::string_view text);

// The validation of a text attribute: refuses what unstorableText refuses and,
// with `non_empty`, the empty text ("<key> must not be empty").
plugin::ValidateFunc validateText(bool non_empty);
// The validation of an integer (`at_least`) and of a number (`above`): "<key>
// must be at least N, got V" / "<key> must be greater than N, got V".
plugin::ValidateFunc validateIntAtLeast(int64_t at_least);
plugin::ValidateFunc validateIntBetween(int64_t at_least, int64_t at_most);
plugin::ValidateFunc validateFloatAbove(double above);

// The validation of a map whose keys become template keys (tags, context).
// `what` names an entry in messages ("tag", "context variable"). Refused:
// a key that is not a template key; a key whose upper-case form is one of
// `reserved` (the keys the resource, or the cloud, uses itself); keys that differ only in
// letter case (they name one template key); a value that unstorableText
// refuses. One message per fault, each naming the key.
plugin::ValidateFunc validateTemplateKeyMap(std::string what, std::vector<std::string> reserved);

// ---- Tags ------------------------------------------------------------------------

// Adds one pair per entry of the `tags` map value: key upper-cased, value
// unchanged. Fails only for a value that is not a text.
plugin::Status addTags(crvapi::dynamic::Template& tpl, const plugin::Value& tags);
// The update of tags: for every entry, the pairs with the upper-cased key are
// deleted and the pair is added again with the entry's value.
plugin::Status updateTags(crvapi::dynamic::Template& tpl, const plugin::Value& tags);
// The update of tags from (stored, planned): the pairs of stored tags that the
// plan drops are deleted, then updateTags with the planned ones. Returns
// whether a pair was deleted: a merge update keeps every key it is not given,
// so the caller then sends the whole template with the replace type.
bool replaceTags(crvapi::dynamic::Template& tpl, const plugin::Value& stored, const plugin::Value& planned);

// The tags an entity's template carries: every single pair (no vector)
// whose key is not one of `not_tags` (the keys the resource or the cloud uses
// itself), under the cloud's key; of a key held twice, the last pair.
std::map<std::string, std::string> tagsOf(const crvapi::dynamic::Template& tpl,
                                          const std::vector<std::string>& not_tags);
// Deletes from `tpl` every pair that tagsOf counts as a tag.
void dropTagsOf(crvapi::dynamic::Template& tpl, const std::vector<std::string>& not_tags);
// tagsOf as a map value of texts.
plugin::Value tagsValue(const crvapi::dynamic::Template& tpl, const std::vector<std::string>& not_tags);
// The name of the data sources' result that holds every tag the entity
// carries (the `tags` argument beside it is the lookup's filter).
inline constexpr const char* kAllTags = "all_tags";
// Sets `all_tags` to tagsValue where the schema declares it (a data source);
// does nothing for a resource.
plugin::Status readAllTags(plugin::ResourceAccessor& d, const crvapi::dynamic::Template& tpl,
                           const std::vector<std::string>& not_tags);

// The tag reader every resource shares. With tags in the state, each key
// takes the value of the single pair with its upper-cased key (the last one
// when there are several) under the key as written; a key the template lacks
// reads as absent, so that the next plan shows the drift and the apply writes
// it back. With `all_but` (an import, whose state knows no tags yet) every
// single pair whose key is not in `all_but` is a tag, under the cloud's key.
// Nothing in the state and no import: `tags` is left as it is.
plugin::Status readTags(plugin::ResourceAccessor& d, const crvapi::dynamic::Template& tpl,
                        const std::vector<std::string>* all_but = nullptr);

// The older scan, kept for the readers that set `tags` only when a configured
// key is found.
plugin::Status flattenTagsScan(plugin::ResourceAccessor& d, const crvapi::dynamic::Template& tpl);

// ---- Attributes kept as single template keys ---------------------------------------

// One declaration per attribute that an entity keeps as a single pair of its
// template: the attribute, the key, the conversion and what absence means.
// The builder (addTemplateKeys), the update (updateTemplateKeys) and the
// reader (readTemplateKeys) walk the same list, so a key written is a key read.
enum class KeyConv {
  kText,    // the text as it is
  kInt,     // a decimal integer
  kCPU,     // a number with six decimals (0.5 is "0.500000")
  kIDs,     // a list of integers joined by "," (empty pieces read as nothing: "0,,5" is [0, 5])
};
enum class WhenAbsent {
  kRemove,  // an empty attribute writes no key; a missing key reads as empty
  kCloud,   // the cloud chooses: a missing key leaves the attribute as it is
};
struct TemplateKey {
  const char* attr;
  const char* key;
  KeyConv conv = KeyConv::kText;
  WhenAbsent absent = WhenAbsent::kRemove;
};
// `description` as every resource that has one keeps it: the DESCRIPTION
// pair, removed when the attribute is taken out. Its schema: Optional (absence
// means no description), texts the cloud can store.
extern const TemplateKey kDescriptionKey;
plugin::Schema descriptionSchema(std::string description);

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

// ---- Import and waits -----------------------------------------------

// Whether a read runs right after an import: the resource has an ID while
// `attr`, which every create and read writes, is still null in the state.
bool importing(const plugin::ResourceAccessor& d, const std::string& attr = "name");

// A waiter's error with the placeholder state of its timeout text ("last
// state: 'anythingelse'") replaced by `state`; other texts unchanged.
std::string replaceLastState(const std::string& message, const std::string& state);

// ---- ID lists -----------------------------------------------------------------------

// The IDs a read found, as a list value: in the order of `current` (the state's list)
// when both hold the same IDs, so that the order a configuration gives plans no change;
// otherwise in the order read.
plugin::Value keepOrderOfSameIDs(const plugin::Value& current, const std::vector<int64_t>& read);

// (IDs to add, IDs to remove): the elements of `new_list` missing from `old_list` in the
// new list's order, and the elements of `old_list` missing from `new_list` in the old
// list's order. Equal lists give two empty results.
std::pair<std::vector<int64_t>, std::vector<int64_t>> getAddDelIntList(const std::vector<int64_t>& new_list,
                                                                       const std::vector<int64_t>& old_list);

// ---- Templates of the header-only parts --------------------------------------

namespace internal {
template <class T, class = void>
struct HasSize : std::false_type {};
template <class T>
struct HasSize<T, std::void_t<decltype(std::declval<const T&>().size())>> : std::true_type {};
template <class T>
struct IsPointerLike : std::false_type {};
template <class T>
struct IsPointerLike<T*> : std::true_type {};
template <class T>
struct IsPointerLike<std::shared_ptr<T>> : std::true_type {};
template <class T, class D>
struct IsPointerLike<std::unique_ptr<T, D>> : std::true_type {};
template <class T>
struct IsPointerLike<std::optional<T>> : std::true_type {};
}  // namespace internal

template <class T>
bool isEmptyValue(const T& v) {
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    return false;
  } else if constexpr (std::is_integral_v<U> || std::is_floating_point_v<U>) {
    return v == 0;
  } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
    return true;
  } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
    return v == nullptr || *v == '\0';  // a C text: empty when it has no characters
  } else if constexpr (internal::IsPointerLike<U>::value) {
    return !v;
  } else if constexpr (std::is_array_v<U>) {
    return std::extent_v<U> == 0;
  } else if constexpr (internal::HasSize<U>::value) {
    return v.size() == 0;
  } else {
    return false;
  }
}

}  // namespace corvane
