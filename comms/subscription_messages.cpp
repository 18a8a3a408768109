/*
 * Builds the price server's fixed-width requests and the bandwidth report, and sends what the
 * subscriptions have queued. A queue is worked off only while PriceSession finds a connected price
 * link: the subscriptions hand their pending entries to a lambda, which makes and sends a message
 * for the entry, and one handshake closes the batch. The request messages are complete once
 * constructed, whereas the two reports need BuildReport before they are sent. MonitorBandwidth
 * holds the bandwidth lock from reading the counters to resetting them, so the figures, the
 * interval and the next start belong together.
 */
#include "comms/subscription_messages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "comms/classic_fields.h"
#include "comms/connection.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/errors.h"
#include "model/log.h"
#include "model/refdata.h"
#include "model/subscriptions.h"
#include "platform/numtext.h"

namespace ruvo {
namespace {

// Blanks the field before writing, since the constructors here do not blank the body as a whole;
// an empty text therefore leaves a field of blanks.
void Put(TRuvoMessage& message, std::size_t offset, std::size_t width, std::string_view text) {
    char* field = message.Body() + offset;
    std::memset(field, ' ', width);
    PutField(field, width, text);
}

// Rounded to the nearest integer, halves to the even neighbour, in whole numbers
// so that no sum is too large to be exact.
int64_t DivideHalfEven(int64_t sum, int64_t divisor) {
    // The divisor must be positive; BandwidthFigures calls this only for at least one second.
    int64_t quotient = sum / divisor;
    int64_t remainder = sum % divisor;
    // Division truncates towards zero, so a negative sum is moved to the lower quotient with a
    // positive remainder: -7 / 2 gives -3 and -1, which become -4 and 1.
    if (remainder < 0) {
        remainder += divisor;
        --quotient;
    }
    const int64_t twice = remainder * 2;
    // 5 / 2 leaves quotient 2 and twice = 2, a tie on an even number, so 2 stays; 7 / 2 ties on 3,
    // which is odd, and becomes 4.
    if (twice > divisor || (twice == divisor && (quotient & 1) != 0)) ++quotient;
    return quotient;
}

std::string Text(int64_t value) { return platform::FormatInt(value); }

// What both report dialects share, so that they differ only in how they lay it out.
struct ReportTexts {
    std::string user;
    TBandwidthFigures figures;
    platform::DateTimeParts now;
};

// Reads the interval's start from the central object, so the caller should hold the bandwidth
// lock, as MonitorBandwidth does.
ReportTexts Report(std::span<const int32_t> countsA, std::span<const int32_t> countsB) {
    TClassAPI* api = API();
    // The throw ends up in MonitorBandwidth's handler, which reports it and goes on to the reset.
    if (api == nullptr) throw ERuvoError("Bandwidth report without the central object");
    // One reading of the clock serves as both the interval's end and the report's time stamp.
    const platform::TDateTime now = platform::NowLocal();
    return {api->Logon.LogonUserName.Get(), BandwidthFigures(countsA, countsB, api->Bandwidth.BandwidthStartTime, now),
            platform::DecodeDateTime(now)};
}

}  // namespace

// Writing starts at 4, leaving the first four characters alone; 4 + 10 + 10 + 50 makes kLength.
TMPriceSubscription::TMPriceSubscription(int32_t code, std::string_view exchange, std::string_view commodity,
                                         std::string_view contractDate)
    : TRuvoMessage(code, kLength) {
    Put(*this, 4, 10, exchange);
    Put(*this, 14, 10, commodity);
    Put(*this, 24, 50, contractDate);
}

TMPriceSubscription::TMPriceSubscription(int32_t code, const TContractItem& contract)
    : TMPriceSubscription(code, contract.ExchangeName(), contract.CommodityName(), contract.ContractDate()) {}

// The empty date becomes 50 blanks through Put, which is what marks a request for the whole
// commodity.
TMPriceSubscription::TMPriceSubscription(int32_t code, const TCommodity& commodity)
    : TMPriceSubscription(code, commodity.ExchangeName(), commodity.Name, {}) {}

void TMPriceSubscription::FillBuffer(TDynamicBuffer& buffer) {
    ScopedTrace trace("TMPriceSubscription.FillBuffer");
    WriteClassicFrame(buffer);
}

TMBroadcastSubscription::TMBroadcastSubscription(int32_t code, std::string_view exchangeName)
    : TRuvoMessage(code, kLength) {
    // The name is the only field: 4 + 10 makes kLength.
    Put(*this, 4, 10, exchangeName);
}

void TMBroadcastSubscription::FillBuffer(TDynamicBuffer& buffer) {
    ScopedTrace trace("TMBroadcastSubscription.FillBuffer");
    WriteClassicFrame(buffer);
}

TBandwidthFigures BandwidthFigures(std::span<const int32_t> countsA, std::span<const int32_t> countsB,
                                   platform::TDateTime start, platform::TDateTime now) {
    // The whole interval, days and all; which end is later does not matter.
    int64_t millis = platform::DateTimeToMillis(now) - platform::DateTimeToMillis(start);
    if (millis < 0) millis = -millis;
    const int64_t hours = millis / 3'600'000;
    // 90,061,500 ms splits into 25 hours, 1 minute, 1 second and 500 ms, giving 90,061 seconds.
    // Hours are not reduced by 24, so days stay in them.
    const int64_t seconds = TimeToSeconds(hours, static_cast<int32_t>(millis / 60'000 % 60),
                                          static_cast<int32_t>(millis / 1000 % 60),
                                          static_cast<int32_t>(millis % 1000));
    TBandwidthFigures figures;
    figures.PeakA = MaxOfCounts(countsA);
    figures.PeakB = MaxOfCounts(countsB);
    // Keeps a division by zero out: below one second the averages stay at 0, while the peaks are
    // already set.
    if (seconds > 0) {
        // A sum of 25 over 10 seconds is 2.5 and gives 2; a sum of 35 is 3.5 and gives 4.
        figures.AverageA = DivideHalfEven(SumOfCounts(countsA), seconds);
        figures.AverageB = DivideHalfEven(SumOfCounts(countsB), seconds);
    }
    return figures;
}

TMBandWidthMonitor::TMBandWidthMonitor() : TRuvoMessage(89, kLength) {}

// The fields join up from 4 to 56 + 9 = kLength, so a wider one shifts all those behind it.
void TMBandWidthMonitor::BuildReport(std::span<const int32_t> countsA, std::span<const int32_t> countsB) {
    const ReportTexts report = Report(countsA, countsB);
    char date[16];
    std::snprintf(date, sizeof date, "%04d%02d%02d", report.now.year, report.now.month, report.now.day);
    Put(*this, 4, 11, report.user);
    Put(*this, 15, 8, date);
    // Six fixed zeros follow the date; the clock's hours, minutes and seconds go out only in the
    // Quellor report.
    Put(*this, 23, 6, "000000");
    Put(*this, 29, 9, Text(report.figures.PeakA));
    Put(*this, 38, 9, Text(report.figures.PeakB));
    Put(*this, 47, 9, Text(report.figures.AverageA));
    Put(*this, 56, 9, Text(report.figures.AverageB));
}

void TMBandWidthMonitor::FillBuffer(TDynamicBuffer& buffer) {
    ScopedTrace trace("TMBandWidthMonitor.FillBuffer");
    WriteClassicFrame(buffer);
}

// Adds to Header without emptying it, so each report needs a new object, as MonitorBandwidth
// makes.
void TMQLORBandWidthMonitor::BuildReport(std::span<const int32_t> countsA, std::span<const int32_t> countsB) {
    const ReportTexts report = Report(countsA, countsB);
    char stamp[24];
    // Fourteen digits with leading zeros, so a time of 9:07:02 ends in 090702.
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", report.now.year, report.now.month,
                  report.now.day, report.now.hour, report.now.minute, report.now.second);
    Header.AddField("Msg", "3364");
    Header.AddField("Usr", report.user);
    Header.AddField("TS", stamp);
    Header.AddField("PkT", Text(report.figures.PeakA));
    Header.AddField("PkM", Text(report.figures.PeakB));
    Header.AddField("AvT", Text(report.figures.AverageA));
    Header.AddField("AvM", Text(report.figures.AverageB));
}

void TMQLORBandWidthMonitor::FillBuffer(TDynamicBuffer& buffer) {
    ScopedTrace trace("TMQLORBandWidthMonitor.FillBuffer");
    TSendHostMessage::FillBuffer(buffer);
}

// The hours are 64-bit, so the product with 3600 is formed in 64 bits even for a very long
// interval.
int64_t TimeToSeconds(int64_t hours, int32_t minutes, int32_t seconds, int32_t) {
    return hours * 3600 + minutes * 60 + seconds;
}

int32_t MaxOfCounts(std::span<const int32_t> counts) {
    // Starting from 0 rather than the first element is what makes an empty array valid input.
    int32_t peak = 0;
    for (const int32_t count : counts) peak = std::max(peak, count);
    return peak;
}

int64_t SumOfCounts(std::span<const int32_t> counts) {
    // Summed in 64 bits, because two counts of 2,000,000,000 would already overflow 32.
    int64_t sum = 0;
    for (const int32_t count : counts) sum += count;
    return sum;
}

// ---- Sending the queued requests ----------------------------------------------------

namespace {

// The price link's connection while its session is up; none otherwise.
std::shared_ptr<TConnection> PriceSession() {
    // The shared pointer keeps the connection object alive while the caller sends and then does
    // the handshake.
    TClassAPI* api = API();
    if (api == nullptr) return nullptr;
    std::shared_ptr<TConnection> connection = Connection(*api, psPriceFeed);
    if (!connection || !connection->SessionConnected) return nullptr;
    return connection;
}

}  // namespace

void SendPriceRequests(TSubscriptions& subscriptions) {
    const std::shared_ptr<TConnection> connection = PriceSession();
    // Returning here leaves the flag and the queue untouched, so requests queued while the link is
    // down wait for a later call.
    if (!connection || !subscriptions.PricePendingFlag) return;
    const bool sent = subscriptions.SendPendingPrices([](const auto& entry) {
        using Entry = std::decay_t<decltype(entry)>;
        // Chosen at compile time by entry type: a price entry is addressed by its contract, the
        // other kind by its exchange's name.
        if constexpr (std::is_same_v<Entry, TPriceSub>) {
            TMPriceSubscription message(entry.Subscribe ? kSubscribePrices : kUnsubscribePrices, *entry.Contract);
            message.Send();
        } else {
            TMBroadcastSubscription message(entry.Subscribe ? kSubscribeBroadcast : kUnsubscribeBroadcast,
                                            entry.Exchange->Name);
            message.Send();
        }
    });
    // One handshake follows the whole batch, and none when nothing was sent.
    if (sent) connection->SendHandshake();
}

void SendMarketRequests(TSubscriptions& subscriptions) {
    const std::shared_ptr<TConnection> connection = PriceSession();
    if (!connection || !subscriptions.MarketPendingFlag) return;
    const bool sent = subscriptions.SendPendingMarkets([](const auto& entry) {
        using Entry = std::decay_t<decltype(entry)>;
        // Both kinds of entry use the same pair of codes; a contract or a blank date in the body
        // tells them apart.
        const int32_t code = entry.Subscribe ? kSubscribeMarket : kUnsubscribeMarket;
        if constexpr (std::is_same_v<Entry, TPriceSub>) {
            TMPriceSubscription message(code, *entry.Contract);
            message.Send();
        } else {
            TMPriceSubscription message(code, *entry.Commodity);
            message.Send();
        }
    });
    if (sent) connection->SendHandshake();
}

// Passes by the queue: unlike the two functions above, it neither checks the session nor adds a
// handshake.
void RequestSnapshot(const TContractItem& contract) {
    TMPriceSubscription message(kPriceSnapshot, contract);
    message.Send();
}

void MonitorBandwidth(TClassAPI& api) {
    ScopedTrace trace("TClassAPI.MonitorBandwidth");
    // Held until the function returns, so code that counts under the same lock cannot add anything
    // between the report and the reset, where it would be lost.
    std::lock_guard guard(api.Bandwidth.BandwidthLock);
    try {
        if (api.QuellorMode) {
            TMQLORBandWidthMonitor report;
            report.BuildReport(api.Bandwidth.BandwidthCountsA, api.Bandwidth.BandwidthCountsB);
            report.Send();
        } else {
            TMBandWidthMonitor report;
            report.BuildReport(api.Bandwidth.BandwidthCountsA, api.Bandwidth.BandwidthCountsB);
            report.Send();
        }
    } catch (...) {
        // The exception stops here, so a failed report does not reach the caller, and the reset
        // below still runs: that interval's counts are dropped, not carried into the next report.
        ReportThreadException("TClassAPI", std::current_exception());
    }
    // Each array keeps one element of 0 instead of becoming empty.
    api.Bandwidth.BandwidthCountsA.assign(1, 0);
    api.Bandwidth.BandwidthCountsB.assign(1, 0);
    // Restarted together with the counters; an older start would spread the new counts over too
    // long an interval and lower the averages.
    api.Bandwidth.BandwidthStartTime = platform::NowLocal();
}

}  // namespace ruvo
