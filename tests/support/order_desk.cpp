/*
 * Plays the order side of a trading host for tests, answering field-list requests and fixed-width
 * classic ones. Handle() picks the answer by dialect and code; the answers are order states, most
 * of which go through Deliver(), which sends them at once or queues them while their order id is
 * on hold. Accepted field-list orders are kept in orders_, where amendments, cancellations and
 * fills look them up, while status queries are answered from current_, which LoadBook() can fill
 * beforehand. Handler threads and the test may both call in, so the maps, counters and settings
 * are touched only under lock_, and it is released before anything is sent or a callback runs.
 */
#include "support/order_desk.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>
#include <set>
#include <utility>

#include "support/fill_book.h"
#include "support/order_book.h"

namespace ruvo::test {
namespace {

// How a request field's value must look.
enum class Form {
    Text,      // anything
    Integer,   // optional minus, digits
    Price,     // fixed, exactly 8 decimals
    Money,     // fixed, no decimals
    Number,    // a plain decimal number
    DateTime,  // yyyymmddhhnnss
    Side,      // one digit 0 to 4
    Char,      // one character
};

// One row of the new-order table. Its place in the table matters as well as its content, because
// CheckNewOrder() takes the row's index as the field's allowed position.
struct RequestField {
    const char* name;
    Form form;
    bool required;
};

// A new order's fields in the order they may come; the protection block (L1Pr to
// StLPr) comes whole or not at all.
const std::vector<RequestField>& NewOrderFields() {
    // Moving a row changes which requests count as out of order, and a field added to the requests
    // needs a row here, or each order carrying it is refused as having an unknown field.
    static const std::vector<RequestField> fields = {
        {"Msg", Form::Integer, true},   {"OID", Form::Text, true},      {"Usr", Form::Text, true},
        {"TA", Form::Text, true},       {"OTy", Form::Text, true},      {"TID", Form::Integer, true},
        {"Ex", Form::Text, true},       {"C", Form::Text, true},        {"CD", Form::Text, true},
        {"BS", Form::Side, true},       {"Pr", Form::Price, true},      {"Pr2", Form::Price, false},
        {"TLt", Form::Integer, true},   {"CTX", Form::DateTime, true},  {"PnL", Form::Money, false},
        {"Mar", Form::Price, false},    {"OPr", Form::Price, false},    {"OC", Form::Char, false},
        {"LID", Form::Text, false},     {"XR", Form::Integer, false},   {"Bid", Form::Number, false},
        {"Ofr", Form::Number, false},   {"GTD", Form::DateTime, false}, {"Ref", Form::Text, false},
        {"Pri", Form::Integer, false},  {"TgD", Form::DateTime, false}, {"BtID", Form::Text, false},
        {"BtCt", Form::Integer, false}, {"BtSt", Form::Text, false},    {"BtTy", Form::Text, false},
        {"BgRf", Form::Text, false},    {"POD", Form::Text, false},     {"DFD", Form::Char, false},
        {"sLoc", Form::Text, false},    {"rPr", Form::Text, false},     {"rPr2", Form::Text, false},
        {"CID", Form::Text, false},     {"ERf", Form::Text, false},     {"APIM", Form::Char, false},
        {"APUr", Form::Text, false},    {"YDSP", Form::Text, false},    {"INLg", Form::Text, false},
        {"IFLg", Form::Text, false},    {"MiCS", Form::Integer, false}, {"MxCS", Form::Integer, false},
        {"RAN", Form::Char, false},     {"TicT", Form::Text, false},    {"TicV", Form::Text, false},
        {"L1Pr", Form::Text, false},    {"L1Vo", Form::Integer, false}, {"L2Pr", Form::Text, false},
        {"L2Vo", Form::Integer, false}, {"L3Pr", Form::Text, false},    {"L3Vo", Form::Integer, false},
        {"StOT", Form::Text, false},    {"StS1", Form::Number, false},  {"StS2", Form::Number, false},
        {"StLPr", Form::Text, false},   {"EAc", Form::Text, false},     {"BOF", Form::Text, false},
        {"Bdg", Form::Text, false},     {"lUsr", Form::Text, false},    {"lTA", Form::Text, false},
        {"lBOF", Form::Text, false},    {"lOID", Form::Text, false},    {"lEAc", Form::Text, false},
        {"rRID1", Form::Text, false},   {"rRID2", Form::Text, false}};
    return fields;
}

// The protection block's fields that a protected order always carries (its numbers).
const std::vector<std::string>& ProtectionNumbers() {
    static const std::vector<std::string> names = {"L1Vo", "L2Vo", "L3Vo", "StS1", "StS2"};
    return names;
}
const std::set<std::string>& ProtectionFields() {
    // One of these names in a request is enough to make CheckNewOrder() demand all of
    // ProtectionNumbers(); the text fields of the block may still be absent.
    static const std::set<std::string> names = {"L1Pr", "L1Vo", "L2Pr", "L2Vo", "L3Pr",
                                                "L3Vo", "StOT", "StS1", "StS2", "StLPr"};
    return names;
}

// The order state's fields the desk answers with, each echoing a request field.
const std::vector<std::pair<const char*, const char*>>& EchoedFields() {
    // The first name is the one in the state, the second the request field it is read from. TLt is
    // read twice, so a request with TLt 10 gives a state with both TLt and ALt at 10, and LID
    // comes back as Lnk.
    static const std::vector<std::pair<const char*, const char*>> fields = {
        {"OID", "OID"},   {"Usr", "Usr"},   {"TA", "TA"},       {"OTy", "OTy"},     {"Ex", "Ex"},
        {"C", "C"},       {"CD", "CD"},     {"BS", "BS"},       {"Pr", "Pr"},       {"Pr2", "Pr2"},
        {"TLt", "TLt"},   {"ALt", "TLt"},   {"OC", "OC"},       {"CTX", "CTX"},     {"Lnk", "LID"},
        {"XR", "XR"},     {"GTD", "GTD"},   {"Ref", "Ref"},     {"OPr", "OPr"},     {"Pri", "Pri"},
        {"TgD", "TgD"},   {"BtID", "BtID"}, {"BtCt", "BtCt"},   {"BtSt", "BtSt"},   {"BtTy", "BtTy"},
        {"BgRf", "BgRf"}, {"POD", "POD"},   {"DFD", "DFD"},     {"sLoc", "sLoc"},   {"rPr", "rPr"},
        {"rPr2", "rPr2"}, {"CID", "CID"},   {"ERf", "ERf"},     {"APIM", "APIM"},   {"APUr", "APUr"},
        {"MxCS", "MxCS"}, {"MiCS", "MiCS"}, {"RAN", "RAN"},     {"TicT", "TicT"},   {"EAc", "EAc"},
        {"BOF", "BOF"},   {"Bdg", "Bdg"},   {"lUsr", "lUsr"},   {"lTA", "lTA"},     {"lBOF", "lBOF"},
        {"lOID", "lOID"}, {"lEAc", "lEAc"}, {"rRID1", "rRID1"}, {"rRID2", "rRID2"}};
    return fields;
}

// A wholesale order (3310) carries its orders in this group, one occurrence each; the
// fields of an order that its state echoes.
constexpr int kWholesaleGroup = 2;
const std::vector<std::string>& WholesaleOrderFields() {
    // Orders read from the group are stored with just these fields, so a later state, amendment or
    // fill of such an order has nothing else to draw on.
    static const std::vector<std::string> names = {"OID", "TA", "Ex", "C", "CD", "OTy", "BS", "Pr", "TLt"};
    return names;
}

// Empty text is refused, and the form checks below lean on that: a lone minus, or a number with
// nothing before or after its point, leaves an empty piece here and fails.
bool AllDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Asks for exactly the given number of decimals, not at most that many. With 8, "101.25000000"
// passes and "101.25" does not; with 0 a point is itself an error, so "12" passes and "12.0" does
// not.
bool Decimals(const std::string& text, std::size_t decimals) {
    std::string rest = text;
    if (!rest.empty() && rest[0] == '-') rest.erase(0, 1);
    const std::size_t point = rest.find('.');
    if (decimals == 0) return AllDigits(rest);
    if (point == std::string::npos || rest.size() - point - 1 != decimals) return false;
    return AllDigits(rest.substr(0, point)) && AllDigits(rest.substr(point + 1));
}

// Takes any number of decimals but needs digits on both sides of a point: "5" and "-5.25" pass,
// "5." and ".5" do not. Exponents and a leading plus fail as well.
bool PlainNumber(const std::string& text) {
    std::string rest = text;
    if (!rest.empty() && rest[0] == '-') rest.erase(0, 1);
    const std::size_t point = rest.find('.');
    if (point == std::string::npos) return AllDigits(rest);
    return AllDigits(rest.substr(0, point)) && AllDigits(rest.substr(point + 1));
}

// Judges the look of the value alone. An empty value passes as Text and fails every other form,
// and a DateTime is 14 digits whether or not they name a real day.
bool HasForm(const std::string& value, Form form) {
    switch (form) {
        case Form::Text: return true;
        case Form::Integer: return AllDigits(!value.empty() && value[0] == '-' ? value.substr(1) : value);
        case Form::Price: return Decimals(value, 8);
        case Form::Money: return Decimals(value, 0);
        case Form::Number: return PlainNumber(value);
        case Form::DateTime: return value.size() == 14 && AllDigits(value);
        case Form::Side: return value.size() == 1 && value[0] >= '0' && value[0] <= '4';
        case Form::Char: return value.size() == 1;
    }
    return false;
}

// Worded to follow "is not" in the text that CheckNewOrder() builds, which in turn ends up in the
// refusal sent to the client.
const char* FormName(Form form) {
    switch (form) {
        case Form::Text: return "text";
        case Form::Integer: return "an integer";
        case Form::Price: return "a number with 8 decimals";
        case Form::Money: return "a whole number";
        case Form::Number: return "a number";
        case Form::DateTime: return "yyyymmddhhnnss";
        case Form::Side: return "a side 0 to 4";
        case Form::Char: return "one character";
    }
    return "?";
}

// Everything wrong with a new order, one text each.
std::vector<std::string> CheckNewOrder(const FieldItems& items) {
    // Gathers all complaints instead of stopping at the first, so that one refusal tells the whole
    // story. An empty result means the order is sound.
    const std::vector<RequestField>& table = NewOrderFields();
    std::vector<std::string> wrong;
    std::set<std::string> seen;
    std::size_t position = 0;  // where in the table the previous field stood
    for (const auto& [name, value] : items) {
        const auto at = std::find_if(table.begin(), table.end(), [&](const RequestField& f) { return name == f.name; });
        if (at == table.end()) {
            wrong.push_back("unknown field " + name);
            continue;
        }
        // The second value of a repeated field is not looked at further. Value() returns the first
        // occurrence, so that is the one whose form has been checked.
        if (!seen.insert(name).second) {
            wrong.push_back(name + " twice");
            continue;
        }
        const std::size_t index = static_cast<std::size_t>(at - table.begin());
        if (index < position) wrong.push_back(name + " out of order");
        // Keeping the highest index reached means that one misplaced field gives one complaint.
        // For Msg, Usr, OID, TA the indexes are 0, 2, 1, 3: OID is reported because 1 is below 2,
        // the position stays 2, and TA passes.
        position = std::max(position, index);
        if (!HasForm(value, at->form)) wrong.push_back(name + " \"" + value + "\" is not " + FormName(at->form));
    }
    for (const RequestField& field : table) {
        if (field.required && seen.count(field.name) == 0) wrong.push_back(std::string(field.name) + " missing");
    }
    // Only names found in the table get into seen, so a misspelt protection field is reported as
    // unknown and does not count as the start of a protection block.
    const bool protection = std::any_of(seen.begin(), seen.end(), [](const std::string& n) {
        return ProtectionFields().count(n) != 0;
    });
    if (protection) {
        for (const std::string& name : ProtectionNumbers()) {
            if (seen.count(name) == 0) wrong.push_back("protection without " + name);
        }
    }
    return wrong;
}

// Gives the first value under the name. A field that is absent and one that is present but empty
// look the same to callers, which both StateAnswer() and the id checks build on.
std::string Value(const FieldItems& items, const std::string& name) {
    for (const auto& [n, v] : items) {
        if (n == name) return v;
    }
    return {};
}

// The host's receipt time, yyyymmddhhnnss in UTC.
std::string ReceiptTime() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    // The reentrant form writes into the local utc, so that threads asking for the time together
    // do not share the static buffer that gmtime() uses.
    gmtime_r(&now, &utc);
    // Fourteen digits and the terminating zero need 15 characters, so 16 are enough.
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &utc);
    return text;
}

std::vector<ClassicField> RequestBody() {
    // The numbers are each field's offset in the body and its width: ID at 4 with 10 bytes ends
    // where UserName starts, at 14. Not all fields touch, as Margin ends at 192 and OpenOrClose
    // starts at 193, so an offset cannot be worked out by adding up the widths.
    return {{"ID", 4, 10},           {"UserName", 14, 10},      {"TraderAccount", 24, 20}, {"OrderType", 44, 10},
            {"OrderTypeID", 54, 3},  {"Exchange", 57, 10},      {"Commodity", 67, 10},     {"ContractDate", 77, 50},
            {"BuySell", 127, 1},     {"Price", 128, 10},        {"Price2", 138, 10},       {"TargetLots", 148, 10},
            {"DateClientSent", 158, 8}, {"TimeClientSent", 166, 6}, {"ProfitLoss", 172, 10}, {"Margin", 182, 10},
            {"OpenOrClose", 193, 1}, {"LinkedOrder", 197, 10},  {"XRefP", 207, 10},        {"Bid", 217, 10},
            {"Offer", 227, 10},      {"GoodTillDate", 237, 8},  {"GoodTillTime", 245, 6},  {"Reference", 251, 25}};
}

std::vector<ClassicField> ReplyBody() {
    // Offset and width again, but the offsets differ from those of the request: Price is at 158
    // here and at 128 there. The last field, Reference, runs from 375 to 400, the full length that
    // OrderReplyLayouts() gives these bodies.
    return {{"ID", 4, 10},
            {"ExchangeID", 14, 30},
            {"UserName", 44, 10},
            {"TraderAccount", 54, 20},
            {"OrderType", 74, 10},
            {"Exchange", 87, 10},
            {"Commodity", 97, 10},
            {"ContractDate", 107, 50},
            {"BuySell", 157, 1},
            {"Price", 158, 10},
            {"Price2", 168, 10},
            {"TargetLots", 178, 10},
            {"ActualLots", 188, 10},
            {"Status", 198, 2},
            {"Filled", 200, 10},
            {"AveragePrice", 210, 10},
            {"DateClientSent", 220, 8},
            {"TimeClientSent", 228, 6},
            {"DateHostReceived", 234, 8},
            {"TimeHostReceived", 242, 6},
            {"DateExchangeReceived", 248, 8},
            {"TimeExchangeReceived", 256, 6},
            {"DateExchangeAcknowledged", 262, 8},
            {"TimeExchangeAcknowledged", 270, 6},
            {"OpenOrClose", 277, 1},
            {"LinkedOrder", 281, 10},
            {"NonExecReason", 291, 60},
            {"XRefP", 351, 10},
            {"GoodTillDate", 361, 8},
            {"Reference", 375, 25}};
}

// The most lots the desk takes in one order, by exchange and commodity; "" stands for
// any commodity of the exchange, and a contract not listed has no limit.
struct LotLimitRow {
    const char* exchange;
    const char* commodity;
    int lots;
};
// LotLimit() takes the first row that fits, so a row for a named commodity has to stand before its
// exchange's "" row. With the two Eurex rows swapped, FGBL would get 50 instead of 100.
constexpr LotLimitRow kLotLimits[] = {
    {"Eurex", "FGBL", 100},
    {"Eurex", "", 50},
    {"CBOT", "", 200},
};

// Text that is not a whole number gives 0, as does one of more than 12 digits, a cap that keeps
// std::stoll from overflowing and throwing. Callers cannot tell such text from a real "0", which
// is why the fill commands refuse anything not above 0.
long long WholeNumber(const std::string& text) {
    const std::string digits = !text.empty() && text[0] == '-' ? text.substr(1) : text;
    if (!AllDigits(digits) || digits.size() > 12) return 0;
    const long long value = std::stoll(digits);
    return text[0] == '-' ? -value : value;
}

// The fields of an amendment that the order takes; the rest of it names the order.
const std::set<std::string>& AmendedFields() {
    // These fields are taken from the amendment alone; all others, such as OID, Ex, C and BS, stay
    // as the order was placed.
    static const std::set<std::string> names = {"TA", "Usr", "Pr", "Pr2", "TLt", "OC", "Ref", "Pri", "TgD",
                                                "POD", "DFD", "sLoc", "rPr", "rPr2", "CID", "ERf"};
    return names;
}

// A decimal number as the peers write one: the shortest text that reads back the same.
std::string NumberText(double value) {
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : std::string("0");
}

// The whole text has to be a number: "101.25" is read, while "101.25x" fails because parsing stops
// before the end. The result is for use only when true is returned, since a partly read number may
// already have been written to out.
bool ReadNumber(const std::string& text, double& out) {
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, out);
    return !text.empty() && error == std::errc() && at == end;
}

// Empty parts are kept, so "a||b" gives three parts and empty text gives one. The classic fill
// command needs this to find its parts by position; Fill() drops the empty ones itself.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return parts;
        from = at + 1;
    }
}

// Either sign of a market order is enough. It matters when a fill comes without a price, since
// such an order is then filled at the last trade and not at its Pr.
bool IsMarket(const FieldItems& order) { return Value(order, "TID") == "1" || Value(order, "OTy") == "Market"; }

}  // namespace

// The result is -1 when no row fits, meaning no limit, so callers must test for a negative result
// before they compare. Eurex with FGBL gives 100, Eurex with another commodity 50, and CBOT 200
// for everything.
int OrderDesk::LotLimit(const std::string& exchange, const std::string& commodity) {
    for (const LotLimitRow& row : kLotLimits) {
        if (exchange == row.exchange && (commodity == row.commodity || *row.commodity == '\0')) return row.lots;
    }
    return -1;
}

// The three request codes share one body. The list is built on the first call and lives until the
// program ends, so the reference may be kept.
const std::vector<ClassicLayout>& OrderRequestLayouts() {
    static const std::vector<ClassicLayout> layouts = {
        {70, 389, RequestBody()}, {72, 389, RequestBody()}, {81, 389, RequestBody()}};
    return layouts;
}

const std::vector<ClassicLayout>& OrderReplyLayouts() {
    static const std::vector<ClassicLayout> layouts = [] {
        std::vector<ClassicLayout> all;
        // Codes 70 and 72 also stand among the request layouts with another length, 389 against
        // 400, so a code alone does not identify a layout: the direction has to be known too.
        for (int code = 70; code <= 79; ++code) all.push_back({code, 400, ReplyBody()});
        return all;
    }();
    return layouts;
}

// firstID is the next id to be handed out. Field-list clients draw ids from this counter in blocks
// through GiveIDs(), while classic orders and classic fills each take one from it.
OrderDesk::OrderDesk(long long firstID, std::function<void(const std::string&)> report)
    : report_(std::move(report)), nextID_(firstID) {}

// Returns whether the frame belonged to the desk, not whether it was in order: a faulty request is
// recorded as a problem and still counts as handled.
bool OrderDesk::Handle(TestPeer& host, const PeerFrame& frame) {
    const int code = frame.Code();
    if (frame.dialect == PeerDialect::Classic) {
        if (code != 70 && code != 72 && code != 81) return false;
        // A body of the wrong shape is recorded here and then gets no answer: the status query is
        // guarded by the layout match, and HandleChange() turns such a frame down. The result is
        // true all the same, so the caller does not take it for an unknown code.
        CheckClassic(host, frame);
        if (code == 81 && host.MatchesLayout(frame)) AnswerStatusQuery(host, frame);
        HandleChange(host, frame);
        return true;
    }
    // Amendments and cancellations are tried first; for other codes HandleChange() does nothing
    // and returns false, and the switch decides.
    if (HandleChange(host, frame)) return true;
    switch (code) {
        case 3341:
            GiveIDs(host);
            return true;
        case 3301:
            AnswerNewOrder(host, frame);
            return true;
        case 3310:
            AnswerWholesaleOrder(host, frame);
            return true;
        case 3304:
            AnswerStatusQuery(host, frame);
            return true;
        default:
            return false;
    }
}

std::vector<std::string> OrderDesk::Problems() const {
    std::lock_guard guard(lock_);
    return problems_;
}

int OrderDesk::Accepted() const {
    std::lock_guard guard(lock_);
    return accepted_;
}

// Sends kIDsPerAnswer consecutive ids, each as an OID field of its own, so the answer repeats that
// name. The block is drawn under one lock, which keeps it unbroken when something else takes an id
// at the same time.
void OrderDesk::GiveIDs(TestPeer& host) {
    FieldItems answer = {{"Msg", "3622"}};
    {
        std::lock_guard guard(lock_);
        for (int i = 0; i < kIDsPerAnswer; ++i) answer.emplace_back("OID", std::to_string(nextID_++));
    }
    answer.emplace_back("Sts", "0");
    host.SendFields(answer);
}

// Numbers are handed out after counting up, so the first one after LoadBook() lies above every
// loaded state: with a highest Seq of 41 the next is 42. It takes lock_ itself, so callers ask for
// a number outside their own guarded blocks.
std::string OrderDesk::NextSequence() {
    std::lock_guard guard(lock_);
    return std::to_string(++sequence_);
}

// There are three ways out: a malformed order goes straight to state 4, one above the lot limit
// goes to 2 and then 4, and a good one goes to 2 and then 3. Only the last is counted and put in
// orders_, so amendments and fills never find a refused order, though a status query can.
void OrderDesk::AnswerNewOrder(TestPeer& host, const PeerFrame& frame) {
    const FieldItems request = wire::ParseFieldList(frame.body);
    const std::string id = Value(request, "OID");
    const std::vector<std::string> wrong = CheckNewOrder(request);
    const std::string received = ReceiptTime();
    // Each state is remembered before it is delivered, so a client that asks for the status as
    // soon as it gets the state finds it in current_. All states of one order share the receipt
    // time but have their own sequence numbers.
    const auto state = [&](const char* status, const char* previous, const std::string& text) {
        const FieldItems answer = StateAnswer(request, status, previous, NextSequence(), received, text);
        Remember(answer);
        Deliver(host, id, answer);
    };
    if (!wrong.empty()) {
        std::string text;
        // Complaints are joined with "; " between them, and the same text goes to the problem list
        // and, as Txt, to the client.
        for (const std::string& w : wrong) text += (text.empty() ? "" : "; ") + w;
        Problem("3301 " + id + ": " + text);
        state("4", "1", text);
        return;
    }
    // A sound order, but beyond what the desk takes: the exchange's kind of refusal,
    // after the host has received it.
    const int limit = LotLimit(Value(request, "Ex"), Value(request, "C"));
    const long long lots = WholeNumber(Value(request, "TLt"));
    // The limit itself is still allowed: 100 lots of FGBL on Eurex pass and 101 are refused. A
    // limit of -1 must not reach the comparison, or every order on an unlisted contract would be
    // refused.
    if (limit >= 0 && lots > limit) {
        state("2", "1", "");
        state("4", "2", "Lots " + std::to_string(lots) + " above the limit of " + std::to_string(limit));
        return;
    }
    {
        // Stored before the states go out, because the client may amend or cancel as soon as it
        // sees state 3.
        std::lock_guard guard(lock_);
        ++accepted_;
        orders_[id] = request;
    }
    state("2", "1", "");
    state("3", "2", "");
    bool fill = false;
    {
        // The switch is copied out under the lock and acted on after it, as FillOrder() takes
        // lock_ itself.
        std::lock_guard guard(lock_);
        fill = fillOrders_;
    }
    if (!fill) return;
    // The whole order is filled in one go. An empty price text lets FillOrder() choose the price,
    // and a fill that cannot be made becomes a problem, since there is no caller to tell.
    if (const std::string why = FillOrder(host, id, lots, ""); !why.empty()) Problem("fill of " + id + ": " + why);
}

// Each order of the group is answered as one placed alone would be, with state 2 and then state 3.
// Neither the field checks, the lot limit nor the automatic fill of a single new order apply here.
void OrderDesk::AnswerWholesaleOrder(TestPeer& host, const PeerFrame& frame) {
    const int orders = wire::GroupOccurrences(frame.body, kWholesaleGroup);
    if (orders == 0) Problem("3310 without orders");
    const std::string received = ReceiptTime();
    // Occurrences are counted from 1, both for the lookup and in the problem text.
    for (int k = 1; k <= orders; ++k) {
        FieldItems request;
        for (const std::string& name : WholesaleOrderFields()) {
            std::string value = wire::GroupValue(frame.body, name, kWholesaleGroup, k);
            // A field that the occurrence lacks is left out of the stored request instead of being
            // kept empty. One order without an OID is reported and skipped, and the others are
            // still answered.
            if (!value.empty()) request.emplace_back(name, std::move(value));
        }
        const std::string id = Value(request, "OID");
        if (id.empty()) {
            Problem("3310 order " + std::to_string(k) + " without OID");
            continue;
        }
        {
            std::lock_guard guard(lock_);
            ++accepted_;
            orders_[id] = request;
        }
        for (const auto& [status, previous] : {std::pair{"2", "1"}, std::pair{"3", "2"}}) {
            const FieldItems answer = StateAnswer(request, status, previous, NextSequence(), received);
            Remember(answer);
            Deliver(host, id, answer);
        }
    }
}

// Builds a state from the stored request: a short head, the request's own values under their state
// names, then what the host adds. Fields empty in the request are left out. Fil and AvP are always
// present, which FillOrder() relies on, as it overwrites them in place and would not add them.
FieldItems OrderDesk::StateAnswer(const FieldItems& request, const std::string& status, const std::string& previous,
                                  const std::string& sequence, const std::string& received, const std::string& text) {
    const std::string id = Value(request, "OID");
    FieldItems answer = {{"Msg", "3601"}, {"Flg", "1"}, {"Seq", sequence}};
    for (const auto& [name, from] : EchoedFields()) {
        const std::string value = Value(request, from);
        if (!value.empty()) answer.emplace_back(name, value);
    }
    // The exchange id is derived from the order id, so 1001 becomes EX1001. Amendments and
    // cancellations are checked against the same rule, so it has to change in all these places
    // together.
    answer.emplace_back("EID", "EX" + id);
    answer.emplace_back("Sts", status);
    answer.emplace_back("OSt", previous);
    answer.emplace_back("Fil", "0");
    answer.emplace_back("AvP", "0");
    answer.emplace_back("HRx", received);
    if (!text.empty()) answer.emplace_back("Txt", text);
    return answer;
}

// Fills current_ only. A loaded order can therefore be asked for by a status query, but it is not
// in orders_, so amending, cancelling or filling it reports an order that the desk does not hold.
// Of several states with one OID the last one stays.
void OrderDesk::LoadBook(const std::vector<FixtureItem>& states) {
    std::lock_guard guard(lock_);
    for (const FixtureItem& state : states) {
        current_[state.Value("OID")] = state;
        sequence_ = std::max(sequence_, WholeNumber(state.Value("Seq")));
    }
}

// Replaces what was kept under the order's id. Msg is dropped because it names the kind of message
// and is not part of the order's state.
void OrderDesk::Remember(const FieldItems& state) {
    FixtureItem item;
    item.kind = "state";
    for (const auto& [name, value] : state) {
        if (name != "Msg") item.values[name] = value;
    }
    std::lock_guard guard(lock_);
    current_[item.Value("OID")] = std::move(item);
}

void OrderDesk::AnswerStatusQuery(TestPeer& host, const PeerFrame& frame) {
    const bool classic = frame.dialect == PeerDialect::Classic;
    const std::string id = classic ? host.Read(frame, "ID") : frame.Field("OID");
    FixtureItem state;
    // The state is copied out under the lock and changed afterwards, so the entry in current_
    // keeps its own Flg, OSt and Seq. The separate flag tells an unknown order from one whose
    // state is empty.
    bool held = false;
    {
        std::lock_guard guard(lock_);
        const auto found = current_.find(id);
        if (found != current_.end()) {
            state = found->second;
            held = true;
        }
    }
    // An order the desk never saw has no state to report; the request itself was sound.
    if (!held) return;
    // The order as it stands: a live state, its status unchanged, under a new sequence.
    state.values["Flg"] = "1";
    state.values["OSt"] = state.Value("Sts");
    state.values["Seq"] = NextSequence();
    // Sent directly and not through Deliver(), so a status query is answered even while the
    // order's other answers are on hold.
    host.SendBody(OrderStateBody(state, frame.dialect));
}

// The host needs a layout for the frame's code, as its length goes into the text. The frame is
// only reported here; Handle() and HandleChange() see to it that it is not read.
void OrderDesk::CheckClassic(const TestPeer& host, const PeerFrame& frame) {
    if (host.MatchesLayout(frame)) return;
    Problem("classic " + std::to_string(frame.Code()) + ": " + std::to_string(frame.body.size()) +
            " bytes, not " + std::to_string(host.Layout(frame.Code())->length));
}

void OrderDesk::Problem(const std::string& text) {
    {
        std::lock_guard guard(lock_);
        problems_.push_back(text);
    }
    // Called after the lock is released, so that the callback may itself ask the desk for its
    // problems. A desk made without a callback just collects the texts.
    if (report_) report_(text);
}

// ---- Changes of orders ---------------------------------------------------------

bool OrderDesk::HandleChange(TestPeer& host, const PeerFrame& frame) {
    const int code = frame.Code();
    if (frame.dialect == PeerDialect::Classic) {
        if ((code != 70 && code != 72) || !host.MatchesLayout(frame)) return false;
        if (code == 70) {
            AnswerClassicNewOrder(host, frame);
        } else {
            AnswerClassicCancellation(host, frame);
        }
        return true;
    }
    if (code == 3302) {
        AnswerAmendment(host, frame);
        return true;
    }
    if (code == 3303) {
        AnswerCancellation(host, frame);
        return true;
    }
    return false;
}

// The stored order is rewritten and then shown as state 12 followed by 3 again, each naming the
// other as the one before it.
void OrderDesk::AnswerAmendment(TestPeer& host, const PeerFrame& frame) {
    const FieldItems amendment = wire::ParseFieldList(frame.body);
    const std::string id = Value(amendment, "OID");
    FieldItems order;
    {
        std::lock_guard guard(lock_);
        const auto found = orders_.find(id);
        if (found != orders_.end()) {
            // The order's request with the amendment's values in place of its own.
            for (const auto& [name, value] : found->second) {
                if (AmendedFields().count(name) == 0) order.emplace_back(name, value);
            }
            for (const auto& [name, value] : amendment) {
                if (AmendedFields().count(name) != 0) order.emplace_back(name, value);
            }
            found->second = order;
        }
    }
    // An empty order can only mean that the id was not found, since each stored request has an OID
    // and that field survives an amendment.
    if (order.empty()) {
        Problem("3302 of " + id + ", which the desk does not hold");
        return;
    }
    // A wrong exchange id is noted as a problem, but the amendment has been made by then and is
    // answered as usual.
    if (Value(amendment, "EID") != "EX" + id) Problem("3302 of " + id + " names " + Value(amendment, "EID"));
    const std::string received = ReceiptTime();
    Deliver(host, id, StateAnswer(order, "12", "3", NextSequence(), received, ""));
    Deliver(host, id, StateAnswer(order, "3", "12", NextSequence(), received, ""));
}

void OrderDesk::AnswerCancellation(TestPeer& host, const PeerFrame& frame) {
    const FieldItems cancel = wire::ParseFieldList(frame.body);
    const std::string id = Value(cancel, "OID");
    FieldItems order;
    {
        std::lock_guard guard(lock_);
        if (const auto found = orders_.find(id); found != orders_.end()) order = found->second;
    }
    if (order.empty()) {
        Problem("3303 of " + id + ", which the desk does not hold");
        return;
    }
    // The field count is checked along with the exchange id, so an extra field in the cancellation
    // is reported too. The order is cancelled in either case.
    if (cancel.size() != 3 || Value(cancel, "EID") != "EX" + id) Problem("3303 of " + id + " is not Msg, OID, EID");
    const std::string received = ReceiptTime();
    Deliver(host, id, StateAnswer(order, "11", "3", NextSequence(), received, ""));
    // Cancelled, the order stands at the lots it filled: none.
    for (auto& [name, value] : order) {
        // Setting TLt is enough to bring down both lot fields, since StateAnswer() derives ALt
        // from it as well.
        if (name == "TLt") value = "0";
    }
    Deliver(host, id, StateAnswer(order, "5", "11", NextSequence(), received, ""));
}

// The fields of a classic order state that echo the request.
std::map<std::string, std::string> ClassicState(const TestPeer& host, const PeerFrame& frame) {
    std::map<std::string, std::string> values;
    for (const char* name : {"ID", "UserName", "TraderAccount", "OrderType", "Exchange", "Commodity", "ContractDate",
                             "BuySell", "Price", "Price2", "TargetLots", "DateClientSent", "TimeClientSent",
                             "OpenOrClose", "LinkedOrder", "XRefP", "Reference"}) {
        values[name] = host.Read(frame, name);
    }
    values["ActualLots"] = values["TargetLots"];
    values["Filled"] = "0";
    return values;
}

// A new classic order should come without an id, because the host assigns it. One that brings an
// id is reported, and the id is replaced by the desk's own.
void OrderDesk::AnswerClassicNewOrder(TestPeer& host, const PeerFrame& frame) {
    std::map<std::string, std::string> values = ClassicState(host, frame);
    if (!values["ID"].empty()) Problem("70 with the id " + values["ID"]);
    {
        std::lock_guard guard(lock_);
        values["ID"] = std::to_string(nextID_++);
        ++accepted_;
    }
    // The acknowledgement names the host's id and echoes the rest, so that the
    // library can tell which of its orders it answers.
    values["Status"] = "2";
    // The order is first acknowledged with code 74 and then shown at state 3 with code 73. Both
    // are sent directly, so a hold does not delay them.
    host.SendClassic(74, values);
    values["Status"] = "3";
    host.SendClassic(73, values);
}

void OrderDesk::AnswerClassicCancellation(TestPeer& host, const PeerFrame& frame) {
    const ClassicLayout* request = host.Layout(72);
    const ClassicLayout* reply = host.Layout(72, Direction::Reply);
    std::map<std::string, std::string> values = ClassicState(host, frame);
    // Code 72 is both the request and the reply, so the layouts are looked up once for each
    // direction. All three conditions end in the same problem text, also when it is a layout that
    // the host lacks.
    if (request == nullptr || reply == nullptr || values["ID"].empty()) {
        Problem("72 without an order id");
        return;
    }
    const std::string id = values["ID"];
    values["Status"] = "11";
    // The values are copied into the answer, so changing them for the second state does not touch
    // the first, which may still be waiting in a hold queue.
    Deliver(host, id, Answer{{}, 72, values});
    // Cancelled, the order stands at the lots it filled: none.
    values["Status"] = "5";
    values["TargetLots"] = values["ActualLots"] = "0";
    Deliver(host, id, Answer{{}, 72, values});
}

void OrderDesk::Deliver(TestPeer& host, const std::string& id, const FieldItems& answer) {
    // Code 0 marks the answer as a field list; Send() chooses the dialect by it.
    Deliver(host, id, Answer{answer, 0, {}});
}

void OrderDesk::Deliver(TestPeer& host, const std::string& id, Answer answer) {
    {
        std::lock_guard guard(lock_);
        // The mere presence of the id in held_ is the hold, even with nothing queued yet. Answers
        // wait in the order in which they were given.
        if (const auto held = held_.find(id); held != held_.end()) {
            held->second.push_back(std::move(answer));
            return;
        }
    }
    Send(host, answer);
}

void OrderDesk::Send(TestPeer& host, const Answer& answer) {
    if (answer.classicCode != 0) {
        host.SendClassic(answer.classicCode, answer.classic);
    } else {
        host.SendFields(answer.fields);
    }
}

void OrderDesk::Hold(const std::string& id) {
    std::lock_guard guard(lock_);
    // Holding an id twice changes nothing: try_emplace leaves an existing queue and its answers as
    // they are.
    held_.try_emplace(id);
}

// A negative count sends everything and ends the hold. Any other count sends at most that many,
// oldest first, and the hold goes on even when the queue runs empty: with 3 waiting, a count of 2
// leaves 1, and a count of 5 sends 3 and still queues what comes next.
void OrderDesk::Release(TestPeer& host, const std::string& id, int count) {
    std::vector<Answer> answers;
    {
        std::lock_guard guard(lock_);
        const auto held = held_.find(id);
        if (held == held_.end()) return;
        std::vector<Answer>& waiting = held->second;
        const std::size_t n = count < 0 ? waiting.size() : std::min(waiting.size(), static_cast<std::size_t>(count));
        // Copied out under the lock and sent after it, so that a slow send does not keep the
        // desk's other callers waiting.
        answers.assign(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(n));
        waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(n));
        if (waiting.empty() && count < 0) held_.erase(held);
    }
    for (const Answer& answer : answers) Send(host, answer);
}

// Gives 0 both for an id that is not held and for one that is held with nothing queued.
std::size_t OrderDesk::Waiting(const std::string& id) const {
    std::lock_guard guard(lock_);
    const auto held = held_.find(id);
    return held == held_.end() ? 0 : held->second.size();
}

// Ends the hold and throws away what was queued, as if those answers had been lost. Later answers
// for the id go straight out.
void OrderDesk::Drop(const std::string& id) {
    std::lock_guard guard(lock_);
    held_.erase(id);
}

}  // namespace ruvo::test

namespace ruvo::test {

// ---- Fills ---------------------------------------------------------------------

void OrderDesk::SetLastTrade(LastTrade lastTrade) {
    std::lock_guard guard(lock_);
    lastTrade_ = std::move(lastTrade);
}

void OrderDesk::SetFillOrders(bool on) {
    std::lock_guard guard(lock_);
    fillOrders_ = on;
}

std::vector<std::string> OrderDesk::FillIDs() const {
    std::lock_guard guard(lock_);
    return fillIDs_;
}

// The id is recorded as it is handed out, so FillIDs() lists the fills of both dialects in the
// order they were made.
std::string OrderDesk::NextFillID() {
    std::lock_guard guard(lock_);
    fillIDs_.push_back("F" + std::to_string(nextFill_++));
    return fillIDs_.back();
}

// Carries out a fill command such as "1001 5 101.25" and returns an empty string on success, or
// else the reason for refusing it. The user matters only to the classic dialect; a field-list fill
// takes it from the stored order.
std::string OrderDesk::Fill(TestPeer& host, const std::string& arguments, const std::string& user) {
    if (host.Dialect() == PeerDialect::Classic) return ReportClassicFill(host, arguments, user);
    std::vector<std::string> words;
    for (const std::string& word : Split(arguments, ' ')) {
        if (!word.empty()) words.push_back(word);
    }
    if (words.size() != 2 && words.size() != 3) return "fill takes <order id> <lots> [price]";
    const long long lots = WholeNumber(words[1]);
    if (lots <= 0) return "lots \"" + words[1] + "\" are not a whole number above 0";
    return FillOrder(host, words[0], lots, words.size() == 3 ? words[2] : "");
}

// Fills part or all of a stored order and sends two messages: the order's new state and the report
// of this fill. Nothing is counted or sent until the price is known, so a failed attempt leaves
// the order untouched.
std::string OrderDesk::FillOrder(TestPeer& host, const std::string& id, long long lots, const std::string& priceText) {
    FieldItems order;
    LastTrade lastTrade;
    {
        std::lock_guard guard(lock_);
        const auto found = orders_.find(id);
        if (found == orders_.end()) return "no working order " + id;
        order = found->second;
        lastTrade = lastTrade_;
    }
    double price = 0;
    // The price comes from the command if it gives one, for a market order from the last trade,
    // and otherwise from the order's own Pr. The last-trade source was copied under the lock and
    // is called without it, so it may take its time.
    if (!priceText.empty()) {
        if (!ReadNumber(priceText, price)) return "price \"" + priceText + "\" is not a number";
    } else if (IsMarket(order)) {
        const std::optional<double> last =
            lastTrade ? lastTrade(Value(order, "Ex"), Value(order, "C"), Value(order, "CD")) : std::nullopt;
        if (!last) return "no last trade for the market order " + id;
        price = *last;
    } else if (!ReadNumber(Value(order, "Pr"), price)) {
        return "the order's price \"" + Value(order, "Pr") + "\" is not a number";
    }
    const long long target = WholeNumber(Value(order, "TLt"));
    Filled now;
    {
        std::lock_guard guard(lock_);
        Filled& filled = filled_[id];
        // Checked and added under one lock, so that two fills at once cannot together exceed the
        // target. With a target of 10 and 4 filled, a fill of 7 is refused with "6 lot(s) left".
        if (filled.lots + lots > target) return std::to_string(target - filled.lots) + " lot(s) left of " + id;
        filled.lots += lots;
        // The sum of price times lots is kept instead of an average. For 4 lots at 100 and 6 at
        // 101 it is 400 + 606 = 1006, which over 10 lots gives an average of 100.6.
        filled.value += price * static_cast<double>(lots);
        now = filled;
        // A fully filled order stops working, so a later fill, amendment or cancellation no longer
        // finds it.
        if (now.lots == target) orders_.erase(id);
    }
    const bool whole = now.lots == target;
    const std::string time = ReceiptTime();
    FieldItems state =
        StateAnswer(order, whole ? "10" : "7", now.lots == lots ? "3" : "7", NextSequence(), time);
    for (auto& [name, value] : state) {
        if (name == "Fil") value = std::to_string(now.lots);
        if (name == "AvP") value = NumberText(now.value / static_cast<double>(now.lots));
    }
    Remember(state);
    Deliver(host, id, state);
    const std::string fillID = NextFillID();
    // Fil is the size of this one fill, whereas the state sent before it carries the running
    // total. The report draws its sequence number after the state's and passes through Deliver()
    // too, so a hold keeps the two in order.
    const std::map<std::string, std::string> fill = {
        {"Seq", NextSequence()},  {"FID", fillID},          {"Ex", Value(order, "Ex")},
        {"C", Value(order, "C")}, {"CD", Value(order, "CD")}, {"BS", Value(order, "BS")},
        {"Fil", std::to_string(lots)}, {"Pr", NumberText(price)}, {"OID", id},
        {"DF", time},             {"HRx", time},            {"EID", "EX" + id},
        {"FTy", "1"},             {"TA", Value(order, "TA")}, {"Usr", Value(order, "Usr")},
        {"EFID", "E" + fillID},   {"ErPr", NumberText(price)}, {"XcnId", "X" + fillID}};
    Deliver(host, id, FillFieldList(fill));
    return {};
}

// The classic command names no order, so the desk makes one up: it takes a fresh id, shows the
// order working and then filled, and sends the fill report last. Nothing is put in orders_, and
// all inputs are checked before an id is used.
std::string OrderDesk::ReportClassicFill(TestPeer& host, const std::string& arguments, const std::string& user) {
    const std::vector<std::string> parts = Split(arguments, '|');
    // Empty parts count, so a part left blank still needs its separators.
    if (parts.size() != 7) return "fill takes <account>|<exchange>|<commodity>|<date>|<B or S>|<lots>|<price>";
    const std::string& side = parts[4];
    if (side != "B" && side != "S") return "the side is B or S, not \"" + side + "\"";
    const long long lots = WholeNumber(parts[5]);
    if (lots <= 0) return "lots \"" + parts[5] + "\" are not a whole number above 0";
    double price = 0;
    if (!ReadNumber(parts[6], price)) return "price \"" + parts[6] + "\" is not a number";
    std::string id;
    {
        std::lock_guard guard(lock_);
        id = std::to_string(nextID_++);
    }
    const std::string time = ReceiptTime();
    std::map<std::string, std::string> values = {
        {"ID", id},           {"ExchangeID", "EX" + id},    {"UserName", user},
        {"TraderAccount", parts[0]}, {"OrderType", "Limit"}, {"Exchange", parts[1]},
        {"Commodity", parts[2]}, {"ContractDate", parts[3]}, {"BuySell", side == "B" ? "1" : "2"},
        {"Price", NumberText(price)}, {"TargetLots", std::to_string(lots)}, {"ActualLots", std::to_string(lots)},
        {"Status", "3"},      {"Filled", "0"},             {"AveragePrice", "0"},
        {"DateHostReceived", time.substr(0, 8)}, {"TimeHostReceived", time.substr(8)}};
    host.SendClassic(73, values);
    // Only these three values differ between the two states; the rest, with the id among them,
    // stays the same so that the client sees one order moving on.
    values["Status"] = "10";
    values["Filled"] = std::to_string(lots);
    values["AveragePrice"] = NumberText(price);
    host.SendClassic(73, values);
    host.SendBody(ClassicFillBody({{"FID", NextFillID()}, {"Ex", parts[1]}, {"C", parts[2]}, {"CD", parts[3]},
                                   {"BS", values["BuySell"]}, {"Fil", std::to_string(lots)},
                                   {"Pr", NumberText(price)}, {"OID", id}, {"DF", time}, {"HRx", time},
                                   {"EID", "EX" + id}, {"FTy", "1"}, {"TA", parts[0]}, {"Usr", user}}));
    return {};
}

}  // namespace ruvo::test
