/*
 * Ties the XML of a marketplace and of a marketplace pool to their structs through two
 * compile-time tables that pair element names with member pointers; the macros at the end turn
 * these tables into the reader and the decoders.
 */
#include "crvapi/schemas/marketplace/marketplace.h"

#include <array>

#include "crvapi/schemas/internal/fields.h"
#include "crvapi/schemas/internal/shared_fields.h"

namespace crvapi::schemas::marketplace {
namespace {

using internal::F;
using internal::Field;
using R = MarketPlace;

// The ID, user, group and name members are missing from the list written out here, so they depend
// on what OwnerFields puts in front of it.
constexpr auto kRecord = internal::Concat(internal::OwnerFields<R>(),
                                          std::to_array<Field<R>>({
                                              F<R, &R::MarketMad>("MARKET_MAD"),
                                              F<R, &R::ZoneID>("ZONE_ID"),
                                              F<R, &R::TotalMB>("TOTAL_MB"),
                                              F<R, &R::FreeMB>("FREE_MB"),
                                              F<R, &R::UsedMB>("USED_MB"),
                                              F<R, &R::MarketPlaceAppsIDs>("MARKETPLACEAPPS"),
                                              F<R, &R::Permissions>("PERMISSIONS"),
                                              F<R, &R::Template>("TEMPLATE"),
                                          }));

constexpr std::array<Field<Pool>, 1> kPool = {F<Pool, &Pool::MarketPlaces>("MARKETPLACE")};

}  // namespace

// Reader and decoders share kRecord, so a field added there reaches both.
CRVAPI_SCHEMAS_READER(MarketPlace, kRecord)
CRVAPI_SCHEMAS_DECODERS(, MarketPlace, "MARKETPLACE", kRecord)
CRVAPI_SCHEMAS_POOL_DECODERS(Pool, "MARKETPLACE_POOL", kPool)

}  // namespace crvapi::schemas::marketplace
