// Decodes arbitrary bytes as a host msgpack value. The first byte picks the type
// (one of them Dynamic, which lets the input name any type). Whatever decodes must
// encode again and decode to an equal value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "plugin/msgpack.h"
#include "plugin/value.h"

namespace {

const plugin::Type& PickType(uint8_t b) {
  using plugin::Type;
  static const Type* types = [] {
    Type obj = Type::Object({{"id", Type::String()},
                             {"n", Type::Number()},
                             {"on", Type::Bool()},
                             {"tags", Type::Map(Type::String())},
                             {"disk", Type::List(Type::Object({{"image", Type::String()}, {"size", Type::Number()}}))},
                             {"nics", Type::Set(Type::Object({{"ip", Type::String()}}))},
                             {"any", Type::Dynamic()}});
    return new Type[]{Type::Dynamic(),
                      obj,
                      Type::String(),
                      Type::Number(),
                      Type::Bool(),
                      Type::List(Type::Number()),
                      Type::Set(Type::String()),
                      Type::Map(Type::Dynamic()),
                      Type::Tuple({Type::String(), Type::Number()}),
                      Type::List(obj)};
  }();
  return types[b % 10];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const plugin::Type& t = PickType(data[0]);
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto v = plugin::DecodeMsgpack(bytes, t);
  if (!v.ok()) return 0;
  std::string again = plugin::EncodeMsgpack(*v, t);
  auto back = plugin::DecodeMsgpack(again, t);
  if (!back.ok() || !(*back == *v)) std::abort();
  (void)v->DebugString();
  return 0;
}
