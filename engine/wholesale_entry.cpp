/*
 * Turns one trade entry into two order states that share a batch type and a batch id, and puts
 * them into the order queue. AddWholesaleOrder runs in a fixed order: draw ids, check links and
 * records, fill both states, add them under the queue's lock, and only after leaving it raise
 * events and send. The helpers above it render the entry for the log, map its kind to an order
 * type and build the host message. A pair is either held or live as a whole, and a held pair
 * produces no wholesale message.
 */
#include "engine/wholesale_entry.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "comms/orderids.h"
#include "comms/wholesale_messages.h"
#include "engine/held_orders.h"
#include "engine/order_entry.h"
#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/errors.h"
#include "model/events.h"
#include "model/log.h"
#include "model/orderq.h"
#include "model/orderrecord.h"
#include "model/refdata.h"
#include "model/utils.h"
#include "platform/numtext.h"
#include "platform/text.h"

namespace ruvo {
namespace {

// The BatchType of both orders: the decimal value of the trade's order type.
TOrderTypes TradeType(const TWholesaleEntry& entry) {
    // Only a crossing looks at crossingType: 'K' or 'k' gives the FAK type, while any other
    // character, including the unset '\0', gives a normal crossing. otIllegal is reached only by a
    // value outside the enumeration.
    switch (entry.kind) {
        case TWholesaleKind::Crossing:
            return entry.crossingType == 'K' || entry.crossingType == 'k' ? otCrossingFAK : otCrossing;
        case TWholesaleKind::Block: return otBlock;
        case TWholesaleKind::Basis: return otBasis;
        case TWholesaleKind::AgainstActual: return otAgainstActual;
    }
    return otIllegal;
}

// Gates the rules that apply to crossings and blocks alone: leg prices in the message, the
// same-exchange check and the strategy leg check.
bool HasLegs(TWholesaleKind kind) { return kind == TWholesaleKind::Crossing || kind == TWholesaleKind::Block; }

// An unset character becomes an empty string; std::string(1, c) would put a NUL byte into the log
// line or message field.
std::string Char(char c) { return c == '\0' ? std::string() : std::string(1, c); }

// ContractName, ContractDate, BuySell and TargetLots, separated by blanks.
std::string OrderWords(const NewOrderStruct& r) {
    return RecordText(r.ContractName) + " " + RecordText(r.ContractDate) + " " + Char(r.BuySell) + " " +
           platform::FormatInt(r.TargetLots);
}

// Blank prices are skipped, so the text does not show which leg a price belongs to. Prices "97.5",
// blank, "98" give ", Leg Prices 97.5,98,"; a null record gives an empty text.
std::string LegPriceWords(const LegPricesStruct* prices) {
    if (prices == nullptr) return {};
    std::string text;
    for (const auto& price : prices->Prices) {
        const std::string_view trimmed = platform::Trim(platform::FieldText(price, sizeof price));
        if (!trimmed.empty()) text.append(trimmed).push_back(',');
    }
    if (!platform::Trim(platform::FieldText(prices->Prices[0], sizeof prices->Prices[0])).empty()) {
        text.insert(0, ", Leg Prices ");
    }
    return text;
}

struct BasisTexts {
    std::string isin, cashPrice, methodology, reference;
};

// A null record gives four empty texts, so callers need no null check of their own.
BasisTexts BasisOf(const BasisStruct* basis) {
    if (basis == nullptr) return {};
    return {RecordText(basis->ISINCode), RecordText(basis->CashPrice), Char(basis->Methodology),
            RecordText(basis->BasisRef)};
}

void TraceEntry(const TWholesaleEntry& e) {
    const NewOrderStruct& p = *e.primary;
    const NewOrderStruct& s = *e.secondary;
    std::string line;
    switch (e.kind) {
        case TWholesaleKind::Crossing:
            line = " rvAddCrossingOrder: Primary Order " + OrderWords(p) + " " + Char(e.crossingType) + " " +
                   ", Secondary Order" + OrderWords(s) + " " + Char(e.crossingType) + LegPriceWords(e.legPrices);
            break;
        case TWholesaleKind::Block:
            line = "rvAddBlockOrder: Primary Order " + OrderWords(p) + ", Secondary Order " + OrderWords(s) +
                   LegPriceWords(e.legPrices);
            break;
        case TWholesaleKind::Basis: {
            const BasisTexts b = BasisOf(e.basis);
            line = "rvAddBasisOrder: Order " + OrderWords(p) + " " + b.isin + " " + b.cashPrice + " " +
                   b.methodology + " " + b.reference;
            break;
        }
        case TWholesaleKind::AgainstActual:
            line = "rvAddAAOrder: Order " + OrderWords(p) + " " + std::string(e.buyUser) + " " +
                   std::string(e.sellUser);
            break;
    }
    LogLine(line);
}

// Every leg of a strategy contract must name a contract of its own: the fill records
// report the trade per leg.
bool LegsKnown(const TContractItem& contract) {
    // A leg lookup that returns the strategy itself counts as a leg without a contract. With 3
    // legs, numbers 1 to 3 are tried and one such answer refuses the trade; a contract of one leg
    // or fewer passes untested.
    const int32_t legs = contract.Legs();
    if (legs <= 1) return true;
    for (int32_t n = 1; n <= legs; ++n) {
        if (contract.FindSingleLegContract(n) == &contract) return false;
    }
    return true;
}

void CopyIDs(OrderIDPairStruct* ids, const std::string& primary, const std::string& secondary) {
    if (ids == nullptr) return;
    const auto put = [](char (&field)[11], const std::string& id) {
        // The field holds 10 characters and the terminator, so a longer id is cut: 12 characters
        // would lose the last two.
        const std::size_t length = std::min(id.size(), sizeof field - 1);
        std::memcpy(field, id.data(), length);
        field[length] = '\0';
    };
    put(ids->PrimaryOrderID, primary);
    put(ids->SecondaryOrderID, secondary);
}

// One side of the pair while it is being entered. The shared pointer keeps the state alive for the
// events and the trigger check after the queue's lock is left; `taken` records whether the queue
// accepted it.
struct Half {
    std::shared_ptr<TOrderItem> state;
    std::string id;        // the state's own id
    std::string previous;  // the local id of an earlier order it confirms, else its id
    bool taken = false;
};

// The message of a plain pair: both orders, then the kind's own fields in the group.
void BuildMessage(TMQLORSendWholesaleOrderWithLegs& message, const TWholesaleEntry& entry, const TOrderItem& primary,
                  const TOrderItem& secondary) {
    if (HasLegs(entry.kind)) {
        message.BuildOrders(primary, secondary, entry.legPrices);
        return;
    }
    message.BuildOrders(primary, secondary);
    if (entry.kind == TWholesaleKind::Basis) {
        const BasisTexts b = BasisOf(entry.basis);
        message.AddPairField("ISI", b.isin, b.isin);
        message.AddPairField("CP", b.cashPrice, b.cashPrice);
        message.AddPairField("Me", b.methodology, b.methodology);
        message.AddPairField("ReN", b.reference, b.reference);
    } else {
        // The field takes the primary's value first, then the secondary's. If the primary buys,
        // the pair is buyUser, sellUser; otherwise it is swapped, so the user names follow the
        // primary's side.
        const bool primaryBuys = primary.BuySell == TPurchase::Buy;
        message.AddPairField("AUs", primaryBuys ? entry.buyUser : entry.sellUser,
                             primaryBuys ? entry.sellUser : entry.buyUser);
    }
}

}  // namespace

// Both record pointers are dereferenced at once, so they must not be null. Refusals come back as
// codes or as ERuvoError, and callers must handle both.
int32_t AddWholesaleOrder(TClassAPI& api, const TWholesaleEntry& entry) {
    const NewOrderStruct& primaryRecord = *entry.primary;
    const NewOrderStruct& secondaryRecord = *entry.secondary;
    // Both ids are drawn whatever the first gave; a refusal from here on uses them up.
    const std::string primaryID = GetNewOrderID(api);
    const std::string secondaryID = GetNewOrderID(api);
    if (primaryID.empty() || secondaryID.empty()) return RV_ERR_NO_ORDER_ID;
    if (const int32_t failure = CheckOrderLinks(api); failure != 0) return failure;
    // Traced ahead of the record checks, so an entry they refuse still appears in the log.
    if (Switch(TraceAppCalls)) TraceEntry(entry);
    if (HasLegs(entry.kind) &&
        platform::Trim(RecordView(primaryRecord.ExchangeName)) != platform::Trim(RecordView(secondaryRecord.ExchangeName))) {
        return RV_ERR_DIFFERENT_MARKETS;
    }

    // Both records pass every check before anything is made of either.
    TOrderTargets primaryTargets, secondaryTargets;
    // The check fills the targets that the leg test, the synthetic test and FillOrderRecord use
    // below, so it must succeed before any of them is read. Its own result code is replaced by the
    // exception.
    if (CheckOrderRecord(api, primaryRecord, primaryTargets) != 0) throw ERuvoError("Error Building Primary Order");
    if (CheckOrderRecord(api, secondaryRecord, secondaryTargets) != 0) {
        throw ERuvoError(HasLegs(entry.kind) ? "Error Building SecondaryOrder" : "Error Building Secondary Order");
    }
    if (HasLegs(entry.kind) && !LegsKnown(*primaryTargets.contract)) return RV_ERR_UNKNOWN_CONTRACT;
    const bool primaryHeld = primaryTargets.orderType->IsSynthetic();
    const bool secondaryHeld = secondaryTargets.orderType->IsSynthetic();
    // A held half would wait for its trigger while its partner went out alone.
    if (primaryHeld != secondaryHeld) return RV_ERR_DIFFERENT_ORDER_TYPES;
    const bool held = primaryHeld;
    // A local id is no host id: the wholesale message could not name the orders, and
    // the ids' release would send the halves as two ordinary orders.
    if (!held && api.QuellorMode &&
        (StrToIntTrailingMinus(primaryID, 0) <= 0 || StrToIntTrailingMinus(secondaryID, 0) <= 0)) {
        return RV_ERR_NO_ORDER_ID;
    }

    // Index 0 is the primary and 1 the secondary in all four arrays; the batch link and the
    // returned ids rely on that.
    Half halves[2];
    const NewOrderStruct* records[2] = {&primaryRecord, &secondaryRecord};
    const TOrderTargets* targets[2] = {&primaryTargets, &secondaryTargets};
    const std::string* ids[2] = {&primaryID, &secondaryID};
    const std::string batchType = platform::FormatInt(static_cast<int32_t>(TradeType(entry)));
    const BasisTexts basis = entry.kind == TWholesaleKind::Basis ? BasisOf(entry.basis) : BasisTexts{};
    for (int i = 0; i < 2; ++i) {
        Half& half = halves[i];
        half.state = TOrderItem::MakeShared();
        FillOrderRecord(api, *half.state, *records[i], *targets[i], *ids[i]);
        half.state->SetText(TOrderText::BatchType, batchType);
        if (entry.kind == TWholesaleKind::Basis) {
            half.state->SetText(TOrderText::ISINCode, basis.isin);
            half.state->SetText(TOrderText::CashPrice, basis.cashPrice);
            // Methodology is stored as a character, not through the texts in `basis`, so a null
            // basis record needs its own test here.
            half.state->Methodology = entry.basis != nullptr ? entry.basis->Methodology : '\0';
            half.state->SetText(TOrderText::BasisRef, basis.reference);
        }
        half.id = half.state->ID.Get();
        half.previous = api.OrderQ->MatchQueuedOrder(*half.state);
    }
    // Linked through the primary's id.
    halves[1].state->SetText(TOrderText::BatchID, halves[0].state->Text(TOrderText::BatchID));

    TOrderQ& queue = *api.OrderQ;
    const bool marginEntries = api.Functions.Has(TFunction::OptionRiskMargin);
    std::unique_ptr<TMQLORSendWholesaleOrderWithLegs> message;
    {
        // Both adds happen under one hold of the lock, so other code that takes it does not find
        // the primary before the secondary has been tried.
        TListLock lock(queue);
        for (Half& half : halves) {
            half.taken = queue.Add(half.state);
            // Stopping here means the secondary is never added without its primary, so
            // halves[1].taken alone tells whether both went in.
            if (!half.taken) break;
            TOrderItem& s = *half.state;
            if (marginEntries && s.Contract->IsOption()) s.TraderAccount->UpdateMarginOrder(s);
            if (held) {
                // Its contract is held from here on, whatever the trigger check does.
                queue.TakeHeldOrder(s);
                s.UpdateSequence = api.NextMessageSequence();
            }
        }
        // Built under the lock, which the host's answers need to change a state;
        // sent once it is left, since the throttle may wait.
        if (!held && halves[1].taken && api.QuellorMode) {
            message = std::make_unique<TMQLORSendWholesaleOrderWithLegs>();
            BuildMessage(*message, entry, *halves[0].state, *halves[1].state);
        }
    }
    // The events are queued before the message is sent, so they precede anything the host's answer
    // to it causes. A primary already in the queue gets its event even if the secondary was
    // refused.
    for (const Half& half : halves) {
        if (half.taken) AddOrderCallback(half.id, half.previous, half.state->Status);
    }
    if (!halves[1].taken) {
        throw ERuvoError("The order queue refused the new order " + (halves[0].taken ? halves[1].id : halves[0].id));
    }
    // Null for a held pair and when QuellorMode is off; nothing is sent then.
    if (message) message->Send();
    if (held) {
        for (int i = 0; i < 2; ++i) {
            // Only an upper-case 'Y' has the trigger checked at once, and each half decides by its
            // own record.
            if (records[i]->TriggerNow == 'Y') CheckSyntheticOrders(api, *halves[i].state->Contract, halves[i].id);
        }
    }
    // Reached only on success; after a refusal or an exception the caller's id pair is unchanged.
    CopyIDs(entry.orderIDs, halves[0].id, halves[1].id);
    return 0;
}

}  // namespace ruvo
