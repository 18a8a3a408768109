// Wholesale trades: the four exports of a pair of linked orders. The course is the
// engine's.
#include <cstdint>

#include "api/frame.h"
#include "engine/wholesale_entry.h"
#include "model/classapi.h"
#include "model/errors.h"
#include "platform/text.h"
#include "ruvoapi.h"

namespace ruvo {
namespace {

constexpr std::size_t kUserCapacity = 11;

// Null turns into an empty view before FieldText could see it. The view owns nothing, so the
// caller's text must last until the order has been added.
std::string_view UserText(const char* text) {
    return text == nullptr ? std::string_view() : platform::FieldText(text, kUserCapacity);
}

// The library's state first (1, 4), then both records, which must be there.
int32_t Wholesale(const char* name, const TWholesaleEntry& entry) noexcept {
    // Capturing by reference works because the entry is a temporary of the export's return
    // statement and lives until this call returns.
    return WhenLoggedOn(name, [&](TClassAPI& api) -> int32_t {
        // Only the two order records are demanded here; null legPrices, basis or orderIDs pass on
        // to AddWholesaleOrder as they are.
        Required(entry.primary, name);
        Required(entry.secondary, name);
        return AddWholesaleOrder(api, entry);
    });
}

}  // namespace
}  // namespace ruvo

using namespace ruvo;

extern "C" {

RV_API int32_t RV_CALL rvAddCrossingOrder(const NewOrderStruct* Primary, const NewOrderStruct* Secondary,
                                          const LegPricesStruct* LegPrices, OrderIDPairStruct* OrderIDs,
                                          char CrossingType) {
    // Members left out here, such as basis, take their defaults, so the export names just the
    // arguments it was given. Designators must follow the order in which TWholesaleEntry declares
    // its members.
    return Wholesale("rvAddCrossingOrder", {.kind = TWholesaleKind::Crossing, .primary = Primary, .secondary = Secondary,
                                            .legPrices = LegPrices, .crossingType = CrossingType, .orderIDs = OrderIDs});
}

RV_API int32_t RV_CALL rvAddBlockOrder(const NewOrderStruct* Primary, const NewOrderStruct* Secondary,
                                       const LegPricesStruct* LegPrices, OrderIDPairStruct* OrderIDs) {
    return Wholesale("rvAddBlockOrder", {.kind = TWholesaleKind::Block, .primary = Primary, .secondary = Secondary,
                                         .legPrices = LegPrices, .orderIDs = OrderIDs});
}

RV_API int32_t RV_CALL rvAddBasisOrder(const NewOrderStruct* Primary, const NewOrderStruct* Secondary,
                                       const BasisStruct* Basis, OrderIDPairStruct* OrderIDs) {
    // The basis record takes the place of legPrices, which stays at its default.
    return Wholesale("rvAddBasisOrder", {.kind = TWholesaleKind::Basis, .primary = Primary, .secondary = Secondary,
                                         .basis = Basis, .orderIDs = OrderIDs});
}

RV_API int32_t RV_CALL rvAddAAOrder(const NewOrderStruct* Primary, const NewOrderStruct* Secondary,
                                    const char* BuyUser, const char* SellUser, OrderIDPairStruct* OrderIDs) {
    // Both user texts are converted while the entry is built, before Wholesale checks the
    // library's state.
    return Wholesale("rvAddAAOrder", {.kind = TWholesaleKind::AgainstActual, .primary = Primary,
                                      .secondary = Secondary, .buyUser = UserText(BuyUser),
                                      .sellUser = UserText(SellUser), .orderIDs = OrderIDs});
}

}  // extern "C"
