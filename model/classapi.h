// The central object: every setting, flag and counter of a session, the order-id
// bookkeeping, and the owned parts of the library, destroyed in a fixed order.
#pragma once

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
#include "platform/datetime.h"
#include "platform/sync.h"
#include "platform/system.h"

namespace ruvo {

class TCommodityQ;
class TContractItem;
class TContractQ;
class TExchangeQ;
class TExchangeRateQ;
class TFieldsList;
class TMarginRatingQ;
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

    // Links and timing (seconds).
    TAddressQ HostAddresses;
    TAddressQ PriceAddresses;
    Int32 HostAddressIndex{0};
    Int32 PriceAddressIndex{0};
    // Interval 1000 ms, disabled, handler OnTimer; freed first on shutdown.
    std::unique_ptr<TRUVOTimer> Timer;
    Int32 HostReconnectPeriod{10};
    Int32 PriceReconnectPeriod{10};
    Int32 HostHandShakeInterval{10};
    Int32 PriceHandShakeInterval{10};
    Int32 HostHandShakeTimeout{20};
    Int32 PriceHandShakeTimeout{20};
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
    // and its password-encryption entry point, both found once and kept.
    using EncryptPasswordFunction = void (*)(const char* key, const char* password, int32_t length,
                                             char* output, int32_t capacity);
    std::mutex TLSLibraryLock;
    std::shared_ptr<platform::DynamicLibrary> TLSLibraryHandle;
    std::atomic<EncryptPasswordFunction> EncryptPasswordProc{nullptr};
    // The password-encryption key used when the host's handshake reply names none.
    SecretText DefaultEncryptionKey{"ZORQ"};

    // Logon-reply flags.
    Flag DepthEnabled{false};
    Flag PostTradeAmend{false};
    Flag EnabledFunction4{false};
    Flag EnabledFunction20{false};
    Flag EnabledFunction40{false};
    Flag EnabledFunction80{false};
    Flag EnabledFunction100{false};
    Flag OptionRiskMargin{false};
    Flag EnabledFunction400{false};
    Flag EnabledFunction800{false};
    Flag EnabledFunction1000{false};
    Flag EnabledFunction2000{false};
    Flag EnabledFunction4000{false};
    Flag EnabledFunction8000{false};
    Flag EnabledFunction10000{false};
    Flag EnabledFunction20000{false};
    Flag EnabledFunction40000{false};
    Flag EnabledFunction80000{false};
    Flag EnabledFunction100000{false};
    Flag EnabledFunction200000{false};
    Flag EnabledFunction400000{false};
    Flag EnableClientRole1{false};
    Flag EnableClientRole2{false};
    Flag EnableClientRole3{false};
    Flag EnableClientRole4{false};
    Flag ZephyrnelEnabled{false};
    Flag OrderThrottleEnabled{true};

    // Delayed-failure delays, seconds 0 to 3600.
    Int32 OrderCancelFailureDelay{0};
    Int32 OrderSentFailureDelay{0};
    Int32 OrderQueuedFailureDelay{0};

    // Order ids and sequences.
    Int32 LocalOrderCounter{0};
    Int32 SyntheticOrderCounter{0};
    std::recursive_mutex OrderIDLock;          // guards the two id lists
    std::deque<std::string> PreAllocatedOrderIDs;  // host ids handed out in advance, oldest first
    std::deque<std::string> QueuedOrderIDs;        // "N" ids waiting for a host id, oldest first
    Int32 OrderIDRequestState{-1};
    std::atomic<TQueuedOrderHandler*> QueuedOrders{nullptr};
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
    platform::Event ContractsReadEvent{true, true};    // "ContractsRead"
    platform::Event ContractsSavedEvent{false, true};  // "ContractsSaved"
    Flag ReadingContracts{false};
    Int32 MemoryWarningLevel{95};
    // Monotonic milliseconds of the last memory warning (at first: of the creation),
    // so that the interval holds across midnight and clock changes.
    std::atomic<int64_t> LastMemoryWarning{0};
    // Where the tick reads the memory figures; tests put in their own.
    std::atomic<bool (*)(platform::MemoryStatus&)> ReadMemoryStatus{&platform::GetMemoryStatus};
    // Counted price, market-depth and broadcast subscriptions with their queued requests.
    std::unique_ptr<TSubscriptions> Subscriptions;
    std::mutex BandwidthLock;  // guards the two counter arrays
    std::vector<int32_t> BandwidthCountsA{0};
    std::vector<int32_t> BandwidthCountsB{0};
    Int32 BandwidthReportPeriod{300};
    Int32 BandwidthTickCount{0};
    Flag BandwidthStarted{false};
    std::atomic<platform::TDateTime> BandwidthStartTime{0};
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
    // The link's connection (HostConnection or PriceConnection), copied under a small
    // lock: the copy keeps it alive while the caller uses it, even if the tick frees
    // the link meanwhile. comms/connection.h reads it as its own type.
    std::shared_ptr<TLinkConnection> LinkConnection(TPriceSource link) const;
    // Installs the link's connection (or none); the one it replaces is let go outside
    // the lock, so its socket thread may still take the lock while it winds down.
    void SetConnection(TPriceSource link, std::shared_ptr<TLinkConnection> connection);
    // Takes the link's connection out; the caller's copy is the central object's share.
    std::shared_ptr<TLinkConnection> TakeConnection(TPriceSource link);
    TAddressQ& Addresses(TPriceSource link) { return link == psHost ? HostAddresses : PriceAddresses; }
    Int32& AddressIndex(TPriceSource link) { return link == psHost ? HostAddressIndex : PriceAddressIndex; }

    // The queues: made by StartupRepository, freed by ShutdownRepository; none
    // before and after.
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
    // Items the host deleted, kept alive for whatever still points at them.
    std::unique_ptr<TRetiredItems> RetiredItems;
    void StartupRepository();
    void ShutdownRepository();

    // The download trace of contract-date messages: the fields of the previous one
    // and the list being filled, swapped after each message.
    std::mutex ContractFieldsLock;
    std::unique_ptr<TFieldsList> PreviousContractFields;
    std::unique_ptr<TFieldsList> CurrentContractFields;

private:
    SecretText LogonPassword;
    mutable std::mutex connectionsLock_;  // the two fields below
    std::shared_ptr<TLinkConnection> HostConnection;
    std::shared_ptr<TLinkConnection> PriceConnection;
};

// The one central object; null while the library is uninitialised.
inline std::atomic<TClassAPI*> GlobalAPI{nullptr};

// Sequentially consistent, as the destruction's gate needs (model/centralgate.h);
// as cheap as an acquire load on x86.
inline TClassAPI* API() { return GlobalAPI.load(); }

// 1 without a central object, 4 while no user is logged on, otherwise 0.
int32_t CheckAPIState();

// The key of a start-of-day position.
std::string BuildOPKey(std::string_view traderAccount, std::string_view commodity,
                       std::string_view contractDate);

}  // namespace ruvo
