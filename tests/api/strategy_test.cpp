// Strategy creation against the test host over TCP on 127.0.0.1: the requests as the
// host reads them from its own tables, and the host's answers as events.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/classapi.h"
#include "model/contracts.h"
#include "ruvoapi.h"
#include "support/event_recorder.h"
#include "support/host_download.h"
#include "support/host_link_fixture.h"
#include "support/peer.h"
#include "support/test_support.h"

namespace ruvo {
namespace {

using test::Eventually;
using test::EventRecorder;
using test::FieldItems;
using test::OrderHostPeer;
using test::PeerDialect;
using test::PeerFrame;

// One leg as a test writes it. x5 may be left out and is then an empty text, so a leg without a
// commodity of its own needs three values.
struct LegSpec {
    const char* x2;
    const char* x3;
    int32_t x4;
    const char* x5 = "";
};

// Wrapping the array in a struct lets it be returned by value. It has the full
// RV_STRATEGY_MAX_LEGS entries however few are filled.
struct LegBlock {
    StrategyLegStruct legs[RV_STRATEGY_MAX_LEGS];
};

// Fills one entry per spec and leaves the rest zero. The loop runs over the specs, so the list
// must not be longer than RV_STRATEGY_MAX_LEGS.
LegBlock Legs(const std::vector<LegSpec>& specs) {
    LegBlock block;
    // The zeros also end the texts: strncpy below copies at most one character less than the field
    // holds and adds no terminator to a text it cuts.
    std::memset(&block, 0, sizeof block);
    for (std::size_t i = 0; i < specs.size(); ++i) {
        StrategyLegStruct& leg = block.legs[i];
        // The requests expected below have F or SF in X1, taken from the contract's leg field 1,
        // and not this L.
        leg.X1 = 'L';
        std::strncpy(leg.X2, specs[i].x2, sizeof leg.X2 - 1);
        std::strncpy(leg.X3, specs[i].x3, sizeof leg.X3 - 1);
        leg.X4 = specs[i].x4;
        std::strncpy(leg.X5, specs[i].x5, sizeof leg.X5 - 1);
    }
    return block;
}

class StrategyTest : public test::HostLinkTest {
protected:
    // The base set-up must come first, because the user name and the contracts are put into the
    // object that API() returns. The four contracts have different expiry and last-trade dates, so
    // a request's dates show which contract they came from.
    void SetUp() override {
        test::HostLinkTest::SetUp();
        API()->Logon.LogonUserName.Set("TRADER1");
        AddContract("FGBL", "DEC25", "F", "20251208", "20251205");
        AddContract("FGBL", "MAR26", "F", "20260306", "20260305");
        AddContract("FGBM", "DEC25", "F", "20251209", "20251204");
        AddContract("FGBM", "JUN27", "F", "20270608", "20270607");
    }
    // Each contract is a single leg of itself: its commodity and date as leg fields 2 and 3.
    static void AddContract(const char* commodity, const char* date, const char* type, const char* expiry,
                            const char* lastTrade) {
        auto contract = std::make_shared<TContractItem>();
        contract->SetExchangeStr("EUREX");
        contract->SetCommodityStr(commodity);
        contract->SetContractDate(date);
        contract->SetLegs(1);
        contract->SetLegField(1, 1, type);
        contract->SetLegField(1, 2, commodity);
        contract->SetLegField(1, 3, date);
        contract->SetExpiryDate(expiry);
        contract->SetLastTradeDate(lastTrade);
        // A failed ASSERT leaves this helper, not the SetUp that called it, so the remaining
        // contracts are still added.
        ASSERT_GE(API()->ContractQ->Add(contract), 0);
    }
    // Returns what has arrived even when the wait runs out, and that may be more or fewer frames
    // than count. Callers therefore assert the exact size before they index the result.
    static std::vector<PeerFrame> WaitForCode(const OrderHostPeer& peer, int code, std::size_t count) {
        EXPECT_TRUE(Eventually([&] { return test::FramesWithCode(peer, code).size() >= count; }));
        return test::FramesWithCode(peer, code);
    }
    // The count is passed separately from the block, so a test can claim 17 legs or none whatever
    // the block holds.
    static int32_t Create(char code, int32_t count, const char* commodity, const LegBlock& block) {
        return rvCreateStrategy(code, count, "EUREX", commodity, block.legs);
    }
};

TEST_F(StrategyTest, ClassicStrategySendsOneRequestPerLegLastLegFirst) {
    OrderHostPeer peer;
    Connect(peer);
    // The third leg names a contract of another commodity by "commodity \ date".
    const LegBlock block = Legs({{"DEC25", "A", 1}, {"MAR26", "B", -2}, {"FGBM \\ DEC25", "C", 3}});
    // The blanks around the commodity must not spoil the look-up: the legs are still found, and
    // the requests carry plain FGBL.
    ASSERT_EQ(Create('S', 3, " FGBL ", block), 0);
    const std::vector<PeerFrame> frames = WaitForCode(peer, 94, 3);
    ASSERT_EQ(frames.size(), 3u);

    // Leg and Margin are read straight through the layout, which keeps their padding, so the right
    // alignment is checked as well as the number.
    const test::ClassicLayout& layout = *peer.Layout(94);
    struct Expected {
        const char* leg;
        const char* x1;
        const char* x2;
        const char* x3;
        const char* x4;
        const char* x5;
    } expected[] = {{"   3", "F", "FGBM", "DEC25", "C", "3"},
                    {"   2", "F", "FGBL", "MAR26", "B", "-2"},
                    {"   1", "SF", "FGBL", "DEC25", "A", "1"}};
    for (std::size_t i = 0; i < 3; ++i) {
        const PeerFrame& frame = frames[i];
        // Adds the leg number to the message of a failure in this pass of the loop.
        SCOPED_TRACE(expected[i].leg);
        EXPECT_TRUE(peer.MatchesLayout(frame));
        EXPECT_EQ(test::ReadClassic(layout, frame.body, "Leg"), expected[i].leg);
        EXPECT_EQ(peer.Read(frame, "Exchange"), "EUREX");
        EXPECT_EQ(peer.Read(frame, "Commodity"), "FGBL");
        // The legs' date texts are joined as the caller gave them, with no separator, and the
        // third keeps its commodity and backslash.
        EXPECT_EQ(peer.Read(frame, "StrategyDate"), "DEC25MAR26FGBM \\ DEC25");
        // The dates are the first leg's on every request.
        EXPECT_EQ(peer.Read(frame, "Expiry"), "20251208");
        EXPECT_EQ(peer.Read(frame, "LastTrade"), "20251205");
        EXPECT_EQ(test::ReadClassic(layout, frame.body, "Margin"), "         0");
        // The X numbers of the request are not those of the leg struct. X1 is the contract type,
        // with the strategy code S in front on leg 1. X2 and X3 are the commodity and date after
        // the backslash form is split. X4 carries the struct's X3, and X5 its signed X4, so -2
        // stays "-2".
        EXPECT_EQ(peer.Read(frame, "X1"), expected[i].x1);
        EXPECT_EQ(peer.Read(frame, "X2"), expected[i].x2);
        EXPECT_EQ(peer.Read(frame, "X3"), expected[i].x3);
        EXPECT_EQ(peer.Read(frame, "X4"), expected[i].x4);
        EXPECT_EQ(peer.Read(frame, "X5"), expected[i].x5);
    }
}

TEST_F(StrategyTest, QuellorStrategyOfOneLegHasNoGroup) {
    OrderHostPeer peer(PeerDialect::FieldList);
    Connect(peer);
    const LegBlock block = Legs({{"MAR26", "A", 0}});
    ASSERT_EQ(Create('S', 1, "FGBL", block), 0);
    const std::vector<PeerFrame> frames = WaitForCode(peer, 3365, 1);
    ASSERT_EQ(frames.size(), 1u);
    // X5 is the amount without its sign, followed by 1 for a positive value and 2 otherwise: 3
    // gives "3 1", -2 gives "2 2", and the 0 used here gives "0 2".
    const FieldItems expected = {{"Msg", "3365"}, {"Ex", "EUREX"},   {"C", "FGBL"},  {"CD", "MAR26"},
                                 {"XD", "20260306"}, {"LT", "20260305"}, {"Mar", "0"},  {"X1", "SF"},
                                 {"X2", "FGBL"},  {"X3", "MAR26"},   {"X4", "A"},    {"X5", "0 2"},
                                 {"Usr", "TRADER1"}};
    // Comparing the whole item list also fixes the order of the fields and rules out extra ones,
    // such as a group around the single leg.
    EXPECT_EQ(test::wire::ParseFieldList(frames[0].body), expected);
}

TEST_F(StrategyTest, QuellorStrategyOfSeveralLegsCarriesOneGroupPerLegAndTheUserBehind) {
    OrderHostPeer peer(PeerDialect::FieldList);
    Connect(peer);
    // The second leg names its commodity in X5; X2 in the "commodity \ date" form
    // wins over X5.
    const LegBlock block =
        Legs({{"DEC25", "A", 3}, {"JUN27", "B", -2, "FGBM"}, {"FGBM \\ DEC25", "", INT32_MIN, "FGBX"}});
    ASSERT_EQ(Create('S', 3, "FGBL", block), 0);
    const std::vector<PeerFrame> frames = WaitForCode(peer, 3365, 1);
    ASSERT_EQ(frames.size(), 1u);
    // The value after <SG is 1 in all three groups, so it is not the leg's number. The last leg's
    // amount is INT32_MIN, whose magnitude 2147483648 does not fit in int32_t, so the sign has to
    // be dropped in a wider type.
    const FieldItems expected = {
        {"Msg", "3365"}, {"Ex", "EUREX"}, {"C", "FGBL"}, {"CD", "DEC25JUN27FGBM \\ DEC25"}, {"XD", "20251208"},
        {"LT", "20251205"}, {"Mar", "0"},
        {"<SG", "1"}, {"X1", "SF"}, {"X2", "FGBL"}, {"X3", "DEC25"}, {"X4", "A"}, {"X5", "3 1"}, {"EG>", "1"},
        {"<SG", "1"}, {"X1", "F"}, {"X2", "FGBM"}, {"X3", "JUN27"}, {"X4", "B"}, {"X5", "2 2"}, {"EG>", "1"},
        // An empty leg text holds its place in the group and is not written.
        {"<SG", "1"}, {"X1", "F"}, {"X2", "FGBM"}, {"X3", "DEC25"}, {"X5", "2147483648 2"}, {"EG>", "1"},
        {"Usr", "TRADER1"}};
    EXPECT_EQ(test::wire::ParseFieldList(frames[0].body), expected);
}

TEST_F(StrategyTest, QuellorFirstLegNamedByItsOwnCommodityGivesTheDates) {
    OrderHostPeer peer(PeerDialect::FieldList);
    Connect(peer);
    // FGBL JUN27 is not held; the first leg's X5 names FGBM, which holds it.
    const LegBlock block = Legs({{"JUN27", "A", 1, "FGBM"}, {"DEC25", "B", -1}});
    ASSERT_EQ(Create('S', 2, "FGBL", block), 0);
    const std::vector<PeerFrame> frames = WaitForCode(peer, 3365, 1);
    ASSERT_EQ(frames.size(), 1u);
    // These are the dates of FGBM JUN27, although the request as a whole names FGBL.
    EXPECT_EQ(frames[0].Field("XD"), "20270608");
    EXPECT_EQ(frames[0].Field("LT"), "20270607");
    // The second argument picks the occurrence of a repeated field: 0 is the first leg's X3, 1 the
    // second leg's.
    EXPECT_EQ(frames[0].Field("X3", 0), "JUN27");
    EXPECT_EQ(frames[0].Field("X3", 1), "DEC25");
}

// Adds the dialect as a parameter to the fixture, so the test below runs once against each kind of
// host with the same contracts.
class StrategyRefusalTest : public StrategyTest, public ::testing::WithParamInterface<PeerDialect> {};

TEST_P(StrategyRefusalTest, UnknownLegsAndTooManyLegsAnswer38AndSendNothing) {
    const PeerDialect dialect = GetParam();
    OrderHostPeer peer(dialect);
    Connect(peer);
    // Each case gives the leg count passed to the export and, separately, the legs filled in. All
    // of them must be refused in both dialects; what differs between the dialects is checked after
    // the loop.
    const std::vector<std::pair<const char*, std::pair<int32_t, std::vector<LegSpec>>>> cases = {
        {"unknown first leg", {2, {{"SEP26", "A", 1}, {"DEC25", "B", 1}}}},
        {"unknown later leg", {2, {{"DEC25", "A", 1}, {"SEP26", "B", 1}}}},
        {"unknown commodity by backslash", {2, {{"DEC25", "A", 1}, {"FGBX \\ DEC25", "B", 1}}}},
        {"first leg unknown in its own commodity", {1, {{"SEP26", "A", 1, "FGBM"}}}},
        {"more legs than the block holds", {17, {{"DEC25", "A", 1}, {"MAR26", "B", 1}}}},
    };
    for (const auto& [name, spec] : cases) {
        EXPECT_EQ(Create('S', spec.first, "FGBL", Legs(spec.second)), 38) << name;
    }
    // FGBL has no JUN27 but FGBM does, so the same leg is refused here and accepted by a
    // field-list host.
    if (dialect == PeerDialect::Classic) {
        // A classic host ignores X5: every leg is looked for in the request's commodity.
        EXPECT_EQ(Create('S', 1, "FGBL", Legs({{"JUN27", "A", 1, "FGBM"}})), 38);
        // No legs, no per-leg request.
        EXPECT_EQ(Create('S', 0, "FGBL", Legs({{"DEC25", "A", 1}})), 0);
    } else {
        // The second leg's date exists in FGBL, so this refusal comes from X5 naming FGBX, which
        // is not held. A classic host would ignore X5 and the legs would be found.
        EXPECT_EQ(Create('S', 2, "FGBL", Legs({{"DEC25", "A", 1}, {"DEC25", "B", 1, "FGBX"}})), 38);
    }
    // A missing block has its own answer, 99, in both dialects, although the other arguments are
    // valid.
    EXPECT_EQ(rvCreateStrategy('S', 1, "EUREX", "FGBL", nullptr), 99);

    // The first request the host sees is the good one sent last: none of the refused
    // ones went out before it.
    ASSERT_EQ(Create('S', 1, "FGBL", Legs({{"MAR26", "Z", 1}})), 0);
    ASSERT_TRUE(Eventually([&] {
        for (const PeerFrame& frame : peer.Frames()) {
            if (frame.Code() == 94 || frame.Code() == 3365) return true;
        }
        return false;
    }));
    std::vector<PeerFrame> requests;
    // The wait above stops at the first match. This second pass collects all create requests, so
    // that one sent for a refused call would raise the count above 1.
    for (const PeerFrame& frame : peer.Frames()) {
        if (frame.Code() == 94 || frame.Code() == 3365) requests.push_back(frame);
    }
    ASSERT_EQ(requests.size(), 1u);
    if (dialect == PeerDialect::Classic) {
        // None of the refused calls has a leg with Z, so this text identifies the good request.
        EXPECT_EQ(peer.Read(requests[0], "X4"), "Z");
    } else {
        EXPECT_EQ(requests[0].Field("X4"), "Z");
    }

    // The fixture's link is released before the logoff. After it the same valid leg that was just
    // accepted answers 1.
    link_.reset();
    ASSERT_EQ(rvLogOff(), 0);
    EXPECT_EQ(Create('S', 1, "FGBL", Legs({{"MAR26", "Z", 1}})), 1);
}

INSTANTIATE_TEST_SUITE_P(BothDialects, StrategyRefusalTest,
                         ::testing::Values(PeerDialect::Classic, PeerDialect::FieldList),
                         &test::DialectName);

// Picks the two strategy events out of all recorded ones, in the order of delivery. The event data
// is raw bytes, so it is copied into a struct rather than cast; it must hold at least a full
// StrategyEventStruct.
std::vector<StrategyEventStruct> StrategyEvents() {
    std::vector<StrategyEventStruct> records;
    for (const test::DeliveredEvent& event : EventRecorder::Instance().Events()) {
        if (event.id != RV_EVENT_STRATEGY_CREATE_SUCCESS && event.id != RV_EVENT_STRATEGY_CREATE_FAILURE) continue;
        StrategyEventStruct record;
        std::memcpy(&record, event.data.data(), sizeof record);
        records.push_back(record);
    }
    return records;
}

TEST_F(StrategyTest, AnswersDuringTheDownloadStillRaiseTheirEvents) {
    OrderHostPeer peer(PeerDialect::FieldList);
    Connect(peer);
    // Set by hand before the first answer is sent, so that all three are handled while the
    // download counts as running.
    API()->Logon.InitialDownload = true;
    ASSERT_TRUE(peer.SendFields({{"Msg", "3628"}, {"Usr", "TRADER1"}, {"Ex", "EUREX"}, {"C", "FGBL"},
                                 {"CD", "DEC25MAR26"}, {"CDG", "DEC25-MAR26"}}));
    ASSERT_TRUE(peer.SendFields({{"Msg", "3629"}, {"Usr", "TRADER1"}, {"Ex", "EUREX"}, {"C", "FGBL"},
                                 {"CD", "DEC25JUN27"}, {"Txt", "Leg not tradable"}}));
    // Absent fields give empty texts.
    ASSERT_TRUE(peer.SendFields({{"Msg", "3629"}, {"Ex", "EUREX"}}));
    ASSERT_TRUE(Eventually([] { return StrategyEvents().size() >= 3; }));

    std::vector<int32_t> ids;
    for (const test::DeliveredEvent& event : EventRecorder::Instance().Events()) {
        if (event.id == RV_EVENT_STRATEGY_CREATE_SUCCESS || event.id == RV_EVENT_STRATEGY_CREATE_FAILURE) {
            ids.push_back(event.id);
        }
    }
    // The plain numbers also fix the public values of the two event constants, and their order
    // follows that of the answers.
    EXPECT_EQ(ids, (std::vector<int32_t>{23, 24, 24}));
    const std::vector<StrategyEventStruct> records = StrategyEvents();
    struct Expected {
        const char* user;
        const char* exchange;
        const char* commodity;
        const char* date;
        const char* result;
    } expected[] = {{"TRADER1", "EUREX", "FGBL", "DEC25MAR26", "DEC25-MAR26"},
                    {"TRADER1", "EUREX", "FGBL", "DEC25JUN27", "Leg not tradable"},
                    {"", "EUREX", "", "", ""}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_STREQ(records[i].UserName, expected[i].user) << i;
        EXPECT_STREQ(records[i].ExchangeName, expected[i].exchange) << i;
        EXPECT_STREQ(records[i].ContractName, expected[i].commodity) << i;
        EXPECT_STREQ(records[i].ContractDate, expected[i].date) << i;
        // One field serves both outcomes: it holds the CDG text of a success (3628) and the Txt of
        // a failure (3629).
        EXPECT_STREQ(records[i].ResultText, expected[i].result) << i;
    }
    EXPECT_TRUE(API()->Logon.InitialDownload) << "the answers do not end the download";
}

}  // namespace
}  // namespace ruvo
