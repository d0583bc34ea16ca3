/*
 * Builds the protocol messages that declare schemas and functions to the host. Resource and
 * provider schemas both go through FillBlock, which walks the name-sorted map and hands each entry
 * to FillAttribute or, when IsBlock holds, to FillNestedBlock. The latter calls FillBlock again
 * for the members of the block, so blocks nest to any depth. The settings flag marks the
 * provider's own top-level entries and affects only how their computed flag is derived.
 */
#include "plugin/schema_proto.h"

namespace plugin {

namespace {

void FillAttribute(const std::string& name, const Schema& s, bool settings, tfplugin5::Schema::Attribute* a) {
  a->set_name(name);
  a->set_type(AttributeType(s).ToJSONString());
  a->set_description(s.Description);
  bool required = s.Required, optional = s.Optional;
  // A required setting that has a default is not required of the user.
  if (required && DefaultValue(s).has_value()) {
    // Both flags flip together, because the host rejects an attribute that is required and
    // optional at once.
    required = false;
    optional = true;
  }
  a->set_required(required);
  a->set_optional(optional);
  // Provider settings are never planned: a default there stays a default.
  a->set_computed(settings ? s.Computed : IsComputedForHost(s));
  a->set_sensitive(s.Sensitive);
  a->set_write_only(s.WriteOnly);
  a->set_deprecated(!s.Deprecated.empty());
}

// Declared ahead because FillNestedBlock and FillBlock call each other; the default argument may
// appear only here, not again at the definition.
void FillBlock(const SchemaMap& m, bool with_id, bool settings, tfplugin5::Schema::Block* out,
               const std::string& id_description = {});

// Expects an entry for which IsBlock holds: ElemResource is dereferenced unchecked.
void FillNestedBlock(const std::string& name, const Schema& s, tfplugin5::Schema::NestedBlock* b) {
  b->set_type_name(name);
  b->set_nesting(s.Type == ValueType::TypeSet ? tfplugin5::Schema::NestedBlock::SET
                                              : tfplugin5::Schema::NestedBlock::LIST);
  int64_t min_items = s.MinItems, max_items = s.MaxItems;
  // The protocol has no required flag for blocks, so a required one is expressed as a minimum of
  // 1.
  if (s.Required && s.MinItems == 0) min_items = 1;
  // A minimum would also refuse leaving the block out: Optional with MinItems 2 is announced as 0.
  if (s.Optional && s.MinItems > 0) min_items = 0;
  b->set_min_items(min_items);
  b->set_max_items(max_items);
  FillBlock(s.ElemResource->Schema, false, false, b->mutable_block());
  // The nested resource's own description wins; the entry's text is the fallback.
  b->mutable_block()->set_description(s.ElemResource->Description.empty() ? s.Description
                                                                           : s.ElemResource->Description);
  b->mutable_block()->set_deprecated(!s.Deprecated.empty());
}

void FillBlock(const SchemaMap& m, bool with_id, bool settings, tfplugin5::Schema::Block* out,
               const std::string& id_description) {
  Schema id;
  id.Type = ValueType::TypeString;
  id.Optional = true;
  id.Computed = true;
  id.Description = id_description;
  const bool add_id = with_id && !m.count("id");
  bool id_done = !add_id;
  for (const auto& [name, s] : m) {
    // Keeps the implicit "id" in name order: with "disk" and "name" it is added just before
    // "name".
    if (!id_done && name > "id") {
      FillAttribute("id", id, settings, out->add_attributes());
      id_done = true;
    }
    if (IsBlock(s)) FillNestedBlock(name, s, out->add_block_types());
    else FillAttribute(name, s, settings, out->add_attributes());
  }
  // Reached with "id" still pending when every name sorts before it, or the map is empty.
  if (!id_done) FillAttribute("id", id, settings, out->add_attributes());
}

}  // namespace

void FillProtoBlock(const SchemaMap& m, bool with_id, tfplugin5::Schema::Block* out,
                    const std::string& id_description) {
  FillBlock(m, with_id, false, out, id_description);
}

tfplugin5::Schema ResourceProtoSchema(const Resource& r) {
  tfplugin5::Schema out;
  out.set_version(r.SchemaVersion);
  FillProtoBlock(r.Schema, true, out.mutable_block(), r.IDDescription);
  out.mutable_block()->set_description(r.Description);
  return out;
}

tfplugin5::Schema ProviderProtoSchema(const Provider& p) {
  tfplugin5::Schema out;
  out.set_version(0);
  // Passing true for settings keeps a default from turning a provider setting into a computed one.
  FillBlock(p.Schema, false, true, out.mutable_block());
  return out;
}

tfplugin5::Function FunctionProto(const Function& f) {
  tfplugin5::Function out;
  for (const FunctionParameter& param : f.Parameters) {
    tfplugin5::Function::Parameter* p = out.add_parameters();
    p->set_name(param.Name);
    p->set_type(param.Type.ToJSONString());
    p->set_description(param.Description);
    p->set_description_kind(tfplugin5::MARKDOWN);
    p->set_allow_null_value(param.AllowNullValue);
    p->set_allow_unknown_values(param.AllowUnknownValues);
  }
  out.mutable_return_()->set_type(f.Return.ToJSONString());
  out.set_summary(f.Summary);
  out.set_description(f.Description);
  out.set_description_kind(tfplugin5::MARKDOWN);
  return out;
}

}  // namespace plugin
