#include "comms/order_messages.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "comms/classic_fields.h"
#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/errors.h"
#include "model/log.h"
#include "model/orderitem.h"
#include "model/orderq.h"
#include "model/positions.h"
#include "model/refdata.h"
#include "model/utils.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/nodestructor.h"
#include "platform/numtext.h"
#include "platform/text.h"

namespace ruvo {
namespace {

TClassAPI& Central(const char* who) {
    TClassAPI* api = API();
    if (api == nullptr) throw ERuvoError(std::string(who) + ": no central object");
    return *api;
}

// The contract and order type every full request names; the callers check them
// first, so a state without them is a caller's fault, reported as such.
void RequireContractAndType(const TOrderItem& order, const char* who) {
    if (!order.Contract) throw ERuvoError(std::string(who) + ": order " + order.OrderID() + " has no contract");
    if (!order.OrderType) throw ERuvoError(std::string(who) + ": order " + order.OrderID() + " has no order type");
}

// Price text: fixed, 8 decimals (at most 15 significant digits).
std::string PriceText(double value) { return platform::FormatFixed(value, 8); }
// Plain text: the shortest general form.
std::string PlainText(double value) { return platform::FormatGeneral(value); }
// Margin text: 8 decimals of the value rounded to 10 significant digits. The rounded
// text reads back as the double nearest to it, which the fixed form shows exactly.
std::string MarginText(double value) {
    double rounded = value;
    if (!platform::TryReadFloat(platform::FormatGeneral(value, 10), rounded)) rounded = value;
    return platform::FormatFixed(rounded, 8);
}
// Money text: no decimals, the value rounded to 10 significant digits first.
std::string MoneyText(double value) {
    double rounded = value;
    if (!platform::TryReadFloat(platform::FormatGeneral(value, 10), rounded)) rounded = value;
    if (std::fabs(rounded) < 0.5) return "0";  // never "-0"
    return platform::FormatFixed(rounded, 0);
}

// The order's account's profit and loss over all its contracts, with the Flag the
// risk figures give it (options valued unless the risk method values them).
double AccountPL(const TClassAPI& api, const TOrderItem& order) {
    double pl = 0;
    int32_t bought = 0, sold = 0;
    GetTotalPos(api, order.TraderAccountName(), !api.Functions.Has(TFunction::OptionRiskMargin), pl, bought, sold);
    return pl;
}

// The order's lots, negative for a sale.
int32_t SignedLots(const TOrderItem& order) {
    return order.BuySell == TPurchase::Sell ? -order.TargetLots : order.TargetLots;
}

std::string_view CharText(const char& c) { return c == '\0' ? std::string_view() : std::string_view(&c, 1); }

bool HasText(std::string_view text) { return !platform::Trim(text).empty(); }

double SlotPrice(const TContractItem& contract, int slot) { return contract.GetPrice(slot).Price; }

// The price an order's premium is reckoned at: its own when its type asks for prices,
// else the market's offer.
double ReferencePrice(const TOrderItem& order) {
    if (order.OrderType->PricesRequired.load() > 0) return order.Price;
    return SlotPrice(*order.Contract, 1);
}

void TraceBuild(int32_t code, const TOrderItem& order) {
    std::string text = "Build Order: ";
    const auto line = [&text](std::string_view name, std::string_view value) {
        text.append("\r\n   ").append(name).append(value);
    };
    line("Code:        ", platform::FormatInt(code));
    line("ID:          ", order.ID.Get());
    line("UserName:    ", order.Text(TOrderText::UserName));
    line("Account:     ", order.TraderAccountName());
    line("OrderType:   ", order.OrderType ? std::string_view(order.OrderType->Name) : std::string_view());
    line("Exchange:    ", order.Contract ? order.Contract->ExchangeName() : std::string());
    line("Commodity:   ", order.Contract ? order.Contract->CommodityName() : std::string());
    line("ContractDate:", order.Contract ? std::string_view(order.Contract->ContractDate()) : std::string_view());
    line("BuySell:     ", platform::FormatInt(static_cast<int>(order.BuySell)));
    line("Price:       ", PlainText(order.Price));
    line("Price2:      ", PlainText(order.Price2));
    line("TargetLots:  ", platform::FormatInt(order.TargetLots));
    LogLine(text);
}

// ---- The order-rate throttle ----
//
// A window of ThrottleWindow seconds opens with the first order after the last window
// lapsed; the orders in it are counted, and the one past ThrottleMaxOrders waits for
// the window's end and for ThrottleMinGap tenths after the last send, then opens the
// next window. An order planned while another still waits is planned from that one's
// send time, so that none overtakes it. The plan is made under one small lock; the
// sleep happens outside every lock.
//
// The central object's three throttle fields hold monotonic time, so a wall clock set
// back cannot hold orders up: LastOrderSendTime the latest send (planned), and
// LastThrottlePause the opening of the current window, whose count is
// ThrottleOrderCount (0: no window yet).

std::mutex& ThrottleLock() {
    static platform::NoDestructor<std::mutex> lock;
    return *lock;
}

int64_t MillisOf(const std::atomic<platform::TDateTime>& field) { return platform::DateTimeToMillis(field.load()); }
void StoreMillis(std::atomic<platform::TDateTime>& field, int64_t millis) {
    field.store(platform::MillisToDateTime(millis));
}

// How long this order must wait, in milliseconds; the plan is recorded.
int64_t PlanOrderSend(TClassAPI& api, bool throttled) {
    platform::Clock& clock = platform::CurrentClock();
    std::lock_guard guard(ThrottleLock());
    const int64_t now = clock.MonotonicMillis();
    const int64_t lastSend = MillisOf(api.LastOrderSendTime);
    const bool limited = api.ThrottleMaxOrders > 0 || api.ThrottleWindow > 0 || api.ThrottleMinGap > 0;
    if (!throttled || !limited) {
        StoreMillis(api.LastOrderSendTime, std::max(now, lastSend));
        return 0;
    }
    const int64_t window = int64_t{api.ThrottleWindow} * 1000;
    const int64_t gap = int64_t{api.ThrottleMinGap} * 100;
    const int64_t from = std::max(now, lastSend);
    const int64_t opened = MillisOf(api.LastThrottlePause);
    int64_t sendAt = from;
    if (api.ThrottleOrderCount <= 0 || from >= opened + window) {
        StoreMillis(api.LastThrottlePause, from);
        api.ThrottleOrderCount = 1;
    } else if (api.ThrottleOrderCount + 1 <= api.ThrottleMaxOrders) {
        ++api.ThrottleOrderCount;
    } else {
        sendAt = std::max(opened + window, lastSend + gap);
        StoreMillis(api.LastThrottlePause, sendAt);
        api.ThrottleOrderCount = 1;
    }
    StoreMillis(api.LastOrderSendTime, sendAt);
    return sendAt - now;
}

// The send hook of both classes: the throttle, then the host link.
void SendOrderMessage(TRuvoMessage& message, bool cancellation) {
    TClassAPI& api = Central("Order.Send");
    const int64_t wait = PlanOrderSend(api, !cancellation && api.OrderThrottleEnabled);
    if (wait > 0) platform::CurrentClock().SleepFor(wait);
    message.TRuvoMessage::Send();
}

// ---- Field-list requests ----

#define RUVO_ORDER_FIELDS(X)                                                                                        \
    X(Msg) X(OID) X(EID) X(Usr) X(TA) X(OTy) X(TID) X(Ex) X(C) X(CD) X(BS) X(Pr) X(Pr2) X(TLt) X(CTX) X(PnL) X(Mar) \
    X(OPr) X(OC) X(LID) X(XR) X(Bid) X(Ofr) X(GTD) X(Ref) X(Pri) X(TgD) X(BtID) X(BtCt) X(BtSt) X(BtTy) X(BgRf) X(POD)     \
    X(DFD) X(sLoc) X(rPr) X(rPr2) X(CID) X(ERf) X(APIM) X(APUr) X(YDSP) X(INLg) X(IFLg) X(MiCS) X(MxCS) X(RAN)      \
    X(TicT) X(TicV) X(L1Pr) X(L1Vo) X(L2Pr) X(L2Vo) X(L3Pr) X(L3Vo) X(StOT) X(StS1) X(StS2) X(StLPr) X(EAc) X(BOF)  \
    X(Bdg) X(lUsr) X(lTA) X(lBOF) X(lOID) X(lEAc) X(rRID1) X(rRID2)

enum class F : uint8_t {
#define RUVO_ORDER_FIELD_ENUM(name) name,
    RUVO_ORDER_FIELDS(RUVO_ORDER_FIELD_ENUM)
#undef RUVO_ORDER_FIELD_ENUM
};

constexpr std::string_view kFieldNames[] = {
#define RUVO_ORDER_FIELD_NAME(name) #name,
    RUVO_ORDER_FIELDS(RUVO_ORDER_FIELD_NAME)
#undef RUVO_ORDER_FIELD_NAME
};

// The fields of each request in the order the host reads them.
constexpr F kNewOrderHead[] = {
    F::Msg,  F::OID,  F::Usr,  F::TA,   F::OTy,  F::TID,  F::Ex,   F::C,    F::CD,   F::BS,   F::Pr,   F::Pr2,
    F::TLt,  F::CTX,  F::PnL,  F::Mar,  F::OPr,  F::OC,   F::LID,  F::XR,   F::Bid,  F::Ofr,  F::GTD,  F::Ref,  F::Pri,  F::TgD,
    F::BtID, F::BtCt, F::BtSt, F::BtTy, F::BgRf, F::POD,  F::DFD,  F::sLoc, F::rPr,  F::rPr2, F::CID,  F::ERf,
    F::APIM, F::APUr, F::YDSP, F::INLg, F::IFLg, F::MiCS, F::MxCS, F::RAN,  F::TicT, F::TicV};
constexpr F kProtection[] = {F::L1Pr, F::L1Vo, F::L2Pr, F::L2Vo, F::L3Pr,
                             F::L3Vo, F::StOT, F::StS1, F::StS2, F::StLPr};
constexpr F kRouting[] = {F::EAc, F::BOF, F::Bdg, F::lUsr, F::lTA, F::lBOF, F::lOID, F::lEAc, F::rRID1, F::rRID2};
constexpr F kAmendmentHead[] = {
    F::Msg,  F::OID,  F::EID,  F::TA,   F::Usr,  F::Pr,   F::Pr2,  F::TLt,  F::Bid,  F::Ofr,  F::PnL,  F::OC,
    F::Mar,  F::OPr,  F::Ref,  F::Pri,  F::TgD,  F::sLoc, F::rPr,  F::rPr2, F::CID,  F::ERf,  F::POD,  F::DFD,
    F::APIM, F::APUr, F::YDSP, F::INLg, F::IFLg, F::MiCS, F::MxCS, F::RAN,  F::TicT, F::TicV};
// One order of a wholesale pair, every field a member of the pair's group.
constexpr F kWholesaleOrder[] = {F::OID, F::Usr, F::TA,   F::OTy,  F::TID,  F::Ex,   F::C,    F::CD,  F::BS,
                                 F::Pr,  F::Pr2, F::TLt,  F::CTX,  F::PnL,  F::Mar,  F::OPr,  F::OC,   F::LID, F::XR,
                                 F::Bid, F::Ofr, F::GTD,  F::Ref,  F::Pri,  F::TgD,  F::BtID, F::BtTy, F::BtCt,
                                 F::BtSt, F::ERf};
constexpr F kIdentity[] = {F::Msg, F::OID, F::EID};
constexpr F kCodeOnly[] = {F::Msg};

// One plain field as a sent list writes it: the value trimmed, left out when empty,
// with no field separator (or terminator) of a caller's inside it.
void AppendPlainField(std::string& out, std::string_view name, std::string_view value) {
    value = platform::Trim(value);
    if (value.empty()) return;
    out.append(name).push_back('=');
    const std::size_t at = out.size();
    out.append(value);
    // Every byte stored, chosen without a branch, so that the scan runs many bytes a step.
    char* const bytes = out.data() + at;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = bytes[i];
        bytes[i] = c == kSOH || c == '\0' ? ' ' : c;
    }
    out.push_back(kSOH);
}

class FieldBuilder {
public:
    // Every field written straight into the request's text, in order: for requests
    // without groups, whose fields each come once.
    FieldBuilder(std::string& encoded, const TClassAPI& api, int32_t code, const TOrderItem& order)
        : encoded_(&encoded), api_(api), code_(code), order_(order) {}
    // Every field a member of `group` at `occurrence` (1-based); a field without a
    // value holds its place there.
    FieldBuilder(TFieldsSendList& list, const TClassAPI& api, int32_t code, const TOrderItem& order, int32_t group,
                 int32_t occurrence)
        : list_(&list), api_(api), code_(code), order_(order), group_(group), occurrence_(occurrence) {}

    template <std::size_t N>
    void Add(const F (&fields)[N]) {
        for (const F field : fields) Add(field);
    }

private:
    void Put(F field, std::string_view value) {
        if (encoded_ != nullptr) return AppendPlainField(*encoded_, kFieldNames[static_cast<int>(field)], value);
        list_->AddField(kFieldNames[static_cast<int>(field)], value, false, group_, occurrence_);
    }
    // A field this order leaves out: in a group it still holds the order's place.
    void Skip(F field) {
        if (group_ >= 0) Put(field, {});
    }
    void Text(F field, TOrderText text) { Put(field, order_.Text(text)); }
    void Joined(F field, TOrderText first, TOrderText second) {
        std::string joined(order_.Text(first));
        joined.append(order_.Text(second));
        Put(field, joined);
    }
    bool NewOrder() const { return code_ == 3301; }
    bool Wholesale() const { return code_ == TMQLORSendOrder::kWholesaleOrderCode; }

    // The account's margin with a trade of the order's signed lots at its price; an
    // amendment's own order stands for that trade.
    void Margin() {
        if (Wholesale()) return WholesaleMargin();
        const std::shared_ptr<TTraderAccountItem> account =
            api_.TraderAccountQ ? api_.TraderAccountQ->FindAccount(order_.TraderAccountName()) : nullptr;
        const double margin =
            account ? CalcMarginReq(api_, order_.Contract.get(), *account, NewOrder() ? std::string() : order_.ID.Get(),
                                    1, SignedLots(order_), order_.Price, true)
                    : 0.0;
        Put(F::Mar, MarginText(margin));
    }

    // A wholesale order's margin is the account's with the order as the classic new
    // order reckons it; an option reckoned by risk takes its value of one lot as price.
    void WholesaleMargin() {
        const bool option = OptionByRisk();
        const double margin = GetOrderMarginRequired(api_, order_, option ? OptionLotValue() : 0.0);
        Put(F::Mar, option ? MarginText(margin) : MoneyText(margin));
    }

    bool OptionByRisk() const {
        return api_.Functions.Has(TFunction::OptionRiskMargin) && order_.Contract->IsOption();
    }
    // One lot at the order's reference price.
    double OptionLotValue() const {
        const TContractItem& contract = *order_.Contract;
        double price = ReferencePrice(order_);
        if (NewOrder() || Wholesale()) price = FractionalToDecimal(contract.TicksPerPoint(), price);
        return GetContractValue(api_, contract, 1, order_.BuySell, price);
    }

    // The option value goes with a new order whenever the host reckons option margins
    // by risk, with an amendment only for an option.
    // A wholesale order carries it for an option only, reckoned as a new order does.
    void OptionValue() {
        if (!api_.Functions.Has(TFunction::OptionRiskMargin)) return Skip(F::OPr);
        if (!NewOrder() && !order_.Contract->IsOption()) return Skip(F::OPr);
        Put(F::OPr, MarginText(OptionLotValue()));
    }

    void Add(F field) {
        using platform::FormatInt;
        const TOrderItem& o = order_;
        switch (field) {
            case F::Msg: return Put(field, FormatInt(code_));
            case F::OID: return Put(field, o.ID.Get());
            case F::EID: return Text(field, TOrderText::ExchangeID);
            case F::Usr: return Text(field, TOrderText::UserName);
            case F::TA: return Put(field, o.TraderAccountName());
            case F::OTy: return Put(field, o.OrderType->Name);
            case F::TID: return Put(field, FormatInt(o.OrderType->OrderTypeID.load()));
            case F::Ex: return Put(field, o.Contract->ExchangeName());
            case F::C: return Put(field, o.Contract->CommodityName());
            case F::CD: return Put(field, o.Contract->ContractDate());
            case F::BS: return Put(field, FormatInt(static_cast<int>(o.BuySell)));
            case F::Pr: return Put(field, NewOrder() || Wholesale() ? PriceText(o.Price) : PlainText(o.Price));
            case F::Pr2: return Put(field, NewOrder() || Wholesale() ? PriceText(o.Price2) : PlainText(o.Price2));
            case F::TLt: return Put(field, FormatInt(o.TargetLots));
            case F::CTX: return Joined(field, TOrderText::DateClientSent, TOrderText::TimeClientSent);
            case F::PnL: return Put(field, MoneyText(AccountPL(api_, o)));
            case F::Mar: return Margin();
            case F::OPr: return OptionValue();
            case F::OC: return Put(field, CharText(o.OpenOrClose));
            case F::LID: return Text(field, TOrderText::LinkedOrder);
            case F::XR: return Put(field, FormatInt(o.XRefP));
            case F::Bid: return Put(field, PlainText(SlotPrice(*o.Contract, 0)));
            case F::Ofr: return Put(field, PlainText(SlotPrice(*o.Contract, 1)));
            case F::GTD: {
                const std::string_view date = o.Text(TOrderText::GoodTillDate);
                if (HasText(date)) return Put(field, std::string(date).append("000000"));
                return Skip(field);
            }
            case F::Ref: return Put(field, o.Reference());
            case F::Pri: return Put(field, FormatInt(o.Priority));
            case F::TgD: return Joined(field, TOrderText::TriggerDate, TOrderText::TriggerTime);
            case F::BtID: return Text(field, TOrderText::BatchID);
            case F::BtCt: return Put(field, FormatInt(o.BatchCount));
            case F::BtSt: return Text(field, TOrderText::BatchStatus);
            case F::BtTy: return Text(field, TOrderText::BatchType);
            case F::BgRf: return Text(field, TOrderText::BigRefField);
            case F::POD: return Text(field, TOrderText::ParentID);
            case F::DFD: return Put(field, CharText(o.DoneForDay));
            case F::sLoc: return Text(field, TOrderText::SenderLocationID);
            case F::rPr: return Text(field, TOrderText::Rawprice);
            case F::rPr2: return Text(field, TOrderText::Rawprice2);
            case F::CID: return Text(field, TOrderText::ClientID);
            case F::ERf: return Text(field, TOrderText::ESARef);
            case F::APIM: return Put(field, CharText(o.APIM));
            case F::APUr: return Text(field, TOrderText::APIMUser);
            case F::YDSP: return Text(field, TOrderText::YDSPAudit);
            case F::INLg: return Text(field, TOrderText::ICSNearLegPrice);
            case F::IFLg: return Text(field, TOrderText::ICSFarLegPrice);
            case F::MiCS: return Put(field, FormatInt(o.MinClipSize));
            case F::MxCS: return Put(field, FormatInt(o.MaxClipSize));
            case F::RAN: return Put(field, CharText(o.Randomise));
            case F::TicT: return Text(field, TOrderText::TicketType);
            case F::TicV: return Text(field, TOrderText::TicketVersion);
            case F::L1Pr: return Text(field, TOrderText::Pr1Price);
            case F::L1Vo: return Put(field, FormatInt(o.Pr1Volume));
            case F::L2Pr: return Text(field, TOrderText::Pr2Price);
            case F::L2Vo: return Put(field, FormatInt(o.Pr2Volume));
            case F::L3Pr: return Text(field, TOrderText::Pr3Price);
            case F::L3Vo: return Put(field, FormatInt(o.Pr3Volume));
            case F::StOT: return Text(field, TOrderText::StType);
            case F::StS1: return Put(field, PlainText(o.StSteps1));
            case F::StS2: return Put(field, PlainText(o.StSteps2));
            case F::StLPr: return Text(field, TOrderText::StPrice);
            case F::EAc: return Text(field, TOrderText::ExchangeField);
            case F::BOF: return Text(field, TOrderText::BOFID);
            case F::Bdg: return Text(field, TOrderText::Badge);
            case F::lUsr: return Text(field, TOrderText::LocalUserName);
            case F::lTA: return Text(field, TOrderText::LocalTraderAccount);
            case F::lBOF: return Text(field, TOrderText::LocalBOF);
            case F::lOID: return Text(field, TOrderText::LocalOrderID);
            case F::lEAc: return Text(field, TOrderText::LocalEAC);
            case F::rRID1: return Text(field, TOrderText::RoutingID1);
            case F::rRID2: return Text(field, TOrderText::RoutingID2);
        }
    }

    std::string* encoded_ = nullptr;
    TFieldsSendList* list_ = nullptr;
    const TClassAPI& api_;
    const int32_t code_;
    const TOrderItem& order_;
    const int32_t group_ = -1;
    const int32_t occurrence_ = -1;
};

// ---- Classic requests ----

constexpr std::size_t kClassicIDWidth = 10;

void PutClassic(TRuvoMessage& message, std::size_t offset, std::size_t width, std::string_view text) {
    char* field = message.Body() + offset;
    std::memset(field, ' ', width);
    PutField(field, width, text);
}

char ClassicSide(TPurchase side) {
    switch (side) {
        case TPurchase::Buy: return '1';
        case TPurchase::Sell: return '2';
        default: return '3';
    }
}

}  // namespace

TMSendOrder::TMSendOrder() : TRuvoMessage(0, kLength) {}

void TMSendOrder::BuildOrder(int32_t code, const TOrderItem& order) {
    ScopedTrace trace("TMSendOrder.BuildOrder");
    if (code != 70 && code != 72) {
        throw ERuvoError("TMSendOrder.BuildOrder: " + platform::FormatInt(code) + " is no classic order code");
    }
    RequireContractAndType(order, "TMSendOrder.BuildOrder");
    Code = FormatMessageCode(code);
    std::memset(Body(), ' ', Length);
    std::memcpy(Body(), Code.data(), 4);
    const TContractItem& contract = *order.Contract;
    const bool newOrder = code == 70;
    using platform::FormatInt;
    if (!newOrder) PutClassic(*this, 4, kClassicIDWidth, order.ID.Get());
    PutClassic(*this, 14, 10, order.Text(TOrderText::UserName));
    PutClassic(*this, 24, 20, order.TraderAccountName());
    PutClassic(*this, 44, 10, order.OrderType->Name);
    PutClassic(*this, 54, 3, FormatInt(order.OrderType->OrderTypeID.load()));
    PutClassic(*this, 57, 10, contract.ExchangeName());
    PutClassic(*this, 67, 10, contract.CommodityName());
    PutClassic(*this, 77, 50, contract.ContractDate());
    Body()[127] = ClassicSide(order.BuySell);
    PutClassic(*this, 128, 10, PriceText(order.Price));
    PutClassic(*this, 138, 10, PriceText(order.Price2));
    PutClassic(*this, 148, 10, FormatInt(order.TargetLots));
    PutClassic(*this, 158, 8, order.Text(TOrderText::DateClientSent));
    PutClassic(*this, 166, 6, order.Text(TOrderText::TimeClientSent));
    if (const TClassAPI* api = API()) {
        PutClassic(*this, 172, 10, MoneyText(AccountPL(*api, order)));
        PutClassic(*this, 182, 10, MoneyText(GetOrderMarginRequired(*api, order, 0)));
    }
    PutClassic(*this, 193, 1, CharText(order.OpenOrClose));
    PutClassic(*this, 197, 10, order.Text(TOrderText::LinkedOrder));
    PutClassic(*this, 207, 10, FormatInt(order.XRefP));
    if (newOrder) {
        PutClassic(*this, 217, 10, PlainText(SlotPrice(contract, 0)));
        PutClassic(*this, 227, 10, PlainText(SlotPrice(contract, 1)));
    }
    const std::string_view goodTill = order.Text(TOrderText::GoodTillDate);
    if (HasText(goodTill)) {
        PutClassic(*this, 237, 8, goodTill);
        PutClassic(*this, 245, 6, "235959");
    }
    PutClassic(*this, 251, 25, order.Reference());
    if (Switch(Debugging)) TraceBuild(code, order);
}

void TMSendOrder::BuildStatusQuery(std::string_view orderID) {
    Code = FormatMessageCode(81);
    std::memset(Body(), ' ', Length);
    std::memcpy(Body(), Code.data(), 4);
    PutClassic(*this, 4, kClassicIDWidth, orderID);
}

void TMSendOrder::FillBuffer(TDynamicBuffer& buffer) {
    ScopedTrace trace("TMSendOrder.FillBuffer");
    WriteClassicFrame(buffer);
}

void TMSendOrder::Send() { SendOrderMessage(*this, Code == "0072"); }

void TMQLORSendOrder::BuildOrder(int32_t code, const TOrderItem& order) {
    ScopedTrace trace("TMQLORSendOrder.BuildOrder");
    if (code == 3301 || code == 3302) RequireContractAndType(order, "TMQLORSendOrder.BuildOrder");
    const TClassAPI& api = Central("TMQLORSendOrder.BuildOrder");
    code_ = code;
    Header.Clear();
    encoded_.clear();
    encodedBuild_ = true;
    FieldBuilder fields(encoded_, api, code, order);
    switch (code) {
        case 3301:
            fields.Add(kNewOrderHead);
            if (order.IsProtectionOrder) fields.Add(kProtection);
            fields.Add(kRouting);
            break;
        case 3302:
            fields.Add(kAmendmentHead);
            fields.Add(kRouting);
            break;
        case 3303:
        case 3304:
            fields.Add(kIdentity);
            break;
        default:
            fields.Add(kCodeOnly);
            break;
    }
    if (Switch(Debugging)) TraceBuild(code, order);
}

void TMQLORSendOrder::Send() { SendOrderMessage(*this, code_ == 3303); }

void TMQLORSendOrder::FillBuffer(TDynamicBuffer& buffer) {
    if (!encodedBuild_) return TSendHostMessage::FillBuffer(buffer);
    std::string_view text = encoded_;
    // Fields added to the body after the build follow the request's own.
    thread_local std::string joined;
    if (Body.Count() != 0) {
        joined.assign(encoded_);
        Body.AppendEncoding(joined);
        text = joined;
    }
    if (text.size() > static_cast<std::size_t>(kMaxFrameBody)) {
        LogLine("TSendHostMessage.FillBuffer: " + platform::FormatInt(code_) + " message of " +
                platform::FormatInt(static_cast<int64_t>(text.size())) + " bytes is too long to send");
        return;
    }
    Length = static_cast<uint16_t>(text.size());
    TRuvoMessage::FillBuffer(buffer);
    buffer.Write(text.data(), static_cast<int32_t>(text.size()));
}

std::string_view TMQLORSendOrder::FieldView(std::string_view name) const {
    if (!encodedBuild_) return Header.FieldView(name);
    std::string_view rest = encoded_;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find(kSOH), rest.size());
        const std::string_view field = rest.substr(0, end);
        if (field.size() > name.size() && field[name.size()] == '=' && field.substr(0, name.size()) == name) {
            return field.substr(name.size() + 1);
        }
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return {};
}

void TMQLORSendOrder::AddWholesaleOrder(const TOrderItem& order, int32_t occurrence) {
    RequireContractAndType(order, "TMQLORSendOrder.BuildOrders");
    const TClassAPI& api = Central("TMQLORSendOrder.BuildOrders");
    if (Header.Count() == 0) Header.AddField("Msg", platform::FormatInt(kWholesaleOrderCode));
    FieldBuilder fields(Header, api, kWholesaleOrderCode, order, kWholesaleGroup, occurrence);
    fields.Add(kWholesaleOrder);
    if (Switch(Debugging)) TraceBuild(kWholesaleOrderCode, order);
}

double GetOrderMarginRequired(const TClassAPI& api, const TOrderItem& order, double price) {
    const std::string name = order.TraderAccountName();
    if (!api.Functions.Has(TFunction::EnabledFunction80)) {
        return (api.OrderQ ? api.OrderQ->GetOpenOrderMargin(name) : 0.0) + GetPositionMargin(api, name);
    }
    const std::shared_ptr<TTraderAccountItem> account =
        api.TraderAccountQ ? api.TraderAccountQ->FindAccount(name) : nullptr;
    if (!account) return 0;
    const TContractItem* contract = order.Contract.get();
    const bool option = contract != nullptr && contract->IsOption();
    const std::string id = order.ID.Get();
    const int32_t lots = order.BuySell == TPurchase::Buy ? order.TargetLots : -order.TargetLots;
    double margin = CalcStrategyMargin(api, nullptr, *account, 0, id, price, option);
    if (contract != nullptr) {
        margin += CalcStrategyMargin(api, contract, *account, lots, id, price, option) -
                  CalcStrategyMargin(api, contract, *account, 0, id, price, option);
    }
    return margin;
}

}  // namespace ruvo
