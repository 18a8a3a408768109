// Creation and release of the central object's queues.
#include "model/repository.h"

#include "model/accounts.h"
#include "model/amending.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/errors.h"
#include "model/events.h"
#include "model/fill.h"
#include "model/positions.h"
#include "model/log.h"
#include "model/margin.h"
#include "model/orderq.h"
#include "model/refdata.h"
#include "model/reports.h"

namespace ruvo {

void TRetiredItems::Keep(std::shared_ptr<TStreamable> item) {
    if (!item) return;
    std::lock_guard guard(lock_);
    items_.push_back(std::move(item));
}

std::size_t TRetiredItems::Count() const {
    std::lock_guard guard(lock_);
    return items_.size();
}

void TRetiredItems::Clear() {
    std::vector<std::shared_ptr<TStreamable>> old;
    {
        std::lock_guard guard(lock_);
        old.swap(items_);
    }
}

namespace {

// The margin entries follow the states the order queue settles.
void InstallMarginOrderHooks(TOrderQHooks& hooks) {
    hooks.AmendSettled = [](TClassAPI&, const TOrderItem& current, const TOrderItem& state) {
        if (!state.TraderAccount) return;
        state.TraderAccount->RemoveMarginOrder(current);
        state.TraderAccount->UpdateMarginOrder(state);
    };
    hooks.RemoveMarginOrder = [](TClassAPI&, TTraderAccountItem& account, const TOrderItem& state) {
        account.RemoveMarginOrder(state);
    };
    hooks.UpdateMarginOrder = [](TClassAPI&, TTraderAccountItem& account, const TOrderItem& state) {
        account.UpdateMarginOrder(state);
    };
}

}  // namespace

void TClassAPI::StartupRepository() {
    AddTrace(dkStart, "StartupRepository", "");
    try {
        RetiredItems = std::make_unique<TRetiredItems>();
        OrderQ = std::make_unique<TOrderQ>(this);
        FillQ = std::make_unique<TFillQ>();
        PositionDirectory = std::make_unique<TPositionDirectory>();
        // An order that moves to another account takes its fills and positions along.
        OrderQ->Hooks.AccountChanged = &FillsFollowAccount;
        InstallMarginOrderHooks(OrderQ->Hooks);
        ExchangeQ = std::make_unique<TExchangeQ>();
        CommodityQ = std::make_unique<TCommodityQ>();
        UserMessageQ = std::make_unique<TUserMessageQ>();
        ContractQ = std::make_unique<TContractQ>(this);
        ReportQ = std::make_unique<TReportQ>();
        TraderAccountQ = std::make_unique<TTraderAccountQ>(this);
        ExchangeRateQ = std::make_unique<TExchangeRateQ>();
        ReportTypeQ = std::make_unique<TReportTypeQ>();
        OrderTypeQ = std::make_unique<TOrderTypeQ>();
        UserLogonQ = std::make_unique<TUserLogonQ>();
        MarginRatingQ = std::make_unique<TMarginRatingQ>();
        CancelTimeouts = std::make_unique<TOrderTimeouts>(&TOrderItem::CancelTimeOut);
        SentTimeouts = std::make_unique<TOrderTimeouts>(&TOrderItem::SentTimeOut);
        QueuedTimeouts = std::make_unique<TOrderTimeouts>(&TOrderItem::QueuedTimeOut);
        AmendingOrders = std::make_unique<TAmendingOrdersList>();
        SetOrderSequenceLookup(&OrderSequenceOf);
    } catch (...) {
        AddTrace(dkInfo, "StartupRepository", "Exception: Cannot initialise local Database");
        throw ERuvoError("Cannot initialise local Database");
    }
    Logon.LastLogonID = -1;
    // The last session's logon: the host goes on from its sequences. A damaged file
    // is reported and the library starts as if there were none.
    try {
        Logon.LogonFileMissing = !UserLogonQ->LoadLogon();
        if (const std::shared_ptr<TUserLogon> logon = UserLogonQ->Current()) {
            Logon.LastLogonID = logon->Sequence;
            TradeSequence.Set(logon->DBSequence);
            ReferenceSequence.Set(logon->RefSequence);
            TradingDate = logon->LastDate;
            DatabaseID.Set(logon->DBIdentifier);
        }
    } catch (const std::exception& failure) {
        LogLine(std::string("Exception loading Reference Data: ") + failure.what());
        Logon.LastLogonID = -1;
    } catch (...) {
        LogLine("Exception loading Reference Data: unknown failure");
        Logon.LastLogonID = -1;
    }
    AddTrace(dkExit, "StartupRepository", "");
}

void TClassAPI::ClearOrderQueues() {
    if (OrderQ) OrderQ->Clear();
    {
        std::lock_guard guard(OrderIDs.OrderIDLock);
        OrderIDs.QueuedOrderIDs.clear();
    }
    OrderIDs.SyntheticOrderCounter = 0;
    OrderIDs.LocalOrderCounter = 0;
}

void TClassAPI::ResetTradingQueues() {
    AddCallback(RV_EVENT_ORDER_BOOK_RESET);
    ClearOrderQueues();
    if (UserMessageQ) UserMessageQ->Clear();
    QueuesReset = true;
}

void TClassAPI::ShutdownRepository() {
    AddTrace(dkStart, "ShutdownRepository", "");
    try {
        OrderQ.reset();
        FillQ.reset();
        PositionDirectory.reset();
        ContractQ.reset();
        CommodityQ.reset();
        ExchangeQ.reset();
        UserMessageQ.reset();
        ReportQ.reset();
        TraderAccountQ.reset();
        ExchangeRateQ.reset();
        ReportTypeQ.reset();
        OrderTypeQ.reset();
        MarginRatingQ.reset();
        CancelTimeouts.reset();
        SentTimeouts.reset();
        QueuedTimeouts.reset();
        AmendingOrders.reset();
        UserLogonQ.reset();
        RetiredItems.reset();
    } catch (...) {
        // Freeing goes on whatever one queue did.
    }
    AddTrace(dkExit, "ShutdownRepository", "");
}

}  // namespace ruvo
