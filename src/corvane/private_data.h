// The private data the provider keeps with a resource's state (the host
// stores it and hands it back with the next operation, never shows it): one
// JSON object whose keys each belong to one part of the provider (the marker
// of a create whose answer was lost, the marks a plan leaves for its apply).
// Stateless; safe to call from many operations at once.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace corvane {

// The private data as an object: empty where there is none, or where it is
// no JSON object (an unknown writer's).
nlohmann::json privateObject(const std::string& data);
// The text of `j` for the host: empty for an empty object.
std::string privateText(const nlohmann::json& j);

}  // namespace corvane
