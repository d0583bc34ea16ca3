/*
 * Translates between the host's protobuf messages and the provider's own code. A typical handler
 * looks up the type name, decodes request fields into Values of that type, calls the engine or the
 * validation and upgrade code, then appends diagnostics and encodes the result. The provider and
 * its type tables are filled in the constructor and only read by the handlers, which may run at
 * the same time. What does change is the configured Meta, which Configure swaps under a mutex and
 * other handlers take as a snapshot, and the schema answer, which is built once. Until Configure
 * succeeds, callbacks see a default Meta.
 */
#include "plugin/grpc_provider.h"

#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "plugin/engine.h"
#include "plugin/json.h"
#include "plugin/log.h"
#include "plugin/msgpack.h"
#include "plugin/schema.h"
#include "plugin/schema_proto.h"
#include "plugin/upgrade.h"
#include "plugin/validate.h"
#include "plugin/waiter.h"

namespace plugin::server {
namespace {

using DiagList = google::protobuf::RepeatedPtrField<tfplugin5::Diagnostic>;

// Appends one proto step per path step, in order, and does not clear `out` first, so callers pass
// a message that has no steps yet. For example, attribute "rule", index 0, attribute "port"
// becomes three steps: a name, an integer key and a name.
void ToProtoPath(const AttributePath& path, tfplugin5::AttributePath* out) {
  for (const PathStep& step : path) {
    tfplugin5::AttributePath::Step* s = out->add_steps();
    switch (step.kind) {
      case PathStep::kAttr: s->set_attribute_name(step.name); break;
      case PathStep::kKey: s->set_element_key_string(step.name); break;
      case PathStep::kIndex: s->set_element_key_int(step.index); break;
    }
  }
}

// Appends to the list and keeps what is there, so a handler can report from several stages into
// the same response.
void AddDiagnostics(const Diagnostics& diags, DiagList* out) {
  for (const Diagnostic& d : diags) {
    tfplugin5::Diagnostic* p = out->Add();
    // Everything that is not a warning goes out as an error, so a severity added later would stop
    // the host's operation until it is mapped here.
    p->set_severity(d.severity == Diagnostic::kWarning ? tfplugin5::Diagnostic::WARNING
                                                       : tfplugin5::Diagnostic::ERROR);
    p->set_summary(d.summary);
    p->set_detail(d.detail);
    // mutable_attribute() would create the field even for an empty path, so it is called only when
    // there is a path. A diagnostic without one then stays without an attribute.
    if (!d.path.empty()) ToProtoPath(d.path, p->mutable_attribute());
  }
}

void AddError(DiagList* out, std::string summary, std::string detail = {}) {
  AddDiagnostics({ErrorDiagnostic(std::move(summary), std::move(detail))}, out);
}

// Runs one handler body; any escaping exception becomes an error diagnostic so
// that the RPC still answers and the process lives on.
template <class F>
grpc::Status Guard(const char* method, DiagList* diags, F&& body) {
  // A `return` inside the body ends only the lambda, so control still reaches the OK status below.
  // Whatever the body wrote before it threw stays in the response: diagnostics already added, and
  // fallback values such as the stored state that ReadResource copies in first. Handlers rely on
  // this by setting their fallbacks before any step that can fail.
  try {
    body();
  } catch (const std::exception& e) {
    Logf("[ERROR] %s: internal error: %s", method, e.what());
    AddError(diags, "Internal error in the provider", std::string(method) + ": " + e.what());
  } catch (...) {
    Logf("[ERROR] %s: internal error (unknown exception)", method);
    AddError(diags, "Internal error in the provider", std::string(method) + ": unknown exception");
  }
  return grpc::Status::OK;
}

// A DynamicValue as a value of type t: msgpack first, then JSON; an absent or
// empty value is null.
base::Result<Value, std::string> Decode(const tfplugin5::DynamicValue& dv, const Type& t) {
  // Emptiness is judged by the bytes, not by the value: an encoded msgpack nil is one byte long,
  // so it goes through DecodeMsgpack and not to the fallback below. If both forms are filled, the
  // JSON is ignored.
  if (!dv.msgpack().empty()) return DecodeMsgpack(dv.msgpack(), t);
  if (!dv.json().empty()) return DecodeJSON(dv.json(), t);
  return Value::Null(t);
}

// Decodes one request field or records why it cannot be read.
bool DecodeField(const tfplugin5::DynamicValue& dv, const Type& t, const char* field, Value* out, DiagList* diags) {
  // `out` is written only on success. On false the caller must return, because its Value is still
  // the default one and not a value of type t. `field` serves only to name the culprit in the
  // message.
  auto r = Decode(dv, t);
  if (!r.ok()) {
    AddError(diags, "Invalid request from the host",
             std::string("The provider could not decode ") + field + ": " + r.error());
    return false;
  }
  *out = std::move(r).value();
  return true;
}

// Results go out as msgpack, even when the request carried JSON. `t` must be the type the value
// was decoded or built with, since it drives the encoding.
void Encode(const Value& v, const Type& t, tfplugin5::DynamicValue* out) { out->set_msgpack(EncodeMsgpack(v, t)); }

// `what` is put into both texts, so "resource" gives the summary "Unknown resource type". Handlers
// return it as a diagnostic instead of failing the RPC.
Diagnostic UnknownType(const char* what, const std::string& name) {
  return ErrorDiagnostic(std::string("Unknown ") + what + " type",
                         std::string("The provider does not support ") + what + " type \"" + name + "\".");
}

}  // namespace

// The parameter has been moved from once provider_ is set, so the type is derived from
// provider_.Schema. This needs provider_ to be declared before provider_type_ in the class, as
// members are initialised in declaration order. meta_ starts as an empty Meta, not a null pointer,
// so handlers can dereference CurrentMeta() even before Configure.
GRPCProvider::GRPCProvider(Provider provider)
    : provider_(std::move(provider)),
      provider_type_(ImpliedType(provider_.Schema, false)),
      meta_(std::make_shared<const Meta>()) {
  // The binding is a reference, so &r points at the element inside provider_'s own map and not at
  // a copy. The Kind entries therefore stay valid only while provider_ keeps those elements in
  // place. The implied type is worked out here once so that requests need not derive it again.
  for (const auto& [name, r] : provider_.ResourcesMap) resources_.emplace(name, Kind{&r, ImpliedType(r.Schema, true)});
  for (const auto& [name, r] : provider_.DataSourcesMap) {
    data_sources_.emplace(name, Kind{&r, ImpliedType(r.Schema, true)});
  }
}

// Returns a copy of the pointer, so the lock is held only for the copy and not while a callback
// runs. The caller's copy also keeps its Meta alive if Configure installs another one in the
// meantime.
std::shared_ptr<const Meta> GRPCProvider::CurrentMeta() const {
  std::lock_guard<std::mutex> lock(meta_mu_);
  return meta_;
}

grpc::Status GRPCProvider::GetSchema(grpc::ServerContext*, const tfplugin5::GetProviderSchema::Request*,
                                     tfplugin5::GetProviderSchema::Response* resp) {
  return Guard("GetSchema", resp->mutable_diagnostics(), [&] {
    // Concurrent first calls wait until one of them has built the schema. If the build throws, the
    // flag stays unset: Guard reports the error and the next call builds again, overwriting
    // entries by name.
    std::call_once(schema_once_, [&] {
      *schema_.mutable_provider() = ProviderProtoSchema(provider_);
      for (const auto& [name, r] : provider_.ResourcesMap) {
        (*schema_.mutable_resource_schemas())[name] = ResourceProtoSchema(r);
      }
      for (const auto& [name, r] : provider_.DataSourcesMap) {
        (*schema_.mutable_data_source_schemas())[name] = ResourceProtoSchema(r);
      }
      for (const auto& [name, f] : provider_.Functions) (*schema_.mutable_functions())[name] = FunctionProto(f);
      // The schema depends on nothing but this executable (and its environment, which
      // is the same for every process of one host command).
      schema_.mutable_server_capabilities()->set_get_provider_schema_optional(true);
    });
    // After call_once the schema is only read, so no lock is needed. CopyFrom replaces the whole
    // response, diagnostics included, so anything to be reported must be added after this line.
    resp->CopyFrom(schema_);
  });
}

grpc::Status GRPCProvider::PrepareProviderConfig(grpc::ServerContext*,
                                                 const tfplugin5::PrepareProviderConfig::Request* req,
                                                 tfplugin5::PrepareProviderConfig::Response* resp) {
  return Guard("PrepareProviderConfig", resp->mutable_diagnostics(), [&] {
    Value config;
    if (!DecodeField(req->config(), provider_type_, "the provider configuration", &config,
                     resp->mutable_diagnostics())) {
      return;
    }
    // The plugin:: qualifier is needed: inside this method the bare name would find the method
    // itself. The call is made for its diagnostics, as the prepared value is not sent back.
    PreparedConfig prepared = plugin::PrepareProviderConfig(provider_.Schema, config);
    AddDiagnostics(prepared.diagnostics, resp->mutable_diagnostics());
    // Hosts discard the prepared value (Configure applies the defaults again), and newer
    // ones warn on every command when it differs from what they sent: echo theirs.
    Encode(config, provider_type_, resp->mutable_prepared_config());
  });
}

grpc::Status GRPCProvider::ValidateResourceTypeConfig(grpc::ServerContext*,
                                                      const tfplugin5::ValidateResourceTypeConfig::Request* req,
                                                      tfplugin5::ValidateResourceTypeConfig::Response* resp) {
  return Guard("ValidateResourceTypeConfig", resp->mutable_diagnostics(), [&] {
    // find() and not operator[], so that an unknown name leaves the table untouched and is
    // answered with a diagnostic.
    auto it = resources_.find(req->type_name());
    if (it == resources_.end()) {
      AddDiagnostics({UnknownType("resource", req->type_name())}, resp->mutable_diagnostics());
      return;
    }
    Value config;
    if (!DecodeField(req->config(), it->second.type, "the resource configuration", &config,
                     resp->mutable_diagnostics())) {
      return;
    }
    // A host that sends no capabilities message reads as the protobuf default, so both flags are
    // then false and the validation assumes the least able host.
    ClientCapabilities caps;
    caps.write_only_attributes_allowed = req->client_capabilities().write_only_attributes_allowed();
    caps.deferral_allowed = req->client_capabilities().deferral_allowed();
    AddDiagnostics(ValidateResourceConfig(*it->second.resource, config, caps), resp->mutable_diagnostics());
  });
}

grpc::Status GRPCProvider::ValidateDataSourceConfig(grpc::ServerContext*,
                                                    const tfplugin5::ValidateDataSourceConfig::Request* req,
                                                    tfplugin5::ValidateDataSourceConfig::Response* resp) {
  return Guard("ValidateDataSourceConfig", resp->mutable_diagnostics(), [&] {
    auto it = data_sources_.find(req->type_name());
    if (it == data_sources_.end()) {
      AddDiagnostics({UnknownType("data source", req->type_name())}, resp->mutable_diagnostics());
      return;
    }
    Value config;
    if (!DecodeField(req->config(), it->second.type, "the data source configuration", &config,
                     resp->mutable_diagnostics())) {
      return;
    }
    // Only the schema and the configuration are checked here; unlike for resources, no client
    // capabilities take part.
    AddDiagnostics(ValidateConfig(it->second.resource->Schema, config), resp->mutable_diagnostics());
  });
}

grpc::Status GRPCProvider::UpgradeResourceState(grpc::ServerContext*,
                                                const tfplugin5::UpgradeResourceState::Request* req,
                                                tfplugin5::UpgradeResourceState::Response* resp) {
  return Guard("UpgradeResourceState", resp->mutable_diagnostics(), [&] {
    auto it = resources_.find(req->type_name());
    if (it == resources_.end()) {
      AddDiagnostics({UnknownType("resource", req->type_name())}, resp->mutable_diagnostics());
      return;
    }
    const Kind& kind = it->second;
    std::string json = req->raw_state().json();
    if (json.empty()) {
      // Neither form is present, so upgraded_state stays unset and no diagnostic is added.
      if (req->raw_state().flatmap().empty()) return;  // empty raw state: empty answer
      // A state last written by a host before 0.12: its flat form, read by the schema.
      const std::map<std::string, std::string> flat(req->raw_state().flatmap().begin(),
                                                    req->raw_state().flatmap().end());
      // Turned into JSON text so that both stored forms take the same path through UpgradeState
      // below.
      json = FlatmapToJSON(kind.resource->Schema, flat).dump();
    }
    // The state goes in as text together with its schema version, because a state written under an
    // older schema need not fit kind.type. Only the upgraded result is encoded with that type.
    auto upgraded = UpgradeState(*kind.resource, req->version(), json);
    if (!upgraded.ok()) {
      AddError(resp->mutable_diagnostics(), "Invalid resource state",
               "The stored state of this " + req->type_name() + " could not be read: " + upgraded.error());
      return;
    }
    Encode(*upgraded, kind.type, resp->mutable_upgraded_state());
  });
}

grpc::Status GRPCProvider::Configure(grpc::ServerContext*, const tfplugin5::Configure::Request* req,
                                     tfplugin5::Configure::Response* resp) {
  return Guard("Configure", resp->mutable_diagnostics(), [&] {
    Value config;
    if (!DecodeField(req->config(), provider_type_, "the provider configuration", &config,
                     resp->mutable_diagnostics())) {
      return;
    }
    engine::ConfigureResult r = engine::Configure(provider_, config);
    AddDiagnostics(r.diagnostics, resp->mutable_diagnostics());
    // Warnings alone let the configuration through. On an error the Meta installed earlier, or the
    // empty one from the constructor, stays in force.
    if (HasError(r.diagnostics)) return;
    // The shared object is built before the lock is taken, so readers wait only for the pointer
    // swap. Requests already running finish with the Meta they hold.
    auto meta = std::make_shared<const Meta>(std::move(r.meta));
    std::lock_guard<std::mutex> lock(meta_mu_);
    meta_ = std::move(meta);
  });
}

grpc::Status GRPCProvider::ReadResource(grpc::ServerContext*, const tfplugin5::ReadResource::Request* req,
                                        tfplugin5::ReadResource::Response* resp) {
  return Guard("ReadResource", resp->mutable_diagnostics(), [&] {
    auto it = resources_.find(req->type_name());
    if (it == resources_.end()) {
      AddDiagnostics({UnknownType("resource", req->type_name())}, resp->mutable_diagnostics());
      return;
    }
    const Kind& kind = it->second;
    // Until the engine answers, the stored state and private data stand.
    resp->mutable_new_state()->CopyFrom(req->current_state());
    resp->set_private_(req->private_());
    Value current;
    if (!DecodeField(req->current_state(), kind.type, "current_state", &current, resp->mutable_diagnostics())) return;
    // Taken once per request, so the whole refresh sees one configuration. The local pointer must
    // outlive the engine call, which gets only a reference.
    auto meta = CurrentMeta();
    engine::ReadResult r = engine::ReadResource(*kind.resource, current, req->private_(), *meta);
    AddDiagnostics(r.diagnostics, resp->mutable_diagnostics());
    // Replaces the copied state with the engine's answer, also when there are error diagnostics. A
    // null value is encoded as a typed null, which tells the host that the resource is gone.
    Encode(r.new_state, kind.type, resp->mutable_new_state());
    resp->set_private_(r.private_data);
  });
}

grpc::Status GRPCProvider::PlanResourceChange(grpc::ServerContext*, const tfplugin5::PlanResourceChange::Request* req,
                                              tfplugin5::PlanResourceChange::Response* resp) {
  return Guard("PlanResourceChange", resp->mutable_diagnostics(), [&] {
    auto it = resources_.find(req->type_name());
    if (it == resources_.end()) {
      AddDiagnostics({UnknownType("resource", req->type_name())}, resp->mutable_diagnostics());
      return;
    }
    const Kind& kind = it->second;
    Value prior, proposed, config;
    DiagList* diags = resp->mutable_diagnostics();
    // The || stops at the first field that cannot be decoded, so one diagnostic is reported and
    // the engine never sees a half-decoded request.
    if (!DecodeField(req->prior_state(), kind.type, "prior_state", &prior, diags) ||
        !DecodeField(req->proposed_new_state(), kind.type, "proposed_new_state", &proposed, diags) ||
        !DecodeField(req->config(), kind.type, "config", &config, diags)) {
      return;
    }
    auto meta = CurrentMeta();
    engine::PlanResult r = engine::PlanResourceChange(*kind.resource, prior, proposed, config,
                                                      req->prior_private(), *meta);
    AddDiagnostics(r.diagnostics, diags);
    // For a destroy plan this is an encoded null and not an unset field.
    Encode(r.planned_state, kind.type, resp->mutable_planned_state());
    // Each path becomes its own entry: two attributes that force replacement give two paths, not
    // one path with the steps of both.
    for (const AttributePath& p : r.requires_replace) ToProtoPath(p, resp->add_requires_replace());
    // The host hands these bytes back in the apply request, where ApplyResourceChange passes them
    // to the engine as planned_private.
    resp->set_planned_private(r.planned_private);
    // No legacy_type_system: the host holds the provider to every plan and result.
  });
}

grpc::Status GRPCProvider::ApplyResourceChange(grpc::ServerContext*,
                                               const tfplugin5::ApplyResourceChange::Request* req,
                                               tfplugin5::ApplyResourceChange::Response* resp) {
  return Guard("ApplyResourceChange", resp->mutable_diagnostics(), [&] {
    auto it = resources_.find(req->type_name());
    if (it == resources_.end()) {
      AddDiagnostics({UnknownType("resource", req->type_name())}, resp->mutable_diagnostics());
      return;
    }
    const Kind& kind = it->second;
    Value prior, planned, config;
    DiagList* diags = resp->mutable_diagnostics();
    // If anything fails before the engine runs, the prior state stands.
    resp->mutable_new_state()->CopyFrom(req->prior_state());
    if (!DecodeField(req->prior_state(), kind.type, "prior_state", &prior, diags) ||
        !DecodeField(req->planned_state(), kind.type, "planned_state", &planned, diags) ||
        !DecodeField(req->config(), kind.type, "config", &config, diags)) {
      return;
    }
    auto meta = CurrentMeta();
    engine::ApplyResult r = engine::ApplyResourceChange(*kind.resource, prior, planned, config,
                                                        req->planned_private(), *meta);
    AddDiagnostics(r.diagnostics, diags);
    // Written even when the diagnostics hold errors. A create that fails late may already have
    // made the object, and without its state the host would not know that it exists. A null here
    // records that nothing exists.
    Encode(r.new_state, kind.type, resp->mutable_new_state());
    resp->set_private_(r.private_data);
  });
}

grpc::Status GRPCProvider::ImportResourceState(grpc::ServerContext*,
                                               const tfplugin5::ImportResourceState::Request* req,
                                               tfplugin5::ImportResourceState::Response* resp) {
  return Guard("ImportResourceState", resp->mutable_diagnostics(), [&] {
    auto it = resources_.find(req->type_name());
    if (it == resources_.end()) {
      AddDiagnostics({UnknownType("resource", req->type_name())}, resp->mutable_diagnostics());
      return;
    }
    const Kind& kind = it->second;
    // Checked before the engine is called, so a resource without the pass-through importer gets a
    // plain refusal and no imported entry.
    if (!kind.resource->ImportPassthrough) {
      AddError(resp->mutable_diagnostics(), "resource " + req->type_name() + " doesn't support import");
      return;
    }
    auto meta = CurrentMeta();
    engine::ImportResult r = engine::ImportResourceState(*kind.resource, req->id(), *meta);
    AddDiagnostics(r.diagnostics, resp->mutable_diagnostics());
    // With an error no state is returned at all, so the host cannot record a partly imported
    // resource.
    if (HasError(r.diagnostics)) return;
    for (const Value& state : r.states) {
      tfplugin5::ImportResourceState::ImportedResource* out = resp->add_imported_resources();
      out->set_type_name(req->type_name());
      // The state has only its id set at this point; the host's refresh that follows an import
      // fills in the rest through ReadResource. Blocks are normalised against the schema before
      // encoding with the full resource type.
      Encode(NormalizeBlocks(kind.resource->Schema, state), kind.type, out->mutable_state());
    }
  });
}

grpc::Status GRPCProvider::ReadDataSource(grpc::ServerContext*, const tfplugin5::ReadDataSource::Request* req,
                                          tfplugin5::ReadDataSource::Response* resp) {
  return Guard("ReadDataSource", resp->mutable_diagnostics(), [&] {
    auto it = data_sources_.find(req->type_name());
    if (it == data_sources_.end()) {
      AddDiagnostics({UnknownType("data source", req->type_name())}, resp->mutable_diagnostics());
      return;
    }
    const Kind& kind = it->second;
    Value config;
    if (!DecodeField(req->config(), kind.type, "config", &config, resp->mutable_diagnostics())) return;
    auto meta = CurrentMeta();
    // A data source has no prior state and no private data, so the configuration and the Meta are
    // all that goes in.
    engine::DataReadResult r = engine::ReadDataSource(*kind.resource, config, *meta);
    AddDiagnostics(r.diagnostics, resp->mutable_diagnostics());
    Encode(r.state, kind.type, resp->mutable_state());
  });
}

grpc::Status GRPCProvider::GetMetadata(grpc::ServerContext*, const tfplugin5::ProviderMetadata::Request*,
                                       tfplugin5::ProviderMetadata::Response* resp) {
  return Guard("GetMetadata", resp->mutable_diagnostics(), [&] {
    // The same capability that GetSchema announces; keep the two in step, or the host gets
    // different answers depending on which call it makes.
    resp->mutable_server_capabilities()->set_get_provider_schema_optional(true);
    // Only names are listed, so this answer needs no schema conversion and does not touch the
    // cached schema_.
    for (const auto& [name, r] : provider_.ResourcesMap) resp->add_resources()->set_type_name(name);
    for (const auto& [name, r] : provider_.DataSourcesMap) resp->add_data_sources()->set_type_name(name);
    for (const auto& [name, f] : provider_.Functions) resp->add_functions()->set_name(name);
  });
}

grpc::Status GRPCProvider::GetFunctions(grpc::ServerContext*, const tfplugin5::GetFunctions::Request*,
                                        tfplugin5::GetFunctions::Response* resp) {
  return Guard("GetFunctions", resp->mutable_diagnostics(), [&] {
    // Built afresh for each call and not taken from schema_, so it works whether or not GetSchema
    // has run.
    for (const auto& [name, f] : provider_.Functions) (*resp->mutable_functions())[name] = FunctionProto(f);
  });
}

grpc::Status GRPCProvider::CallFunction(grpc::ServerContext*, const tfplugin5::CallFunction::Request* req,
                                        tfplugin5::CallFunction::Response* resp) {
  // This response has one error field instead of a diagnostics list, which is why Guard is not
  // used here. Clearing the result first matters when encoding it throws halfway: the host then
  // gets an error alone, not an error beside a partial result. `argument` is a zero-based
  // position, so a null second argument is reported as 1.
  auto fail = [resp](std::string text, std::optional<int> argument = std::nullopt) {
    resp->clear_result();
    resp->mutable_error()->set_text(std::move(text));
    if (argument) resp->mutable_error()->set_function_argument(*argument);
  };
  try {
    auto it = provider_.Functions.find(req->name());
    // A function that is registered but has no callable is answered like an unknown one, so f.Call
    // can be invoked below.
    if (it == provider_.Functions.end() || !it->second.Call) {
      fail("The provider has no function \"" + req->name() + "\".");
      return grpc::Status::OK;
    }
    const Function& f = it->second;
    // The loop below indexes Parameters by argument position, so the counts must match first. With
    // two parameters and one argument the text reads "takes 2 arguments, got 1."
    if (static_cast<size_t>(req->arguments_size()) != f.Parameters.size()) {
      fail("Function \"" + req->name() + "\" takes " + std::to_string(f.Parameters.size()) + " argument" +
           (f.Parameters.size() == 1 ? "" : "s") + ", got " + std::to_string(req->arguments_size()) + ".");
      return grpc::Status::OK;
    }
    std::vector<Value> args;
    for (int i = 0; i < req->arguments_size(); ++i) {
      const FunctionParameter& p = f.Parameters[static_cast<size_t>(i)];
      auto v = Decode(req->arguments(i), p.Type);
      if (!v.ok()) {
        fail("Invalid value for \"" + p.Name + "\": " + v.error(), i);
        return grpc::Status::OK;
      }
      // An absent argument was decoded to null too, so it is caught here unless the parameter
      // accepts null.
      if (v->IsNull() && !p.AllowNullValue) {
        fail("Argument \"" + p.Name + "\" must not be null.", i);
        return grpc::Status::OK;
      }
      // Looks inside collections as well: a list with one unknown element is refused unless the
      // parameter accepts unknown values.
      if (!v->IsWhollyKnown() && !p.AllowUnknownValues) {
        fail("Argument \"" + p.Name + "\" must be known.", i);
        return grpc::Status::OK;
      }
      args.push_back(*std::move(v));
    }
    // Gets the arguments in parameter order and no Meta, so a function's result does not depend on
    // Configure having run.
    base::Result<Value, FunctionError> r = f.Call(args);
    if (!r.ok()) {
      // The function's own error takes the same route, so the host can point at the argument it
      // names.
      fail(r.error().Text, r.error().Argument);
      return grpc::Status::OK;
    }
    Encode(*r, f.Return, resp->mutable_result());
  } catch (const std::exception& e) {
    Logf("[ERROR] CallFunction: internal error: %s", e.what());
    fail(std::string("Internal error in the provider: ") + e.what());
  } catch (...) {
    Logf("[ERROR] CallFunction: internal error (unknown exception)");
    fail("Internal error in the provider");
  }
  return grpc::Status::OK;
}

// Stop has no diagnostics list; a failure is put into the response's error string while the RPC
// status stays OK. It answers as soon as RequestStop returns and does not itself wait for handlers
// still running.
grpc::Status GRPCProvider::Stop(grpc::ServerContext*, const tfplugin5::Stop::Request*, tfplugin5::Stop::Response* resp) {
  try {
    Logf("[INFO] stop requested by the host");
    RequestStop();
  } catch (const std::exception& e) {
    resp->set_error(e.what());
  } catch (...) {
    resp->set_error("stop failed");
  }
  return grpc::Status::OK;
}

}  // namespace plugin::server
