// Translation of provider definitions (SchemaMap, Resource, Provider) into the
// protocol's schema messages, the way the legacy SDK presents its schemas to the host.
// Pure functions; the result reflects the process environment at the time of the call
// (a required setting whose environment default is set is presented as optional).
#pragma once

#include <cstdint>

#include "plugin/proto/tfplugin5.pb.h"
#include "plugin/provider.h"
#include "plugin/schema.h"

namespace plugin {

// Fills a block: one attribute per non-block schema entry (sorted by name), one nested
// block (LIST / SET) per block list / set that is not computed (IsBlock); an attribute
// with a default is declared computed (IsComputedForHost); with_id adds the implicit optional+computed
// string "id" unless the map declares it, described by id_description.
void FillProtoBlock(const SchemaMap& m, bool with_id, tfplugin5::Schema::Block* out,
                    const std::string& id_description = {});

// The schema of a resource or data source (with "id", version = SchemaVersion).
tfplugin5::Schema ResourceProtoSchema(const Resource& r);
// The schema of the provider's own settings (no "id", version 0).
tfplugin5::Schema ProviderProtoSchema(const Provider& p);
// A provider function's declaration: parameters and result with their JSON types,
// texts as Markdown.
tfplugin5::Function FunctionProto(const Function& f);

}  // namespace plugin
