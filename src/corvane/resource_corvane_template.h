// The `corvane_template` resource and data source: a virtual machine template
// of the cloud, the stored description machines are instantiated from, built
// from the shared machine attributes (shared_schemas.h) and, deprecated, a
// free template text merged in after registration.
// Definitions are built on request and only read afterwards; the operations
// keep no state, so they may run in several threads at once.
#pragma once

#include <string>

#include "crvapi/schemas/vm/template.h"
#include "plugin/diagnostics.h"
#include "plugin/provider.h"
#include "plugin/resource_data.h"

namespace corvane {

// The definition of `corvane_template`. Every attribute but `vmgroup` changes
// in place; a change of the machine attributes rewrites the stored template.
plugin::Resource resourceCorvaneTemplate();

plugin::Status resourceCorvaneTemplateCreate(plugin::ResourceAccessor& d, const plugin::Meta& meta);
plugin::Status resourceCorvaneTemplateRead(plugin::ResourceAccessor& d, const plugin::Meta& meta);
plugin::Result<bool> resourceCorvaneTemplateExists(plugin::ResourceAccessor& d, const plugin::Meta& meta);
plugin::Status resourceCorvaneTemplateUpdate(plugin::ResourceAccessor& d, const plugin::Meta& meta);
plugin::Status resourceCorvaneTemplateDelete(plugin::ResourceAccessor& d, const plugin::Meta& meta);
// Plans `template` (the stored text) as known after apply when the stored
// content is about to change and the configuration does not declare it.
plugin::Status resourceCorvaneTemplateCustomizeDiff(plugin::DiffAccessor& d, const plugin::Meta& meta);

// The template's text: NAME, CONTEXT, then the shared machine attributes.
std::string generateTemplate(const plugin::ResourceAccessor& d);
// The stored TEMPLATE `stored` with the keys the machine attributes own (CPU,
// VCPU, MEMORY, CONTEXT, DISK, NIC, GRAPHICS, OS) replaced by those of the
// declaration, and the tags of `old_tags` replaced by the declared ones;
// every other key stays as it is. A disk size that reads as -1 (absent from
// the stored template) is not written back.
crvapi::schemas::vm::Template rewriteTemplate(const plugin::ResourceAccessor& d,
                                              const crvapi::schemas::vm::Template& stored,
                                              const plugin::Value& old_tags, bool machine);

}  // namespace corvane
