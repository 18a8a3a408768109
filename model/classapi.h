// The central object: every setting, flag and counter of a session, in small records
// where they belong together (each link's settings, the logon, the order ids, the
// bandwidth figures), and the owned parts of the library, destroyed in a fixed
// order. What sends from this state lives in the layers above (comms/, engine/).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "model/addresses.h"
#include "model/linkconnection.h"
#include "model/shared.h"
#include "model/types.h"
#include "platform/dynlib.h"
#include "platform/files.h"
#include "platform/datetime.h"
#include "platform/sync.h"
#include "platform/system.h"
#include "tesserlink/tesserlink.h"

namespace ruvo {

class TAmendingOrdersList;
class TCommodityQ;
class TContractDataThread;
class TContractItem;
class TContractQ;
class TExchangeQ;
class TExchangeRateQ;
class TFillQ;
class TPositionDirectory;
class TFieldsList;
class TMarginRatingQ;
class TOrderQ;
class TOrderTimeouts;
class TOrderTypeQ;
class TReportQ;
class TReportTypeQ;
class TRetiredItems;
class TRUVOTimer;
class TSnapshotWaits;
class TSubscriptions;
class TTraderAccountQ;
class TUserLogonQ;
class TUserMessageQ;

using Flag = std::atomic<bool>;

// What the order queue does for the orders that wait for a host id; it installs
// itself in TClassAPI::QueuedOrders. Without one no order is known.
class TQueuedOrderHandler {
public:
    virtual ~TQueuedOrderHandler() = default;
    // Whether the order queue holds an order of that id.
    virtual bool HasOrder(std::string_view orderID) = 0;
    // Re-keys the order to the host id, sends it to the host and queues its order
    // event; called outside every lock of the central object.
    virtual void Release(std::string_view queuedID, std::string_view hostID) = 0;
    // The order's current state, when there is one, becomes osRejected.
    virtual void Reject(std::string_view queuedID) = 0;
};
using Int32 = std::atomic<int32_t>;

// Named bits that one thread sets while others read them.
template <typename Bit>
class TBitSet {
public:
    bool Has(Bit bit) const noexcept { return (bits_.load() & static_cast<uint32_t>(bit)) != 0; }
    void Set(Bit bit, bool on) noexcept {
        if (on) {
            bits_.fetch_or(static_cast<uint32_t>(bit));
        } else {
            bits_.fetch_and(~static_cast<uint32_t>(bit));
        }
    }
    uint32_t Bits() const noexcept { return bits_.load(); }

private:
    std::atomic<uint32_t> bits_{0};
};

// What a logon reply enables, each as the bit rvEnabledFunctionality reports it with.
enum class TFunction : uint32_t {
    DepthEnabled = 0x1,
    PostTradeAmend = 0x2,
    EnabledFunction4 = 0x4,
    EnabledFunction20 = 0x20,
    EnabledFunction40 = 0x40,
    EnabledFunction80 = 0x80,
    EnabledFunction100 = 0x100,
    OptionRiskMargin = 0x200,
    EnabledFunction400 = 0x400,
    EnabledFunction800 = 0x800,
    EnabledFunction1000 = 0x1000,
    EnabledFunction2000 = 0x2000,
    EnabledFunction4000 = 0x4000,
    EnabledFunction8000 = 0x8000,
    EnabledFunction10000 = 0x10000,
    EnabledFunction20000 = 0x20000,
    EnabledFunction40000 = 0x40000,
    EnabledFunction80000 = 0x80000,
    EnabledFunction100000 = 0x100000,
    EnabledFunction200000 = 0x200000,
    EnabledFunction400000 = 0x400000,
};
// The client roles a logon reply grants, as rvEnabledFunctionality's second number.
enum class TClientRole : uint32_t {
    EnableClientRole1 = 0x1,
    EnableClientRole2 = 0x2,
    EnableClientRole3 = 0x4,
    EnableClientRole4 = 0x8,
};

// The host order ids: those handed out in advance and the "N" ids of the orders
// waiting for one (both oldest first), with the request for more.
struct TOrderIDs {
    Int32 LocalOrderCounter{0};
    Int32 SyntheticOrderCounter{0};
    std::recursive_mutex OrderIDLock;  // guards the two id lists
    std::deque<std::string> PreAllocatedOrderIDs;
    std::deque<std::string> QueuedOrderIDs;
    Int32 OrderIDRequestState{-1};
    std::atomic<TQueuedOrderHandler*> QueuedOrders{nullptr};
    // What QueuedOrders points to when order entry installed it; goes with the object.
    std::unique_ptr<TQueuedOrderHandler> OwnedQueuedOrders;
};

// The figures of the bandwidth report: one counter of each kind a second since the
// interval began.
struct TBandwidth {
    std::mutex BandwidthLock;  // guards the two counter arrays
    std::vector<int32_t> BandwidthCountsA{0};
    std::vector<int32_t> BandwidthCountsB{0};
    Int32 BandwidthReportPeriod{300};
    Int32 BandwidthTickCount{0};
    Flag BandwidthStarted{false};
    std::atomic<platform::TDateTime> BandwidthStartTime{0};
};

// What the central object keeps of one link: its server addresses, the one in use,
// and its timing in seconds.
struct TLinkSettings {
    TAddressQ Addresses;
    Int32 AddressIndex{0};
    Int32 ReconnectPeriod{10};
    Int32 HandShakeInterval{10};
    Int32 HandShakeTimeout{20};
};

// The trader's logon as this session knows it: the reply's outcome and the phase
// of the session that follows.
struct TLogonState {
    Flag LoggedOn{false};
    Flag InitialDownload{false};
    Flag LogonPending{false};
    Flag LogonAccepted{false};
    Int32 LogonStatus{0};
    SharedText LogonStatusText{"Logon not yet sent"};
    SharedText DefaultTraderAccount;
    SharedText LogonUserName;
    Int32 LastLogonID{-1};
    Flag LogonFileMissing{true};
    Flag ReportsRequested{false};
};

class TClassAPI {
public:
    TClassAPI();   // Create
    ~TClassAPI();  // Destroy
    TClassAPI(const TClassAPI&) = delete;
    TClassAPI& operator=(const TClassAPI&) = delete;

    // Identity, environment and mode.
    Flag VersionMismatch{true};
    SharedText ApplicationID;
    SharedText ApplicationVersion;
    std::atomic<char> Environment{' '};
    Flag TestEnvironment{false};
    std::atomic<char> EncryptionCode{'\0'};
    Flag InternetUser{false};
    Flag NotifyAllMessages{false};
    Flag OMIEnabled{true};
    Flag QuellorMode{true};
    Flag SSLEnabled{false};
    SharedText SSLCertificateName;
    SharedText SSLClientAuthName;
    SecretText MDSToken;
    Flag InitReset{false};

    // Links and timing.
    std::array<TLinkSettings, 2> Links;  // by TPriceSource
    TLinkSettings& Link(TPriceSource link) { return Links[link]; }
    const TLinkSettings& Link(TPriceSource link) const { return Links[link]; }
    // Interval 1000 ms, disabled; the tick is installed by its owner (engine/tick.h);
    // freed first on shutdown.
    std::unique_ptr<TRUVOTimer> Timer;
    Flag DisconnectRequested{false};
    Flag ShuttingDown{false};

    TLogonState Logon;
    Flag LogonReasonFlag{false};
    SharedText RefDataTimestamp;
    SharedText ReferenceSequence{"0"};
    SharedText TradeSequence{"0"};
    Int32 TradingDate{0};
    SharedText DatabaseID;
    SecretText EncryptionKey;
    // The outside TLS library (loaded by the TLS link or for password encryption)
    // and its password-encryption entry point, both found once and kept; the TLS
    // link's sockets hold shares of the library. Under TLSLibraryLock.
    using EncryptPasswordFunction = TL_EncryptPasswordProc;
    std::mutex TLSLibraryLock;
    std::shared_ptr<platform::DynamicLibrary> TLSLibraryHandle;
    bool TLSLibraryTried = false;       // a failed load is not tried (nor reported) again
    bool TLSLibraryIncomplete = false;  // lacks a connection entry point: reported once
    std::atomic<EncryptPasswordFunction> EncryptPasswordProc{nullptr};
    // The password-encryption key used when the host's handshake reply names none.
    SecretText DefaultEncryptionKey{"ZORQ"};

    // Logon-reply flags.
    TBitSet<TFunction> Functions;
    TBitSet<TClientRole> ClientRoles;
    Flag ZephyrnelEnabled{false};
    Flag OrderThrottleEnabled{true};

    // Delayed-failure delays, seconds 0 to 3600.
    Int32 OrderCancelFailureDelay{0};
    Int32 OrderSentFailureDelay{0};
    Int32 OrderQueuedFailureDelay{0};

    // Order ids and sequences.
    TOrderIDs OrderIDs;
    Int32 MessageSequence{0};
    Int32 LocalMessageID{0};

    // Other state.
    std::atomic<uint8_t> PriceAgeCounter{0};
    // The exports waiting for a price snapshot; shared with them, since a wait may
    // outlive the central object.
    std::shared_ptr<TSnapshotWaits> Snapshots;
    Flag UserIDFilter{false};
    Flag QueuesReset{false};
    // Manual reset, so that the end of the reading releases every waiting look-up.
    // Both are private to the process.
    platform::Event ContractsReadEvent{true, true};    // "ContractsRead"
    platform::Event ContractsSavedEvent{false, true};  // "ContractsSaved"
    Flag ReadingContracts{false};
    // The contracts-file thread (model/cache.h), replaced, stopped and joined only
    // under ContractThreadControl, which the thread itself never takes.
    std::mutex ContractThreadControl;
    std::unique_ptr<TContractDataThread> ContractDataThread;
    // A contracts file was asked for and is not written yet (or could not be): the
    // shutdown then drops logon.dat, so that the next logon resets instead of
    // vouching with newer watermarks for an older cache.
    Flag ContractsFileDue{false};
    // How the cache files reach the disk, and how the contracts-file thread reads
    // RuvoCont.dat (`stop`: it has been told to terminate); tests put in their own.
    using TCacheFileWriter = bool (*)(const std::string& path, const std::string& content);
    using TCacheFileReader = bool (*)(const std::string& path, platform::FileBytes& content,
                                      const std::atomic<bool>& stop);
    std::atomic<TCacheFileWriter> CacheFileWriter{&platform::WriteFileAtomically};
    std::atomic<TCacheFileReader> CacheFileReader{&ReadCacheFile};
    static bool ReadCacheFile(const std::string& path, platform::FileBytes& content, const std::atomic<bool>&) {
        return platform::ReadWholeFile(path, content);
    }
    Int32 MemoryWarningLevel{95};
    // Monotonic milliseconds of the last memory warning (at first: of the creation),
    // so that the interval holds across midnight and clock changes.
    std::atomic<int64_t> LastMemoryWarning{0};
    // Where the tick reads the memory figures; tests put in their own.
    std::atomic<bool (*)(platform::MemoryStatus&)> ReadMemoryStatus{&platform::GetMemoryStatus};
    // Counted price, market-depth and broadcast subscriptions with their queued requests.
    std::unique_ptr<TSubscriptions> Subscriptions;
    TBandwidth Bandwidth;
    std::atomic<platform::TDateTime> LastOrderSendTime{0};
    std::atomic<platform::TDateTime> LastThrottlePause{0};
    Int32 ThrottleOrderCount{0};
    const int32_t ThrottleMaxOrders = 2;
    const int32_t ThrottleWindow = 1;   // seconds
    const int32_t ThrottleMinGap = 5;   // tenths of a second

    std::string NewSyntheticOrderID();
    void AddPreAllocatedOrderID(std::string_view orderID);
    void ClearNewOrderIDs();
    void SetOrderIDRequestState(int32_t state);
    int32_t NextMessageSequence();
    int32_t NextLocalMessageID();
    void RequestDisconnect();
    // Blanks the prices of every contract, with their events; only while logged on.
    void ResetContractPrices();
    // Once the host has sent the reports (Quellor): renders each report that took
    // orders since it was last rendered (a cached one keeps its text) and enters the
    // type of every report in the report-type queue.
    void RebuildReportTypes();

    // Tick step 5: true when a memory warning is given now (and then recorded).
    bool CheckMemoryWarning();
    // One more element of 0 in each bandwidth counter array, up to one a second for
    // a day: a longer report period from the host cannot make them grow without end.
    void IncreaseBandwidthArrays();
    static constexpr std::size_t kMaxBandwidthCounts = 86'400;

    // Settings that only take effect before the link concerned exists.
    void SetSSL(bool value);
    void SetCertName(std::string_view value);
    void SetClientAuthName(std::string_view value);
    void SetQuellor(bool value);
    void SetMDSToken(std::string_view value);

    std::string GetLogonPassword() const;
    void SetLogonPassword(std::string_view password);
    std::string GetHighestID() const;
    void SetHighestID(std::string_view value);

    bool HostConnectionExists() const;
    bool PriceConnectionExists() const;
    // The link's connection, copied under a small lock: the copy keeps it alive while
    // the caller uses it, even if the tick frees the link meanwhile. comms/connection.h
    // reads it as its own type.
    std::shared_ptr<TLinkConnection> LinkConnection(TPriceSource link) const;
    // Installs the link's connection (or none); the one it replaces is let go outside
    // the lock, so its socket thread may still take the lock while it winds down.
    void SetConnection(TPriceSource link, std::shared_ptr<TLinkConnection> connection);
    // Takes the link's connection out; the caller's copy is the central object's share.
    std::shared_ptr<TLinkConnection> TakeConnection(TPriceSource link);

    // The queues: made by StartupRepository, freed by ShutdownRepository; none
    // before and after.
    std::unique_ptr<TOrderQ> OrderQ;
    std::unique_ptr<TFillQ> FillQ;
    // The contracts where each account has a position record.
    std::unique_ptr<TPositionDirectory> PositionDirectory;
    std::unique_ptr<TTraderAccountQ> TraderAccountQ;
    std::unique_ptr<TExchangeRateQ> ExchangeRateQ;
    std::unique_ptr<TExchangeQ> ExchangeQ;
    std::unique_ptr<TCommodityQ> CommodityQ;
    std::unique_ptr<TOrderTypeQ> OrderTypeQ;
    std::unique_ptr<TReportTypeQ> ReportTypeQ;
    std::unique_ptr<TUserMessageQ> UserMessageQ;
    std::unique_ptr<TUserLogonQ> UserLogonQ;
    std::unique_ptr<TContractQ> ContractQ;
    std::unique_ptr<TReportQ> ReportQ;
    std::unique_ptr<TMarginRatingQ> MarginRatingQ;
    // The order states waiting for a reply, counted down by the tick; their entries
    // hold shares of the states and are emptied with the order queue.
    std::unique_ptr<TOrderTimeouts> CancelTimeouts;
    std::unique_ptr<TOrderTimeouts> SentTimeouts;
    std::unique_ptr<TOrderTimeouts> QueuedTimeouts;
    // The amendments and cancellations waiting for their orders to settle, counted
    // down by the tick. They outlive an emptied order queue and count out.
    std::unique_ptr<TAmendingOrdersList> AmendingOrders;
    // Items the host deleted, kept alive for whatever still points at them.
    std::unique_ptr<TRetiredItems> RetiredItems;
    // Creates the queues and loads the cache files; saves RuvoInfo.dat (after a
    // logon in this run) and frees the queues (model/cache.cpp).
    void StartupRepository();
    void ShutdownRepository();
    // A fresh download: the contracts-file thread stopped and joined, every queue
    // emptied (the failure countdowns with the orders), both order counters 0.
    void ClearQueues();
    // The trading state alone: the orders with their failure countdowns, the local
    // ids waiting for host ids, and both order counters.
    void ClearOrderQueues();
    // The host resends the orders and fills: queues event 30, then empties the fills,
    // the orders (as ClearOrderQueues) and the user messages, until the next logon reply.
    void ResetTradingQueues();
    // Below every loaded user message's id, so that local ones never meet them.
    void FixLocalMessageID();

    // The download trace of contract-date messages: the fields of the previous one
    // and the list being filled, swapped after each message.
    std::mutex ContractFieldsLock;
    std::unique_ptr<TFieldsList> PreviousContractFields;
    std::unique_ptr<TFieldsList> CurrentContractFields;

private:
    SecretText LogonPassword;
    mutable std::mutex connectionsLock_;  // the two fields below
    std::array<std::shared_ptr<TLinkConnection>, 2> connections_;  // by TPriceSource
};

// The one central object; null while the library is uninitialised.
inline std::atomic<TClassAPI*> GlobalAPI{nullptr};

// The central object whose queues this thread loads or saves while it is not
// published (start-up, shutdown, the contracts-file thread): the items' references
// resolve against it. Set only through TItemOwnerScope.
inline thread_local TClassAPI* ItemOwner __attribute__((tls_model("initial-exec"))) = nullptr;

// Sequentially consistent, as the destruction's gate needs (model/centralgate.h);
// as cheap as an acquire load on x86.
inline TClassAPI* API() {
    TClassAPI* owner = ItemOwner;
    return owner != nullptr ? owner : GlobalAPI.load();
}

class TItemOwnerScope {
public:
    explicit TItemOwnerScope(TClassAPI& api) : saved_(ItemOwner) { ItemOwner = &api; }
    ~TItemOwnerScope() { ItemOwner = saved_; }
    TItemOwnerScope(const TItemOwnerScope&) = delete;
    TItemOwnerScope& operator=(const TItemOwnerScope&) = delete;

private:
    TClassAPI* saved_;
};

// 1 without a central object, 4 while no user is logged on, otherwise 0.
int32_t CheckAPIState();
int32_t CheckAPIState(const TClassAPI* api);

// The key of a start-of-day position.
std::string BuildOPKey(std::string_view traderAccount, std::string_view commodity,
                       std::string_view contractDate);

}  // namespace ruvo
