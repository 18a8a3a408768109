/*
 * Turns fills and start-of-day positions, given as maps from field-list names to text, into the
 * message bodies a test host sends. One name table serves both forms of a fill: the classic
 * builder follows it to the layout's fields, the field-list builder walks it for the order of its
 * output. FillDownload picks the form for each item from its kind and the dialect.
 */
#include "support/fill_book.h"

#include <utility>

namespace ruvo::test {

const ClassicLayout& FillLayout() {
    // The fields leave no gaps: FillID at 4 with 70 bytes ends at 74, where Exchange begins, and
    // UserName at 254 with 10 ends at 264, the body's length. A changed width therefore moves
    // every later offset and the total.
    static const ClassicLayout layout{80,
                                      264,
                                      {{"FillID", 4, 70},
                                       {"Exchange", 74, 10},
                                       {"Commodity", 84, 10},
                                       {"ContractDate", 94, 50},
                                       {"BuySell", 144, 1},
                                       {"Lots", 145, 10},
                                       {"Price", 155, 10},
                                       {"OrderID", 165, 10},
                                       {"DateFilled", 175, 8},
                                       {"TimeFilled", 183, 6},
                                       {"DateHostReceived", 189, 8},
                                       {"TimeHostReceived", 197, 6},
                                       {"ExchangeOrderID", 203, 30},
                                       {"FillType", 233, 1},
                                       {"TraderAccount", 234, 20},
                                       {"UserName", 254, 10}}};
    return layout;
}

const std::vector<std::pair<std::string, std::vector<std::string>>>& FillFieldNames() {
    // The order here is the order FillFieldList sends. A name with an empty list still goes into a
    // field list, while ClassicFillBody passes over it.
    static const std::vector<std::pair<std::string, std::vector<std::string>>> names = {
        {"FID", {"FillID"}},
        {"Ex", {"Exchange"}},
        {"C", {"Commodity"}},
        {"CD", {"ContractDate"}},
        {"BS", {"BuySell"}},
        {"Fil", {"Lots"}},
        {"Pr", {"Price"}},
        {"OID", {"OrderID"}},
        {"DF", {"DateFilled", "TimeFilled"}},
        {"HRx", {"DateHostReceived", "TimeHostReceived"}},
        {"EID", {"ExchangeOrderID"}},
        {"FTy", {"FillType"}},
        {"TA", {"TraderAccount"}},
        {"Usr", {"UserName"}},
        {"EFID", {}},
        {"ErPr", {}},
        {"XcnId", {}},
    };
    return names;
}

const std::vector<std::string>& StartOfDayNames() {
    static const std::vector<std::string> names = {"Ex", "C", "CD", "TA", "Psl", "Pss", "Pr", "OPr"};
    return names;
}

namespace {

// An absent name and an empty value look the same to the callers, which lets them leave out either
// with one test.
std::string ValueOf(const std::map<std::string, std::string>& values, const std::string& name) {
    const auto found = values.find(name);
    return found == values.end() ? std::string() : found->second;
}

}  // namespace

std::string ClassicFillBody(const std::map<std::string, std::string>& fill) {
    std::map<std::string, std::string> values;
    for (const auto& [name, to] : FillFieldNames()) {
        const std::string value = ValueOf(fill, name);
        if (to.size() == 1) {
            values[to[0]] = value;
        } else if (to.size() == 2) {
            // The first eight characters are the date and the rest the time: "20260105093000"
            // gives "20260105" and "093000". A value of eight characters or fewer leaves the time
            // empty.
            values[to[0]] = value.substr(0, 8);
            values[to[1]] = value.size() > 8 ? value.substr(8) : "";
        }
    }
    return BuildClassic(FillLayout(), values);
}

FieldItems FillFieldList(const std::map<std::string, std::string>& fill) {
    FieldItems items = {{"Msg", "3602"}};
    // Seq is not in the name table, so it is added by hand here and has no place in the classic
    // body.
    if (const std::string sequence = ValueOf(fill, "Seq"); !sequence.empty()) items.emplace_back("Seq", sequence);
    for (const auto& entry : FillFieldNames()) {
        const std::string value = ValueOf(fill, entry.first);
        if (!value.empty()) items.emplace_back(entry.first, value);
    }
    return items;
}

FieldItems StartOfDayFieldList(const std::map<std::string, std::string>& position, int code) {
    FieldItems items = {{"Msg", std::to_string(code)}};
    for (const std::string& name : StartOfDayNames()) {
        const std::string value = ValueOf(position, name);
        if (!value.empty()) items.emplace_back(name, value);
    }
    return items;
}

std::vector<FixtureItem> LoadFillFixture() { return ParseFixture(kFillFixtureText); }

std::vector<std::string> FillDownload(const std::vector<FixtureItem>& fills, PeerDialect dialect) {
    std::vector<std::string> bodies;
    for (const FixtureItem& item : fills) {
        const bool classic = dialect == PeerDialect::Classic;
        if (item.kind == "fill") {
            bodies.push_back(classic ? ClassicFillBody(item.values) : wire::FieldListBody(FillFieldList(item.values)));
        } else if (item.kind == "sod" && !classic) {
            // Uses the default code 3676. For a classic host the item adds no body, so the result
            // can be shorter than the list of items.
            bodies.push_back(wire::FieldListBody(StartOfDayFieldList(item.values)));
        }
    }
    return bodies;
}

}  // namespace ruvo::test
