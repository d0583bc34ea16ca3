/*
 * Sorts cloud errors into classes and applies the resulting rules to deletes and reads.
 * classifyError is the base: the delete rule and the rule for a read's information call go through
 * isGone, while the name lookup tests the HTTP status itself. Dropping a resource from the state
 * means logging a warning, clearing its ID and returning success.
 */
#include "corvane/kinds.h"
#include "corvane/errors.h"

#include <fmt/format.h>

#include "plugin/log.h"

namespace corvane {

plugin::Error toPluginError(const crvapi::Error& err) { return plugin::Error{err.message()}; }

plugin::Status toPluginStatus(const crvapi::Status& st) {
  if (st.ok()) return {};
  return toPluginError(st.error());
}

std::string_view String(ErrorClass c) {
  switch (c) {
    case ErrorClass::kGone: return "gone";
    case ErrorClass::kDuplicate: return "duplicate";
    case ErrorClass::kAnswerLost: return "answer lost";
    case ErrorClass::kOther: return "other";
  }
  // Reached only by a value outside the enumerators.
  return "other";
}

ErrorClass classifyError(const crvapi::Error& err) {
  using crvapi::errors::CrvErrCode;
  // Tested first, so a lost answer is reported as such whatever else the error would match.
  if (err.IsAnswerLost()) return ErrorClass::kAnswerLost;
  if (err.IsCrvCode(CrvErrCode::NO_EXISTS)) return ErrorClass::kGone;
  if (const crvapi::errors::ResponseError* re = err.AsResponseError()) {
    // The cloud has no code of its own for a name in use: the refusal of the
    // create or rename says so in its text ("NAME is already taken by IMAGE
    // 3.", "the same rule exists already, ID 3").
    if (re->Msg.find("is already taken") != std::string::npos ||
        re->Msg.find("exists already") != std::string::npos) {
      return ErrorClass::kDuplicate;
    }
  }
  return ErrorClass::kOther;
}

plugin::Status deleteFailed(const crvapi::Status& st) {
  // The status is tested first because only a failed one has an error to classify.
  if (st.ok() || isGone(st.error())) return {};
  return toPluginError(st.error());
}

std::string goneWarning(const EntityKind& kind, std::string_view name) {
  return fmt::format("[WARN] Removing {} {} from state because it no longer exists in Corvane", kind.What, name);
}

void removeFromState(plugin::ResourceAccessor& d, const EntityKind& kind) {
  plugin::LogLine(goneWarning(kind, d.GetString("name")));
  d.SetId("");
}

plugin::Status readLookupFailed(plugin::ResourceAccessor& d, const EntityKind& kind, const crvapi::Error& err) {
  // Asks for the status directly, since classifyError files a 404 under kOther.
  if (err.IsHTTPStatus(404)) {
    removeFromState(d, kind);
    return {};
  }
  return toPluginError(err);
}

plugin::Status readInfoFailed(plugin::ResourceAccessor& d, const EntityKind& kind, const crvapi::Error& err) {
  // The ID test keeps a lookup without an ID from succeeding with nothing found.
  if (!d.Id().empty() && isGone(err)) {
    removeFromState(d, kind);
    return {};
  }
  return toPluginError(err);
}

std::string replaceLastState(const std::string& message, const std::string& state) {
  static constexpr std::string_view kPlaceholder = "last state: 'anythingelse'";
  std::string out = message;
  // Replaces the first occurrence only: with state BOOT the text reads "last state: 'BOOT'".
  if (size_t at = out.find(kPlaceholder); at != std::string::npos) {
    out.replace(at, kPlaceholder.size(), "last state: '" + state + "'");
  }
  return out;
}

}  // namespace corvane
