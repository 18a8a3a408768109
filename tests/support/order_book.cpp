/*
 * Builds the bodies of the order states a test host downloads, one for each item and in the same
 * order. A field list carries the state's values under their own names; a classic body sends them
 * through the name table to the fields of a reply layout, which BuildClassic fills.
 */
#include "support/order_book.h"

#include <map>
#include <utility>

#include "support/order_desk.h"

namespace ruvo::test {
namespace {

// Field-list names and where a classic host puts them.
const std::map<std::string, std::vector<std::string>>& ClassicNames() {
    // Flg and Seq have no entry, so their values do not reach a classic body, though Flg still
    // decides its code.
    static const std::map<std::string, std::vector<std::string>> names = {
        {"OID", {"ID"}},
        {"EID", {"ExchangeID"}},
        {"Usr", {"UserName"}},
        {"TA", {"TraderAccount"}},
        {"OTy", {"OrderType"}},
        {"Ex", {"Exchange"}},
        {"C", {"Commodity"}},
        {"CD", {"ContractDate"}},
        {"BS", {"BuySell"}},
        {"Pr", {"Price"}},
        {"Pr2", {"Price2"}},
        {"TLt", {"TargetLots"}},
        {"ALt", {"ActualLots"}},
        {"Sts", {"Status"}},
        {"Fil", {"Filled"}},
        {"AvP", {"AveragePrice"}},
        {"CTX", {"DateClientSent", "TimeClientSent"}},
        {"HRx", {"DateHostReceived", "TimeHostReceived"}},
        {"ERx", {"DateExchangeReceived", "TimeExchangeReceived"}},
        {"EAk", {"DateExchangeAcknowledged", "TimeExchangeAcknowledged"}},
        {"OC", {"OpenOrClose"}},
        {"Lnk", {"LinkedOrder"}},
        {"Txt", {"NonExecReason"}},
        {"XR", {"XRefP"}},
        {"GTD", {"GoodTillDate"}},
        {"Ref", {"Reference"}},
    };
    return names;
}

// The field-list host's order of a state's fields: the control fields first.
constexpr const char* kControlFields[] = {"Msg", "Flg", "Seq"};

}  // namespace

std::vector<FixtureItem> LoadOrderFixture() { return ParseFixture(kOrderFixtureText); }

std::vector<std::string> ClassicOrderFields(const std::string& name) {
    const auto found = ClassicNames().find(name);
    // An unknown name gives an empty list instead of an error, and OrderStateBody then drops its
    // value.
    return found == ClassicNames().end() ? std::vector<std::string>{} : found->second;
}

std::string OrderStateBody(const FixtureItem& state, PeerDialect dialect) {
    if (dialect == PeerDialect::FieldList) {
        FieldItems items = {{"Msg", "3601"}};
        // Flg and Seq are placed straight after Msg, and the loop below skips them so that neither
        // is sent twice. The other names follow in the map's key order, not in that of the
        // fixture's text.
        for (const char* name : kControlFields) {
            if (state.values.count(name) != 0) items.emplace_back(name, state.Value(name));
        }
        for (const auto& [name, value] : state.values) {
            if (name != "Flg" && name != "Seq") items.emplace_back(name, value);
        }
        return wire::FieldListBody(items);
    }
    const int code = state.Value("Flg") == "3" ? 79 : 70;
    // OrderReplyLayouts must hold a layout for both 70 and 79, since the pointer found here is
    // dereferenced at the end.
    const ClassicLayout* layout = nullptr;
    for (const ClassicLayout& candidate : OrderReplyLayouts()) {
        if (candidate.code == code) layout = &candidate;
    }
    std::map<std::string, std::string> values;
    for (const auto& [name, value] : state.values) {
        const std::vector<std::string> to = ClassicOrderFields(name);
        if (to.size() == 1) {
            values[to[0]] = value;
        } else if (to.size() == 2) {  // a date-time: its date, then its time
            // For CTX, "20260105093000" puts "20260105" in DateClientSent and "093000" in
            // TimeClientSent; a date alone leaves the time empty.
            values[to[0]] = value.substr(0, 8);
            values[to[1]] = value.size() > 8 ? value.substr(8) : "";
        }
    }
    return BuildClassic(*layout, values);
}

std::vector<std::string> OrderDownload(const std::vector<FixtureItem>& book, PeerDialect dialect) {
    std::vector<std::string> bodies;
    bodies.reserve(book.size());
    // No state is filtered or merged, so several states of one order stay separate bodies in the
    // book's order.
    for (const FixtureItem& state : book) bodies.push_back(OrderStateBody(state, dialect));
    return bodies;
}

}  // namespace ruvo::test
