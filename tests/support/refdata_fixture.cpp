/*
 * Turns a line-based text of reference items into the message bodies a test peer sends, in either
 * of two dialects. ParseFixture makes each line an item with a kind and a map of named values, and
 * ReferenceDownload passes the items in order to the converter for the dialect, which appends to
 * one list of bodies. Classic bodies are built from a table of field offsets and widths;
 * field-list bodies are ordered name and value pairs, where a name may repeat. Both converters
 * throw on a kind they do not know.
 */
#include "support/refdata_fixture.h"

#include <sstream>
#include <stdexcept>

namespace ruvo::test {
namespace {

// Each field is a name, an offset and a width. Fields start at offset 4 and follow one another
// without gaps, and the length is where the last one ends: for code 2, Status at 515 with width 1
// gives 516. Changing a width therefore means moving every later offset and the length. The names
// are the keys that AddClassic fills in.
std::vector<ClassicLayout> MakeLayouts() {
    std::vector<ClassicLayout> layouts;
    const auto add = [&](std::initializer_list<int> codes, int length, std::vector<ClassicField> fields) {
        // Codes that share a form each get their own entry, so {23, 24, 25} adds three and a
        // lookup needs only the code.
        for (int code : codes) layouts.push_back({code, length, fields});
    };
    add({2}, 516, {{"ID", 4, 10}, {"Alert", 14, 1}, {"Text", 15, 500}, {"Status", 515, 1}});
    add({314, 345}, 514, {{"Sender", 4, 10}, {"Text", 14, 500}});
    // Covers only the fixed part of code 48; ReferenceBody appends the text, whose length varies.
    add({48}, 34, {{"Type", 4, 20}, {"Sequence", 24, 10}});
    add({54, 55}, 24, {{"Name", 4, 20}});
    add({23, 24, 25}, 84,
        {{"Commodity", 4, 10}, {"Unused", 14, 10}, {"Exchange", 24, 10}, {"Currency", 34, 10}, {"Group", 44, 10},
         {"OnePoint", 54, 10}, {"TicksPerPoint", 64, 10}, {"TickSize", 74, 10}});
    add({82, 83}, 154,
        {{"Exchange", 4, 10}, {"Commodity", 14, 10}, {"ContractDate", 24, 50}, {"Leg", 74, 4}, {"Expiry", 78, 8},
         {"LastTrade", 86, 8}, {"Margin", 94, 10}, {"X1", 104, 10}, {"X2", 114, 10}, {"X3", 124, 10},
         {"X4", 134, 10}, {"X5", 144, 10}});
    add({58, 59, 60}, 30,
        {{"ID", 4, 3}, {"Name", 7, 10}, {"Exchange", 17, 10}, {"Prices", 27, 1}, {"Volumes", 28, 1},
         {"Dates", 29, 1}});
    add({30, 31}, 85,
        {{"Account", 4, 20}, {"BackOffice", 24, 20}, {"Tradable", 44, 1}, {"MaxOrders", 45, 10},
         {"LossLimit", 55, 10}, {"MarginRating", 65, 20}});
    add({46, 47}, 14, {{"Name", 4, 10}});
    add({52, 53}, 24, {{"Currency", 4, 10}, {"Rate", 14, 10}});
    add({87}, 134,
        {{"Rating", 4, 20}, {"Account", 24, 20}, {"Exchange", 44, 10}, {"Commodity", 54, 10},
         {"ContractDate", 64, 50}, {"MarginReq", 114, 10}, {"MarginPC", 124, 10}});
    return layouts;
}

// Blanks inside the text are kept: in "  a b " the first non-blank is at 2 and the last at 4, so 3
// characters remain, "a b". Text that is all blanks gives an empty string.
std::string TrimBlanks(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Empty parts are kept, so "a,,b" gives "a", "" and "b", and even an empty text gives one part,
// which lets callers use parts[0] unchecked. The separator must not be empty, or start would never
// advance.
std::vector<std::string> Split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + separator.size();
    }
}

// Only the values the item has: an absent one stays blank or unsent.
std::map<std::string, std::string> Pick(const FixtureItem& item,
                                        std::initializer_list<std::pair<const char*, const char*>> names) {
    std::map<std::string, std::string> out;
    for (const auto& [to, from] : names) {
        const auto found = item.values.find(from);
        if (found != item.values.end()) out[to] = found->second;
    }
    return out;
}

// Unlike Pick, this keeps the order of the names given and puts Msg first. The result is a list,
// not a map, so a caller can append the same name several times, as the legs of a contract do.
FieldItems Fields(int code, const FixtureItem& item,
                  std::initializer_list<std::pair<const char*, const char*>> names) {
    FieldItems fields{{"Msg", std::to_string(code)}};
    for (const auto& [to, from] : names) {
        const auto found = item.values.find(from);
        if (found != item.values.end()) fields.emplace_back(to, found->second);
    }
    return fields;
}

std::vector<std::vector<std::string>> Legs(const FixtureItem& item) {
    std::vector<std::vector<std::string>> legs;
    for (int leg = 1; leg <= 16; ++leg) {
        const auto found = item.values.find("Leg" + std::to_string(leg));
        // Legs must be numbered from 1 without a gap: with Leg1 and Leg3 but no Leg2, only the
        // first is used.
        if (found == item.values.end()) break;
        std::vector<std::string> parts = Split(found->second, ",");
        // Callers read parts 0 to 4 unchecked, so short legs are padded with empty strings and
        // extra parts are dropped: "7,8" becomes "7", "8", "", "", "".
        parts.resize(5);
        legs.push_back(parts);
    }
    return legs;
}

void AddClassic(const FixtureItem& item, std::vector<std::string>& out) {
    const std::string& kind = item.kind;
    if (kind == "exchange") {
        out.push_back(ReferenceBody(46, Pick(item, {{"Name", "Name"}})));
    } else if (kind == "commodity") {
        out.push_back(ReferenceBody(23, Pick(item, {{"Commodity", "Name"}, {"Exchange", "Exchange"},
                                                    {"Currency", "Currency"}, {"Group", "Group"},
                                                    {"OnePoint", "OnePoint"}, {"TicksPerPoint", "TicksPerPoint"},
                                                    {"TickSize", "TickSize"}})));
    } else if (kind == "contract") {
        const auto legs = Legs(item);
        // The classic form has room for one leg, so a contract with three legs becomes three
        // bodies that differ only in Leg and X1 to X5. A contract without legs adds no body at
        // all.
        for (std::size_t leg = 0; leg < legs.size(); ++leg) {
            auto values = Pick(item, {{"Exchange", "Exchange"}, {"Commodity", "Commodity"}, {"ContractDate", "Date"},
                                      {"Expiry", "Expiry"}, {"LastTrade", "LastTrade"}, {"Margin", "Margin"}});
            values["Leg"] = std::to_string(leg + 1);
            for (int part = 0; part < 5; ++part) values['X' + std::to_string(part + 1)] = legs[leg][part];
            out.push_back(ReferenceBody(82, values));
        }
    } else if (kind == "ordertype") {
        out.push_back(ReferenceBody(58, Pick(item, {{"ID", "ID"}, {"Name", "Name"}, {"Exchange", "Exchange"},
                                                    {"Prices", "Prices"}, {"Volumes", "Volumes"},
                                                    {"Dates", "Dates"}})));
    } else if (kind == "account") {
        out.push_back(ReferenceBody(30, Pick(item, {{"Account", "Name"}, {"BackOffice", "BackOffice"},
                                                    {"Tradable", "Tradable"}, {"MaxOrders", "MaxOrders"},
                                                    {"LossLimit", "LossLimit"}, {"MarginRating", "MarginRating"}})));
    } else if (kind == "rate") {
        out.push_back(ReferenceBody(52, Pick(item, {{"Currency", "Currency"}, {"Rate", "Rate"}})));
    } else if (kind == "reporttype") {
        out.push_back(ReferenceBody(54, Pick(item, {{"Name", "Name"}})));
    } else if (kind == "report") {
        // Text is not a field of this layout; ReferenceBody takes it out and appends it.
        out.push_back(ReferenceBody(48, Pick(item, {{"Type", "Type"}, {"Sequence", "Sequence"}, {"Text", "Text"}})));
    } else if (kind == "message") {
        out.push_back(ReferenceBody(2, Pick(item, {{"ID", "ID"}, {"Alert", "Alert"}, {"Text", "Text"},
                                                   {"Status", "Status"}})));
    } else if (kind == "rating") {
        out.push_back(ReferenceBody(87, Pick(item, {{"Rating", "Rating"}, {"Account", "Account"},
                                                    {"Exchange", "Exchange"}, {"Commodity", "Commodity"},
                                                    {"ContractDate", "Date"}, {"MarginReq", "MarginReq"},
                                                    {"MarginPC", "MarginPC"}})));
    } else {
        // Stops the test on a misspelt kind, which would otherwise just be absent from the
        // download.
        throw std::invalid_argument("no classic form for " + kind);
    }
}

void AddFieldList(const FixtureItem& item, std::vector<std::string>& out) {
    const std::string& kind = item.kind;
    FieldItems fields;
    if (kind == "exchange") {
        fields = Fields(3664, item, {{"Ex", "Name"}, {"QE", "QE"}, {"Cde", "Cde"}, {"Dcs", "Dcs"}, {"TicT", "TicT"},
                                     {"RFQA", "RFQA"}, {"RFQT", "RFQT"}});
    } else if (kind == "commodity") {
        fields = Fields(3655, item, {{"C", "Name"}, {"Ex", "Exchange"}, {"Cur", "Currency"}, {"VOP", "OnePoint"},
                                     {"TPP", "TicksPerPoint"}, {"TSz", "TickSize"}});
    } else if (kind == "contract") {
        fields = Fields(3658, item, {{"Ex", "Exchange"}, {"C", "Commodity"}, {"CD", "Date"}, {"XD", "Expiry"},
                                     {"LT", "LastTrade"}, {"Mar", "Margin"}});
        // Here all legs go into a single body, each as a group between "<SG" and "EG>" that
        // repeats the names X1 to X5, so their order matters. A contract without legs still sends
        // its body, unlike in the classic form.
        for (const auto& leg : Legs(item)) {
            fields.emplace_back("<SG", "1");
            for (int part = 0; part < 5; ++part) fields.emplace_back('X' + std::to_string(part + 1), leg[part]);
            fields.emplace_back("EG>", "1");
        }
    } else if (kind == "ordertype") {
        fields = Fields(3667, item, {{"Ex", "Exchange"}, {"OTy", "Name"}, {"TID", "ID"}, {"PrR", "Prices"},
                                     {"VlR", "Volumes"}, {"DRq", "Dates"}, {"TT", "TT"}, {"Syn", "Syn"},
                                     {"GTC", "GTC"}, {"TicT", "TicT"}});
    } else if (kind == "account") {
        fields = Fields(3679, item, {{"TA", "Name"}, {"BOF", "BackOffice"}, {"MOO", "MaxOrders"},
                                     {"LL", "LossLimit"}, {"Mar", "MarginRating"}, {"Flg", "Flags"}});
        // Sent even when the item has no Tradable value: Value then returns an empty string, which
        // gives "0".
        fields.emplace_back("Acs", item.Value("Tradable") == "Y" ? "1" : "0");
    } else if (kind == "rate") {
        fields = Fields(3661, item, {{"Cur", "Currency"}, {"ER", "Rate"}});
    } else if (kind == "message") {
        fields = Fields(3603, item, {{"Seq", "ID"}, {"Txt", "Text"}});
    } else if (kind == "rating") {
        fields = Fields(3673, item, {{"Rat", "Rating"}, {"TA", "Account"}, {"Ex", "Exchange"}, {"C", "Commodity"},
                                     {"CD", "Date"}, {"Mar", "MarginReq"}, {"Adj", "MarginPC"}});
    } else if (kind == "reporttype" || kind == "report") {
        // Returns before the push below, which would otherwise add a body built from no fields.
        return;  // the field-list host builds its reports from the orders
    } else {
        throw std::invalid_argument("no field-list form for " + kind);
    }
    out.push_back(wire::FieldListBody(fields));
}

}  // namespace

const std::vector<ClassicLayout>& ReferenceLayouts() {
    // Built on first use and never changed afterwards, so the references that ReferenceLayout
    // returns stay valid.
    static const std::vector<ClassicLayout> layouts = MakeLayouts();
    return layouts;
}

const ClassicLayout& ReferenceLayout(int code) {
    for (const ClassicLayout& layout : ReferenceLayouts()) {
        if (layout.code == code) return layout;
    }
    throw std::invalid_argument("no reference layout for " + std::to_string(code));
}

std::string ReferenceBody(int code, const std::map<std::string, std::string>& values) {
    // Code 48 is the exception: its text is removed from a copy of the values, because the layout
    // has no such field, and is joined on uncut after the fixed part. Without a Text value the
    // tail is empty.
    if (code != 48) return BuildClassic(ReferenceLayout(code), values);
    std::map<std::string, std::string> fixed = values;
    const auto text = fixed.find("Text");
    std::string tail;
    if (text != fixed.end()) {
        tail = text->second;
        fixed.erase(text);
    }
    return BuildClassic(ReferenceLayout(48), fixed) + tail;
}

// An absent value and an empty one look the same here; code that must tell them apart searches
// values itself, as Pick and Fields do.
std::string FixtureItem::Value(const std::string& name) const {
    const auto found = values.find(name);
    return found == values.end() ? std::string() : found->second;
}

std::vector<FixtureItem> LoadReferenceFixture() { return ParseFixture(kReferenceFixtureText); }

// A line such as "rate | Currency=EUR | Rate=1.5" becomes an item of kind "rate" with two values.
// Blank lines and those starting with # are skipped, also when indented.
std::vector<FixtureItem> ParseFixture(const char* text) {
    std::istringstream in(text);
    std::vector<FixtureItem> items;
    std::string line;
    while (std::getline(in, line)) {
        line = TrimBlanks(line);
        if (line.empty() || line[0] == '#') continue;
        // The separator includes its blanks, so a bare | inside a value does not split it.
        const std::vector<std::string> parts = Split(line, " | ");
        FixtureItem item;
        item.kind = TrimBlanks(parts[0]);
        for (std::size_t i = 1; i < parts.size(); ++i) {
            // Only the first = separates, so "Text=a=b" gives Text the value "a=b". If a name
            // occurs twice on a line, the later value replaces the earlier one.
            const std::size_t eq = parts[i].find('=');
            if (eq == std::string::npos) throw std::runtime_error("no value in: " + parts[i]);
            item.values[TrimBlanks(parts[i].substr(0, eq))] = TrimBlanks(parts[i].substr(eq + 1));
        }
        items.push_back(std::move(item));
    }
    return items;
}

// Bodies keep the order of the items, but their number can differ: a classic contract adds one per
// leg, and the field-list form skips reports and report types.
std::vector<std::string> ReferenceDownload(const std::vector<FixtureItem>& items, PeerDialect dialect) {
    std::vector<std::string> bodies;
    for (const FixtureItem& item : items) {
        if (dialect == PeerDialect::Classic) {
            AddClassic(item, bodies);
        } else {
            AddFieldList(item, bodies);
        }
    }
    return bodies;
}

}  // namespace ruvo::test
