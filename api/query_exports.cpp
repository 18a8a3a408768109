// The reference-data queries: counts, items by position or key, key tests, report
// texts, and per contract its at-best and subscriber-depth entries; and the fills,
// positions and prices. Each copies one item into the caller's packed record; a
// record is either filled whole or cleared.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "api/records.h"
#include "model/accounts.h"
#include "model/centralgate.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/errors.h"
#include "model/fill.h"
#include "model/log.h"
#include "model/positions.h"
#include "model/refdata.h"
#include "model/reports.h"
#include "platform/numtext.h"
#include "platform/text.h"
#include "ruvoapi.h"

namespace ruvo {
namespace {

// Copies reference data, fills, positions and prices out of the central object's queues into the
// caller's records. Most exports run in Protect, which holds a use of the central object while the
// body works and turns an exception into a result code and a cleared output. A body checks the
// library state, then the output pointer, then looks the item up, fills the record and traces. The
// Fill overloads and helpers do the copying, so exports of one kind differ only in queue, key and
// answer for a missing item.
constexpr int32_t kBadIndex = RV_ERR_INVALID_INDEX;
constexpr int32_t kNoData = RV_ERR_NO_DATA;
constexpr int32_t kAbsent = RV_ERR_GENERIC;

constexpr std::size_t kAccountCapacity = 21;  // trader accounts and report types
constexpr std::size_t kRateCapacity = 21;
// The size of the record up to its legs. The short and the extended contract record share this
// head, and ContractSize adds only the legs the caller's record has.
constexpr std::size_t kContractHeadSize = offsetof(ExtendedContractStruct, Leg);

// This and the next two give views into the caller's memory, cut at the zero or at the capacity;
// nothing is copied until a std::string is made from them.
std::string_view Name(const char* text) { return platform::FieldText(text, kNameCapacity); }
std::string_view Date(const char* text) { return platform::FieldText(text, kDateCapacity); }
std::string_view Account(const char* text) { return platform::FieldText(text, kAccountCapacity); }

template <std::size_t N>
void Put(char (&field)[N], std::string_view text) {
    platform::CopyToField(field, N, text);
}
template <std::size_t N>
std::string Got(const char (&field)[N]) {
    return std::string(platform::FieldText(field, N));
}

char YesNo(bool value) { return value ? 'Y' : 'N'; }
std::string Decimal(double value) { return platform::FormatGeneral(value); }
std::string Int(int64_t value) { return platform::FormatInt(value); }
// The test is needed because front() on an empty string is undefined; an empty side goes out as a
// zero byte.
char FirstChar(const std::string& text) { return text.empty() ? '\0' : text.front(); }

// A trace line of a call, built only while call tracing is on.
template <typename Line>
void Trace(Line line) {
    if (Switch(TraceAppCalls)) LogLine(line());
}

// Overwrites every byte of the record, padding included, so it may be used only for plain records
// and not for types that own memory.
template <typename T>
void Zero(T& record) {
    std::memset(&record, 0, sizeof record);
}

// What a failure leaves of an output: cleared as far as the export's ordinary failure
// clears it, so that a caller never reads a half-written record after 99.
struct Clear {
    void* output = nullptr;
    std::size_t size = 0;
    bool noIndex = false;  // a record that leads with an index reads -1 there
    // Runs inside the handlers of noexcept functions, where another exception would end the
    // process; hence only memset and memcpy.
    void operator()() const noexcept {
        if (output == nullptr) return;
        std::memset(output, 0, size);
        if (noIndex) {
            const int32_t none = -1;
            // Copied bytewise because output is a bare pointer into a packed record, which need
            // not be aligned for an int32.
            std::memcpy(output, &none, sizeof none);
        }
    }
};
// The record may be null here: only its type is used for the size, and the call operator tests the
// pointer before it writes.
template <typename T>
Clear Whole(T* record) {
    return {record, sizeof(T)};
}
Clear Prefix(void* output, std::size_t size) { return {output, size}; }
// For outputs that must stay as they are on an exception: with a null output the call operator
// does nothing.
const Clear kKeep{};

// The body gets the central object or null, read once inside a use of it (see
// api/frame.h).
template <typename Body>
int32_t Protect(std::string_view name, const Clear& clear, Body&& body) noexcept {
    try {
        // Taken before API() is read and held until the body returns, so the pointer given to the
        // body is used only within this use.
        const TCentralObjectUse use;
        return body(API());
    } catch (...) {
        // By now unwinding has ended the use of the central object, so neither the error handling
        // nor the clearing may touch that object.
        const int32_t result = HandleAPIException(std::current_exception(), name);
        clear();
        return result;
    }
}

// ---- Records -------------------------------------------------------------------------------

void Fill(ExchangeStruct& record, const TExchange& exchange) {
    // Cleared before filling, so bytes that no line below writes, such as those behind a short
    // text, do not keep the caller's old content. The other Fill overloads for reference data do
    // the same.
    Zero(record);
    Put(record.Name, exchange.Name);
    record.QueryEnabled = YesNo(exchange.QueryEnabled);
    record.AmendEnabled = YesNo(exchange.AmendEnabled);
    record.StrategyCreator = exchange.StrategyCreator.load();
    record.CustomDecimal = YesNo(exchange.CustomDecimal);
    record.Decimals = exchange.Decimals;
    record.TicketType = exchange.TicketType;
    record.RFQA = YesNo(exchange.RFQA);
    record.RFQT = YesNo(exchange.RFQT);
    record.EnableBlock = YesNo(exchange.EnableBlock);
    record.EnableBasis = YesNo(exchange.EnableBasis);
    record.EnableAA = YesNo(exchange.EnableAA);
    record.EnableCross = YesNo(exchange.EnableCross);
}

void Fill(TraderStruct& record, const TTraderAccountItem& account) {
    Zero(record);
    Put(record.TraderAccount, account.TraderAccount);
    Put(record.BackOfficeID, account.BackOfficeID.Get());
    record.Tradable = YesNo(account.Tradable);
    record.LossLimit = account.LossLimit;
}

void Fill(OrderTypeStruct& record, const TOrderTypeItem& type) {
    Zero(record);
    Put(record.Name, type.Name);
    Put(record.ExchangeName, type.ExchangeName());
    record.OrderTypeID = type.OrderTypeID.load();
    record.PricesRequired = type.PricesRequired;
    record.VolumesRequired = type.VolumesRequired;
    record.DatesRequired = type.DatesRequired;
    record.AutoCreated = YesNo(type.AutoCreated);
    record.TimeTriggered = type.TimeTriggered;
    record.RealSynthetic = type.RealSynthetic;
    record.GTCFlag = type.GTCFlag;
    Put(record.TicketType, type.TicketType);
}

void Fill(CommodityStruct& record, const TCommodity& commodity) {
    Zero(record);
    Put(record.ExchangeName, commodity.ExchangeName());
    Put(record.Name, commodity.Name);
    Put(record.Currency, commodity.Currency.Get());
    Put(record.Group, commodity.Group.Get());
    Put(record.OnePoint, Decimal(commodity.OnePoint));
    record.TicksPerPoint = commodity.TicksPerPoint;
    Put(record.TickSize, Decimal(commodity.TickSize));
}

// The contract with `legs` legs into `record` (zeroed first). A contract that cannot be
// copied whole (its commodity is unknown) fails: the caller clears the output.
void ContractToStruct(const TContractItem& contract, int legs, ExtendedContractStruct& record) {
    try {
        // Fetched once into a local, so that exchange and commodity name come from the same object
        // and the null test holds for both uses.
        const auto commodity = contract.Commodity();
        if (!commodity) throw EAccessViolation("the contract " + contract.TraceName() + " has no commodity");
        Put(record.ExchangeName, commodity->ExchangeName());
        Put(record.ContractName, commodity->Name);
        Put(record.ContractDate, contract.ContractDate());
        Put(record.ExpiryDate, contract.ExpiryDate());
        Put(record.LastTradeDate, contract.LastTradeDate());
        record.Legs = contract.Legs();
        record.TicksPerPoint = contract.TicksPerPoint();
        Put(record.TickSize, Decimal(contract.TickSize()));
        record.CanSubscribe = YesNo(contract.CanSubscribe());
        record.GTStatus = contract.GTStatus;
        Put(record.MarginRequired, Decimal(contract.MarginRequired()));
        record.ESATemplate = contract.ESATemplate();
        Put(record.MarketReference, contract.MarketReference());
        // Contract legs count from 1 and the array from 0: with legs = 2, legs 1 and 2 go to
        // Leg[0] and Leg[1]. The bound is the number of legs the caller's record can hold, not the
        // contract's own number of legs.
        for (int leg = 1; leg <= legs; ++leg) {
            ContractLegStruct& out = record.Leg[leg - 1];
            Put(out.X1, contract.GetLegField(leg, 1));
            Put(out.X2, contract.GetLegField(leg, 2));
            Put(out.X3, contract.GetLegField(leg, 3));
            Put(out.X4, contract.GetLegField(leg, 4));
            Put(out.X5, contract.GetLegField(leg, 5));
        }
    } catch (...) {
        LogLine("ContractToStruct blew up for " + contract.ExchangeStr() + "\\" + contract.CommodityStr() + "\\" +
                contract.ContractDate());
        // Passed on so that CopyContract does not reach its copy with a half-made record, and the
        // export answers with an error code.
        throw;
    }
}

// For two legs this is the head plus two leg records, which must not be more than
// sizeof(ContractStruct), since rvGetContract passes a record of that type.
constexpr std::size_t ContractSize(int legs) { return kContractHeadSize + sizeof(ContractLegStruct) * legs; }

// Copies the contract whole into the caller's record, or throws with the record as it was.
void CopyContract(const TContractItem& contract, int legs, void* output) {
    // A local record has room for all legs whatever the caller's type is. Only the last step cuts
    // it to size, so output must never be treated as an extended record here.
    ExtendedContractStruct record;
    Zero(record);
    ContractToStruct(contract, legs, record);
    std::memcpy(output, &record, ContractSize(legs));
}

// rvGetContract and rvGetExtendedContract.
int32_t ContractByIndex(int32_t index, void* output, int legs) noexcept {
    // Worked out before the try because the handler needs it as well.
    const std::size_t size = ContractSize(legs);
    try {
        const TCentralObjectUse use;
        const TClassAPI* api = API();
        // A refused state leaves the caller's record untouched and is not traced.
        if (const int32_t state = CheckAPIState(api); state != 0) return state;
        if (output == nullptr) throw EAccessViolation("rvGetContract: no record");
        const TContractQ& contracts = *api->ContractQ;
        int32_t result = 0;
        // An empty queue is told apart from a bad index: it answers no data and does not clear the
        // record.
        if (contracts.Count() == 0) {
            result = kNoData;
        } else if (const auto contract = contracts.ItemAs<TContractItem>(index)) {
            CopyContract(*contract, legs, output);
        } else {
            std::memset(output, 0, size);
            result = kBadIndex;
        }
        if (Switch(TraceAppCalls)) {
            // Reads the output back as the short record whichever form was asked for. This works
            // because the names lie in the head, which both forms share.
            const auto& head = *static_cast<const ContractStruct*>(output);
            LogLine("GetContract " + Int(index) + " " + Got(head.ContractName) + "," + Got(head.ContractDate));
        }
        return result;
    } catch (...) {
        // The index is added to the name, so the report shows which contract failed; both forms
        // are reported under rvGetContract.
        const int32_t result =
            HandleAPIException(std::current_exception(), "rvGetContract " + Int(index));
        if (output != nullptr) std::memset(output, 0, size);
        return result;
    }
}

// rvGetContractByName and rvGetExtendedContractByName.
int32_t ContractByName(const char* exchange, const char* commodity, const char* date, void* output, int legs) {
    const std::size_t size = ContractSize(legs);
    // Prefix is given the size for this number of legs, so an exception clears exactly the
    // caller's record and not the longer extended one.
    return Protect("rvGetContractByName", Prefix(output, size), [&](TClassAPI* api) -> int32_t {
        if (const int32_t state = CheckAPIState(api); state != 0) return state;
        if (output == nullptr) throw EAccessViolation("rvGetContractByName: no record");
        const auto contract = api->ContractQ->FindContract(Name(exchange), Name(commodity), Date(date));
        if (!contract) {
            std::memset(output, 0, size);
            return kBadIndex;
        }
        CopyContract(*contract, legs, output);
        return 0;
    });
}

// Null when there is no such contract. The shared pointer keeps the contract alive while an export
// reads it, even if the queue lets go of it meanwhile.
std::shared_ptr<TContractItem> FindContract(const TClassAPI& api, const char* exchange, const char* commodity,
                                            const char* date) {
    return api.ContractQ->FindContract(Name(exchange), Name(commodity), Date(date));
}

// The six counting exports: Count := 0, then the queue's count once the state check
// passes. Only rvCountExchanges traces a failed state check as well.
template <typename Queue>
int32_t CountQueue(const char* name, int32_t* Count, bool traceAlways, Queue queue) {
    return Protect(name, kKeep, [&](TClassAPI* api) -> int32_t {
        int32_t& count = Required(Count, name);
        // Cleared before the state check, so a refused call leaves 0 in the caller's count.
        count = 0;
        const int32_t state = CheckAPIState(api);
        if (state == 0) count = queue(*api).Count();
        // rvCountExchanges and rvCountFills pass traceAlways, so they log the 0 of a refused call
        // too; the others log only successful counts.
        if (state == 0 || traceAlways) Trace([&] { return std::string(name) + " " + Int(count); });
        return state;
    });
}

// The item at a position of a queue into its record: RV_ERR_NO_DATA for an empty queue
// (unless `emptyIsBadIndex`), a zeroed record and RV_ERR_INVALID_INDEX for a bad index.
template <typename Item, typename Record>
int32_t ItemAtIndex(const TIndexList& queue, int32_t index, Record& record, bool emptyIsBadIndex = false) {
    // With emptyIsBadIndex set, an empty queue goes on to the lookup, which finds nothing, so the
    // record is cleared and the answer is a bad index. Otherwise the record is left as it was.
    if (!emptyIsBadIndex && queue.Count() == 0) return kNoData;
    const auto item = queue.ItemAs<Item>(index);
    if (!item) {
        Zero(record);
        return kBadIndex;
    }
    Fill(record, *item);
    return 0;
}

// The item a key names into its record: RV_ERR_NO_DATA for an empty queue, a zeroed
// record and `notFound` for an unknown key.
template <typename Record, typename Find>
int32_t ItemOfKey(const TIndexList& queue, Record& record, int32_t notFound, Find find) {
    // find runs only for a queue that holds something. An empty queue leaves the record as it was,
    // unlike an unknown key.
    if (queue.Count() == 0) return kNoData;
    const auto item = find();
    if (!item) {
        Zero(record);
        return notFound;
    }
    Fill(record, *item);
    return 0;
}

// An at-best or subscriber-depth entry of a contract: the first 4 bytes of the record
// are cleared first; the entry then fills it whole.
template <typename Record, typename Entries, typename FillEntry>
int32_t SideEntry(const char* name, const char* exchange, const char* commodity, const char* date, int32_t index,
                  Record* output, Entries entries, FillEntry fill) {
    return Protect(name, Prefix(output, 4), [&](TClassAPI* api) -> int32_t {
        if (const int32_t state = CheckAPIState(api); state != 0) return state;
        Record& record = Required(output, name);
        // The refusals below leave only these 4 bytes cleared, and the rest of the record as the
        // caller had it; the whole record is cleared only once an entry is found.
        std::memset(&record, 0, 4);
        const auto contract = FindContract(*api, exchange, commodity, date);
        if (!contract) return kBadIndex;
        // Taken once, so the tests for emptiness and range and the read of the entry all work on
        // the same list.
        const auto list = entries(*contract);
        if (list.empty()) return kNoData;
        // A list of 3 entries takes indexes 0 to 2. The sign is tested before the cast, which
        // would turn -1 into a huge position.
        if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return kBadIndex;
        Zero(record);
        fill(record, list[static_cast<std::size_t>(index)]);
        return 0;
    });
}

// A key test: RV_ERR_NO_DATA for an empty queue, RV_ERR_GENERIC for an absent key; the
// trace line is its text followed by the result.
template <typename Queue, typename Exists, typename TraceText>
int32_t KeyTest(const char* name, Queue queue, Exists exists, TraceText traceText) {
    return Protect(name, kKeep, [&](TClassAPI* api) -> int32_t {
        if (const int32_t state = CheckAPIState(api); state != 0) return state;
        const TIndexList& list = queue(*api);
        // The tests run in this order so that an empty queue is reported as no data, not as an
        // absent key. A key that exists answers 0, so the result must not be read as true or
        // false.
        const int32_t result = list.Count() == 0 ? kNoData : exists(*api, list) ? 0 : kAbsent;
        if (Switch(TraceAppCalls)) LogLine(traceText() + Int(result));
        return result;
    });
}

// The number of at-best or subscriber-depth entries of a contract.
template <typename CountOf>
int32_t CountSideEntries(const char* name, const char* exchange, const char* commodity, const char* date,
                         int32_t* Count, CountOf countOf) {
    return Protect(name, kKeep, [&](TClassAPI* api) -> int32_t {
        if (const int32_t state = CheckAPIState(api); state != 0) return state;
        int32_t& count = Required(Count, name);
        // Cleared only after the state check has passed, unlike in CountQueue, so a refused state
        // leaves the caller's count as it was.
        count = 0;
        int32_t result = 0;
        if (const auto contract = FindContract(*api, exchange, commodity, date)) {
            count = static_cast<int32_t>(countOf(*contract));
        } else {
            result = kBadIndex;
        }
        // An unknown contract is traced too, with a count of 0.
        Trace([&] { return std::string(name) + " " + Int(count); });
        return result;
    });
}


// ---- Fills, positions and prices -------------------------------------------------------------

// A figure that cannot be written as a number fails the export.
RUVO_DECLARE_ERROR(EInvalidFigure);

// Throws for NaN and the infinities before any text exists. In an export, Protect then clears the
// output, so the caller gets an error code and no unreadable number.
std::string Figure(double value, std::string_view what) {
    if (!std::isfinite(value)) throw EInvalidFigure(std::string(what) + " is not a finite number");
    return Decimal(value);
}

// The same into a field, without a string between: the price records write 80 of them.
template <std::size_t N>
void PutFigure(char (&field)[N], double value, std::string_view what) {
    // The copy at the end reads N bytes from the text buffer, so a field larger than that buffer
    // must not compile.
    static_assert(N <= platform::kGeneralTextSize);
    if (!std::isfinite(value)) throw EInvalidFigure(std::string(what) + " is not a finite number");
    // Zeros behind the text, so that the field is copied at its fixed size.
    char text[platform::kGeneralTextSize] = {};
    // At most N - 1 characters are kept, which leaves room for the closing zero: a field of 8
    // takes 7 characters of a longer text.
    const std::size_t n = std::min(platform::FormatGeneralInto(value, text), N - 1);
    text[n] = '\0';
    std::memcpy(field, text, N);
}

// The figure's text of up to 15 significant digits cut after four decimals, toward
// zero: 12.345678 "12.3456", -7.00009 "-7", 1.005 "1.005".
std::string CutToFourDecimals(double value, std::string_view what) {
    std::string text = Figure(value, what);
    if (const std::size_t e = text.find('E'); e != std::string::npos) {
        // A negative exponent here is below 0.0001; a positive one leaves no decimals.
        return e + 1 < text.size() && text[e + 1] == '-' ? "0" : text;
    }
    const std::size_t point = text.find('.');
    if (point == std::string::npos) return text;
    // The point itself and four decimals make 5: in 12.345678 the point is at 2, so 7 characters
    // stay. A shorter text such as 1.5 keeps its length.
    text.resize(std::min(text.size(), point + 5));
    while (text.back() == '0') text.pop_back();
    // The zeros have been removed only as far as the point: 100.00001 was cut to 100.0000, then to
    // 100., and now becomes 100. The zeros before the point are not reached.
    if (text.back() == '.') text.pop_back();
    // A tiny loss can lose all its digits in the cut and leave only the sign, which a caller
    // should not see on a zero.
    return text == "-0" ? "0" : text;
}

// Any side other than buy or sell, TPurchase::Illegal included, becomes a blank and not a zero
// byte.
char SideLetter(TPurchase side) {
    switch (side) {
        case TPurchase::Buy: return 'B';
        case TPurchase::Sell: return 'S';
        default: return ' ';
    }
}

// Only the listed types go out with their own number; any other reads as 0. A type added to
// TFillType stays invisible to callers until it is listed here.
uint8_t FillTypeByte(TFillType type) {
    switch (type) {
        case fltpFILL:
        case fltpEXTERNAL:
        case fltpNETTED:
        case fltpRETAINED: return static_cast<uint8_t>(type);
        default: return 0;
    }
}

// Under the fill queue's lock, which also covers a repeated fill's update in place.
void Fill(FillStruct& record, const TFill& fill, int32_t index) {
    Zero(record);
    record.Index = index;
    Put(record.FillID, fill.FillID);
    // A fill may have no contract; its three contract fields then stay empty from the clearing
    // above, and the fill is still reported.
    if (fill.Contract) {
        Put(record.ExchangeName, fill.Contract->ExchangeName());
        Put(record.ContractName, fill.Contract->CommodityName());
        Put(record.ContractDate, fill.Contract->ContractDate());
    }
    record.BuySell = SideLetter(fill.BuySell);
    record.Lots = fill.Lots;
    // Can throw when the record is already partly filled; the export's RefusedFill then clears it.
    PutFigure(record.Price, fill.Price, "the fill's price");
    Put(record.OrderID, fill.OrderID);
    Put(record.DateFilled, fill.DateFilled);
    Put(record.TimeFilled, fill.TimeFilled);
    Put(record.DateHostReceived, fill.DateHostReceived);
    Put(record.TimeHostReceived, fill.TimeHostReceived);
    Put(record.ExchangeOrderID, fill.ExchangeOrderID);
    record.FillType = FillTypeByte(fill.FillType);
    Put(record.AccountName, fill.AccountNameInQueue());
    Put(record.UserName, fill.UserName);
    Put(record.ExchangeFillID, fill.ExchangeFillID);
    Put(record.ExchangeRawPrice, fill.ExchangeRawPrice);
    Put(record.ExecutionID, fill.ExecutionID);
}

// After an exception the record is zeroed with Index -1, so it cannot be taken for the fill at
// position 0.
Clear RefusedFill(FillStruct* record) { return {record, sizeof(FillStruct), true}; }

// The fill of the trimmed id: its plain key first, then the key of a netted or
// retained fill of that id. Under the fill queue's lock, on every path; the record is
// filled under the list's own lock too, which keeps the fill alive without a share
// (whose count would be one more line written, next to a fill far from the cache).
int32_t FillOfID(TFillQ& fills, std::string_view id, FillStruct& record) {
    // The id is trimmed once, and both lookups use the trimmed key, so blanks round the caller's
    // id do not matter.
    const std::string_view key = platform::Trim(id);
    // In a large queue the key's hash slot is far from the cache: it is asked for
    // before the locks are taken, and comes while the call waits for them.
    const uint32_t hash = fills.AskForKey(key);
    TListLock guard(fills);
    // The queue passes the item's position along with the item, and it becomes the record's Index.
    // The record is therefore filled within the lookup, not after it.
    const auto fill = [&record](const TStreamable& item, int index) {
        Fill(record, static_cast<const TFill&>(item), index);
    };
    // The fill's bytes are asked for as soon as its slot is read: in a large queue
    // they are far from the cache, and its position does not need them.
    int index = fills.VisitKey(key, hash, sizeof(TFill), fill);
    if (index < 0) {
        std::string netted;
        netted.reserve(key.size() + 1);
        // The second key is the id behind one FF byte: for the id 123 it is that byte followed by
        // 123. The plain key is tried first, so an ordinary fill wins over a netted or retained
        // one with the same id.
        netted += '\xFF';
        netted += key;
        index = fills.VisitKey(netted, sizeof(TFill), fill);
    }
    if (index < 0) {
        // An unknown id leaves the whole record zero, Index included, so only the answer tells it
        // apart from the fill at position 0.
        Zero(record);
        return kBadIndex;
    }
    return 0;
}

// Takes the profit as finished text, so a figure that cannot be written has already thrown before
// the record is touched.
void Fill(PositionStruct& record, std::string_view profit, int32_t buys, int32_t sells) {
    Zero(record);
    Put(record.Profit, profit);
    record.Buys = buys;
    record.Sells = sells;
}

// The checks the position exports share after the state check: no contracts 10, an
// account (trimmed) the queue does not hold 9.
int32_t PositionChecks(const TClassAPI& api, std::string_view account) {
    if (api.ContractQ->Count() == 0) return kNoData;
    // The account is trimmed here, so callers may pass it as it came; they must still trim it
    // themselves for lookups of their own.
    if (!api.TraderAccountQ->Exists(platform::Trim(account))) return RV_ERR_TRADER_NOT_FOUND;
    return 0;
}

void StartTrace(const char* name, const char* exchange, const char* commodity, const char* date,
                const char* account) {
    // Called before Protect, so the line appears even when the state check then refuses the call.
    // It follows the Debugging switch, while the matching end line follows call tracing.
    if (Switch(Debugging)) {
        LogLine("Start : " + std::string(name) + ": " + std::string(Name(exchange)) + "\\" +
                std::string(Name(commodity)) + "\\" + std::string(Date(date)) + " Trader: " +
                std::string(Account(account)));
    }
}

// The profit of the account in the contract as rvGetContractPosition reports it: marked
// to the last trade; under the option risk method an option's open lots decide whether
// the open profit is taken off, added or left out.
double ContractProfit(const TClassAPI& api, const TContractItem& contract, std::string_view account,
                      int32_t& bought, int32_t& sold) {
    const bool optionMethod = api.Functions.Has(TFunction::OptionRiskMargin);
    double profit = 0, open = 0;
    int32_t longLots = 0, shortLots = 0;
    GetContractPos(contract, account, optionMethod, profit, bought, sold);
    // Only the open profit is used from this call; the open lots are asked for because the
    // function returns them, and bought and sold keep the values from the call before.
    GetOpenPositionPL(contract, account, optionMethod, open, longLots, shortLots);
    // With a profit of 100 and an open profit of 30, an open long option gives 70, an open short
    // one 100, and one without open lots 130. Anything that is not an option, or the method
    // switched off, leaves 100.
    if (optionMethod && contract.IsOption()) {
        const std::string_view name = platform::Trim(account);
        const TTraderPosition* positions = contract.Positions();
        // A contract may have no positions object. The side is then Illegal with 0 lots, which
        // leads to the last branch below.
        const TPurchase side = positions != nullptr ? positions->GetSide(name) : TPurchase::Illegal;
        const int32_t lots = positions != nullptr ? positions->GetOpenLots(name) : 0;
        if (side == TPurchase::Sell && lots != 0) {
            // an open short option: its figure stands as it is
        } else if (side == TPurchase::Buy && lots != 0) {
            profit -= open;
        } else {
            profit += open;
        }
    }
    return profit;
}

void Fill(PriceStruct& record, const TPriceEntry& entry) {
    // The record is not cleared here, unlike in the other Fill overloads: TPriceRecord::Into and
    // rvGetGenericPrice clear it before they call this.
    PutFigure(record.Price, entry.Price, "a price");
    record.Volume = entry.Volume;
    record.AgeCounter = entry.Age;
    // Hour and direction share one value: the low six bits are the hour, the bits above them the
    // direction. 141 gives direction 2 and hour 13.
    record.Direction = static_cast<uint8_t>(entry.HourDir >> 6);
    record.Hour = static_cast<uint8_t>(entry.HourDir & 63);
    record.Minute = entry.Minute;
    record.Second = entry.Second;
}

// The contract's 80 slots, status and change mask, taken at one moment; the mask is
// cleared by the read. Taken where the contract is found, under its queue's lock, and
// made into the record after that lock is left; a record that cannot be made (a price
// that is no finite number) puts the mask back at once, while the contract is at hand.
struct TPriceRecord {
    TPriceEntry slots[kPriceSlotCount];
    int32_t status = 0;
    uint32_t mask = 0;

    // Fills all three members in one call on the contract. It does not throw for a bad price, as
    // it runs under the queue's lock; Into meets the same price later and throws there.
    void Take(TContractItem& contract) {
        contract.TakePriceRecord(slots, status, mask);
        for (const TPriceEntry& entry : slots) {
            if (!std::isfinite(entry.Price)) {
                // The mask is or-ed back, not stored, so changes flagged since the read above are
                // kept. The next successful read then still reports what this one could not
                // deliver.
                contract.ChangeMask.fetch_or(mask);
                // Set to 0 so that the changes are held in one place only, the contract. The first
                // bad price ends the loop, as putting the mask back once is enough.
                mask = 0;
                return;
            }
        }
    }
    // Throws for a price that is no finite number, the record then half made.
    void Into(PriceDetailStruct& record) const {
        Zero(record);
        // Slots keep their order, so Prices[5] in the record is slot 5 of the contract.
        for (int slot = 0; slot < kPriceSlotCount; ++slot) Fill(record.Prices[slot], slots[slot]);
        record.ContractStatus = status;
        record.ChangeMask = static_cast<int32_t>(mask);
    }
};

// The generic slot of a price type and side: 26 sides 1-4 slots 1-4, 27 slots 5-8;
// -1 for any other pair.
int GenericSlot(int32_t type, int32_t side) {
    // The side must be checked before the type: without it, type 26 with side 5 would give slot 5,
    // which belongs to type 27 with side 1.
    if (side < 1 || side > 4) return -1;
    if (type == 26) return side;
    if (type == 27) return side + 4;
    return -1;
}

}  // namespace
}  // namespace ruvo

using namespace ruvo;

extern "C" {

// ---- Counts ----------------------------------------------------------------------------------

RV_API int32_t RV_CALL rvCountExchanges(int32_t* Count) {
    return CountQueue("rvCountExchanges", Count, true,
                      [](TClassAPI& api) -> const TIndexList& { return *api.ExchangeQ; });
}
RV_API int32_t RV_CALL rvCountTraders(int32_t* Count) {
    return CountQueue("rvCountTraders", Count, false,
                      [](TClassAPI& api) -> const TIndexList& { return *api.TraderAccountQ; });
}
RV_API int32_t RV_CALL rvCountOrderTypes(int32_t* Count) {
    return CountQueue("rvCountOrderTypes", Count, false,
                      [](TClassAPI& api) -> const TIndexList& { return *api.OrderTypeQ; });
}
RV_API int32_t RV_CALL rvCountReportTypes(int32_t* Count) {
    return CountQueue("rvCountReportTypes", Count, false,
                      [](TClassAPI& api) -> const TIndexList& { return *api.ReportTypeQ; });
}
RV_API int32_t RV_CALL rvCountCommodities(int32_t* Count) {
    return CountQueue("rvCountCommodities", Count, false,
                      [](TClassAPI& api) -> const TIndexList& { return *api.CommodityQ; });
}
RV_API int32_t RV_CALL rvCountContracts(int32_t* Count) {
    return CountQueue("rvCountContracts", Count, false,
                      [](TClassAPI& api) -> const TIndexList& { return *api.ContractQ; });
}

// ---- Exchanges and rates ---------------------------------------------------------------------

RV_API int32_t RV_CALL rvGetExchange(int32_t Index, ExchangeStruct* Exchange) {
    return Protect("rvGetExchange", Whole(Exchange), [&](TClassAPI* api) -> int32_t {
        if (const int32_t state = CheckAPIState(api); state != 0) return state;
        ExchangeStruct& record = Required(Exchange, "rvGetExchange");
        // The last argument makes an empty exchange queue answer as a bad index with a cleared
        // record, where rvGetTrader and rvGetCommodity answer no data.
        const int32_t result = ItemAtIndex<TExchange>(*api->ExchangeQ, Index, record, true);
        Trace([&] { return "rvGetExchange " + Got(record.Name); });
        return result;
    });
}

RV_API int32_t RV_CALL rvGetExchangeByName(const char* ExchangeName, ExchangeStruct* Exchange) {
    return Protect("rvGetExchangeByName", Whole(Exchange), [&](TClassAPI* api) -> int32_t {
        if (const int32_t state = CheckAPIState(api); state != 0) return state;
        ExchangeStruct& record = Required(Exchange, "rvGetExchangeByName");
        const TExchangeQ& exchanges = *api->ExchangeQ;
        // The caller's name is read inside the callback, so it is not looked at when the queue is
        // empty.
        const int32_t result = ItemOfKey(exchanges, record, RV_ERR_UNKNOWN_EXCHANGE,
                                         [&] { return exchanges.Find(Name(ExchangeName)); });
        Trace([&] { return "rvGetExchangeByName " + std::string(Name(ExchangeName)) + Int(result); });
        return result;
    });
}

RV_API int32_t RV_CALL rvExchangeExists(const char* ExchangeName) {
    return KeyTest(
        "rvExchangeExists", [](TClassAPI& api) -> const TIndexList& { return *api.ExchangeQ; },
        [&](TClassAPI&, const TIndexList& queue) { return queue.Exists(Name(ExchangeName)); },
        [&] { return "rvExchangeExists " + std::string(Name(ExchangeName)); });
}

RV_API int32_t RV_CALL rvGetExchangeRate(const char* Currency, char* Rate) {
    // The rate is left alone by an exception, and also by an empty queue or an unknown currency;
    // only a rate that was found is written.
    return Protect("rvGetExchangeRate", kKeep, [&](TClassAPI* api) -> int32_t {
        if (const int32_t state = CheckAPIState(api); state != 0) return state;
        char* rate = &Required(Rate, "rvGetExchangeRate");
        const TExchangeRateQ& rates = *api->ExchangeRateQ;
        int32_t result = 0;
        if (rates.Count() == 0) {
            result = kNoData;
        } else if (const auto found = rates.Find(Name(Currency))) {
            // Rate is a bare pointer, so its size cannot be checked: the caller must give room for
            // kRateCapacity, 21 bytes.
            platform::CopyToField(rate, kRateCapacity, Decimal(found->Rate));
        } else {
            result = RV_ERR_UNKNOWN_CURRENCY;
        }
        Trace([&] {
            return "rvGetExchangeRate " + std::string(Name(Currency)) +
                   std::string(platform::FieldText(rate, kRateCapacity));
        });
        return result;
    });
}

// ---- Trader accounts and order types ------------------------------------------------------------

RV_API int32_t RV_CALL rvGetTrader(int32_t Index, TraderStruct* Trader) {
    return Protect("rvGetTrader", Whole(Trader), [&](TClassAPI* api) -> int32_t {
        if (const int32_t state = CheckAPIState(api); state != 0) return state;
        TraderStruct& record = Required(Trader, "rvGetTrader");
        const int32_t result = ItemAtIndex<TTraderAccountItem>(*api->TraderAccountQ, Index, record);
        Trace([&] { return "rvGetTrader " + Got(record.TraderAccount) + Got(record.BackOfficeID); });
        return result;
    });
}

RV_API int32_t RV_CALL rvGetTraderByName(const char* TraderAccount, TraderStruct* Trader) {
    return Protect("rvGetTraderByName", Whole(Trader), [&](TClassAPI* api) -> int32_t {
        if (const int32_t state = CheckAPIState(api); state != 0) return state;
        TraderStruct& record = Required(Trader, "rvGetTraderByName");
        const TTraderAccountQ& accounts = *api->TraderAccountQ;
        // As given: an account with blanks round it is not found here.
        const int32_t result = ItemOfKey(accounts, record, RV_ERR_TRADER_NOT_FOUND, [&] {
            return accounts.ItemByKeyAs<TTraderAccountItem>(Account(TraderAccount));
        });
        Trace([&] { return "rvGetTraderByName " + std::string(Account(TraderAccount)); });
        return result;
    });
}

RV_API int32_t RV_CALL rvTraderExists(const char* TraderAccount) {
    // The account is trimmed for this test, while rvGetTraderByName looks it up as given. An
    // account passed with blanks round it can therefore exist here and still not be found there.
    return KeyTest(
        "rvTraderExists", [](TClassAPI& api) -> const TIndexList& { return *api.TraderAccountQ; },
        [&](TClassAPI&, const TIndexList& queue) { return queue.Exists(platform::Trim(Account(TraderAccount))); },
        [&] { return "rvTraderExists " + std::string(Account(TraderAccount)); });
}

RV_API int32_t RV_CALL rvGetOrderType(int32_t Index, OrderTypeStruct* OrderType) {
    return Protect("rvGetOrderType", Whole(OrderType), [&](TClassAPI* api) -> int32_t {
        if (const int32_t state = CheckAPIState(api); state != 0) return state;
        OrderTypeStruct& record = Required(OrderType, "rvGetOrderType");
        const int32_t result = ItemAtIndex<TOrderTypeItem>(*api->OrderTypeQ, Index, record);
        Trace([&] { return "rvGetOrderType " + Got(record.Name) + Got(record.ExchangeName); });
        return result;
    });
}

// ---- Report types and reports ----------------------------------------------------------------

RV_API int32_t RV_CALL rvGetReportType(int32_t Index, char* ReportType) {
    return Protect("rvGetReportType", Prefix(ReportType, 4), [&](TClassAPI* api) -> int32_t {
        if (const int32_t state = CheckAPIState(api); state != 0) return state;
        char* out = &Required(ReportType, "rvGetReportType");
        int32_t result = 0;
        // There is no separate test for an empty queue: it answers a bad index like any position
        // that holds nothing.
        if (const auto type = api->ReportTypeQ->ItemAs<TReportType>(Index)) {
            // The caller's buffer must have room for kAccountCapacity, 21 bytes, though a refusal
            // clears only the first 4.
            platform::CopyToField(out, kAccountCapacity, type->ReportType);
        } else {
            // Four zero bytes are enough to make the text read as empty; bytes behind them keep
            // what the caller had there.
            std::memset(out, 0, 4);
            result = kBadIndex;
        }
        Trace([&] { return "rvGetReportType " + std::string(Account(out)); });
        return result;
    });
}

RV_API int32_t RV_CALL rvReportTypeExists(const char* ReportType) {
    return KeyTest(
        "rvReportTypeExists", [](TClassAPI& api) -> const TIndexList& { return *api.ReportTypeQ; },
        [&](TClassAPI&, const TIndexList& queue) { return queue.Exists(Account(ReportType)); },
        [&] { return "rvReportTypeExists " + std::string(Account(ReportType)); });
}

RV_API int32_t RV_CALL rvGetReportSize(const char* ReportType, int32_t* Size) {
    return Protect("rvGetReportSize", Whole(Size), [&](TClassAPI* central) -> int32_t {
        // The state check comes first, as in every export; a given count is cleared.
        if (Size != nullptr) *Size = 0;
        if (const int32_t state = CheckAPIState(central); state != 0) return state;
        int32_t& size = Required(Size, "rvGetReportSize");
        TClassAPI& api = *central;
        if (api.ReportTypeQ->Count() > 0) {
            // The size reported includes the closing zero: a report of 500 characters gives 501,
            // the smallest BufferSize rvGetReport accepts for it. With no report types the size
            // stays 0.
            const std::size_t length = api.ReportQ->GetReport(Account(ReportType)).size();
            // A report too large to state in an int32 cannot be fetched either.
            if (length > 0 && length < static_cast<std::size_t>(INT32_MAX)) size = static_cast<int32_t>(length + 1);
        }
        Trace([&] { return "rvGetReportSize " + std::string(Account(ReportType)) + " " + Int(size); });
        // A size of 0 can stand for no report because the shortest one, a single character,
        // already gives 2. A report too long for the count ends here as well.
        return size == 0 ? RV_ERR_NO_MATCHING_REPORT : 0;
    });
}

RV_API int32_t RV_CALL rvGetReport(const char* ReportType, int32_t BufferSize, char* Buffer) {
    // An exception clears only the first byte, which makes the buffer read as empty, and nothing
    // at all when BufferSize says there is no room for even that.
    return Protect("rvGetReport", Prefix(Buffer, BufferSize > 0 ? 1 : 0), [&](TClassAPI* central) -> int32_t {
        if (const int32_t state = CheckAPIState(central); state != 0) return state;
        TClassAPI& api = *central;
        // Fetched once, so the length that is tested and the bytes that are copied belong to the
        // same text even if the report is replaced meanwhile.
        const std::string text = api.ReportQ->GetReport(Account(ReportType));
        int32_t result = 0;
        // Comes before the tests on the reports, so a buffer size of 0 or less answers no room
        // whether or not there is a report.
        if (BufferSize <= 0) {
            result = RV_ERR_NO_ROOM_FOR_REPORT;
        } else if (api.ReportQ->Count() == 0) {
            result = kNoData;
        } else if (text.empty()) {
            result = RV_ERR_NO_MATCHING_REPORT;
        } else if (static_cast<std::size_t>(BufferSize) < text.size() + 1) {
            // The text needs one byte more than its length: 500 characters fit into 501 bytes and
            // are refused for 500. Nothing is written in that case; a report is never cut short.
            result = RV_ERR_NO_ROOM_FOR_REPORT;
        } else {
            // The pointer is checked only where it is written to, so a null buffer does not hide
            // the other refusals above.
            char* out = &Required(Buffer, "rvGetReport");
            std::memcpy(out, text.data(), text.size());
            out[text.size()] = '\0';
        }
        // The space shown is what the report needs with its closing zero, also when it was
        // refused; an empty text shows 1.
        Trace([&] { return "rvGetReport " + std::string(Account(ReportType)) + " Space used: " + Int(text.size() + 1) +
              " out of " + Int(BufferSize) + " bytes"; });
        return result;
    });
}

// ---- Commodities -----------------------------------------------------------------------------

RV_API int32_t RV_CALL rvGetCommodity(int32_t Index, CommodityStruct* Commodity) {
    return Protect("rvGetCommodity", Whole(Commodity), [&](TClassAPI* api) -> int32_t {
        if (const int32_t state = CheckAPIState(api); state != 0) return state;
        CommodityStruct& record = Required(Commodity, "rvGetCommodity");
        const int32_t result = ItemAtIndex<TCommodity>(*api->CommodityQ, Index, record);
        Trace([&] { return "rvGetCommodity " + Int(Index) + " " + Got(record.Name); });
        return result;
    });
}

RV_API int32_t RV_CALL rvCommodityExists(const char* Exchange, const char* Commodity) {
    return KeyTest(
        "rvCommodityExists", [](TClassAPI& api) -> const TIndexList& { return *api.CommodityQ; },
        [&](TClassAPI&, const TIndexList& queue) {
            // Commodities are kept under a key made of both names, so the exchange has to be given
            // along with the commodity.
            return queue.Exists(TCommodityQ::MakeKey(Name(Exchange), Name(Commodity)));
        },
        [&] { return "rvCommodityExists " + std::string(Name(Commodity)) + " "; });
}

RV_API int32_t RV_CALL rvGetCommodityByName(const char* Exchange, const char* Commodity, CommodityStruct* Record) {
    return Protect("rvGetCommodityByName", Whole(Record), [&](TClassAPI* api) -> int32_t {
        if (const int32_t state = CheckAPIState(api); state != 0) return state;
        CommodityStruct& record = Required(Record, "rvGetCommodityByName");
        const TCommodityQ& commodities = *api->CommodityQ;
        const int32_t result = ItemOfKey(commodities, record, RV_ERR_UNKNOWN_COMMODITY,
                                         [&] { return commodities.FindCommodity(Name(Exchange), Name(Commodity)); });
        Trace([&] { return "rvGetCommodityByName " + std::string(Name(Commodity)) + " " + Got(record.OnePoint) +
              Int(record.TicksPerPoint) + Got(record.TickSize); });
        return result;
    });
}

// ---- Contracts -------------------------------------------------------------------------------

RV_API int32_t RV_CALL rvGetContract(int32_t Index, ContractStruct* Contract) {
    // The caller's record here is the short one with two legs; a larger number would make the copy
    // run past its end.
    return ContractByIndex(Index, Contract, 2);
}

RV_API int32_t RV_CALL rvGetExtendedContract(int32_t Index, ExtendedContractStruct* Contract) {
    return ContractByIndex(Index, Contract, kMaxLegs);
}

RV_API int32_t RV_CALL rvGetContractByName(const char* Exchange, const char* ContractName, const char* ContractDate,
                                           ContractStruct* Contract) {
    return ContractByName(Exchange, ContractName, ContractDate, Contract, 2);
}

RV_API int32_t RV_CALL rvGetExtendedContractByName(const char* Exchange, const char* ContractName,
                                                   const char* ContractDate, ExtendedContractStruct* Contract) {
    return ContractByName(Exchange, ContractName, ContractDate, Contract, kMaxLegs);
}

RV_API int32_t RV_CALL rvGetContractByExternalID(const ContractStruct* Key, ContractStruct* Contract) {
    // Lives outside the lambda so that the position found there is still at hand for the second
    // step below.
    int32_t index = -1;
    const int32_t result = Protect("rvGetContractByExternalID", Whole(Contract), [&](TClassAPI* api) -> int32_t {
        if (const int32_t state = CheckAPIState(api); state != 0) return state;
        const ContractStruct& key = Required(Key, "rvGetContractByExternalID");
        // The result is not used: this only makes a missing output fail before the search starts,
        // under this export's own name.
        Required(Contract, "rvGetContractByExternalID");
        // Read before anything is written: the two records may be one.
        const std::string wanted[5] = {
            std::string(platform::Trim(Got(key.Leg[0].X1))), std::string(platform::Trim(Got(key.Leg[0].X2))),
            std::string(platform::Trim(Got(key.Leg[0].X3))), std::string(platform::Trim(Got(key.Leg[1].X2))),
            std::string(platform::Trim(Got(key.Leg[1].X3)))};
        // The search walks a snapshot, so the queue need not stand still during the comparisons.
        // What is handed on is the position i, and rvGetContract looks the contract up again by
        // it.
        const auto all = api->ContractQ->Snapshot();
        for (std::size_t i = 0; i < all.size(); ++i) {
            const auto& contract = static_cast<const TContractItem&>(*all[i]);
            // Both sides are compared without surrounding blanks, since the wanted texts were
            // trimmed when they were read.
            const auto matches = [&](int leg, int part, const std::string& text) {
                return platform::Trim(contract.GetLegField(leg, part)) == text;
            };
            // X1 to X3 of the first leg and X2 and X3 of the second must all agree; X1 of the
            // second leg is not compared. An empty wanted text matches only an empty field, it is
            // no wildcard. The first match in queue order wins.
            if (matches(1, 1, wanted[0]) && matches(1, 2, wanted[1]) && matches(1, 3, wanted[2]) &&
                matches(2, 2, wanted[3]) && matches(2, 3, wanted[4])) {
                index = static_cast<int32_t>(i);
                return 0;
            }
        }
        // Cleared only after the search is over, as Contract may be the same record as Key.
        Zero(*Contract);
        return kBadIndex;
    });
    // Outside the guard above: rvGetContract has its own.
    return index >= 0 && result == 0 ? rvGetContract(index, Contract) : result;
}

RV_API int32_t RV_CALL rvContractExists(const char* Exchange, const char* ContractName, const char* ContractDate) {
    return KeyTest(
        "rvContractExists", [](TClassAPI& api) -> const TIndexList& { return *api.ContractQ; },
        [&](TClassAPI& api, const TIndexList&) {
            return FindContract(api, Exchange, ContractName, ContractDate) != nullptr;
        },
        [&] {
            return "rvContractExists " + std::string(Name(ContractName)) + " " + std::string(Date(ContractDate)) + " ";
        });
}

// ---- At best and subscriber depth ------------------------------------------------------------

RV_API int32_t RV_CALL rvCountContractAtBest(const char* Exchange, const char* ContractName,
                                             const char* ContractDate, int32_t* Count) {
    return CountSideEntries("rvCountContractAtBest", Exchange, ContractName, ContractDate, Count,
                            [](const TContractItem& contract) { return contract.AtBestCount(); });
}

RV_API int32_t RV_CALL rvGetContractAtBest(const char* Exchange, const char* ContractName, const char* ContractDate,
                                           int32_t Index, AtBestStruct* AtBest) {
    return SideEntry(
        "rvGetContractAtBest", Exchange, ContractName, ContractDate, Index, AtBest,
        [](const TContractItem& contract) { return contract.AtBest(); },
        [](AtBestStruct& record, const TAtBest& entry) {
            Put(record.Firm, entry.Firm);
            record.Volume = entry.Volume;
            // The entry holds its side as text and the record has one character for it, so only
            // the first is passed on.
            record.Side = FirstChar(entry.Side);
        });
}

RV_API int32_t RV_CALL rvGetContractAtBestPrices(const char* Exchange, const char* ContractName,
                                                 const char* ContractDate, AtBestPricesStruct* Prices) {
    return Protect("rvGetContractAtBestPrices", kKeep, [&](TClassAPI* api) -> int32_t {
        if (const int32_t state = CheckAPIState(api); state != 0) return state;
        AtBestPricesStruct& record = Required(Prices, "rvGetContractAtBestPrices");
        const auto contract = FindContract(*api, Exchange, ContractName, ContractDate);
        // The caller's record is not cleared for an unknown contract, unlike in most of the record
        // exports.
        if (!contract) return kBadIndex;
        // Built in a local record and assigned in one step, so an exception on the way leaves the
        // caller's record as it was, which is what kKeep promises.
        AtBestPricesStruct filled;
        Zero(filled);
        Put(filled.AtBestBid, Decimal(contract->AtBestBid));
        Put(filled.AtBestOffer, Decimal(contract->AtBestOffer));
        Put(filled.LastBuyer, contract->LastBuyer());
        Put(filled.LastSeller, contract->LastSeller());
        record = filled;
        return 0;
    });
}

RV_API int32_t RV_CALL rvCountContractSubscriberDepth(const char* Exchange, const char* ContractName,
                                                      const char* ContractDate, int32_t* Count) {
    return CountSideEntries("rvCountContractSubscriberDepth", Exchange, ContractName, ContractDate, Count,
                            [](const TContractItem& contract) { return contract.SubscriberDepthCount(); });
}

RV_API int32_t RV_CALL rvGetContractSubscriberDepth(const char* Exchange, const char* ContractName,
                                                    const char* ContractDate, int32_t Index,
                                                    SubscriberDepthStruct* Depth) {
    return SideEntry(
        "rvGetContractSubscriberDepth", Exchange, ContractName, ContractDate, Index, Depth,
        [](const TContractItem& contract) { return contract.SubscriberDepth(); },
        [](SubscriberDepthStruct& record, const TSubscriberDepth& entry) {
            Put(record.Price, Decimal(entry.Price));
            record.Volume = entry.Volume;
            Put(record.Firm, entry.Firm);
            record.Side = FirstChar(entry.Side);
        });
}


// ---- Fills -----------------------------------------------------------------------------------

RV_API int32_t RV_CALL rvCountFills(int32_t* Count) {
    return CountQueue("rvCountFills", Count, true, [](TClassAPI& api) -> const TIndexList& { return *api.FillQ; });
}

RV_API int32_t RV_CALL rvGetFill(int32_t Index, FillStruct* Fill) {
    return Protect("rvGetFill", RefusedFill(Fill), [&](TClassAPI* api) -> int32_t {
        if (const int32_t state = CheckAPIState(api); state != 0) return state;
        FillStruct& record = Required(Fill, "rvGetFill");
        int32_t result = 0;
        {
            // Held over both the lookup and the copying, so the fill cannot be updated in place
            // while its fields are read.
            TListLock guard(*api->FillQ);
            if (const auto fill = api->FillQ->ItemAs<TFill>(Index)) {
                // The parameter named Fill hides the function inside this export, hence the
                // qualified name.
                ruvo::Fill(record, *fill, Index);
            } else {
                Zero(record);
                record.Index = -1;
                result = kBadIndex;
            }
        }
        // Placed behind the block so that building and writing the line does not keep the fill
        // queue locked. It reads the caller's record, which is filled or cleared by now.
        Trace([&] {
            return "rvGetFill rec " + Int(Index) + "=" + Int(result) + ": " + Got(record.OrderID) + " " +
                   Got(record.TimeFilled);
        });
        return result;
    });
}

RV_API int32_t RV_CALL rvGetFillByID(const char* FillID, FillStruct* Fill) {
    return Protect("rvGetFillByID", RefusedFill(Fill), [&](TClassAPI* api) -> int32_t {
        if (const int32_t state = CheckAPIState(api); state != 0) return state;
        return FillOfID(*api->FillQ, platform::CText(FillID), Required(Fill, "rvGetFillByID"));
    });
}

// ---- Positions -------------------------------------------------------------------------------

RV_API int32_t RV_CALL rvGetContractPosition(const char* ExchangeName, const char* ContractName,
                                             const char* ContractDate, const char* TraderAccount,
                                             PositionStruct* Position) {
    StartTrace("rvGetContractPosition", ExchangeName, ContractName, ContractDate, TraderAccount);
    return Protect("rvGetContractPosition", Whole(Position), [&](TClassAPI* central) -> int32_t {
        const int32_t state = CheckAPIState(central);
        // Only this state returns at once, as there is then no central object to work on. Any
        // other state goes on, so that the account below is still looked up, and is returned after
        // that.
        if (state == RV_ERR_NOT_INITIALISED) return state;
        TClassAPI& api = *central;
        const std::string_view account = Account(TraderAccount);
        // Worked out before FindAccount, so an account which that call adds is still answered as
        // not found this time.
        const int32_t result = state != 0 ? state : PositionChecks(api, account);
        // During the download an account the host has not sent yet is added here.
        api.TraderAccountQ->FindAccount(platform::Trim(account));
        // Held back until FindAccount has run; moved above it, an account would no longer be added
        // during the download.
        if (result != 0) return result;
        PositionStruct& record = Required(Position, "rvGetContractPosition");
        const auto contract = FindContract(api, ExchangeName, ContractName, ContractDate);
        if (!contract) {
            Zero(record);
            return RV_ERR_UNKNOWN_CONTRACT;
        }
        int32_t bought = 0, sold = 0;
        const double profit = ContractProfit(api, *contract, account, bought, sold);
        // The profit is cut to four decimals here, whereas rvGetOpenPosition and
        // rvGetTotalPosition report the full figure. Buys and Sells are the lots bought and sold.
        Fill(record, CutToFourDecimals(profit, "the profit"), bought, sold);
        Trace([&] {
            return "End : rvGetContractPosition " + std::string(Name(ContractName)) + " " +
                   std::string(Date(ContractDate)) + " " + Got(record.Profit);
        });
        return 0;
    });
}

RV_API int32_t RV_CALL rvGetOpenPosition(const char* ExchangeName, const char* ContractName, const char* ContractDate,
                                         const char* TraderAccount, PositionStruct* Position) {
    StartTrace("rvGetOpenPosition", ExchangeName, ContractName, ContractDate, TraderAccount);
    return Protect("rvGetOpenPosition", Whole(Position), [&](TClassAPI* api) -> int32_t {
        if (const int32_t state = CheckAPIState(api); state != 0) return state;
        const std::string_view account = Account(TraderAccount);
        // Unlike in rvGetContractPosition, no account is added here: a refused state has already
        // returned, and an unknown account is only reported.
        if (const int32_t result = PositionChecks(*api, account); result != 0) return result;
        PositionStruct& record = Required(Position, "rvGetOpenPosition");
        const auto contract = FindContract(*api, ExchangeName, ContractName, ContractDate);
        if (!contract) {
            Zero(record);
            return RV_ERR_UNKNOWN_CONTRACT;
        }
        double profit = 0;
        int32_t longLots = 0, shortLots = 0;
        GetOpenPositionPL(*contract, account, !api->Functions.Has(TFunction::OptionRiskMargin), profit, longLots,
                          shortLots);
        // Here Buys and Sells carry the open long and short lots, not the lots traded, although
        // the record is the same type as for rvGetContractPosition.
        Fill(record, Figure(profit, "the open profit"), longLots, shortLots);
        Trace([&] {
            return "End : rvGetOpenPosition " + std::string(Name(ContractName)) + " " +
                   std::string(Date(ContractDate)) + " " + Got(record.Profit);
        });
        return 0;
    });
}

RV_API int32_t RV_CALL rvGetTotalPosition(const char* TraderAccount, PositionStruct* Position) {
    return Protect("rvGetTotalPosition", Whole(Position), [&](TClassAPI* api) -> int32_t {
        if (const int32_t state = CheckAPIState(api); state != 0) return state;
        const std::string_view account = Account(TraderAccount);
        if (const int32_t result = PositionChecks(*api, account); result != 0) return result;
        PositionStruct& record = Required(Position, "rvGetTotalPosition");
        double profit = 0;
        int32_t bought = 0, sold = 0;
        // Sums over the whole central object, so no contract is looked up and there is no
        // unknown-contract answer; the checks above still refuse an empty contract queue.
        GetTotalPos(*api, account, true, profit, bought, sold);
        Fill(record, Figure(profit, "the total profit"), bought, sold);
        Trace([&] { return "rvGetTotalPosition " + std::string(account) + Got(record.Profit); });
        return 0;
    });
}

RV_API int32_t RV_CALL rvGetAveragePrice(const char* ExchangeName, const char* ContractName, const char* ContractDate,
                                         const char* TraderAccount, char* AveragePrice) {
    // AveragePrice is a bare pointer, so the size to clear is stated: the caller must give room
    // for kRateCapacity, 21 bytes, on every path.
    return Protect("rvGetAveragePrice", Prefix(AveragePrice, kRateCapacity), [&](TClassAPI* api) -> int32_t {
        if (const int32_t state = CheckAPIState(api); state != 0) return state;
        const std::string_view account = Account(TraderAccount);
        if (const int32_t result = PositionChecks(*api, account); result != 0) return result;
        char* out = &Required(AveragePrice, "rvGetAveragePrice");
        const auto contract = FindContract(*api, ExchangeName, ContractName, ContractDate);
        if (!contract) {
            std::memset(out, 0, kRateCapacity);
            return RV_ERR_UNKNOWN_CONTRACT;
        }
        const TTraderPosition* positions = contract->Positions();
        // A contract without positions has an average of 0, which is a successful answer and not
        // an error.
        const double average = positions != nullptr ? positions->GetAveragePrice(account, false) : 0;
        // Made before the output is touched, so a figure that is not finite throws while the
        // caller's text is still whole; Protect then clears it.
        const std::string text = Figure(average, "the average price");
        std::memset(out, 0, kRateCapacity);
        platform::CopyToField(out, kRateCapacity, text);
        Trace([&] {
            return "rvGetAveragePrice " + std::string(Name(ContractName)) + " " + std::string(Date(ContractDate)) +
                   " " + text;
        });
        return 0;
    });
}

// ---- Prices ----------------------------------------------------------------------------------

RV_API int32_t RV_CALL rvBlankPrices(void) {
    // Has a try of its own in place of Protect, because Protect would turn an exception into an
    // error code and this export reports none.
    try {
        const TCentralObjectUse use;
        // Does nothing when there is no central object, and the caller still gets 0.
        if (TClassAPI* api = API()) api->ResetContractPrices();
    } catch (...) {
        // Prices that stay blank or not are shown as they are; the caller is told nothing.
    }
    return 0;
}

RV_API int32_t RV_CALL rvGetPrice(int32_t Index, PriceDetailStruct* PriceDetail) {
    return Protect("rvGetPrice", Whole(PriceDetail), [&](TClassAPI* api) -> int32_t {
        if (const int32_t state = CheckAPIState(api); state != 0) return state;
        PriceDetailStruct& record = Required(PriceDetail, "rvGetPrice");
        const TContractQ& contracts = *api->ContractQ;
        if (contracts.Count() == 0) return kNoData;
        // Readers on several cores then write no line of the contract's but its price lock.
        TPriceRecord prices;
        // Tells whether the visit reached a contract; for a position outside the queue it stays
        // false and prices holds nothing worth copying.
        bool found = false;
        contracts.VisitItem(Index, [&](TStreamable& item) {
            // The queue hands out its items by their base type, so the cast both finds the
            // contract and rejects any other item.
            if (auto* contract = dynamic_cast<TContractItem*>(&item)) {
                prices.Take(*contract);
                found = true;
            }
        });
        if (!found) {
            Zero(record);
            return kBadIndex;
        }
        // Formatting 80 prices takes time, so it is done after the visit. A price that is not
        // finite throws here, with the mask already put back by Take.
        prices.Into(record);
        Trace([&] { return "rvGetPrice " + Int(Index) + " " + Got(record.Prices[5].Price); });
        return 0;
    });
}

RV_API int32_t RV_CALL rvGetPriceForContract(const char* ExchangeName, const char* ContractName,
                                             const char* ContractDate, PriceDetailStruct* PriceDetail) {
    return Protect("rvGetPriceForContract", Whole(PriceDetail), [&](TClassAPI* api) -> int32_t {
        if (const int32_t state = CheckAPIState(api); state != 0) return state;
        PriceDetailStruct& record = Required(PriceDetail, "rvGetPriceForContract");
        if (api->ContractQ->Count() == 0) return kNoData;
        // Readers on several cores then write no line of the contract's but its price lock.
        TPriceRecord prices;
        // Finds the contract and reads it in one visit, where FindContract would take a share of
        // it. The lambda must therefore not keep the reference beyond the call.
        if (!api->ContractQ->VisitContract(Name(ExchangeName), Name(ContractName), Date(ContractDate),
                                           [&](TContractItem& contract) { prices.Take(contract); })) {
            Zero(record);
            // A missing contract is answered as unknown here and as a bad index in rvGetPrice, so
            // a caller cannot treat the two exports' codes alike.
            return RV_ERR_UNKNOWN_CONTRACT;
        }
        prices.Into(record);
        Trace([&] {
            return "rvGetPriceForContract " + std::string(Name(ContractName)) + " " +
                   std::string(Date(ContractDate)) + " " + Got(record.Prices[5].Price);
        });
        return 0;
    });
}

RV_API int32_t RV_CALL rvGetGenericPrice(const char* ExchangeName, const char* ContractName, const char* ContractDate,
                                         int32_t PriceType, int32_t Side, PriceStruct* Price) {
    return Protect("rvGetGenericPrice", Whole(Price), [&](TClassAPI* api) -> int32_t {
        if (const int32_t state = CheckAPIState(api); state != 0) return state;
        PriceStruct& record = Required(Price, "rvGetGenericPrice");
        if (api->ContractQ->Count() == 0) return kNoData;
        const auto contract = FindContract(*api, ExchangeName, ContractName, ContractDate);
        // Cleared before the contract is tested, so an unknown contract leaves zeros too, and
        // because Fill for a price record does not clear it.
        Zero(record);
        if (!contract) return RV_ERR_UNKNOWN_CONTRACT;
        if (const int slot = GenericSlot(PriceType, Side); slot >= 0) {
            Fill(record, contract->GetGenericPrice(slot));
        } else {
            // A type and side without a slot is not an error: the caller gets 0 as the answer,
            // this fixed text as the price and zeros in the other fields.
            Put(record.Price, "0.000");
        }
        Trace([&] {
            return "rvGetGenericPrice " + std::string(Name(ContractName)) + " " + std::string(Date(ContractDate)) +
                   " " + Got(record.Price);
        });
        return 0;
    });
}

}  // extern "C"
