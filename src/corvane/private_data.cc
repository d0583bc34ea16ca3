/*
 * Reads and writes the stored JSON without throwing on bad text: unparsable data becomes an empty
 * object, and invalid UTF-8 is replaced.
 */
#include "corvane/private_data.h"

namespace corvane {

nlohmann::json privateObject(const std::string& data) {
  nlohmann::json j = data.empty() ? nlohmann::json::object() : nlohmann::json::parse(data, nullptr, false);
  return j.is_object() ? j : nlohmann::json::object();
}

std::string privateText(const nlohmann::json& j) {
  return j.empty() ? std::string() : j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace corvane
