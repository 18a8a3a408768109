// The reference-data decoders in both dialects: what each code adds, changes and
// deletes, which events each queues in and outside the initial download, their
// trace lines, and a whole download of the test host's reference-data set.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "comms/receive.h"
#include "comms/refdata_messages.h"
#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/fieldslist.h"
#include "model/log.h"
#include "model/margin.h"
#include "model/refdata.h"
#include "model/reports.h"
#include "model/risk.h"
#include "model/repository.h"
#include "platform/numtext.h"
#include "support/order_fixture.h"
#include "support/peer.h"
#include "support/refdata_fixture.h"
#include "support/repository_fixture.h"

namespace ruvo {
namespace {

using test::FieldItems;
using test::PeerDialect;
using Values = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

// Values is a map, so the order in which a test lists the names carries no meaning and a repeated
// name would keep its first value. Tests leave names out on purpose, for instance a 48 without
// Text, to pin down what a decoder makes of a field that was not filled in.
std::string C(int code, const Values& values) { return test::ReferenceBody(code, values); }
// Unlike the map behind C, the items go in as a sequence. Contract messages depend on that: the
// tags between "<SG" and "EG>" belong to one leg, and the same tags come again for the next leg.
std::string F(const FieldItems& items) { return test::wire::FieldListBody(items); }

// Through the host link's receive path: a field-list body (it starts with "Msg=")
// on a Quellor host, a classic one on a classic host.
void Feed(TClassAPI& api, const std::string& body) {
    // rfind with position 0 is a starts-with test. The mode is set anew for each body, so one test
    // can mix both dialects, and it stays as the last body left it.
    api.QuellorMode = body.rfind("Msg=", 0) == 0;
    // The length goes in front as two bytes, high first: a body of 300 bytes gets 0x01 0x2C. The
    // casts through char keep the bit pattern, which the receiver reads back as unsigned bytes.
    std::string frame(2, '\0');
    frame[0] = static_cast<char>(body.size() >> 8);
    frame[1] = static_cast<char>(body.size() & 0xFF);
    frame += body;
    // A new state for each body means that neither a partial frame nor a remembered handler can
    // pass from one message to the next, so a failure belongs to the message that was just fed.
    const auto state = std::make_unique<TReceiveState>();
    CopyToMainBuffer(reinterpret_cast<const uint8_t*>(frame.data()), static_cast<int32_t>(frame.size()), psHost,
                     *state);
}

// Flags are printed as single digits so that several can stand side by side: RFQA set and RFQT
// clear read as rfq10.
std::string Flag(bool value) { return value ? "1" : "0"; }
// General format drops trailing zeros, so expected lines can say 1000 and 0.01 rather than a fixed
// number of decimals.
std::string Num(double value) { return platform::FormatGeneral(value); }
// A character that was not set is '\0', which would be invisible inside an expected line. It is
// shown as '-', so an exchange without a ticket type reads t-.
std::string CharOr(char c) { return c == '\0' ? std::string("-") : std::string(1, c); }

// The contents of one queue, an item a line, in queue order.
Lines Contents(TClassAPI& api, const std::string& kind) {
    // The queue for the given kind is turned into text so that a whole queue can be compared in
    // one expectation, which checks the values, the number of items and their order together. The
    // casts in the branches below are unchecked: a branch must cast to the type that its own queue
    // holds.
    Lines lines;
    const auto each = [&](const TIndexList& queue, const auto& describe) {
        for (const auto& item : queue.Snapshot()) lines.push_back(describe(*item));
    };
    // In a line such as "Eurex q1 a1 sc0 cd0 d3 tE rfq10 e0000" the last four digits are
    // EnableBlock, EnableBasis, EnableAA and EnableCross, in that order. A new flag added in the
    // middle would shift the meaning of the expected lines in this file.
    if (kind == "exchange") {
        each(*api.ExchangeQ, [](const TStreamable& item) {
            const auto& e = static_cast<const TExchange&>(item);
            return e.Name + " q" + Flag(e.QueryEnabled) + " a" + Flag(e.AmendEnabled) + " sc" +
                   std::to_string(e.StrategyCreator.load()) + " cd" + Flag(e.CustomDecimal) + " d" +
                   std::to_string(e.Decimals) + " t" + CharOr(e.TicketType) + " rfq" + Flag(e.RFQA) + Flag(e.RFQT) +
                   " e" + Flag(e.EnableBlock) + Flag(e.EnableBasis) + Flag(e.EnableAA) + Flag(e.EnableCross);
        });
    } else if (kind == "commodity") {
        // The group follows the letter g directly. Commodities from field-list messages are
        // expected with no group, so their lines show a bare "g" where classic ones show "gF" or
        // "gO".
        each(*api.CommodityQ, [](const TStreamable& item) {
            const auto& c = static_cast<const TCommodity&>(item);
            return c.ExchangeName() + "|" + c.Name + " " + c.Currency.Get() + " g" + c.Group.Get() + " " +
                   Num(c.OnePoint) + " " + std::to_string(c.TicksPerPoint) + " " + Num(c.TickSize);
        });
    } else if (kind == "contract") {
        // Dates that were not sent stay as empty text between the blanks, which is why some
        // expected lines have two blanks in a row, as in "legs1 20251208  m0".
        each(*api.ContractQ, [](const TStreamable& item) {
            const auto& c = static_cast<const TContractItem&>(item);
            std::string line = c.ExchangeName() + "|" + c.CommodityName() + "|" + c.ContractDate() + " legs" +
                               std::to_string(c.Legs()) + " " + c.ExpiryDate() + " " + c.LastTradeDate() + " m" +
                               Num(c.MarginRequired());
            // Legs and their parts count from 1. The loop stops at kMaxLegs whatever leg count the
            // contract reports, so GetLegField is not asked for a leg beyond the limit. A leg that
            // was counted but not filled in prints as "[,,,,]".
            for (int leg = 1; leg <= std::min(c.Legs(), kMaxLegs); ++leg) {
                line += " [";
                for (int part = 1; part <= kLegParts; ++part) {
                    if (part > 1) line += ',';
                    line += c.GetLegField(leg, part);
                }
                line += "]";
            }
            return line;
        });
    } else if (kind == "ordertype") {
        // The three counts have no separator: "110" is one price, one volume and no date. The
        // ticket type stands last, so an order type that has none ends in a blank, and the
        // expected lines must keep that blank.
        each(*api.OrderTypeQ, [](const TStreamable& item) {
            const auto& t = static_cast<const TOrderTypeItem&>(item);
            return t.ExchangeName() + "|" + t.Name + " id" + std::to_string(t.OrderTypeID.load()) + " " +
                   std::to_string(t.PricesRequired) + std::to_string(t.VolumesRequired) +
                   std::to_string(t.DatesRequired) + " auto" + Flag(t.AutoCreated) + " " + CharOr(t.TimeTriggered) +
                   CharOr(t.RealSynthetic) + CharOr(t.GTCFlag) + " " + t.TicketType;
        });
    } else if (kind == "account") {
        // The rating stands in quotes because its blanks matter: classic messages store the padded
        // field as it came, field-list messages store the bare text, and an unquoted line would
        // hide the difference at its end.
        each(*api.TraderAccountQ, [](const TStreamable& item) {
            const auto& a = static_cast<const TTraderAccountItem&>(item);
            return a.TraderAccount + " " + a.BackOfficeID.Get() + " t" + Flag(a.Tradable) + " " +
                   std::to_string(a.MaxOustandingOrders) + " " + std::to_string(a.LossLimit) + " '" +
                   a.MarginRating.Get() + "'";
        });
    } else if (kind == "rate") {
        // Rates go through the general format, so 0.90 and 0.9 cannot be told apart here.
        each(*api.ExchangeRateQ, [](const TStreamable& item) {
            const auto& r = static_cast<const TExchangeRate&>(item);
            return r.Currency + "=" + Num(r.Rate);
        });
    } else if (kind == "reporttype") {
        each(*api.ReportTypeQ, [](const TStreamable& item) { return static_cast<const TReportType&>(item).ReportType; });
    } else if (kind == "report") {
        // The text is read through Get and stands last, so a report page stored with no text still
        // gives a line, "Trades/2 " with its closing blank.
        each(*api.ReportQ, [](const TStreamable& item) {
            const auto& r = static_cast<const TReportItem&>(item);
            return r.ReportType + "/" + std::to_string(r.Sequence) + " " + r.Text.Get();
        });
    } else if (kind == "message") {
        // The alert and status values are printed as numbers, not as flags, because they can be
        // other than 0 and 1: the test of a non-digit alert expects a2.
        each(*api.UserMessageQ, [](const TStreamable& item) {
            const auto& m = static_cast<const TUserMessage&>(item);
            return m.Sequence + " a" + std::to_string(m.IsAlert.load()) + " s" + std::to_string(m.Status.load()) + " " +
                   m.Content;
        });
    } else if (kind == "rating") {
        // The references are optional. A null one prints as nothing between its bars, so
        // "GOLD|||||  500@100" is a rating that is not narrowed at all. The two blanks there are
        // the blank CommodityIndicator followed by the separator. The last two numbers are the
        // margin and its percentage.
        each(*api.MarginRatingQ, [](const TStreamable& item) {
            const auto& r = static_cast<const TMarginRating&>(item);
            return r.Rating + "|" + (r.TraderAccount ? r.TraderAccount->TraderAccount : "") + "|" +
                   (r.Exchange ? r.Exchange->Name : "") + "|" + (r.Commodity ? r.Commodity->Name : "") + "|" +
                   (r.Contract ? r.Contract->ContractDate() : "") + "|" + r.CommodityIndicator + " " +
                   std::to_string(r.MarginReq) + "@" + std::to_string(r.MarginPC);
        });
    } else {
        // A misspelt kind has to fail loudly. Many cases expect an empty queue, and returning no
        // lines for an unknown kind would let them pass without having looked at anything.
        throw std::invalid_argument(kind);
    }
    return lines;
}

// Commonly needed first: an exchange, a commodity and a contract of it.
const std::string kEurex = C(46, {{"Name", "Eurex"}});
// These values are the baseline for the update tests, whose messages change the currency, the
// group and the three numbers. If one of them matched the update, that field would no longer prove
// anything.
const std::string kFGBL = C(23, {{"Commodity", "FGBL"}, {"Exchange", "Eurex"}, {"Currency", "EUR"}, {"Group", "F"},
                                 {"OnePoint", "1000"}, {"TicksPerPoint", "100"}, {"TickSize", "0.01"}});
// One leg of an FGBL contract on Eurex; the commodity has to exist before it is fed, or the
// message is dropped. Expiry and last trade date differ by default, so swapped fields would show.
// x1 and expiry are parameters because tests tell legs apart by the first and recognise an update
// by the second.
std::string Leg(const std::string& date, int leg, const std::string& x1 = "F", const std::string& expiry = "20251208") {
    return C(82, {{"Exchange", "Eurex"}, {"Commodity", "FGBL"}, {"ContractDate", date}, {"Leg", std::to_string(leg)},
                  {"Expiry", expiry}, {"LastTrade", "20251205"}, {"Margin", "2500"}, {"X1", x1}, {"X2", "FGBL"},
                  {"X3", date}, {"X4", "Eurex"}, {"X5", "1"}});
}
// Feeding this also creates the automatic order types AggOrder and CustReq, so tests that use it
// and then look at the order types have to list those two as well.
const std::string kQEurex = F({{"Msg", "3664"}, {"Ex", "Eurex"}});
// Apart from the group, which is not given here, this carries the same values as kFGBL, so
// expectations for both dialects differ in the group alone.
const std::string kQFGBL = F({{"Msg", "3655"}, {"C", "FGBL"}, {"Ex", "Eurex"}, {"Cur", "EUR"}, {"VOP", "1000"},
                              {"TPP", "100"}, {"TSz", "0.01"}});

// One row of a table: the messages go in order into an emptied repository, then the one queue
// named by kind is compared. To check a side effect in a second queue, a row is repeated with
// another kind, as for the deletion of a commodity and of its contracts.
struct SemanticsCase {
    const char* what;
    std::vector<std::string> messages;
    const char* kind;
    Lines expected;
};

// The base of the tests below. It adds the table runner and, through TearDown, a check that
// applies to the download tests derived from it as well.
class ReferenceMessageTest : public test::InitialisedTest {
protected:
    // Because the error log must be empty, a row that expects a message to be dropped also proves
    // that dropping it is silent. A test that provokes a reported failure on purpose cannot use
    // this fixture as it is.
    void TearDown() override {
        // No frame failed on the way.
        EXPECT_EQ(ErrorLog(), "");
        test::InitialisedTest::TearDown();
    }
    void FeedAll(const std::vector<std::string>& messages) {
        for (const std::string& message : messages) Feed(Api(), message);
    }
    // Restarting the repository between rows keeps them independent: the rows assume empty queues,
    // and an item left by an earlier row would turn a creation into an update. A mismatch does not
    // stop the loop, so one run shows every row that fails, named by its what text.
    void RunTable(const std::vector<SemanticsCase>& cases) {
        for (const SemanticsCase& c : cases) {
            Api().ShutdownRepository();
            Api().StartupRepository();
            FeedAll(c.messages);
            EXPECT_EQ(Contents(Api(), c.kind), c.expected) << c.what;
        }
    }
    // Lines lose their time stamps so they can be compared as fixed text. The tests that use this
    // flush the debug files first.
    Lines TraceLines() const { return test::WithoutTimeStamps(test::SplitLines(TraceLog())); }
};

TEST_F(ReferenceMessageTest, ClassicAddUpdateAndDelete) {
    // Fed alone, this 24 has to create the commodity; fed after kFGBL it has to overwrite it. Both
    // rows expect the same line, so classic 24 is an insert or update, unlike 3656 in the other
    // dialect.
    const std::string fgblUsd = C(24, {{"Commodity", "FGBL"}, {"Exchange", "Eurex"}, {"Currency", "USD"},
                                       {"Group", "G"}, {"OnePoint", "500"}, {"TicksPerPoint", "32"},
                                       {"TickSize", "0.5"}});
    // The later 58 for the same name sends another id and two prices but no volumes. The result is
    // "id3 200", not "id3 210": an update replaces the counts that are missing from the message
    // with 0 instead of keeping the old ones.
    const std::string limit = C(58, {{"ID", "2"}, {"Name", "Limit"}, {"Exchange", "Eurex"}, {"Prices", "1"},
                                     {"Volumes", "1"}, {"Dates", " "}});
    // Some rows need a close look. Exchange names keep their case, so "EUREX" becomes a second
    // exchange, with querying off. A loss limit may carry its sign at the end: "100-" is stored as
    // -100. The 31 for ACC1 sends neither limit nor rating, and both are then blank or 0.
    // Broadcasts take local ids from 0 downwards, so the second has -1 and stands before the first
    // in the queue.
    RunTable({
        {"23 creates a commodity and its exchange", {kFGBL}, "commodity", {"Eurex|FGBL EUR gF 1000 100 0.01"}},
        {"23 makes the exchange", {kFGBL}, "exchange", {"Eurex q0 a0 sc0 cd0 d0 t- rfq00 e0000"}},
        {"24 creates an unknown commodity", {fgblUsd}, "commodity", {"Eurex|FGBL USD gG 500 32 0.5"}},
        {"24 updates a known one", {kFGBL, fgblUsd}, "commodity", {"Eurex|FGBL USD gG 500 32 0.5"}},
        {"25 deletes the commodity", {kFGBL, Leg("DEC25", 1), C(25, {{"Commodity", "FGBL"}, {"Exchange", "Eurex"}})},
         "commodity", {}},
        {"25 deletes its contracts too",
         {kFGBL, Leg("DEC25", 1), C(25, {{"Commodity", "FGBL"}, {"Exchange", "Eurex"}})}, "contract", {}},
        {"25 of an unknown commodity changes nothing", {kFGBL, C(25, {{"Commodity", "OGBL"}, {"Exchange", "Eurex"}})},
         "commodity", {"Eurex|FGBL EUR gF 1000 100 0.01"}},
        {"46 adds; only the exact names query", {kEurex, C(46, {{"Name", "EUREX"}}), C(46, {{"Name", "Liffe"}})},
         "exchange",
         {"Eurex q1 a1 sc0 cd0 d0 t- rfq00 e0000", "EUREX q0 a1 sc0 cd0 d0 t- rfq00 e0000",
          "Liffe q1 a1 sc0 cd0 d0 t- rfq00 e0000"}},
        {"47 deletes", {kEurex, C(47, {{"Name", "Eurex"}})}, "exchange", {}},
        {"52 inserts", {C(52, {{"Currency", "USD"}, {"Rate", "0.9"}})}, "rate", {"USD=0.9"}},
        {"53 inserts as well", {C(53, {{"Currency", "JPY"}, {"Rate", "0.006"}})}, "rate", {"JPY=0.006"}},
        {"53 updates", {C(52, {{"Currency", "USD"}, {"Rate", "0.9"}}), C(53, {{"Currency", "USD"}, {"Rate", "0.95"}})},
         "rate", {"USD=0.95"}},
        {"54 adds a report type once", {C(54, {{"Name", "Trades"}}), C(54, {{"Name", "Trades"}})}, "reporttype",
         {"Trades"}},
        {"55 deletes it", {C(54, {{"Name", "Trades"}}), C(55, {{"Name", "Trades"}})}, "reporttype", {}},
        {"48 of an unknown type is dropped", {C(48, {{"Type", "Trades"}, {"Sequence", "1"}, {"Text", "x"}})}, "report",
         {}},
        {"48 again replaces the text",
         {C(54, {{"Name", "Trades"}}), C(48, {{"Type", "Trades"}, {"Sequence", "1"}, {"Text", "first"}}),
          C(48, {{"Type", "Trades"}, {"Sequence", "1"}, {"Text", "second text"}}),
          C(48, {{"Type", "Trades"}, {"Sequence", "2"}})},
         "report", {"Trades/1 second text", "Trades/2 "}},
        {"2 keeps the first message of an id",
         {C(2, {{"ID", "5"}, {"Alert", "1"}, {"Text", "  first  "}, {"Status", " "}}),
          C(2, {{"ID", "5"}, {"Text", "second"}})},
         "message", {"5 a1 s0 first"}},
        {"2 reads digits; anything else is 2", {C(2, {{"ID", "6"}, {"Alert", "x"}, {"Text", "t"}, {"Status", "1"}})},
         "message", {"6 a2 s1 t"}},
        {"314 and 345 take local ids counting down",
         {C(314, {{"Sender", " desk "}, {"Text", " hello "}}), C(345, {{"Sender", "ops"}, {"Text", "bye"}})},
         "message", {"-1 a0 s0 ops: bye", "0 a0 s0 desk: hello"}},
        {"58 creates and updates an order type",
         {kEurex, limit, C(58, {{"ID", "3"}, {"Name", "Limit"}, {"Exchange", "Eurex"}, {"Prices", "2"}})}, "ordertype",
         {"Eurex|Limit id3 200 auto0 --- "}},
        {"58 of an unknown exchange is dropped", {limit}, "ordertype", {}},
        {"59 and 60 change nothing",
         {kEurex, C(59, {{"ID", "2"}, {"Name", "Limit"}, {"Exchange", "Eurex"}}),
          C(60, {{"ID", "2"}, {"Name", "Limit"}, {"Exchange", "Eurex"}})},
         "ordertype", {}},
        {"58 with 22 and 23 sets the strategy creator, no order type",
         {C(58, {{"ID", "22"}, {"Name", "S"}, {"Exchange", "Eurex"}}),
          C(58, {{"ID", "23"}, {"Name", "S"}, {"Exchange", "CBOT"}})},
         "exchange", {"CBOT q0 a0 sc2 cd0 d0 t- rfq00 e0000", "Eurex q0 a0 sc1 cd0 d0 t- rfq00 e0000"}},
        {"30 creates, 31 updates an account",
         {C(30, {{"Account", " ACC1"}, {"BackOffice", " BO "}, {"Tradable", "Y"}, {"MaxOrders", "5"},
                 {"LossLimit", "100-"}, {"MarginRating", " GOLD"}}),
          C(31, {{"Account", "ACC1"}, {"BackOffice", "BO2"}, {"Tradable", "N"}, {"MaxOrders", "6"}})},
         "account", {"ACC1 BO2 t0 6 0 '                    '"}},
        {"30 keeps the rating untrimmed",
         {C(30, {{"Account", "ACC1"}, {"LossLimit", "100-"}, {"MarginRating", " GOLD"}})}, "account",
         {"ACC1  t0 0 -100 ' GOLD               '"}},
        {"82 of an unknown commodity is dropped", {Leg("DEC25", 1)}, "contract", {}},
        {"82 builds a strategy leg by leg", {kFGBL, Leg("SPREAD", 2, "F"), Leg("SPREAD", 1, "S")}, "contract",
         {"Eurex|FGBL|SPREAD legs2 20251208 20251205 m2500 [S,FGBL,SPREAD,Eurex,1] [F,FGBL,SPREAD,Eurex,1]"}},
        {"82 again updates dates and margin", {kFGBL, Leg("DEC25", 1), Leg("DEC25", 1, "F", "20251209")}, "contract",
         {"Eurex|FGBL|DEC25 legs1 20251209 20251205 m2500 [F,FGBL,DEC25,Eurex,1]"}},
        {"83 removes a contract", {kFGBL, Leg("DEC25", 1), Leg("MAR26", 1), C(83, {{"Exchange", "Eurex"},
                                                                                  {"Commodity", "FGBL"},
                                                                                  {"ContractDate", "DEC25"}})},
         "contract", {"Eurex|FGBL|MAR26 legs1 20251208 20251205 m2500 [F,FGBL,MAR26,Eurex,1]"}},
        {"87 creates and updates a rating",
         {C(87, {{"Rating", "GOLD"}, {"MarginReq", "500"}, {"MarginPC", "100"}}),
          C(87, {{"Rating", " GOLD "}, {"MarginReq", "600"}, {"MarginPC", "90"}})},
         "rating", {"GOLD|||||  600@90"}},
        {"87 narrowed to known references",
         {kFGBL, Leg("DEC25", 1), C(87, {{"Rating", "R"}, {"Exchange", "Eurex"}, {"Commodity", "FGBL"},
                                         {"ContractDate", "DEC25"}, {"MarginReq", "1"}})},
         "rating", {"R||Eurex|FGBL|DEC25|  1@0"}},
        {"87 with an unknown account is dropped outside the download",
         {C(87, {{"Rating", "R"}, {"Account", "NOBODY"}, {"MarginReq", "1"}})}, "rating", {}},
        {"87 with an unknown exchange is dropped", {C(87, {{"Rating", "R"}, {"Exchange", "NONE"}})}, "rating", {}},
    });
}

TEST_F(ReferenceMessageTest, FieldListAddUpdateAndDelete) {
    // Fed after kQFGBL this changes the commodity; fed alone it must leave the queue empty. The
    // two rows together show that 3656 does not create.
    const std::string fgblUpdate = F({{"Msg", "3656"}, {"C", "FGBL"}, {"Ex", "Eurex"}, {"Cur", "USD"},
                                      {"VOP", "500"}, {"TPP", "32"}, {"TSz", "0.5"}});
    // The row that feeds this expects cd0 although Cde is sent as a lower-case "y", and tE from
    // the two-letter ticket type "EX", of which the exchange keeps the first character.
    const std::string fullEurex = F({{"Msg", "3664"}, {"Ex", "Eurex"}, {"QE", "Y"}, {"Cde", "y"}, {"Dcs", "3"},
                                     {"TicT", "EX"}, {"RFQA", "Y"}, {"RFQT", "N"}});
    // Only X1 and X2 are given inside the leg group, and no last trade date or margin. The
    // expected line shows the rest as empty: "20251208  m0 [F,FGBL,,,]". Feeding it twice must
    // still give one contract with one leg.
    const std::string dec25 = F({{"Msg", "3658"}, {"Ex", "Eurex"}, {"C", "FGBL"}, {"CD", "DEC25"}, {"XD", "20251208"},
                                 {"<SG", "1"}, {"X1", "F"}, {"X2", "FGBL"}, {"EG>", "1"}});
    // The TID decides what the message is: with 22, 23 or 42 to 45 it sets something on the
    // exchange and adds no order type. Items passed in more are appended after the fixed ones, so
    // a test spells out only the fields it is about.
    const auto orderType = [](const char* tid, const char* name, FieldItems more = {}) {
        FieldItems items{{"Msg", "3667"}, {"Ex", "Eurex"}, {"OTy", name}, {"TID", tid}};
        items.insert(items.end(), more.begin(), more.end());
        return F(items);
    };
    // Here creating and updating are separate codes: 3655, 3661, 3667 and 3679 leave a known item
    // as it was, while 3656 and 3662 ignore an unknown one. The rows prove this with a second
    // message that carries different values. For the account, Acs "2" gives t0 and a later "1"
    // must not turn it into t1. The pseudo types 22 and 42 to 45 also create the exchange they
    // name, whereas an ordinary order type of an unknown exchange is dropped.
    RunTable({
        {"3655 creates an unknown commodity", {kQFGBL}, "commodity", {"Eurex|FGBL EUR g 1000 100 0.01"}},
        {"3655 leaves a known one", {kQFGBL, F({{"Msg", "3655"}, {"C", "FGBL"}, {"Ex", "Eurex"}, {"Cur", "USD"}})},
         "commodity", {"Eurex|FGBL EUR g 1000 100 0.01"}},
        {"3656 updates a known one", {kQFGBL, fgblUpdate}, "commodity", {"Eurex|FGBL USD g 500 32 0.5"}},
        {"3656 ignores an unknown one", {fgblUpdate}, "commodity", {}},
        {"3657 deletes", {kQFGBL, F({{"Msg", "3657"}, {"C", "FGBL"}, {"Ex", "Eurex"}})}, "commodity", {}},
        {"3664 sets the exchange's flags", {fullEurex}, "exchange", {"Eurex q1 a1 sc0 cd0 d3 tE rfq10 e0000"}},
        {"3664 adds the two automatic order types once", {fullEurex, fullEurex}, "ordertype",
         {"Eurex|AggOrder id25 000 auto1 --- 00", "Eurex|CustReq id26 100 auto1 --- 00"}},
        {"3665 is ignored", {F({{"Msg", "3665"}, {"Ex", "Eurex"}})}, "exchange", {}},
        {"3666 deletes", {kQEurex, F({{"Msg", "3666"}, {"Ex", "Eurex"}})}, "exchange", {}},
        {"3661 inserts an unknown currency", {F({{"Msg", "3661"}, {"Cur", "USD"}, {"ER", "0.9"}})}, "rate",
         {"USD=0.9"}},
        {"3661 ignores a known one",
         {F({{"Msg", "3661"}, {"Cur", "USD"}, {"ER", "0.9"}}), F({{"Msg", "3661"}, {"Cur", "USD"}, {"ER", "2"}})},
         "rate", {"USD=0.9"}},
        {"3662 updates a known one",
         {F({{"Msg", "3661"}, {"Cur", "USD"}, {"ER", "0.9"}}), F({{"Msg", "3662"}, {"Cur", "USD"}, {"ER", "2"}})},
         "rate", {"USD=2"}},
        {"3662 ignores an unknown one", {F({{"Msg", "3662"}, {"Cur", "USD"}, {"ER", "2"}})}, "rate", {}},
        {"3663 deletes a known one",
         {F({{"Msg", "3661"}, {"Cur", "USD"}, {"ER", "0.9"}}), F({{"Msg", "3663"}, {"Cur", "USD"}})}, "rate", {}},
        {"3663 of an unknown one does nothing", {F({{"Msg", "3663"}, {"Cur", "USD"}})}, "rate", {}},
        {"3603 is an alert",
         {F({{"Msg", "3603"}, {"Seq", " 7 "}, {"Txt", " halt "}}), F({{"Msg", "3603"}, {"Seq", "7"}, {"Txt", "x"}})},
         "message", {"7 a1 s0 halt"}},
        {"3667 creates an order type once",
         {kQEurex, orderType("2", "Limit", {{"PrR", "1"}, {"VlR", "1"}, {"DRq", "0"}, {"TT", "Yes"}, {"Syn", "N"},
                                            {"GTC", "G"}, {"TicT", "05"}}),
          orderType("3", "Limit")},
         "ordertype",
         {"Eurex|AggOrder id25 000 auto1 --- 00", "Eurex|CustReq id26 100 auto1 --- 00",
          "Eurex|Limit id2 110 auto0 YNG 05"}},
        {"3667 without a ticket type gives 00", {kQEurex, orderType("1", "Market")}, "ordertype",
         {"Eurex|AggOrder id25 000 auto1 --- 00", "Eurex|CustReq id26 100 auto1 --- 00",
          "Eurex|Market id1 000 auto0 --- 00"}},
        {"3667 of an unknown exchange is dropped", {orderType("2", "Limit")}, "ordertype", {}},
        {"3667 pseudo types change only the exchange",
         {orderType("22", "S1"), orderType("42", "X"), orderType("43", "X"), orderType("44", "X"),
          orderType("45", "X")},
         "exchange", {"Eurex q0 a0 sc1 cd0 d0 t- rfq00 e1111"}},
        {"3667 pseudo types add no order type", {orderType("23", "S1"), orderType("44", "Block")}, "ordertype", {}},
        {"3679 creates an unknown account",
         {F({{"Msg", "3679"}, {"TA", " ACC1 "}, {"BOF", " BO "}, {"Acs", "1"}, {"MOO", "5"}, {"LL", "70"},
             {"Mar", "GOLD"}, {"Flg", "3"}})},
         "account", {"ACC1 BO t1 5 70 'GOLD'"}},
        {"3679 leaves a known one",
         {F({{"Msg", "3679"}, {"TA", "ACC1"}, {"Acs", "2"}}), F({{"Msg", "3679"}, {"TA", "ACC1"}, {"Acs", "1"}})},
         "account", {"ACC1  t0 0 0 ''"}},
        {"3658 of an unknown commodity is dropped outside the download", {dec25}, "contract", {}},
        {"3658 creates a contract from its fields", {kQFGBL, dec25, dec25}, "contract",
         {"Eurex|FGBL|DEC25 legs1 20251208  m0 [F,FGBL,,,]"}},
        {"3673 narrowed to an option indicator",
         {kQEurex, F({{"Msg", "3673"}, {"Rat", "R"}, {"Ex", "Eurex"}, {"Mar", "7"}, {"Adj", "50"}, {"CIR", "O"}})},
         "rating", {"R||Eurex|||O 7@50"}},
    });
}

TEST_F(ReferenceMessageTest, TheKeepListHoldsContractsAnnouncedOutsideTheDownload) {
    FeedAll({kQFGBL});
    // The contract is created during the download, which must leave the keep list empty. The same
    // contract is announced again below, so the test also covers one that is already known.
    Api().Logon.InitialDownload = true;
    Feed(Api(), F({{"Msg", "3658"}, {"Ex", "Eurex"}, {"C", "FGBL"}, {"CD", "DEC25"}}));
    EXPECT_EQ(Api().ContractQ->KeepList.Count(), 0);
    Api().Logon.InitialDownload = false;
    // Four announcements name three dates. DEC25 exists from the download and still has to enter
    // the keep list; MAR26 comes twice and has to count once. That gives three contracts and three
    // entries.
    for (const char* date : {"MAR26", "DEC25", "JUN26", "MAR26"}) {
        Feed(Api(), F({{"Msg", "3659"}, {"Ex", "Eurex"}, {"C", "FGBL"}, {"CD", date}}));
    }
    EXPECT_EQ(Api().ContractQ->ContractCount(), 3);
    EXPECT_EQ(Api().ContractQ->KeepList.Count(), 3);
}

TEST_F(ReferenceMessageTest, ARatingMessageClearsTheAccountsCachedRatingsAfterAddingItsOwn) {
    bool added = false;
    auto account = Api().TraderAccountQ->FindOrAdd("ACC1", &added);
    // The cached rating is put in by hand, so the counts below depend on the two messages alone
    // and not on a rating having been worked out.
    account->AddContractRating({"Eurex", "FGBL", "DEC25", 100});
    // A 3673 stores its rating but leaves the cache as it is, hence a count of 1. The 3674 that
    // follows empties it. The comparison at the end shows that both codes stored what they
    // carried.
    Feed(Api(), F({{"Msg", "3673"}, {"Rat", "GOLD"}, {"Mar", "5"}}));
    EXPECT_EQ(account->ContractRatingCount(), 1u);
    Feed(Api(), F({{"Msg", "3674"}, {"Rat", "GOLD"}, {"TA", "ACC1"}, {"Mar", "6"}}));
    EXPECT_EQ(account->ContractRatingCount(), 0u);
    EXPECT_EQ(Contents(Api(), "rating"), (Lines{"GOLD|||||  5@0", "GOLD|ACC1||||  6@0"}));
}

// A contract's rating is worked out once per account: a later 3673 leaves what an
// account worked out, a 3674 makes every account work it out again.
TEST_F(ReferenceMessageTest, ContractRatingsFollowOnlyTheRatingsThatClearTheCaches) {
    // This supplies the account ACC1 and the contract looked up next. Both results are used
    // without a null check, so a change to those items that drops either one would crash the test
    // rather than fail it.
    test::LoadReferenceItems(Api());
    const auto account = Api().TraderAccountQ->FindAccount("ACC1");
    // The account is tied to ratings by name: without "GOLD" here, the messages below would not
    // concern it.
    account->MarginRating.Set("GOLD");
    const auto fgbl = Api().ContractQ->FindContract("Eurex", "FGBL", "DEC25");
    // Each call asks again, so the expectations see whatever the account has cached at that
    // moment. With Adj at 100 the expected result equals Mar.
    const auto rating = [&] { return GetContractRating(Api(), "ACC1", *fgbl); };
    Feed(Api(), F({{"Msg", "3673"}, {"Rat", "GOLD"}, {"Mar", "500"}, {"Adj", "100"}}));
    // This call is a step of the test as well as a check: it makes the account work out and keep
    // 500. Without it the next lookup would be the first and would not show that the value is
    // kept.
    EXPECT_DOUBLE_EQ(rating(), 500);
    // Two changes are made before the next lookup, a new margin for the general rating and a
    // narrower one for Eurex. Either would alter a fresh result, so the unchanged 500 can only
    // come from the cache.
    Feed(Api(), F({{"Msg", "3673"}, {"Rat", "GOLD"}, {"Mar", "700"}, {"Adj", "100"}}));
    Feed(Api(), F({{"Msg", "3673"}, {"Rat", "GOLD"}, {"Ex", "Eurex"}, {"Mar", "600"}, {"Adj", "100"}}));
    EXPECT_DOUBLE_EQ(rating(), 500);
    // The 3674 names no account, yet ACC1 has to look its rating up again. It then gets 800, the
    // rating narrowed to exchange and commodity, ahead of 700 for GOLD in general and 600 for
    // Eurex.
    Feed(Api(), F({{"Msg", "3674"}, {"Rat", "GOLD"}, {"Ex", "Eurex"}, {"C", "FGBL"}, {"Mar", "800"}, {"Adj", "100"}}));
    EXPECT_DOUBLE_EQ(rating(), 800);
}

TEST_F(ReferenceMessageTest, DuringTheDownloadARatingCreatesItsAccount) {
    // This flag makes the difference: the classic table feeds a rating for an unknown account
    // outside the download and expects it to be dropped. During the download it has to create the
    // account, with default values, so that the rating has something to refer to.
    Api().Logon.InitialDownload = true;
    Feed(Api(), C(87, {{"Rating", "R"}, {"Account", "NEWACC"}, {"MarginReq", "3"}}));
    EXPECT_EQ(Contents(Api(), "rating"), Lines{"R|NEWACC||||  3@0"});
    EXPECT_EQ(Contents(Api(), "account"), Lines{"NEWACC  t0 0 0 ''"});
}

TEST_F(ReferenceMessageTest, WhichEventsEachMessageQueuesInAndOutsideTheDownload) {
    // Each case gives the events for the same message in both phases, so a row shows at once
    // whether the download suppresses them.
    struct Case {
        const char* what;
        std::vector<std::string> setup;  // outside the download, events dropped
        std::string message;
        Lines duringDownload;
        Lines afterDownload;
    };
    // Leg 1 announces the contract and leg 2 does not, so both are needed. The spread's second leg
    // goes to a contract of its own, which has not had a first leg.
    const std::string leg1 = Leg("DEC25", 1), leg2 = Leg("SPREAD", 2);
    const std::string delete83 = C(83, {{"Exchange", "Eurex"}, {"Commodity", "FGBL"}, {"ContractDate", "DEC25"}});
    // An expected event is a number followed by the key of its item: "4 11" is event 4 for the
    // user message with id 11, while "11 Eurex|FGBL|DEC25" is event 11 for that contract. Among
    // these rows, the removal of a contract by 83 is the one that is queued during the download
    // too; the others are silent then. The leading blank in " Eurex" checks that the key is built
    // from the trimmed name.
    const Case cases[] = {
        {"2 alert", {}, C(2, {{"ID", "11"}, {"Alert", "1"}}), {}, {"4 11"}},
        {"2 normal", {}, C(2, {{"ID", "12"}, {"Alert", "0"}}), {}, {}},
        {"314 without NotifyAllMessages", {}, C(314, {{"Sender", "s"}}), {}, {}},
        {"3603", {}, F({{"Msg", "3603"}, {"Seq", "13"}, {"Txt", "t"}}), {}, {"4 13"}},
        {"82 leg 1 of a new contract", {kFGBL}, leg1, {}, {"11 Eurex|FGBL|DEC25"}},
        {"82 leg 1 of a known contract", {kFGBL, leg1}, leg1, {}, {"11 Eurex|FGBL|DEC25"}},
        {"82 leg 2", {kFGBL}, leg2, {}, {}},
        {"83", {kFGBL, leg1}, delete83, {"12 Eurex|FGBL|DEC25"}, {"12 Eurex|FGBL|DEC25"}},
        {"83 of an unknown contract", {kFGBL}, delete83, {}, {}},
        {"3658", {kQFGBL}, F({{"Msg", "3658"}, {"Ex", " Eurex"}, {"C", "FGBL"}, {"CD", "DEC25"}}), {},
         {"11 Eurex|FGBL|DEC25"}},
        {"52", {}, C(52, {{"Currency", "USD"}, {"Rate", "1"}}), {}, {"13 USD"}},
        {"53", {}, C(53, {{"Currency", "USD"}, {"Rate", "1"}}), {}, {"13 USD"}},
        {"3661", {}, F({{"Msg", "3661"}, {"Cur", "USD"}, {"ER", "1"}}), {}, {"13 USD"}},
        {"3662", {F({{"Msg", "3661"}, {"Cur", "USD"}, {"ER", "1"}})}, F({{"Msg", "3662"}, {"Cur", "USD"}, {"ER", "2"}}),
         {}, {"13 USD"}},
        {"3663", {F({{"Msg", "3661"}, {"Cur", "USD"}, {"ER", "1"}})}, F({{"Msg", "3663"}, {"Cur", "USD"}}), {}, {}},
        {"23", {}, kFGBL, {}, {}},
        {"46", {}, kEurex, {}, {}},
    };
    for (const Case& c : cases) {
        // Both phases start from an emptied repository, because the message under test may create
        // or delete the very item that the other phase needs to find in its initial state.
        for (const bool download : {true, false}) {
            Api().ShutdownRepository();
            Api().StartupRepository();
            Api().Logon.InitialDownload = false;
            FeedAll(c.setup);
            // The setup queues events of its own: a row that first feeds leg 1 already has an
            // event 11 waiting. Left in the queue, it would be counted as coming from the message
            // under test.
            DrainEvents();
            // The flag is raised just for the one message and lowered before the events are read,
            // so that neither the setup nor the check depends on the phase.
            Api().Logon.InitialDownload = download;
            Feed(Api(), c.message);
            Api().Logon.InitialDownload = false;
            EXPECT_EQ(DrainedEvents(), download ? c.duringDownload : c.afterDownload)
                << c.what << (download ? " during" : " after") << " the download";
        }
    }
}

// The accounts' totals are converted by rate: a stored or deleted rate makes them stale.
TEST_F(ReferenceMessageTest, EveryRateMessageMakesTheAccountsTotalsStale) {
    // This serves as a message under test and as the setup for 3662 and 3663, which do nothing
    // unless the currency is already known.
    const std::string usd = F({{"Msg", "3661"}, {"Cur", "USD"}, {"ER", "1"}});
    const struct {
        const char* what;
        std::vector<std::string> setup;
        std::string message;
    } cases[] = {
        {"52", {}, C(52, {{"Currency", "USD"}, {"Rate", "1"}})},
        {"3661", {}, usd},
        {"3662", {usd}, F({{"Msg", "3662"}, {"Cur", "USD"}, {"ER", "2"}})},
        {"3663", {usd}, F({{"Msg", "3663"}, {"Cur", "USD"}})},
    };
    for (const auto& c : cases) {
        Api().ShutdownRepository();
        Api().StartupRepository();
        FeedAll(c.setup);
        // The account is made after the restart, which empties the queues, and after the setup,
        // whose own rate message would otherwise mark it.
        const auto account = Api().TraderAccountQ->FindOrAdd("ACC1");
        // The flag is cleared by hand and the clearing is asserted. If it were already set, the
        // check after the message would pass even if the message did nothing.
        account->SetPosDirty(false);
        ASSERT_FALSE(account->PosDirty()) << c.what;
        Feed(Api(), c.message);
        EXPECT_TRUE(account->PosDirty()) << c.what;
    }
}

TEST_F(ReferenceMessageTest, NotifyAllMessagesAddsNormalMessagesAndBroadcasts) {
    // Without this flag neither message queues an event, as the event table shows for a normal 2
    // and for a 314.
    Api().NotifyAllMessages = true;
    FeedAll({C(2, {{"ID", "21"}, {"Alert", "0"}}), C(314, {{"Sender", "s"}, {"Text", "t"}})});
    // The first event carries the id that was sent, 21. The broadcast has no id of its own and
    // takes the first local one, 0.
    EXPECT_EQ(DrainedEvents(), (Lines{"4 21", "4 0"}));
}

TEST_F(ReferenceMessageTest, LegNumbersOutsideOneToSixteenOnlyWriteATraceLine) {
    // 0 and 17 lie just outside the valid range and 16 is its upper end, so a bound that is off by
    // one on either side fails here. Each uses a contract date of its own, which shows which of
    // them left a contract behind.
    FeedAll({kFGBL, Leg("L0", 0), Leg("L17", 17), Leg("L16", 16)});
    // L0 and L17 must not appear, not even as contracts without legs. L16 arrives with its last
    // leg alone: the leg count becomes 16 and the fifteen before it print as empty.
    EXPECT_EQ(Contents(Api(), "contract"),
              Lines{"Eurex|FGBL|L16 legs16 20251208 20251205 m2500 [,,,,] [,,,,] [,,,,] [,,,,] [,,,,] [,,,,] [,,,,] "
                    "[,,,,] [,,,,] [,,,,] [,,,,] [,,,,] [,,,,] [,,,,] [,,,,] [F,FGBL,L16,Eurex,1]"});
    FlushDebugFiles();
    const Lines lines = TraceLines();
    EXPECT_TRUE(test::ContainsInOrder(lines, {"Invalid Leg Number: 0 for Eurex \\ FGBL \\ L0",
                                              "Invalid Leg Number: 17 for Eurex \\ FGBL \\ L17"}));
    // L16 is stored outside the download and still queues nothing, since the event for a classic
    // contract comes with leg 1.
    EXPECT_EQ(DrainedEvents(), Lines{});
}

TEST_F(ReferenceMessageTest, TraceLinesWithDebugging) {
    // The lines checked below are written while this is on. It is turned off again before the log
    // is read.
    Debugging = true;
    FeedAll({kEurex, kFGBL, Leg("DEC25", 1), C(54, {{"Name", "Trades"}}),
             C(48, {{"Type", "Trades"}, {"Sequence", " 3"}, {"Text", "abcd"}}),
             C(52, {{"Currency", "USD"}, {"Rate", "0.9"}}), C(30, {{"Account", "ACC1"}, {"Tradable", "Y"}}),
             C(87, {{"Rating", "GOLD"}, {"MarginReq", "5"}}), F({{"Msg", "3661"}, {"Cur", "JPY"}, {"ER", "2"}}),
             C(47, {{"Name", "Gone"}})});
    Debugging = false;
    // Several entries run over more than one line, with "\r\n" inside them, so the raw log is
    // searched instead of the split lines. The order of the entries is not checked.
    const std::string log = TraceLog();
    // Values appear partly as sent and partly trimmed. The margin keeps its padding and a missing
    // MarginPC prints as blanks, while the report's sequence " 3" becomes 3. The report line ends
    // in 4, the length of "abcd", not the text itself. A deletion is traced even for an exchange
    // that does not exist, as "Gone" shows.
    for (const char* text : {
             "Exchange (add): Eurex",
             "Commodity: FGBL",
             "  Market Name    Eurex\r\n  Currency       EUR\r\n  Contract Type  F\r\n  One Point      1000\r\n"
             "  Ticks / Point  100\r\n  Tick Size      0.01",
             "ContractDate: Eurex\\FGBL\\DEC25\r\n  Leg Number: 1   \r\n  Expiry Date: 20251208\r\n"
             "  Last Trade Date: 20251205\r\n  Margin Required: 2500      \r\n  Ext ID: F, FGBL, DEC25, Eurex, 1",
             "ReportType (add): Trades",
             "Report: Trades(3) 4",
             "ExchangeRate: USD = 0.9       ",
             "Trader Account (add): ACC1                 Y",
             "Rating Margin: GOLD    \r\nMarginReq=5         \r\nMarginPC =          ",
             "ExchangeRate (Ins): JPY = 2",
             "Exchange (del): Gone",
         }) {
        EXPECT_NE(log.find(text), std::string::npos) << text;
    }
}

TEST_F(ReferenceMessageTest, TheDownloadTraceListsWhatChangedFromOneContractToTheNext) {
    // Builds a 3658 with one group per entry in legs. X1 is the same in each group and X3 is the
    // given date, so between two contracts a leg differs in X3 alone, and the trace has to pick
    // out just that tag.
    const auto contract = [](const char* commodity, const char* date, const std::vector<const char*>& legs,
                             bool withMargin) {
        FieldItems items{{"Msg", "3658"}, {"Ex", "Eurex"}, {"C", commodity}, {"CD", date}};
        if (withMargin) items.emplace_back("Mar", "100");
        for (const char* leg : legs) {
            items.insert(items.end(), {{"<SG", "1"}, {"X1", "F"}, {"X3", leg}, {"EG>", "1"}});
        }
        // The body is parsed into a list and handed to the trace function directly, without the
        // receive path, so the test sees that function's output and no contract is stored.
        TFieldsList list;
        list.SetFields(F(items));
        return list;
    };
    // Each call is compared with the one before it, so the order matters. The first has no
    // predecessor and is written in full. The second has the same commodity: it lists the new
    // date, the changed X3 of leg 1 and the whole of leg 2, and names the margin that is gone as
    // **Mar**. The third changes the commodity and is written in full again.
    LogContractDateDelta(Api(), contract("FGBL", "DEC25", {"DEC25"}, true));
    LogContractDateDelta(Api(), contract("FGBL", "MAR26", {"MAR26", "JUN26"}, false));
    LogContractDateDelta(Api(), contract("OGBL", "MAR26", {"MAR26"}, false));
    FlushDebugFiles();
    const Lines lines = TraceLines();
    EXPECT_TRUE(test::ContainsInOrder(
        lines, {"RMsg:Msg=3658,Ex=Eurex,C=FGBL,CD=DEC25,Mar=100,g1:X1=F,g1:X3=DEC25,",
                "RMsg:CD=MAR26,g1:X3=MAR26,g2:X1=F,g2:X3=JUN26,**Mar**,",
                "RMsg:Msg=3658,Ex=Eurex,C=OGBL,CD=MAR26,X1=F,X3=MAR26,"}))
        << test::ReadFile(dir_.File(kTraceLogName));
}

// ---- A download of the test host's reference-data set --------------------------------------

class ReferenceDownloadTest : public ReferenceMessageTest {
protected:
    // The whole set goes in with the flag raised, in the order the test host sends it. The flag is
    // lowered before the queues are compared, and an event wrongly queued during the download
    // would still be waiting for the check.
    void Download(PeerDialect dialect) {
        Api().Logon.InitialDownload = true;
        for (const std::string& body : test::ReferenceDownload(test::LoadReferenceFixture(), dialect)) {
            Feed(Api(), body);
        }
        Api().Logon.InitialDownload = false;
    }
    // The same in both dialects, and no event at all during the download.
    void ExpectWhatBothDialectsCarry() {
    // The fifth part of a leg depends on the contract: 1 for a plain future, 1 and -1 for the two
    // sides of the DEC25-MAR26 spread, and 130 for the option "DEC25 C 130". The spread and the
    // option are here so that a decoder which handles just single futures cannot pass.
    EXPECT_EQ(Contents(Api(), "contract"),
              (Lines{"CBOT|ZN|DEC25 legs1 20251219 20251219 m1800 [F,ZN,DEC25,CBOT,1]",
                     "Eurex|FGBL|DEC25 legs1 20251208 20251208 m2500 [F,FGBL,DEC25,Eurex,1]",
                     "Eurex|FGBL|DEC25-MAR26 legs2 20251208 20251208 m300 [F,FGBL,DEC25,Eurex,1] "
                     "[F,FGBL,MAR26,Eurex,-1]",
                     "Eurex|FGBL|MAR26 legs1 20260306 20260306 m2400 [F,FGBL,MAR26,Eurex,1]",
                     "Eurex|OGBL|DEC25 C 130 legs1 20251121 20251121 m150 [C,OGBL,DEC25,Eurex,130]"}));
    EXPECT_EQ(Contents(Api(), "rate"), (Lines{"EUR=1", "USD=0.92"}));
    EXPECT_EQ(Contents(Api(), "message"), (Lines{"101 a1 s0 Market opens at eight"}));
    // The three ratings cover the ways of narrowing: none, by account and commodity, and down to
    // one contract.
    EXPECT_EQ(Contents(Api(), "rating"),
              (Lines{"GOLD|||||  500@100", "GOLD|ACC1|Eurex|FGBL||  200@50", "SILVER||Eurex|FGBL|DEC25|  900@100"}));
    // Outside the download the contracts, the rates and the alert 101 would each queue an event,
    // so an empty list here means that they were held back.
    EXPECT_EQ(DrainedEvents(), Lines{});
    }
};

TEST_F(ReferenceDownloadTest, ClassicDownloadFillsEveryQueue) {
    Download(PeerDialect::Classic);
    // Decimals, ticket type and the RFQ flags stay at their defaults in this dialect; the
    // field-list test expects them filled in.
    EXPECT_EQ(Contents(Api(), "exchange"),
              (Lines{"CBOT q0 a1 sc0 cd0 d0 t- rfq00 e0000", "Eurex q1 a1 sc1 cd0 d0 t- rfq00 e0000"}));
    EXPECT_EQ(Contents(Api(), "commodity"),
              (Lines{"CBOT|ZN USD gF 1000 32 0.5", "Eurex|FGBL EUR gF 1000 100 0.01",
                     "Eurex|OGBL EUR gO 1000 100 0.01"}));
    // Block, id 44, is an ordinary order type here. In the field-list download the same id becomes
    // the exchange flag e1000 and is missing from this queue. There are no automatic order types
    // either.
    EXPECT_EQ(Contents(Api(), "ordertype"),
              (Lines{"CBOT|Stop id5 111 auto0 --- ", "Eurex|Block id44 110 auto0 --- ",
                     "Eurex|Limit id2 110 auto0 --- ", "Eurex|Market id1 010 auto0 --- "}));
    // "acc1" and "ACC1" differ in case alone and have to stay two accounts, each with its own
    // back-office id.
    EXPECT_EQ(Contents(Api(), "account"),
              (Lines{"acc1 BO-3 t1 50 10000 'GOLD                '", "ACC1 BO-1 t1 50 10000 'GOLD                '",
                     "VIEW2 BO-2 t0 0 0 'SILVER              '"}));
    EXPECT_EQ(Contents(Api(), "reporttype"), (Lines{"Trades"}));
    EXPECT_EQ(Contents(Api(), "report"), (Lines{"Trades/1 First page of the trades report"}));
    ExpectWhatBothDialectsCarry();
}

TEST_F(ReferenceDownloadTest, FieldListDownloadFillsEveryQueue) {
    Download(PeerDialect::FieldList);
    EXPECT_EQ(Contents(Api(), "exchange"),
              (Lines{"CBOT q0 a1 sc0 cd1 d3 tC rfq01 e0000", "Eurex q1 a1 sc1 cd0 d2 tE rfq10 e1000"}));
    EXPECT_EQ(Contents(Api(), "commodity"),
              (Lines{"CBOT|ZN USD g 1000 32 0.5", "Eurex|FGBL EUR g 1000 100 0.01", "Eurex|OGBL EUR g 1000 100 0.01"}));
    // Both exchanges bring their own pair of automatic order types, so the five lines for Eurex
    // and CBOT beyond the classic picture are partly these. Ticket types are filled in as well,
    // with 00 where the message gives none.
    EXPECT_EQ(Contents(Api(), "ordertype"),
              (Lines{"CBOT|AggOrder id25 000 auto1 --- 00", "CBOT|CustReq id26 100 auto1 --- 00",
                     "CBOT|Stop id5 111 auto0 --- 02", "Eurex|AggOrder id25 000 auto1 --- 00",
                     "Eurex|CustReq id26 100 auto1 --- 00", "Eurex|Limit id2 110 auto0 NNY 01",
                     "Eurex|Market id1 010 auto0 --- 00"}));
    EXPECT_EQ(Contents(Api(), "account"), (Lines{"acc1 BO-3 t1 50 10000 'GOLD'", "ACC1 BO-1 t1 50 10000 'GOLD'",
                                                 "VIEW2 BO-2 t0 0 0 'SILVER'"}));
    // The field-list set brings no report types, unlike the classic one, so this queue has to stay
    // empty.
    EXPECT_EQ(Contents(Api(), "reporttype"), Lines{});
    ExpectWhatBothDialectsCarry();
}

}  // namespace
}  // namespace ruvo
