/*
 * Maps marketplace app records and their pool from XML by table instead of by hand-written
 * parsing. One table pairs the child elements of an app with members of the struct, and a second
 * names the element that fills the pool's list. Both are compile-time constants that the closing
 * macros expand into a reader and decoders, so supporting another element means adding a row.
 */
#include "crvapi/schemas/marketplaceapp/marketplaceapp.h"

#include <array>

#include "crvapi/schemas/internal/fields.h"
#include "crvapi/schemas/internal/shared_fields.h"

namespace crvapi::schemas::marketplaceapp {
namespace {

using internal::F;
using internal::Field;
using R = MarketPlaceApp;

// Element and member names differ in places, and the string is what has to match the XML: LOCK
// fills LockInfos and STATE fills StateRaw. The row for STATE carries no table of state names.
// std::to_array deduces the length, so rows can be added without updating a count.
constexpr auto kRecord =
    internal::Concat(internal::OwnerFields<R>(), std::to_array<Field<R>>({
                                                     F<R, &R::LockInfos>("LOCK"),
                                                     F<R, &R::RegTime>("REGTIME"),
                                                     F<R, &R::ZoneID>("ZONE_ID"),
                                                     F<R, &R::OriginID>("ORIGIN_ID"),
                                                     F<R, &R::Source>("SOURCE"),
                                                     F<R, &R::MD5>("MD5"),
                                                     F<R, &R::Size>("SIZE"),
                                                     F<R, &R::Description>("DESCRIPTION"),
                                                     F<R, &R::Version>("VERSION"),
                                                     F<R, &R::Format>("FORMAT"),
                                                     F<R, &R::AppTemplate64>("APPTEMPLATE64"),
                                                     F<R, &R::MarketPlaceID>("MARKETPLACE_ID"),
                                                     F<R, &R::MarketPlace>("MARKETPLACE"),
                                                     F<R, &R::StateRaw>("STATE"),
                                                     F<R, &R::Type>("TYPE"),
                                                     F<R, &R::Permissions>("PERMISSIONS"),
                                                     F<R, &R::Template>("TEMPLATE"),
                                                 }));

// Here the length is spelled out, and a second entry does not compile until the 1 is raised.
constexpr std::array<Field<Pool>, 1> kPool = {F<Pool, &Pool::MarketPlaceApps>("MARKETPLACEAPP")};

}  // namespace

CRVAPI_SCHEMAS_READER(MarketPlaceApp, kRecord)
CRVAPI_SCHEMAS_DECODERS(, MarketPlaceApp, "MARKETPLACEAPP", kRecord)
CRVAPI_SCHEMAS_POOL_DECODERS(Pool, "MARKETPLACEAPP_POOL", kPool)

}  // namespace crvapi::schemas::marketplaceapp
