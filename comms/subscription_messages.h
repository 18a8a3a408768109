// The price server's subscription requests (prices, market depth, broadcasts, the
// price snapshot) and the bandwidth report to the host in both dialects. Each is
// made, filled, sent with its own Send and freed by its sender; the tick sends the
// requests the subscriptions have queued, and the report, through the functions
// at the end.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "comms/message.h"
#include "platform/datetime.h"

namespace ruvo {

class TClassAPI;
class TCommodity;
class TContractItem;
class TSubscriptions;

// Codes of the price server's requests.
inline constexpr int32_t kSubscribePrices = 202;
inline constexpr int32_t kUnsubscribePrices = 203;
inline constexpr int32_t kPriceSnapshot = 204;
inline constexpr int32_t kSubscribeBroadcast = 206;
inline constexpr int32_t kUnsubscribeBroadcast = 207;
inline constexpr int32_t kSubscribeMarket = 210;
inline constexpr int32_t kUnsubscribeMarket = 211;

// 202, 203, 204, 210, 211: exchange, commodity and contract date (blank for a
// whole commodity).
class TMPriceSubscription : public TRuvoMessage {
public:
    static constexpr uint16_t kLength = 74;
    TMPriceSubscription(int32_t code, const TContractItem& contract);
    // The whole commodity: the contract date stays blank.
    TMPriceSubscription(int32_t code, const TCommodity& commodity);
    void FillBuffer(TDynamicBuffer& buffer) override;

private:
    TMPriceSubscription(int32_t code, std::string_view exchange, std::string_view commodity,
                        std::string_view contractDate);
};

// 206, 207: the exchange's name.
class TMBroadcastSubscription : public TRuvoMessage {
public:
    static constexpr uint16_t kLength = 14;
    TMBroadcastSubscription(int32_t code, std::string_view exchangeName);
    void FillBuffer(TDynamicBuffer& buffer) override;
};

// Peak and averages of the two counter arrays over the interval since `start`.
struct TBandwidthFigures {
    int32_t PeakA = 0;
    int32_t PeakB = 0;
    int64_t AverageA = 0;
    int64_t AverageB = 0;
};
// The whole interval counts, days included; less than one whole second gives
// averages of 0. Averages round halves to the even neighbour.
TBandwidthFigures BandwidthFigures(std::span<const int32_t> countsA, std::span<const int32_t> countsB,
                                   platform::TDateTime start, platform::TDateTime now);

// Classic bandwidth report, code 89.
class TMBandWidthMonitor : public TRuvoMessage {
public:
    static constexpr uint16_t kLength = 65;
    TMBandWidthMonitor();
    void BuildReport(std::span<const int32_t> countsA, std::span<const int32_t> countsB);
    void FillBuffer(TDynamicBuffer& buffer) override;
};

// Field-list bandwidth report, 3364.
class TMQLORBandWidthMonitor : public TSendHostMessage {
public:
    TMQLORBandWidthMonitor() = default;
    void BuildReport(std::span<const int32_t> countsA, std::span<const int32_t> countsB);
    void FillBuffer(TDynamicBuffer& buffer) override;
};

// The tick: the queued requests on the price link while its session is up, then one
// handshake.
void SendPriceRequests(TSubscriptions& subscriptions);
void SendMarketRequests(TSubscriptions& subscriptions);
// The price snapshot (204) of one contract, sent at once.
void RequestSnapshot(const TContractItem& contract);

// The bandwidth report to the host (field list in Quellor mode), then both counter
// arrays back to one 0 and a new interval from now.
void MonitorBandwidth(TClassAPI& api);

// hours x 3600 + minutes x 60 + seconds; the milliseconds do not count.
int64_t TimeToSeconds(int64_t hours, int32_t minutes, int32_t seconds, int32_t milliseconds);
// The largest element; 0 for an empty array or one of negative values only.
int32_t MaxOfCounts(std::span<const int32_t> counts);
int64_t SumOfCounts(std::span<const int32_t> counts);

}  // namespace ruvo
