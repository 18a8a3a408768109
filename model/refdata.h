// The small reference-data items and their queues: exchanges, commodities, order
// types, exchange rates, report types, user messages and the last logon.
//
// The host's reading thread changes these items while export threads read them, so
// every field that may change once an item is in a queue is atomic or a guarded
// text; key fields and references are set before the item is added and stay.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "model/indexlist.h"
#include "model/shared.h"
#include "model/stream.h"
#include "model/types.h"

namespace ruvo {

class TExchange : public TStreamable {
public:
    RUVO_STREAMABLE(TExchange)
    TExchange() = default;
    explicit TExchange(std::string name) : Name(std::move(name)) {}
    static const TPropList& PublishedProperties();

    std::string Name;  // the key, as received
    std::atomic<bool> QueryEnabled{false};
    std::atomic<bool> AmendEnabled{false};
    std::atomic<TStrategyCreator> StrategyCreator{scNone};
    std::atomic<bool> CustomDecimal{false};
    std::atomic<int32_t> Decimals{0};
    std::atomic<char> TicketType{'\0'};
    std::atomic<bool> RFQA{false};
    std::atomic<bool> RFQT{false};
    std::atomic<bool> EnableBlock{false};
    std::atomic<bool> EnableBasis{false};
    std::atomic<bool> EnableAA{false};
    std::atomic<bool> EnableCross{false};
};

class TCommodity : public TStreamable {
public:
    RUVO_STREAMABLE(TCommodity)
    TCommodity() = default;
    static const TPropList& PublishedProperties();

    // The exchange's name; setting it finds the exchange in the central object's
    // exchange queue or adds one of that name, so a commodity always has one.
    std::string ExchangeName() const;
    void SetExchangeName(std::string name);
    std::shared_ptr<TExchange> Exchange() const { return exchange_; }

    std::string Name;  // key part, as received
    SharedText Currency;
    SharedText Group;
    std::atomic<double> OnePoint{0};
    std::atomic<double> TickSize{0};
    std::atomic<int32_t> TicksPerPoint{0};
    std::atomic<int32_t> MarketSubscriptionCount{0};

private:
    std::string exchangeName_;  // kept for a commodity made without a central object
    std::shared_ptr<TExchange> exchange_;
};

class TOrderTypeItem : public TStreamable {
public:
    RUVO_STREAMABLE(TOrderTypeItem)
    TOrderTypeItem() = default;
    static const TPropList& PublishedProperties();

    // The exchange's name, empty without an exchange; setting it only looks the
    // exchange up and leaves the reference empty when it is unknown.
    std::string ExchangeName() const;
    void SetExchangeName(std::string name);
    std::shared_ptr<TExchange> Exchange() const { return exchange_; }
    void SetExchange(std::shared_ptr<TExchange> exchange) { exchange_ = std::move(exchange); }
    // Orders of these types are held by the library.
    bool IsSynthetic() const;

    std::string Name;
    std::atomic<uint8_t> PricesRequired{0};
    std::atomic<uint8_t> VolumesRequired{0};
    std::atomic<uint8_t> DatesRequired{0};
    std::atomic<TOrderTypes> OrderTypeID{otIllegal};
    std::atomic<bool> AutoCreated{false};
    std::atomic<char> TimeTriggered{'\0'};
    std::atomic<char> RealSynthetic{'\0'};
    std::atomic<char> GTCFlag{'\0'};
    std::string TicketType;

private:
    std::shared_ptr<TExchange> exchange_;
};

class TExchangeRate : public TStreamable {
public:
    RUVO_STREAMABLE(TExchangeRate)
    static const TPropList& PublishedProperties();
    std::string Currency;
    std::atomic<double> Rate{0};
};

class TReportType : public TStreamable {
public:
    RUVO_STREAMABLE(TReportType)
    static const TPropList& PublishedProperties();
    std::string ReportType;
};

class TUserMessage : public TStreamable {
public:
    RUVO_STREAMABLE(TUserMessage)
    static const TPropList& PublishedProperties();
    std::string Sequence;
    std::string Content;
    std::atomic<TAlert> IsAlert{alNormal};
    std::atomic<TAlertStatus> Status{altPending};
};

// Replaced whole, never changed in place.
class TUserLogon : public TStreamable {
public:
    RUVO_STREAMABLE(TUserLogon)
    static const TPropList& PublishedProperties();
    int32_t Sequence = 0;
    std::string UserName;
    int32_t LastDate = 0;
    std::string DBSequence;
    std::string RefSequence;
    std::string DBIdentifier;
};

// ---- Queues ----------------------------------------------------------------------

class TExchangeQ : public TIndexList {
public:
    TExchangeQ();
    std::string GetKey(const TStreamable& item) const override;
    using TIndexList::Find;  // the position look-up stays beside the item one
    // By the name as it stands: exchange keys are not trimmed.
    std::shared_ptr<TExchange> Find(std::string_view name) const;
    // Atomic against other callers of FindOrAdd: one exchange per name.
    std::shared_ptr<TExchange> FindOrAdd(std::string_view name);
    // A broadcast request for the exchange, queued with the price requests (no count).
    static void SubscribeBroadcast(const std::shared_ptr<TExchange>& exchange);
    static void UnsubscribeBroadcast(const std::shared_ptr<TExchange>& exchange);

private:
    std::mutex addLock_;
};

class TCommodityQ : public TIndexList {
public:
    TCommodityQ();
    std::string GetKey(const TStreamable& item) const override;
    static std::string MakeKey(std::string_view exchange, std::string_view commodity);
    std::shared_ptr<TCommodity> FindCommodity(std::string_view exchange, std::string_view commodity) const;
};

class TOrderTypeQ : public TIndexList {
public:
    TOrderTypeQ();
    std::string GetKey(const TStreamable& item) const override;
    static std::string MakeKey(std::string_view exchange, std::string_view orderType);
    std::shared_ptr<TOrderTypeItem> FindOrderType(std::string_view exchange, std::string_view orderType) const;
    // The first in key order of that exchange and type.
    std::shared_ptr<TOrderTypeItem> FindByTypeID(const TExchange* exchange, TOrderTypes typeID) const;
    // What an order type made on the fly (the host or the library knows the kind, the
    // reference data does not) carries besides its exchange and name.
    struct TMadeType {
        TOrderTypes typeID = otIllegal;
        bool autoCreated = true;
        uint8_t pricesRequired = 0;
        std::string_view ticketType;
    };
    // That exchange's type of that name, added as `made` says when there is none; when
    // another thread added one meanwhile, the one in the queue answers.
    std::shared_ptr<TOrderTypeItem> FindOrAdd(std::string_view exchange, std::string_view name,
                                              const TMadeType& made);
};

class TExchangeRateQ : public TIndexList {
public:
    TExchangeRateQ();
    std::string GetKey(const TStreamable& item) const override;
    using TIndexList::Find;  // the position look-up stays beside the item one
    std::shared_ptr<TExchangeRate> Find(std::string_view currency) const;
    // 0 for a currency without a rate.
    double GetRate(std::string_view currency) const;
};

class TReportTypeQ : public TIndexList {
public:
    TReportTypeQ();
    std::string GetKey(const TStreamable& item) const override;
};

class TUserMessageQ : public TIndexList {
public:
    TUserMessageQ();
    std::string GetKey(const TStreamable& item) const override;
    static std::string MakeKey(std::string_view sequence) { return SequenceKey(sequence); }
    std::shared_ptr<TUserMessage> FindMessage(std::string_view sequence) const;
};

// At most one entry; a reader always sees the old or the new one.
class TUserLogonQ : public TIndexList {
public:
    TUserLogonQ();
    std::string GetKey(const TStreamable& item) const override;
    void SetLogon(std::shared_ptr<TUserLogon> logon);
    std::shared_ptr<TUserLogon> Current() const;
    // logon.dat in the client path: loaded at start-up (false when there is none),
    // replaced whole at the logoff.
    bool LoadLogon();
    void SaveLogon() const;

private:
    std::mutex setLock_;
};

}  // namespace ruvo
