// Creation and release of the central object's queues.
#include "model/repository.h"

#include <initializer_list>
#include <limits>

#include "model/accounts.h"
#include "model/amending.h"
#include "model/cache.h"
#include "model/classapi.h"
#include "model/clientpath.h"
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
#include "model/utils.h"
#include "platform/files.h"

namespace ruvo {

// The caller's reference is moved into the list, which keeps the item alive after its queue has
// dropped it. A null item is ignored and does not count.
void TRetiredItems::Keep(std::shared_ptr<TStreamable> item) {
    if (!item) return;
    std::lock_guard guard(lock_);
    items_.push_back(std::move(item));
}

std::size_t TRetiredItems::Count() const {
    std::lock_guard guard(lock_);
    return items_.size();
}

// The list is swapped into a local under the lock and destroyed after the inner block has released
// it. Item destructors thus run with the lock free, and one that called back into this object
// would not deadlock.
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
    // The old state's entry goes out before the new one goes in; the other way round, the removal
    // could take out the entry just written. Both calls go to the new state's account, and without
    // one nothing is touched, the old entry included.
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

// The two stages answer failure differently. If a queue cannot be created, the exception is
// replaced by ERuvoError and startup ends; if the saved data cannot be read, the failure is logged
// and startup completes with LastLogonID at -1.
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
    AddTrace(dkInfo, "StartupRepository", "Queues created.  Loading data...");
    // Besides emptying the queues this zeroes the order counters and stops the contract file
    // thread, so loading starts from a known state.
    ClearQueues();
    Logon.LastLogonID = -1;
    // The items' references resolve against this object, which is not published yet.
    TItemOwnerScope owner(*this);
    // The last session's logon: the host goes on from its sequences. A damaged file
    // is reported and the library starts with what could be read.
    try {
        // LoadLogon's result sets the flag alone; the sequences are taken over when Current()
        // returns a logon. That happens whatever InitReset says, which skips just the reference
        // file below.
        Logon.LogonFileMissing = !UserLogonQ->LoadLogon();
        if (const std::shared_ptr<TUserLogon> logon = UserLogonQ->Current()) {
            Logon.LastLogonID = logon->Sequence;
            TradeSequence.Set(logon->DBSequence);
            ReferenceSequence.Set(logon->RefSequence);
            TradingDate = logon->LastDate;
            DatabaseID.Set(logon->DBIdentifier);
        }
        const std::string infoFile = GetClientPath() + kReferenceFileName;
        if (platform::FileExists(infoFile) && !InitReset) {
            std::string content;
            if (!platform::ReadWholeFile(infoFile, content)) throw EInOutError("Cannot open " + infoFile);
            TStreamReader stream(content);
            // The steps follow the stream: the timestamp is read from where the sections left the
            // reader. Being last, it is not set when an earlier step throws.
            LoadReferenceSections(*this, stream);
            StartContractFileReader(*this);
            FixLocalMessageID();
            RefDataTimestamp.Set(StreamReadText(stream));
        }
    } catch (const std::exception& failure) {
        LogLine(std::string("Exception loading Reference Data: ") + failure.what());
        // The sequences, trading date and database id already taken from the logon stay as they
        // are; the logon id alone is withdrawn.
        Logon.LastLogonID = -1;
    } catch (...) {
        LogLine("Exception loading Reference Data: unknown failure");
        Logon.LastLogonID = -1;
    }
    AddTrace(dkExit, "StartupRepository", "");
}

// Leaves LocalMessageID below the ids of the messages in the queue. Starting at 0, the ids 3, -5
// and -6 leave it at 0, then move it to -6 and to -7. The lowest int32 is kept as it is, because
// subtracting 1 would overflow.
void TClassAPI::FixLocalMessageID() {
    if (!UserMessageQ) return;
    for (const TIndexList::ItemPtr& item : UserMessageQ->Snapshot()) {
        const int32_t id = StrToIntTrailingMinus(static_cast<const TUserMessage&>(*item).Sequence, 0);
        // Nothing lies below the bottom of the range.
        if (id <= LocalMessageID) LocalMessageID = id == std::numeric_limits<int32_t>::min() ? id : id - 1;
    }
}

void TClassAPI::ClearQueues() {
    // The thread fills the contract queue and walks it: it goes first.
    StopContractFileThread(*this, false);
    if (FillQ) FillQ->Clear();
    ClearOrderQueues();
    // UserLogonQ is not in this list, so a clear leaves the logon in place. The null test allows a
    // call while a queue does not exist.
    for (TIndexList* queue : std::initializer_list<TIndexList*>{
             ContractQ.get(), CommodityQ.get(), ExchangeQ.get(), UserMessageQ.get(), ReportQ.get(),
             TraderAccountQ.get(), ExchangeRateQ.get(), ReportTypeQ.get(), OrderTypeQ.get(), MarginRatingQ.get()}) {
        if (queue != nullptr) queue->Clear();
    }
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

// Narrower than ClearQueues: contracts, accounts, reports and reference data stay, and the
// contract file thread is not stopped. The event is added before the queues are emptied, the flag
// set afterwards.
void TClassAPI::ResetTradingQueues() {
    AddCallback(RV_EVENT_ORDER_BOOK_RESET);
    if (FillQ) FillQ->Clear();
    ClearOrderQueues();
    if (UserMessageQ) UserMessageQ->Clear();
    QueuesReset = true;
}

void TClassAPI::ShutdownRepository() {
    AddTrace(dkStart, "ShutdownRepository", "");
    // A saving shutdown lets a running read or write finish: what it reads is saved,
    // what it writes is what the saved logon vouches for.
    const bool save = Logon.LoggedOn && OrderQ != nullptr;
    // A failure to stop the thread is swallowed so that saving and freeing still take place.
    try {
        StopContractFileThread(*this, save);
    } catch (...) {
    }
    if (save) {
        bool saved = false;
        try {
            TItemOwnerScope owner(*this);
            const std::string path = GetClientPath() + kReferenceFileName;
            saved = CacheFileWriter.load()(path, EncodeReferenceData(*this));
            if (!saved) LogLine("Cannot write " + path);
        } catch (const std::exception& failure) {
            LogLine(std::string("Exception saving Reference Data: ") + failure.what());
        } catch (...) {
            LogLine("Exception saving Reference Data: unknown failure");
        }
        // Two cases lead here: the reference file was not written, or it was but ContractsFileDue
        // is still set. In both, a logon file left behind would let the next startup go on from
        // sequences that the cache does not match.
        if (!saved || ContractsFileDue) {
            // Newer watermarks must not vouch for an older cache.
            const std::string logonFile = GetClientPath() + "logon.dat";
            if (platform::FileExists(logonFile)) platform::DeleteFile(logonFile);
            LogLine("Cache files not saved: logon.dat deleted, the next logon downloads everything");
        }
    }
    AddTrace(dkInfo, "ShutdownRepository", "Data Saved. Freeing memory...");
    try {
        // RetiredItems is released last, because the orders, fills and positions freed before it
        // may still point at the items it keeps.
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
