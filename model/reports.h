// Report texts by type and sequence, and the daily trade report that the library
// writes itself from the order details of a Quellor host: one report per trade date,
// a section per trader account, a line per order.
//
// Orders are added and reports rendered on the host link's reading thread while
// export threads read the texts: each report keeps its sections under a lock of its
// own and replaces its text whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/indexlist.h"
#include "model/shared.h"
#include "model/stream.h"
#include "model/types.h"

namespace ruvo {

class TOrderItem;

// ---- Text helpers of the daily trade report ----
// S cut to Width, or padded with blanks after it (LeftAlign) or before it.
std::string PadText(std::string_view s, std::size_t width, bool leftAlign);
// "Buy" for a buy, "Sell" for any other side.
std::string_view BuySellText(TPurchase side);
// "yyyymmdd" as "dd-mmm-yyyy" with English month names; none for no real date.
std::optional<std::string> FormatReportDate(std::string_view date);
// "hhnnss" as "hh:nn.ss"; none for no real time of day.
std::optional<std::string> FormatReportTime(std::string_view time);
// "yyyymmdd" as "Mon 18-Dec-2006"; none for no real date.
std::optional<std::string> ReportDayLabel(std::string_view date);
// The order's line: id, exchange, commodity and contract date (the order's contract,
// else the texts given), side, lots filled, and for a filled order its average price
// to the contract's places with the date and time of the last fill, then its
// reference. Writes the trace line of the columns up to the lots filled, whatever the
// switches. None when the order's fill date or time is no real one.
std::optional<std::string> ReportOrderLine(const TOrderItem& order, std::string_view commodityName,
                                           std::string_view contractDate);
// The places of the average price: those of the contract's tick size as written, or
// one below the exchange's Decimals when that is larger; 0 without a contract.
int AveragePricePlaces(const TOrderItem& order);

// One trader account's section of a daily trade report: a line per order id and the
// lots bought (buy, two-sided and cross) and sold.
class TTraderReportItem {
public:
    explicit TTraderReportItem(std::string_view account) : Account(account) {}
    const std::string Account;
    int64_t Bought = 0;
    int64_t Sold = 0;

    // The order's line, in place of an earlier line of the same id with its lots.
    void AddOrder(const std::string& orderID, std::string line, TPurchase side, int32_t filled);
    // Takes the id's line and its lots out; nothing when the section has none.
    void RemoveOrder(const std::string& orderID);
    std::size_t LineCount() const { return lines_.size(); }
    // The heading, the column header, the lines sorted as texts (case ignored, then
    // bytes) and the totals, each line ended by CR LF.
    std::string GetText() const;
    void AppendText(std::string& out) const;

private:
    struct Line {
        std::string text;
        int32_t filled = 0;
        bool bought = false;
    };
    std::unordered_map<std::string, Line> lines_;
};

class TReportItem : public TStreamable {
public:
    RUVO_STREAMABLE(TReportItem)
    static const TPropList& PublishedProperties();

    std::string ReportType;  // key part
    int32_t Sequence = 0;    // key part
    SharedText Text;
    std::string ReportDate;
    int32_t TextLength() const { return static_cast<int32_t>(Text.Get().size()); }

    // The order's line into the section of its trader account (names compared
    // without case; a new account's section goes last). A detail sent again replaces
    // its line and lots, in whichever section it stood.
    void AddOrder(const TOrderItem& order, std::string line);
    // Renders Text from the sections: the frame lines, each section, the end and the
    // local time it was produced.
    void BuildText();
    // Whether orders were added since the text was last rendered.
    bool HasNewOrders() const;

private:
    mutable std::mutex lock_;  // the sections and their indexes
    std::vector<std::unique_ptr<TTraderReportItem>> sections_;  // in order of first appearance
    std::unordered_map<std::string, std::size_t> sectionByAccount_;  // by case-folded name
    std::unordered_map<std::string, std::size_t> sectionByOrder_;    // by order id
    bool newOrders_ = false;
};

class TReportQ : public TIndexList {
public:
    TReportQ();
    std::string GetKey(const TStreamable& item) const override;
    static std::string MakeKey(std::string_view reportType, int32_t sequence);
    std::shared_ptr<TReportItem> FindReport(std::string_view reportType, int32_t sequence) const;
    // The texts of every report of the trimmed type, in queue order, joined.
    std::string GetReport(std::string_view reportType) const;
    // The order into the daily trade report of its trade date, made when there is
    // none. An order whose line or trade date is no real one is left out. Exchange
    // is not used: the line takes the order's own.
    void AddOrderToReport(const TOrderItem& order, std::string_view tradeDate, std::string_view exchange,
                          std::string_view commodityName, std::string_view contractDate);
};

}  // namespace ruvo
