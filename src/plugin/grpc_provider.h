// The protocol-5 provider service: translates tfplugin5 requests into plugin
// values (msgpack or JSON DynamicValues decoded by the schema's implied type),
// runs validation, the state upgrade and the life-cycle engine, and encodes the
// results and diagnostics. Every handler answers with diagnostics (a function
// call: with its error), never with a failed RPC or a crash. The schema answer
// tells the host it may reuse a schema it holds from another process of this
// provider instead of asking each new process again. Safe for the host's concurrent calls: the provider
// definition is read-only, and the configured value is swapped atomically by
// each Configure (a reattached process may be configured more than once).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "plugin/proto/tfplugin5.grpc.pb.h"
#include "plugin/provider.h"
#include "plugin/value.h"

namespace plugin::server {

class GRPCProvider final : public tfplugin5::Provider::Service {
 public:
  explicit GRPCProvider(Provider provider);

  grpc::Status GetSchema(grpc::ServerContext*, const tfplugin5::GetProviderSchema::Request*,
                         tfplugin5::GetProviderSchema::Response*) override;
  grpc::Status PrepareProviderConfig(grpc::ServerContext*, const tfplugin5::PrepareProviderConfig::Request*,
                                     tfplugin5::PrepareProviderConfig::Response*) override;
  grpc::Status ValidateResourceTypeConfig(grpc::ServerContext*, const tfplugin5::ValidateResourceTypeConfig::Request*,
                                          tfplugin5::ValidateResourceTypeConfig::Response*) override;
  grpc::Status ValidateDataSourceConfig(grpc::ServerContext*, const tfplugin5::ValidateDataSourceConfig::Request*,
                                        tfplugin5::ValidateDataSourceConfig::Response*) override;
  grpc::Status UpgradeResourceState(grpc::ServerContext*, const tfplugin5::UpgradeResourceState::Request*,
                                    tfplugin5::UpgradeResourceState::Response*) override;
  grpc::Status Configure(grpc::ServerContext*, const tfplugin5::Configure::Request*,
                         tfplugin5::Configure::Response*) override;
  grpc::Status ReadResource(grpc::ServerContext*, const tfplugin5::ReadResource::Request*,
                            tfplugin5::ReadResource::Response*) override;
  grpc::Status PlanResourceChange(grpc::ServerContext*, const tfplugin5::PlanResourceChange::Request*,
                                  tfplugin5::PlanResourceChange::Response*) override;
  grpc::Status ApplyResourceChange(grpc::ServerContext*, const tfplugin5::ApplyResourceChange::Request*,
                                   tfplugin5::ApplyResourceChange::Response*) override;
  grpc::Status ImportResourceState(grpc::ServerContext*, const tfplugin5::ImportResourceState::Request*,
                                   tfplugin5::ImportResourceState::Response*) override;
  grpc::Status ReadDataSource(grpc::ServerContext*, const tfplugin5::ReadDataSource::Request*,
                              tfplugin5::ReadDataSource::Response*) override;
  grpc::Status Stop(grpc::ServerContext*, const tfplugin5::Stop::Request*, tfplugin5::Stop::Response*) override;
  grpc::Status GetMetadata(grpc::ServerContext*, const tfplugin5::ProviderMetadata::Request*,
                           tfplugin5::ProviderMetadata::Response*) override;
  grpc::Status GetFunctions(grpc::ServerContext*, const tfplugin5::GetFunctions::Request*,
                            tfplugin5::GetFunctions::Response*) override;
  grpc::Status CallFunction(grpc::ServerContext*, const tfplugin5::CallFunction::Request*,
                            tfplugin5::CallFunction::Response*) override;

 private:
  struct Kind {
    const Resource* resource;
    Type type;  // implied object type, with "id"
  };
  std::shared_ptr<const Meta> CurrentMeta() const;

  const Provider provider_;
  const Type provider_type_;
  std::map<std::string, Kind> resources_;
  std::map<std::string, Kind> data_sources_;

  std::once_flag schema_once_;  // the schema answer is built once, then copied
  tfplugin5::GetProviderSchema::Response schema_;

  mutable std::mutex meta_mu_;
  std::shared_ptr<const Meta> meta_;  // empty Meta until Configure
};

}  // namespace plugin::server
