// The virtual machine template record and its pool ("VMTEMPLATE_POOL" of
// "VMTEMPLATE" elements). A single template's answer is accepted under any
// root element name. Plain values; not synchronised.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "crvapi/errors/errors.h"
#include "crvapi/schemas/shared/shared.h"
#include "crvapi/schemas/vm/template.h"

// `template` is a keyword, hence the trailing underscore.
namespace crvapi::schemas::template_ {

struct Template {
  int64_t ID = 0;
  int64_t UID = 0;  // owning user
  int64_t GID = 0;  // owning group
  std::string UName;
  std::string GName;
  std::string Name;
  std::optional<shared::Lock> LockInfos;
  std::optional<shared::Permissions> Permissions;
  int64_t RegTime = 0;    // registration time stamp
  vm::Template Template;  // the virtual machine template text
};

struct Pool {
  std::vector<Template> Templates;  // "VMTEMPLATE" elements
};

// Decode/DecodeNode accept any element name; the pool must be "VMTEMPLATE_POOL".
Result<Template> Decode(std::string_view xml);
Result<Template> DecodeNode(pugi::xml_node element);
Result<Pool> DecodePool(std::string_view xml);
// The same over `xml` itself, which it overwrites (no copy of the text).
Result<Pool> DecodePoolInPlace(std::string& xml);
// The same over an answer the records keep: texts of their templates may
// point into `*xml` (overwritten by the decode and never changed after it),
// which the records holding such texts keep alive.
Result<Pool> DecodePoolShared(std::shared_ptr<std::string> xml);
Result<Pool> DecodePoolNode(pugi::xml_node element);

}  // namespace crvapi::schemas::template_
