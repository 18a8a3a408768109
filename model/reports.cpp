/*
 * Turns orders into a fixed-width trade report for a trade date, with one section per trader
 * account. AddOrderToReport formats the order as one line, finds or makes the report for that date
 * and hands the line over; the report files it under the account's section, which keeps the line
 * and the bought and sold totals. Nothing is rendered at that point: the order only raises a flag,
 * and BuildText later writes the sections into Text, which GetReport returns. A section has no
 * lock of its own and relies on the report's lock around it.
 */
#include "model/reports.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include "model/contracts.h"
#include "model/log.h"
#include "model/orderitem.h"
#include "model/propfields.h"
#include "model/refdata.h"
#include "platform/datetime.h"
#include "platform/numtext.h"
#include "platform/text.h"

namespace ruvo {
namespace {

constexpr std::string_view kCRLF = "\r\n";
constexpr std::string_view kColumnHeader =
    "Order ID  Exchange  Contract Maturity                   Fills  Average Price  Date/Time Filled      Reference";
constexpr std::size_t kSeparatorLength = 100;
// Room for one order line and its line end: the columns come to 128 characters.
constexpr std::size_t kLineRoom = 130;

// Month and weekday names are the report's own, the same on every machine.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kWeekdays = {"Sun ", "Mon ", "Tue ", "Wed ", "Thu ", "Fri ", "Sat "};

// The capitals of the small letters that platform::FoldCase makes.
constexpr std::array<uint8_t, 256> MakeUpperCase() {
    // Starts as the identity, so bytes that no capital folds to stay as they are. The second pass
    // inverts the folding table: if 'A' (65) folds to 'a' (97), slot 97 receives 65.
    std::array<uint8_t, 256> upper{};
    for (int c = 0; c < 256; ++c) upper[static_cast<std::size_t>(c)] = static_cast<uint8_t>(c);
    for (int c = 0; c < 256; ++c) {
        const uint8_t small = platform::kCaseFold[static_cast<std::size_t>(c)];
        if (small != c) upper[small] = static_cast<uint8_t>(c);
    }
    return upper;
}
constexpr std::array<uint8_t, 256> kUpperCase = MakeUpperCase();

std::string UpperCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(kUpperCase[static_cast<uint8_t>(c)]);
    return out;
}

std::string FoldedCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(platform::FoldCase(c));
    return out;
}

// The number of `count` digits at `at`, or -1 when one of them is no digit.
int DigitsAt(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

struct Date {
    int year, month, day;
};

// Takes year, month and day as eight digits without separators: 20240315 gives 2024, 3 and 15. The
// length test must come first, since DigitsAt reads without a bounds check.
std::optional<Date> ReadDate(std::string_view text) {
    if (text.size() != 8) return std::nullopt;
    const Date date{DigitsAt(text, 0, 4), DigitsAt(text, 4, 2), DigitsAt(text, 6, 2)};
    if (date.year < 0 || date.month < 0 || date.day < 0) return std::nullopt;
    if (!platform::IsValidDate(date.year, date.month, date.day)) return std::nullopt;
    return date;
}

void AppendTwoDigits(std::string& out, int value) {
    out += static_cast<char>('0' + value / 10 % 10);
    out += static_cast<char>('0' + value % 10);
}

// The month must be 1 to 12, as it indexes the name table unchecked. 2024, 3, 15 gives
// 15-Mar-2024, and a year such as 987 is padded to 0987.
std::string DateText(int year, int month, int day) {
    std::string out;
    AppendTwoDigits(out, day);
    out += '-';
    out += kMonths[static_cast<std::size_t>(month - 1)];
    out += '-';
    const std::string digits = platform::FormatInt(year);
    if (digits.size() < 4) out.append(4 - digits.size(), '0');
    out += digits;
    return out;
}

std::string TimeText(int hour, int minute, int second) {
    std::string out;
    AppendTwoDigits(out, hour);
    out += ':';
    AppendTwoDigits(out, minute);
    out += '.';
    AppendTwoDigits(out, second);
    return out;
}

// The value to `places` decimals, rounded half away from zero on its 15 significant
// digits, the digits it is written with: 2.135 at two places is 2.14, although the
// double nearest 2.135 lies just below it.
std::string FixedText(double value, int places) {
    places = std::clamp(places, 0, 18);
    if (!std::isfinite(value)) return platform::FormatFixed(value, places);
    char buffer[40];
    // One digit, a point and 14 more digits make the 15 significant ones; the sign is left out
    // here and put back at the end. 2.135 is written 2.13500000000000e+00.
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific, 14);
    const std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
    const std::size_t e = text.find('e');
    std::string digits(1, text[0]);
    digits.append(text.substr(2, e - 2));
    int exponent = 0;
    // from_chars accepts a minus but not a plus, so a plus is stepped over.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
    int point = exponent + 1;  // digits before the decimal point
    // How many leading digits survive. For 2.135 at two places point is 1 and keep is 3; the digit
    // at index 3 is 5, so 213 becomes 214 and the result is 2.14.
    const int keep = point + places;
    if (keep < 0) {
        digits.clear();
    } else if (keep < static_cast<int>(digits.size())) {
        const bool up = digits[static_cast<std::size_t>(keep)] >= '5';
        digits.resize(static_cast<std::size_t>(keep));
        int at = keep - 1;
        for (; up && at >= 0 && digits[static_cast<std::size_t>(at)] == '9'; --at) {
            digits[static_cast<std::size_t>(at)] = '0';
        }
        if (up && at >= 0) {
            ++digits[static_cast<std::size_t>(at)];
        } else if (up) {
            // The carry went past the first digit, so the number gains one: 9.996 at two places
            // goes from 999 to 000, then 1000 with point 2, giving 10.00. The same step serves a
            // keep of 0, where 0.006 becomes a lone 1 and gives 0.01.
            digits.insert(digits.begin(), '1');
            ++point;
        }
    } else {
        // Places beyond the 15 digits are filled with zeros, not with further digits of the binary
        // value.
        digits.resize(static_cast<std::size_t>(keep), '0');
    }
    // `digits` now holds point + places digits (none when the value rounds to 0).
    std::string whole = point > 0 && !digits.empty() ? digits.substr(0, static_cast<std::size_t>(point)) : "0";
    std::string fraction;
    if (!digits.empty()) {
        if (point < 0) fraction.assign(static_cast<std::size_t>(-point), '0');
        fraction += digits.substr(static_cast<std::size_t>(std::max(point, 0)));
    }
    fraction.resize(static_cast<std::size_t>(places), '0');
    // Tested after rounding, so that -0.001 at two places gives 0.00 without a minus sign.
    const bool zero = digits.find_first_not_of('0') == std::string::npos;
    std::string out = std::signbit(value) && !zero ? "-" : "";
    out += whole;
    if (places > 0) out += '.' + fraction;
    return out;
}

}  // namespace

// ---- Text helpers ----------------------------------------------------------------------

std::string PadText(std::string_view s, std::size_t width, bool leftAlign) {
    // Text that is too long is cut to its first `width` bytes, so a long field cannot push the
    // later columns out of line.
    if (s.size() >= width) return std::string(s.substr(0, width));
    std::string out;
    out.reserve(width);
    if (!leftAlign) out.append(width - s.size(), ' ');
    out.append(s);
    if (leftAlign) out.append(width - s.size(), ' ');
    return out;
}

std::string_view BuySellText(TPurchase side) { return side == TPurchase::Buy ? "Buy" : "Sell"; }

std::optional<std::string> FormatReportDate(std::string_view date) {
    const std::optional<Date> d = ReadDate(date);
    if (!d) return std::nullopt;
    return DateText(d->year, d->month, d->day);
}

std::optional<std::string> FormatReportTime(std::string_view time) {
    // Exactly six digits, hour first: 093005 gives 09:30.05. A second of 60 is refused.
    if (time.size() != 6) return std::nullopt;
    const int hour = DigitsAt(time, 0, 2), minute = DigitsAt(time, 2, 2), second = DigitsAt(time, 4, 2);
    if (hour < 0 || minute < 0 || second < 0 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    return TimeText(hour, minute, second);
}

std::optional<std::string> ReportDayLabel(std::string_view date) {
    const std::optional<Date> d = ReadDate(date);
    if (!d) return std::nullopt;
    platform::TDateTime value = 0;
    if (!platform::TryEncodeDateTime({d->year, d->month, d->day, 0, 0, 0, 0}, value)) return std::nullopt;
    // Day 0, 1899-12-30, was a Saturday.
    const int64_t days = static_cast<int64_t>(value);
    // The remainder keeps the sign of `days`, so 7 is added for dates before day 0; the 6 puts day
    // 0 in Saturday's slot. 2024-03-15 is day 45366, which leaves 6, and 19 % 7 = 5 is Friday.
    const auto weekday = static_cast<std::size_t>(((days % 7) + 7 + 6) % 7);
    return std::string(kWeekdays[weekday]) + DateText(d->year, d->month, d->day);
}

int AveragePricePlaces(const TOrderItem& order) {
    const TContractItem* contract = order.Contract.get();
    if (contract == nullptr) return 0;
    // The length of the whole tick text, point and leading zero included, not its count of
    // decimals. A tick written 0.25 gives 4 and so 3 places; with exchange Decimals of 6 the
    // result is 5.
    const auto tick = static_cast<int>(platform::FormatGeneral(contract->TickSize()).size());
    int decimals = 0;
    if (const std::shared_ptr<TCommodity> commodity = contract->Commodity()) {
        if (const std::shared_ptr<TExchange> exchange = commodity->Exchange()) decimals = exchange->Decimals;
    }
    return tick < decimals ? decimals - 1 : tick - 1;
}

std::optional<std::string> ReportOrderLine(const TOrderItem& order, std::string_view commodityName,
                                           std::string_view contractDate) {
    // The order's own contract goes before the caller's names: commodityName and contractDate
    // serve only when the order has no contract.
    const TContractItem* contract = order.Contract.get();
    std::string line;
    line.reserve(kLineRoom);
    line += PadText(order.ID.Get(), 9, true);
    line += ' ';
    line += PadText(order.Text(TOrderText::ExchangeName), 10, true);
    line += PadText(contract != nullptr ? contract->CommodityName() : std::string(commodityName), 9, true);
    line += PadText(contract != nullptr ? contract->ContractDate().View() : contractDate, 20, true);
    line += PadText(BuySellText(order.BuySell), 6, true);
    line += PadText(platform::FormatInt(order.Filled), 9, false);
    // Logged before the fill date and time are checked, so an order dropped below still shows in
    // the log with its first 64 characters.
    LogLine("    " + line);
    if (order.Filled >= 1) {
        const std::optional<std::string> date = FormatReportDate(order.Text(TOrderText::DateFilled));
        const std::optional<std::string> time = FormatReportTime(order.Text(TOrderText::TimeFilled));
        // A filled order whose date or time cannot be read yields no line at all, and
        // AddOrderToReport then leaves it out of the totals too.
        if (!date || !time) return std::nullopt;
        line += PadText(FixedText(order.AveragePrice, AveragePricePlaces(order)), 15, false);
        line += "  ";
        line += PadText(*date, 12, true);
        line += PadText(*time, 10, true);
    } else {
        // The blanks stand for average price, gap, date and time, 15 + 2 + 12 + 10, so the
        // reference starts in the same column for unfilled orders.
        line.append(39, ' ');
    }
    line += PadText(order.Reference(), 25, true);
    return line;
}

// ---- Sections --------------------------------------------------------------------------

void TTraderReportItem::AddOrder(const std::string& orderID, std::string line, TPurchase side, int32_t filled) {
    // Takes back the order's earlier line and fill first, so a repeated order counts once: 5
    // bought and later 8 bought leaves 8, not 13.
    RemoveOrder(orderID);
    const bool bought = side == TPurchase::Buy || side == TPurchase::TwoSided || side == TPurchase::Cross;
    (bought ? Bought : Sold) += filled;
    lines_[orderID] = Line{std::move(line), filled, bought};
}

void TTraderReportItem::RemoveOrder(const std::string& orderID) {
    // The stored side and fill are subtracted, not the order's present ones, so the totals lose
    // exactly what this order had added. An unknown ID changes nothing.
    const auto at = lines_.find(orderID);
    if (at == lines_.end()) return;
    (at->second.bought ? Bought : Sold) -= at->second.filled;
    lines_.erase(at);
}

void TTraderReportItem::AppendText(std::string& out) const {
    // Each line's case-folded text once, then one sort: case ignored, then the bytes.
    std::vector<std::pair<std::string, const std::string*>> sorted;
    sorted.reserve(lines_.size());
    // The pointers refer to texts inside lines_, so lines_ must not change until the output loop
    // has finished; BuildText holds the report's lock for that.
    for (const auto& [id, line] : lines_) sorted.emplace_back(FoldedCase(line.text), &line.text);
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        const int order = platform::CompareKeys(a.first, b.first);
        return order != 0 ? order < 0 : *a.second < *b.second;
    });
    out += "TRADER ACCOUNT: ";
    out += UpperCase(Account);
    out += kCRLF;
    out += kCRLF;
    out += kColumnHeader;
    out += kCRLF;
    out += kCRLF;
    for (const auto& [folded, text] : sorted) {
        out += *text;
        out += kCRLF;
    }
    out += kCRLF;
    out += "Total Bought = " + platform::FormatInt(Bought) + "  Total Sold = " + platform::FormatInt(Sold) +
           "  Todays Position = " + platform::FormatInt(Bought - Sold);
    out += kCRLF;
}

std::string TTraderReportItem::GetText() const {
    std::string out;
    AppendText(out);
    return out;
}

// ---- Reports ---------------------------------------------------------------------------

const TPropList& TReportItem::PublishedProperties() {
    static const TPropList list{
        Field<&TReportItem::ReportType>("ReportType"),
        Field<&TReportItem::Sequence>("Sequence"),
        TextField<&TReportItem::Text>("Text"),
        Field<&TReportItem::ReportDate>("ReportDate"),
        Unstreamed("TraderAccReportQ"),
    };
    return list;
}

void TReportItem::AddOrder(const TOrderItem& order, std::string line) {
    const std::string id = order.ID.Get();
    const std::string account = order.TraderAccountName();
    // Folding makes accounts that differ only in case share one section.
    const std::string folded = FoldedCase(account);
    std::lock_guard guard(lock_);
    // A new account gets the index its section is about to take. Both maps hold such indexes, so
    // sections may be added at the end but not removed or reordered.
    const auto [at, added] = sectionByAccount_.try_emplace(folded, sections_.size());
    if (added) sections_.push_back(std::make_unique<TTraderReportItem>(account));
    const std::size_t section = at->second;
    const auto [previous, first] = sectionByOrder_.try_emplace(id, section);
    // The order has moved to another account: its line and fill must leave the old section, or it
    // would be counted in both.
    if (!first && previous->second != section) {
        sections_[previous->second]->RemoveOrder(id);
        previous->second = section;
    }
    sections_[section]->AddOrder(id, std::move(line), order.BuySell, order.Filled);
    newOrders_ = true;
}

bool TReportItem::HasNewOrders() const {
    std::lock_guard guard(lock_);
    return newOrders_;
}

void TReportItem::BuildText() {
    const std::string separator(kSeparatorLength, '=');
    const std::optional<std::string> date = FormatReportDate(ReportDate);
    std::string text;
    {
        std::lock_guard guard(lock_);
        std::size_t room = 6 * kSeparatorLength;
        for (const auto& section : sections_) room += 4 * kLineRoom + kSeparatorLength + section->LineCount() * kLineRoom;
        text.reserve(room);
        text += separator;
        text += kCRLF;
        // A report made by AddOrderToReport has the day label as its type, which gives "Trade
        // Report for Fri 15-Mar-2024 15-Mar-2024". With an unreadable date the line stays empty.
        if (date) text += "Trade Report for " + ReportType + " " + *date;
        text += kCRLF;
        text += separator;
        text += kCRLF;
        text += kCRLF;
        for (const auto& section : sections_) {
            section->AppendText(text);
            text += kCRLF;
            text += separator;
            text += kCRLF;
            text += kCRLF;
        }
        // Cleared under the same lock that covered reading the sections, so an order arriving
        // afterwards sets it again and is not missed.
        newOrders_ = false;
    }
    const platform::DateTimeParts now = platform::DecodeDateTime(platform::NowLocal());
    text += "==== End of Report ====";
    text += kCRLF;
    text += kCRLF;
    text += "==== Produced: " + DateText(now.year, now.month, now.day) + " " +
            TimeText(now.hour, now.minute, now.second) + " ====";
    text += kCRLF;
    Text.Set(text);
}

// ---- The queue -------------------------------------------------------------------------

TReportQ::TReportQ() : TIndexList("Report", ClassOf<TReportItem>()) { SetSorted(true); }

std::string TReportQ::MakeKey(std::string_view reportType, int32_t sequence) {
    std::string key(platform::Trim(reportType));
    key.push_back(kKeySeparator);
    key.append(SequenceKey(platform::FormatInt(sequence)));
    return key;
}

std::string TReportQ::GetKey(const TStreamable& item) const {
    const auto& report = static_cast<const TReportItem&>(item);
    return MakeKey(report.ReportType, report.Sequence);
}

std::shared_ptr<TReportItem> TReportQ::FindReport(std::string_view reportType, int32_t sequence) const {
    return ItemByKeyAs<TReportItem>(MakeKey(reportType, sequence));
}

std::string TReportQ::GetReport(std::string_view reportType) const {
    // The wanted type is trimmed but must then match ReportType exactly, case included. Matching
    // reports are joined in queue order, and no match gives an empty text. Orders added since a
    // report's last BuildText are not in it.
    const std::string_view wanted = platform::Trim(reportType);
    std::string text;
    for (const ItemPtr& item : Snapshot()) {
        const auto& report = static_cast<const TReportItem&>(*item);
        if (report.ReportType == wanted) text += report.Text.Get();
    }
    return text;
}

void TReportQ::AddOrderToReport(const TOrderItem& order, std::string_view tradeDate, std::string_view,
                                std::string_view commodityName, std::string_view contractDate) {
    // A detail that cannot be added is left out of the report; the download goes on.
    try {
        // Line and day label are both made before the queue is touched, so an order that fails
        // either does not leave an empty report behind.
        std::optional<std::string> line = ReportOrderLine(order, commodityName, contractDate);
        if (!line) return;
        const std::optional<std::string> label = ReportDayLabel(tradeDate);
        if (!label) return;
        std::shared_ptr<TReportItem> report = FindReport(*label, 0);
        if (!report) {
            auto made = std::make_shared<TReportItem>();
            made->ReportType = *label;
            made->ReportDate = std::string(tradeDate);
            Add(made);
            // Looked up again instead of using `made`, so the line goes to the item the queue
            // holds under this key, even if another thread added one meanwhile.
            report = FindReport(*label, 0);
            if (!report) return;
        }
        report->AddOrder(order, std::move(*line));
    } catch (...) {
    }
}

}  // namespace ruvo
