/*
 * Fills a message with a primary and a secondary order and, for a strategy contract, with fill
 * records for each leg. The base BuildOrders clears Header and Body before it adds the two orders,
 * so AddPairField has to come after it or its fields are lost. The legs form runs the base form
 * first and then appends its records to Body, taking the quantities through LegRatio.
 */
#include "comms/wholesale_messages.h"

#include <string>

#include "model/contracts.h"
#include "model/errors.h"
#include "model/log.h"
#include "model/orderitem.h"
#include "platform/numtext.h"
#include "platform/text.h"

namespace ruvo {
namespace {

// What one fill record says of its leg, beside its number and its order.
struct FillRecord {
    std::string_view exchange, commodity, date, side, filled, price, orderID, leg;
};

}  // namespace

int32_t LegRatio(std::string_view legField5) {
    int32_t ratio = 0;
    // Only a failed read falls back to 1; a text that reads as 0 or as a negative number is
    // returned as it stands.
    return platform::TryReadInt32(platform::Trim(legField5), ratio) ? ratio : 1;
}

void TMQLORSendWholesaleOrder::BuildOrders(const TOrderItem& primary, const TOrderItem& secondary) {
    ScopedTrace trace("TMQLORSendWholesaleOrder.BuildOrders");
    Header.Clear();
    Body.Clear();
    AddWholesaleOrder(primary, 1);
    AddWholesaleOrder(secondary, 2);
}

void TMQLORSendWholesaleOrder::AddPairField(std::string_view name, std::string_view primaryValue,
                                            std::string_view secondaryValue) {
    Header.AddField(name, primaryValue, false, kWholesaleGroup, 1);
    Header.AddField(name, secondaryValue, false, kWholesaleGroup, 2);
}

void TMQLORSendWholesaleOrderWithLegs::BuildOrders(const TOrderItem& primary, const TOrderItem& secondary,
                                                   const LegPricesStruct* legPrices) {
    TMQLORSendWholesaleOrder::BuildOrders(primary, secondary);
    const TContractItem& contract = *primary.Contract;
    const int32_t legs = contract.Legs();
    if (legs <= 1) return;
    const std::string exchange = contract.ExchangeName();
    const std::string primaryID = primary.ID.Get();
    const std::string secondaryID = secondary.ID.Get();
    int32_t record = 0;
    for (int32_t n = 1; n <= legs; ++n) {
        const TContractItem& single = *contract.FindSingleLegContract(n);
        const std::string commodity = single.CommodityName();
        const std::string date(single.ContractDate());
        // The ratio is widened first so that the product is formed in 64 bits. A ratio of 2 with
        // TargetLots 5 gives 10, and both sides of the leg carry this figure, taken from the
        // primary.
        const int64_t filled = int64_t{LegRatio(contract.GetLegField(n, 5))} * primary.TargetLots;
        const std::string filledText = platform::FormatInt(filled);
        const std::string leg = platform::FormatInt(n);
        // A leg past RV_WHOLESALE_MAX_LEGS is not looked up in Prices; its records go out with an
        // empty price.
        const std::string_view price = legPrices != nullptr && n <= RV_WHOLESALE_MAX_LEGS
                                           ? platform::FieldText(legPrices->Prices[n - 1], sizeof legPrices->Prices[0])
                                           : std::string_view();
        // The records hold views into the strings above, so they must not outlive this round of
        // the loop.
        const FillRecord records[] = {
            {exchange, commodity, date, "1", filledText, price, primaryID, leg},
            {exchange, commodity, date, "2", filledText, price, secondaryID, leg},
        };
        for (const FillRecord& r : records) {
            // The count runs on across the legs: leg n gets records 2n-1 and 2n, so leg 2 gets 3
            // and 4. The same number serves as FNo and as the occurrence in the group.
            const std::string number = platform::FormatInt(++record);
            const std::pair<std::string_view, std::string_view> fields[] = {
                {"Ex", r.exchange}, {"TdID", "OFFMARKET"}, {"FNo", number},
                {"C", r.commodity}, {"CD", r.date},        {"BS", r.side},
                {"Fil", r.filled},  {"Pr", r.price},       {"OID", r.orderID},
                {"FTy", "52"},      {"Leg", r.leg},
            };
            for (const auto& [name, value] : fields) Body.AddField(name, value, false, kFillGroup, record);
        }
    }
}

}  // namespace ruvo
