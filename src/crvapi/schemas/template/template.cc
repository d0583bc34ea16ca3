/*
 * Describes how a VM template record and its pool are read from XML: one table for the record, one
 * for the pool's "VMTEMPLATE" children, both handed to the decoder macros.
 */
#include "crvapi/schemas/template/template.h"

#include <array>

#include "crvapi/schemas/internal/fields.h"
#include "crvapi/schemas/internal/shared_fields.h"

namespace crvapi::schemas::template_ {
namespace {

using internal::F;
using internal::Field;
using T = Template;

constexpr auto kTemplate =
    internal::Concat(internal::OwnerFields<T>(), std::to_array<Field<T>>({
                                                     F<T, &T::LockInfos>("LOCK"),
                                                     F<T, &T::Permissions>("PERMISSIONS"),
                                                     F<T, &T::RegTime>("REGTIME"),
                                                     F<T, &T::Template>("TEMPLATE"),
                                                 }));

constexpr std::array<Field<Pool>, 1> kPool = {F<Pool, &Pool::Templates>("VMTEMPLATE")};

}  // namespace

// The record decoder gets nullptr as its root name and so takes any element; the pool decoder
// insists on "VMTEMPLATE_POOL".
CRVAPI_SCHEMAS_READER(Template, kTemplate)
CRVAPI_SCHEMAS_DECODERS(, Template, nullptr, kTemplate)
CRVAPI_SCHEMAS_POOL_DECODERS(Pool, "VMTEMPLATE_POOL", kPool)

}  // namespace crvapi::schemas::template_
