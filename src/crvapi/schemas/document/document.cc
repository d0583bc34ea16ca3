/*
 * Decodes document records and their pool through tables of element names and members. Permissions
 * and lock stay empty optionals when their elements are absent, while a missing TYPE leaves the
 * default 0.
 */
#include "crvapi/schemas/document/document.h"

#include <array>

#include "crvapi/schemas/internal/fields.h"
#include "crvapi/schemas/internal/shared_fields.h"

namespace crvapi::schemas::document {
namespace {

using internal::F;
using internal::Field;
using R = Document;

constexpr auto kRecord =
    internal::Concat(internal::OwnerFields<R>(), std::to_array<Field<R>>({
                                                     F<R, &R::Type>("TYPE"),
                                                     F<R, &R::Permissions>("PERMISSIONS"),
                                                     F<R, &R::LockInfos>("LOCK"),
                                                     F<R, &R::Template>("TEMPLATE"),
                                                 }));

constexpr std::array<Field<Pool>, 1> kPool = {F<Pool, &Pool::Documents>("DOCUMENT")};

}  // namespace

// The pool's list row calls this ReadValue for each entry it appends; it checks no element name,
// unlike Decode and DecodeNode.
CRVAPI_SCHEMAS_READER(Document, kRecord)
CRVAPI_SCHEMAS_DECODERS(, Document, "DOCUMENT", kRecord)
CRVAPI_SCHEMAS_POOL_DECODERS(Pool, "DOCUMENT_POOL", kPool)

}  // namespace crvapi::schemas::document
