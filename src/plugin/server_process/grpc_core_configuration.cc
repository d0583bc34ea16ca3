// The gRPC core configuration of a process that only serves (the provider
// executable links this; tests and tools, which are gRPC clients, do not).
// gRPC builds its configuration once, at the first grpc_init, from every
// plug-in it was built with: load-balancing policies, name resolvers, proxy
// mappers, client filters and handshakers, and the service-mesh (xDS) family.
// A plug-in server dials nothing, so all of those only cost start-up time and
// the memory of their code and tables. This definition replaces the
// library's own (a static link takes the first definition it meets, and the
// library's then is never loaded); it registers, in the library's order,
// what a server's channel stack uses: channel-argument checks, the TLS
// handshake and the security filters, the HTTP/2 server filters
// (compression, deadline, message size, connection age), resource quotas and
// the built-in core filters. The DNS and Unix-socket address resolution a
// listener uses is the I/O layer's own, outside this configuration. A
// channel this process dialled would find no load-balancing policy and no
// resolver: should the provider ever dial (say, the host's broker), it must
// link the library's configuration again, not this one.
#if !defined(CORVANE_GRPC_STATIC)
#error "only for a static link of gRPC: a shared library keeps its own configuration"
#endif

namespace grpc_core {
class CoreConfiguration {
 public:
  class Builder;
};

void RegisterSecurityFilters(CoreConfiguration::Builder* builder);
void SecurityRegisterHandshakerFactories(CoreConfiguration::Builder* builder);
void RegisterChannelIdleFilters(CoreConfiguration::Builder* builder);
void RegisterHttpFilters(CoreConfiguration::Builder* builder);
void RegisterDeadlineFilter(CoreConfiguration::Builder* builder);
void RegisterMessageSizeFilter(CoreConfiguration::Builder* builder);
void RegisterResourceQuota(CoreConfiguration::Builder* builder);
void RegisterBuiltins(CoreConfiguration::Builder* builder);

void BuildCoreConfiguration(CoreConfiguration::Builder* builder);
}  // namespace grpc_core

namespace grpc_event_engine::experimental {
void RegisterEventEngineChannelArgPreconditioning(grpc_core::CoreConfiguration::Builder* builder);
}  // namespace grpc_event_engine::experimental

void grpc_core::BuildCoreConfiguration(CoreConfiguration::Builder* builder) {
  grpc_event_engine::experimental::RegisterEventEngineChannelArgPreconditioning(builder);
  SecurityRegisterHandshakerFactories(builder);
  RegisterChannelIdleFilters(builder);
  RegisterHttpFilters(builder);
  RegisterDeadlineFilter(builder);
  RegisterMessageSizeFilter(builder);
  RegisterResourceQuota(builder);
  // Last but the built-ins, as the library does, so that the security
  // filters keep their place in the stack.
  RegisterSecurityFilters(builder);
  RegisterBuiltins(builder);
}
