/*
 * Implements the central object's own bookkeeping: its teardown order, the counters and id lists,
 * the two link slots and the settings that must be fixed before connecting. Callers on several
 * threads share one object, so single values are atomics, while the id lists, the bandwidth arrays
 * and the connection slots each have a lock. The setters ask the connection slots whether a link
 * exists and refuse once it does. The queues exist only between StartupRepository and
 * ShutdownRepository, and the destructor runs the latter after the timer, the delivery and the
 * links have been dealt with.
 */
#include "model/classapi.h"

#include "model/accounts.h"
#include "model/amending.h"
#include "model/cache.h"
#include "model/contracts.h"
#include "model/events.h"
#include "model/fieldslist.h"
#include "model/fill.h"
#include "model/positions.h"
#include "model/log.h"
#include "model/margin.h"
#include "model/orderq.h"
#include "model/refdata.h"
#include "model/reports.h"
#include "model/repository.h"
#include "model/snapshots.h"
#include "model/subscriptions.h"
#include "model/timer.h"
#include "platform/clock.h"
#include "platform/numtext.h"

namespace ruvo {
namespace {

// Start and exit entries around a method of the central object.
using MethodTrace = ScopedTrace;

const char* YesNo(bool value) { return value ? "Y" : "N"; }

constexpr int64_t kMemoryWarningGap = 60'000;  // milliseconds

}  // namespace

// Leaves every queue pointer null until StartupRepository fills it, which is why
// ResetContractPrices and RebuildReportTypes test their queues before use.
TClassAPI::TClassAPI() : Timer(std::make_unique<TRUVOTimer>()), Subscriptions(std::make_unique<TSubscriptions>()) {
    Snapshots = std::make_shared<TSnapshotWaits>();
    PreviousContractFields = std::make_unique<TFieldsList>();
    CurrentContractFields = std::make_unique<TFieldsList>();
    LastMemoryWarning = platform::CurrentClock().MonotonicMillis();
    Bandwidth.BandwidthStartTime = platform::NowLocal();
}

TClassAPI::~TClassAPI() {
    AddTrace(dkStart, "TClassAPI.Destroy", "Started");
    ShuttingDown = true;
    if (Switch(Debugging)) LogLine("API shutdown - killing heartbeat monitor ...");

    // Waits for a running tick; none runs after this.
    Timer.reset();
    AddTrace(dkInfo, "TClassAPI.Destroy", "Timer Stopped");
    // Not waited for: the destruction may run inside a procedure on that thread.
    StopDelivery();
    AddTrace(dkInfo, "TClassAPI.Destroy", "Callback Thread Stopped");

    // Both slots are emptied before either connection is released, so code that runs while one
    // winds down finds neither through LinkConnection. Each reset drops only this share; a thread
    // still holding a copy keeps that connection alive for longer.
    std::shared_ptr<TLinkConnection> price = TakeConnection(psPriceFeed);
    std::shared_ptr<TLinkConnection> host = TakeConnection(psHost);
    price.reset();
    AddTrace(dkInfo, "TClassAPI.Destroy", "PriceFeed Connection Closed");
    host.reset();
    AddTrace(dkInfo, "TClassAPI.Destroy", "Host Connection Closed");

    if (Switch(Debugging)) LogLine("API shutdown - saving data ...");
    // Called from the destructor's body, while all members still exist, because it saves data as
    // well as freeing the queues; member destruction alone would write nothing. It must follow
    // Timer.reset(), since the tick counts down the timeout lists that belong with these queues.
    ShutdownRepository();
    AddTrace(dkInfo, "TClassAPI.Destroy", "Repository Shut Down");

    FlushDebugFiles();
    AddTrace(dkInfo, "TClassAPI.Destroy", "Debug Files Flushed");
    if (Switch(Debugging)) LogLine("API shutdown - shutdown complete");

    // A waiting snapshot export keeps its share of the list and wakes up now.
    Snapshots->Close();
    Snapshots.reset();
}

std::string TClassAPI::NewSyntheticOrderID() {
    // The increment comes first, so a counter of 0 gives "S1" and then "S2". The numbering starts
    // over whenever the counter is put back to 0.
    return 'S' + platform::FormatInt(++OrderIDs.SyntheticOrderCounter);
}

void TClassAPI::AddPreAllocatedOrderID(std::string_view orderID) {
    MethodTrace trace("TClassAPI.AddPreAllocatedOrderID");
    if (!QuellorMode) return;
    std::lock_guard guard(OrderIDs.OrderIDLock);
    // Adding at the back keeps the oldest id in front. The text is copied into the list, so the
    // caller's buffer may go afterwards.
    OrderIDs.PreAllocatedOrderIDs.emplace_back(orderID);
}

void TClassAPI::ClearNewOrderIDs() {
    MethodTrace trace("TClassAPI.ClearNewOrderIDs");
    if (!QuellorMode) return;
    std::lock_guard guard(OrderIDs.OrderIDLock);
    // Only the ids handed out in advance are dropped; QueuedOrderIDs, under the same lock, keeps
    // the orders still waiting for one.
    OrderIDs.PreAllocatedOrderIDs.clear();
}

void TClassAPI::SetOrderIDRequestState(int32_t state) { OrderIDs.OrderIDRequestState = state; }

// Returns the value before the step, so from 0 the results are 0, 1, 2; NextLocalMessageID runs
// downwards in the same way: 0, -1, -2.
int32_t TClassAPI::NextMessageSequence() { return MessageSequence.fetch_add(1); }

int32_t TClassAPI::NextLocalMessageID() { return LocalMessageID.fetch_sub(1); }

void TClassAPI::RequestDisconnect() { DisconnectRequested = true; }

void TClassAPI::ResetContractPrices() {
    try {
        // The state is that of API(), not of this object: once GlobalAPI is cleared for
        // destruction the check gives 1 and nothing is blanked, unless the thread has an
        // ItemOwner.
        if (CheckAPIState() != 0 || !ContractQ) return;
        for (const TIndexList::ItemPtr& item : ContractQ->Snapshot()) {
            std::static_pointer_cast<TContractItem>(item)->BlankPrices(true);
        }
    } catch (...) {
        // Prices that stay are shown as they are; the link goes on.
    }
}

void TClassAPI::RebuildReportTypes() {
    MethodTrace trace("TClassAPI.RebuildReportTypes");
    if (!QuellorMode || !ReportQ || !ReportTypeQ) return;
    for (const TIndexList::ItemPtr& item : ReportQ->Snapshot()) {
        auto& report = static_cast<TReportItem&>(*item);
        if (report.HasNewOrders()) report.BuildText();
        // Keeps one entry for each type: reports of types A, A and B add two entries, and a
        // repeated call adds none.
        if (ReportTypeQ->Exists(report.ReportType)) continue;
        auto type = std::make_shared<TReportType>();
        type->ReportType = report.ReportType;
        ReportTypeQ->Add(std::move(type));
    }
}

bool TClassAPI::CheckMemoryWarning() {
    platform::MemoryStatus status;
    // Loaded once, so the pointer tested for null is the one called, even if another is installed
    // meanwhile.
    const auto read = ReadMemoryStatus.load();
    // Without a page file (Linux without swap) there is no figure to warn on.
    if (read == nullptr || !read(status) || status.totalPageFile == 0) return false;
    // The share in use, in percent: 40 available of 1000 gives 100 - 4 = 96, which reaches the
    // default level of 95; 100 available gives 90 and no warning.
    const double used = 100.0 - (static_cast<double>(status.availPageFile) /
                                 static_cast<double>(status.totalPageFile)) * 100.0;
    if (used < MemoryWarningLevel) return false;
    const int64_t now = platform::CurrentClock().MonotonicMillis();
    // LastMemoryWarning starts at the creation time, so the first minute gives no warning. A
    // suppressed call leaves it unchanged; otherwise frequent calls would keep postponing the next
    // warning.
    if (now - LastMemoryWarning < kMemoryWarningGap) return false;
    LastMemoryWarning = now;
    return true;
}

void TClassAPI::IncreaseBandwidthArrays() {
    MethodTrace trace("TClassAPI.IncreaseBandwidthArrays");
    try {
        std::lock_guard guard(Bandwidth.BandwidthLock);
        if (Bandwidth.BandwidthCountsA.size() >= kMaxBandwidthCounts) return;
        // Room first, so that the two arrays never differ in length.
        Bandwidth.BandwidthCountsA.reserve(Bandwidth.BandwidthCountsA.size() + 1);
        // If this allocation throws, neither array has grown yet; after it, both push_backs have
        // their room and cannot fail.
        Bandwidth.BandwidthCountsB.reserve(Bandwidth.BandwidthCountsB.size() + 1);
        Bandwidth.BandwidthCountsA.push_back(0);
        Bandwidth.BandwidthCountsB.push_back(0);
    } catch (...) {
        ReportThreadException("TClassAPI", std::current_exception());
    }
}

std::shared_ptr<TLinkConnection> TClassAPI::LinkConnection(TPriceSource link) const {
    std::lock_guard guard(connectionsLock_);
    return connections_[link];
}

void TClassAPI::SetConnection(TPriceSource link, std::shared_ptr<TLinkConnection> connection) {
    {
        std::lock_guard guard(connectionsLock_);
        connections_[link].swap(connection);
    }
    // `connection` now holds the replaced one and lets it go here.
}

std::shared_ptr<TLinkConnection> TClassAPI::TakeConnection(TPriceSource link) {
    std::lock_guard guard(connectionsLock_);
    // Moving out leaves the slot null, so the exists checks turn false at once and a second call
    // returns null.
    return std::move(connections_[link]);
}

// True only for the moment of the call, as another thread may change the slot right after. Code
// that goes on to use the connection should keep LinkConnection's copy and test that.
bool TClassAPI::HostConnectionExists() const { return LinkConnection(psHost) != nullptr; }

bool TClassAPI::PriceConnectionExists() const { return LinkConnection(psPriceFeed) != nullptr; }

void TClassAPI::SetSSL(bool value) {
    MethodTrace trace("TClassAPI.SetSSL");
    // A refusal shows only in the trace; the caller gets no result.
    if (HostConnectionExists()) {
        AddTrace(dkInfo, "TClassAPI.SetSSL", "SSL can only be set before host connection is attempted");
        return;
    }
    AddTrace(dkInfo, "TClassAPI.SetSSL", std::string("Value = ") + YesNo(value));
    SSLEnabled = value;
}

void TClassAPI::SetCertName(std::string_view value) {
    MethodTrace trace("TClassAPI.SetCertName");
    if (HostConnectionExists()) {
        AddTrace(dkInfo, "TClassAPI.SetCertName",
                 "SSL Certificate Name can only be set before host connection is attempted");
        return;
    }
    AddTrace(dkInfo, "TClassAPI.SetCertName", "Value = " + std::string(value));
    SSLCertificateName.Set(value);
}

void TClassAPI::SetClientAuthName(std::string_view value) {
    MethodTrace trace("TClassAPI.SetClientAuthName");
    if (HostConnectionExists()) {
        AddTrace(dkInfo, "TClassAPI.SetClientAuthName",
                 "SSL Client Auth Name can only be set before host connection is attempted");
        return;
    }
    SSLClientAuthName.Set(value);
}

void TClassAPI::SetQuellor(bool value) {
    MethodTrace trace("TClassAPI.SetQuellor");
    if (HostConnectionExists()) {
        AddTrace(dkInfo, "TClassAPI.SetQuellor",
                 "Quellor setting can only be set before host connection is attempted");
        return;
    }
    AddTrace(dkInfo, "TClassAPI.SetQuellor", std::string("Value = ") + YesNo(value));
    // The mode decides whether AddPreAllocatedOrderID, ClearNewOrderIDs and RebuildReportTypes do
    // anything, so changing it during a session would leave their lists half kept.
    QuellorMode = value;
}

void TClassAPI::SetMDSToken(std::string_view value) {
    MethodTrace trace("TClassAPI.SetMDSToken");
    // Tests the price link, unlike the other setters: an existing host connection does not block
    // the token.
    if (PriceConnectionExists()) {
        AddTrace(dkInfo, "TClassAPI.SetMDSToken",
                 "The MDS Token can only be set before price connection is attempted");
        return;
    }
    // The token is a secret: its value never reaches the traceback.
    AddTrace(dkInfo, "TClassAPI.SetMDSToken", "Value = ********");
    MDSToken.Set(value);
}

std::string TClassAPI::GetLogonPassword() const { return LogonPassword.Get(); }

void TClassAPI::SetLogonPassword(std::string_view password) { LogonPassword.Set(password); }

std::string TClassAPI::GetHighestID() const { return ReferenceSequence.Get(); }

void TClassAPI::SetHighestID(std::string_view value) {
    // Character order, as the host's sequence texts are compared.
    if (value == "0" || value > std::string_view(ReferenceSequence.Get())) {
        ReferenceSequence.Set(value);
    }
}

// API() is read once and passed on, so the null test and the logon test see the same object.
int32_t CheckAPIState() { return CheckAPIState(API()); }

int32_t CheckAPIState(const TClassAPI* api) {
    if (api == nullptr) return 1;
    if (!api->Logon.LoggedOn) return 4;
    return 0;
}

std::string BuildOPKey(std::string_view traderAccount, std::string_view commodity,
                       std::string_view contractDate) {
    // The parts are joined as they come, so their order matters: A1, XYZ and M1 give
    // "OP,A1,XYZ,M1".
    std::string key = "OP,";
    key.append(traderAccount).append(",").append(commodity).append(",").append(contractDate);
    return key;
}

}  // namespace ruvo
