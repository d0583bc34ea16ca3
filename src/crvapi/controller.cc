#include "crvapi/controller.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>

#include "crvapi/internal/calls.h"
#include "crvapi/internal/name_scan.h"
#include "crvapi/schemas/shared/xml.h"

namespace crvapi {

Controller NewController(std::shared_ptr<const RPCCaller> client) { return Controller(std::move(client)); }

namespace internal {

namespace {

std::atomic<uint64_t> writes_done{0};

}  // namespace

uint64_t WritesDone() { return writes_done.load(std::memory_order_acquire); }

Result<Response> Call(const Controller& c, std::string_view method, std::vector<Arg> args) {
  if (!c.Client) return Error::Plain("crvapi: the controller has no API client");
  if (!ChangesTheCloud(method)) return c.Client->Call(method, std::move(args));
  // Counted once its answer is in (or lost): a read asked after this must
  // not be served by a call sent before.
  Result<Response> r = c.Client->Call(method, std::move(args));
  writes_done.fetch_add(1, std::memory_order_acq_rel);
  return r;
}

Status CallStatus(const Controller& c, std::string_view method, std::vector<Arg> args) {
  RETURN_IF_ERROR(Call(c, method, std::move(args)));
  return {};
}

Result<int64_t> CallID(const Controller& c, std::string_view method, std::vector<Arg> args) {
  ASSIGN_OR_RETURN(Response r, Call(c, method, std::move(args)));
  return r.BodyInt();
}

Result<std::vector<Arg>> PoolFilter(const std::vector<int>& args, bool vnet) {
  switch (args.size()) {
    case 0: return std::vector<Arg>{-3, -1, -1};
    case 1: return std::vector<Arg>{args[0], -1, -1};
    case 3: return std::vector<Arg>{args[0], args[1], args[2]};
    case 2:
      return Error::Plain(vnet ? "Wrong number of arguments"
                               : "Info method: wrong number of arguments, provide the end of the range ID");
    default: return Error::Plain(vnet ? "Wrong number of arguments" : "Info method: too many arguments");
  }
}

Result<std::vector<Arg>> VMPoolFilter(const std::vector<int>& args) {
  if (args.size() > 4) return Error::Plain("Info method: too many arguments");
  std::vector<int> range(args.begin(), args.begin() + std::min<size_t>(args.size(), 3));
  ASSIGN_OR_RETURN(std::vector<Arg> filter, PoolFilter(range));
  filter.emplace_back(args.size() == 4 ? args[3] : -1);
  return filter;
}

namespace {

bool IsText(pugi::xml_node n) { return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata; }

// True when the element's own character data (text and CDATA runs joined,
// as the record decoders read a text field) is exactly `want`.
bool TextEquals(pugi::xml_node element, std::string_view want) {
  size_t pos = 0;
  for (pugi::xml_node c : element.children()) {
    if (!IsText(c)) continue;
    const char* v = c.value();
    const size_t len = std::strlen(v);
    if (len > want.size() - pos || std::memcmp(v, want.data() + pos, len) != 0) return false;
    pos += len;
  }
  return pos == want.size();
}

// The lookup by the parser: the pool is walked one entity at a time.
Result<int64_t> FindByNameParsed(std::string body, const PoolShape& shape, std::string_view name) {
  // The pool is walked one entity at a time (a pool can be tens of MB; a tree
  // of it would be several times that). A visited entity lives only during
  // its visit, so the first match is decoded there; its result is kept and
  // returned once the walk has shown that no second entity has the name.
  std::optional<Result<int64_t>> found;
  const Status walked = schemas::shared::ForEachChild(body, shape.root, [&](pugi::xml_node e) -> Status {
    if (std::strcmp(e.name(), shape.entity) != 0) return {};
    // The first NAME child: the walk stops there, so that the large TEMPLATE
    // and HISTORY_RECORDS siblings after it are never touched. (An entity
    // carries one NAME; with several, the record decoder would keep the last.)
    pugi::xml_node name_el;
    for (pugi::xml_node f = e.first_child(); f; f = f.next_sibling()) {
      const char* n = f.name();  // "" for text nodes
      if (n[0] == 'N' && std::strcmp(n, "NAME") == 0 && f.type() == pugi::node_element) {
        name_el = f;
        break;
      }
    }
    if (!name_el || !TextEquals(name_el, name)) return {};
    if (found) return Error::Plain("multiple resources with that name");
    found.emplace(shape.id_of(e));
    return {};
  });
  if (!walked.ok()) return walked.error();
  if (!found) return Error::Plain("resource not found");
  return std::move(*found);
}

}  // namespace

Result<int64_t> FindByName(std::string_view body, const PoolShape& shape, std::string_view name) {
  // Most answers are plain enough for a raw scan of their text, which reads
  // each entity's NAME without building any tree (parsing every entity costs
  // more than the whole lookup may). Only the match is parsed, as the walk
  // would parse it, and decoded. Anything the scan leaves open goes to the
  // parser, which then decides everything (errors included) as it always has.
  const NameScan scan = ScanPoolForName(body, shape.root, shape.entity, name);
  if (!scan.handled) return FindByNameParsed(std::string(body), shape, name);
  if (scan.matches > 1) return Error::Plain("multiple resources with that name");
  if (scan.matches == 0) return Error::Plain("resource not found");
  std::string buf = fmt::format("<{0}>{1}</{0}>", shape.root, scan.match);
  pugi::xml_document doc;
  if (!doc.load_buffer_inplace(buf.data(), buf.size(), schemas::shared::kParseFlags, pugi::encoding_utf8)) {
    return FindByNameParsed(std::string(body), shape, name);  // not expected: the scan accepts less than the parser
  }
  return shape.id_of(doc.document_element().first_child());
}

Status Update(const Controller& c, std::string_view prefix, int64_t id, std::string_view tpl, UpdateType type) {
  return CallStatus(c, fmt::format("{}.update", prefix), {id, tpl, static_cast<int>(type)});
}

Status Rename(const Controller& c, std::string_view prefix, int64_t id, std::string_view name) {
  return CallStatus(c, fmt::format("{}.rename", prefix), {id, name});
}

Status Chmod(const Controller& c, std::string_view prefix, int64_t id, const schemas::shared::Permissions& perm) {
  std::vector<Arg> args{id};
  for (int8_t flag : perm.ToArgs()) args.emplace_back(flag);
  return CallStatus(c, fmt::format("{}.chmod", prefix), std::move(args));
}

Status Chown(const Controller& c, std::string_view prefix, int64_t id, int64_t uid, int64_t gid) {
  return CallStatus(c, fmt::format("{}.chown", prefix), {id, uid, gid});
}

Status Delete(const Controller& c, std::string_view prefix, int64_t id) {
  return CallStatus(c, fmt::format("{}.delete", prefix), {id});
}

Status Lock(const Controller& c, std::string_view prefix, int64_t id, LockLevel level) {
  return CallStatus(c, fmt::format("{}.lock", prefix), {id, static_cast<int>(level)});
}

Status Unlock(const Controller& c, std::string_view prefix, int64_t id) {
  return CallStatus(c, fmt::format("{}.unlock", prefix), {id});
}

}  // namespace internal
}  // namespace crvapi
