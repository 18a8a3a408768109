// The price messages against the contracts of the test host's reference-data set:
// which slots each code writes, the EUREX rules, the events each queues and in which
// phase, the settlement, depth and blanking forms, the price server's stream, and
// what the price link refuses to apply.
#include "comms/price_messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comms/receive.h"
#include "model/classapi.h"
#include "model/accounts.h"
#include "model/contracts.h"
#include "model/fieldslist.h"
#include "model/margin.h"
#include "model/refdata.h"
#include "model/reports.h"
#include "model/snapshots.h"
#include "model/subscriptions.h"
#include "model/utils.h"
#include "platform/numtext.h"
#include "platform/text.h"
#include "ruvoapi.h"
#include "support/peer.h"
#include "support/price_fixture.h"
#include "support/refdata_fixture.h"
#include "support/repository_fixture.h"

namespace ruvo {
namespace {

using test::ContractName;
using test::PriceBody;
using test::PriceFeed;
using Values = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

const ContractName kZN{"CBOT", "ZN", "DEC25"};           // a plain exchange
const ContractName kFGBL{"Eurex", "FGBL", "DEC25"};      // EUREX rules
const ContractName kFGBLMar{"Eurex", "FGBL", "MAR26"};
const ContractName kOGBL{"Eurex", "OGBL", "DEC25 C 130"};

// The three names are written last and so win over entries of the same name in the values passed
// in.
Values Named(const ContractName& c, Values values = {}) {
    values["Exchange"] = c.exchange;
    values["Commodity"] = c.commodity;
    values["ContractDate"] = c.date;
    return values;
}

// A price array that sets every table entry to a value of its own.
Values FullArray(const ContractName& c, Values overrides = {}) {
    // Nearly every price and volume differs, so a value written to the wrong slot shows up in the
    // expected text. The flags are all zero on purpose; a test that needs one set passes it in the
    // overrides.
    Values values = Named(c, {{"Flags", std::string(19, '0')},
                              {"Bid", "101.5"},
                              {"BidVolume", "11"},
                              {"Offer", "102"},
                              {"OfferVolume", "12"},
                              {"Last", "101.75"},
                              {"LastVolume", "3"},
                              {"Price26", "90"},
                              {"Price27", "91"},
                              {"Price28", "92"},
                              {"Volume28", "13"},
                              {"Price29", "93"},
                              {"TotalVolume", "500"},
                              {"Price2", "94"},
                              {"Volume2", "14"},
                              {"Price3", "95"},
                              {"Volume3", "15"},
                              {"Volume4", "16"}});
    for (const auto& [name, value] : overrides) values[name] = value;
    return values;
}

// Record texts sit in fixed arrays, so the capacity bounds the read. It has to match the field's
// declared size.
std::string Text(const char* field, std::size_t capacity) { return std::string(platform::FieldText(field, capacity)); }

// Copies the bytes into a real record, since the event's buffer need not be aligned for the type.
// The event must hold at least sizeof(Record) bytes, so the caller checks the id first.
template <typename Record>
Record RecordOf(const test::DeliveredEvent& event) {
    Record record;
    std::memcpy(&record, event.data.data(), sizeof record);
    return record;
}

std::string ContractText(const ContractEventStruct& c) {
    return Text(c.ExchangeName, 11) + "|" + Text(c.ContractName, 11) + "|" + Text(c.ContractDate, 51);
}

// Turns an event into one line that starts with its number, such as "10 CBOT|ZN|DEC25 4". The four
// kinds handled here are spelled out field by field; the rest, among them 8, 21 and 22, take their
// text from test::Describe.
std::string PriceEvent(const test::DeliveredEvent& event) {
    switch (event.id) {
        case RV_EVENT_TICKER_UPDATE: {
            const auto r = RecordOf<TickerEventStruct>(event);
            return "17 " + ContractText(r.Contract) + " " + Text(r.BidPrice, 21) + "/" + std::to_string(r.BidVolume) +
                   " " + Text(r.OfferPrice, 21) + "/" + std::to_string(r.OfferVolume) + " " + Text(r.LastPrice, 21) +
                   "/" + std::to_string(r.LastVolume) + " " + r.BidChanged + r.OfferChanged + r.LastChanged;
        }
        case RV_EVENT_STATUS_CHANGE: {
            const auto r = RecordOf<StatusEventStruct>(event);
            return "10 " + ContractText(r.Contract) + " " + std::to_string(r.Status);
        }
        case RV_EVENT_CONNECTIVITY_STATUS: {
            const auto r = RecordOf<ConnectivityEventStruct>(event);
            return "14 " + Text(r.Text1, 37) + "|" + Text(r.Text2, 4) + "|" + Text(r.Text3, 4) + "|" +
                   Text(r.Text4, 4) + "|" + Text(r.Text5, 21) + "|" + Text(r.Text6, 256) + "|" + Text(r.Text7, 21) +
                   "|" + Text(r.Text8, 21) + "|" + Text(r.Text9, 15) + "|" + Text(r.Text10, 11);
        }
        case RV_EVENT_GENERIC_PRICE_UPDATE: {
            const auto r = RecordOf<GenericPriceEventStruct>(event);
            return "26 " + ContractText(r.Contract) + " type " + std::to_string(r.PriceType) + " side " +
                   Text(r.Side, 2);
        }
        default:
            return test::Describe(event);
    }
}

// A blank slot is shown as "-" and so stays distinct from a slot that holds a price of 0, such as
// "0/16".
std::string SlotText(const TPriceEntry& entry) {
    if (entry.Blank != 0) return "-";
    return platform::FormatGeneral(entry.Price) + "/" + std::to_string(entry.Volume);
}

// The check is installed as a plain function pointer and cannot capture the fixture, so its
// counter lives at namespace level and SetUp clears it.
std::atomic<int> gLastTradeChecks{0};
void CountLastTrade(TContractItem&) { ++gLastTradeChecks; }

// Gives each test a library that has already received the reference data, with depth enabled and
// an empty event queue. Messages go in through Feed or Price; results are read back as text
// through Slot, Slots, Events and TraceLines.
class PriceMessageTest : public test::InitialisedTest {
protected:
    void SetUp() override {
        test::InitialisedTest::SetUp();
        // Set before the download below, whose bodies are in the classic dialect.
        Api().QuellorMode = false;
        for (const std::string& body :
             test::ReferenceDownload(test::LoadReferenceFixture(), test::PeerDialect::Classic)) {
            Feed(psHost, body);
        }
        Api().Functions.Set(TFunction::DepthEnabled, true);
        // Throws away the events of the download, so that the first Events() of a test shows only
        // what the test itself caused.
        DrainEvents();
        gLastTradeChecks = 0;
        SetLastTradeCheck(&CountLastTrade);
    }
    void TearDown() override {
        SetLastTradeCheck(nullptr);
        // Read before the base class tears the library down. A frame that raised an error fails
        // the test even where its slots and events look right.
        EXPECT_EQ(ErrorLog(), "");  // no frame failed on the way
        test::InitialisedTest::TearDown();
    }

    // Through the link's receive path, as one frame.
    void Feed(TPriceSource link, const std::string& body) {
        const std::string frame = test::wire::Frame(body);
        // Each link has its own receive state, so bytes of one link are not joined to those of the
        // other. The link also decides what is accepted: depth, for one, is applied only from
        // psPriceFeed.
        CopyToMainBuffer(reinterpret_cast<const uint8_t*>(frame.data()), static_cast<int32_t>(frame.size()), link,
                         link == psHost ? host_ : price_);
    }
    void Price(int code, const Values& values) { Feed(psPriceFeed, PriceBody(code, values)); }

    std::shared_ptr<TContractItem> Contract(const ContractName& c) {
        auto found = Api().ContractQ->FindContract(c.exchange, c.commodity, c.date);
        EXPECT_TRUE(found) << c.date;
        return found;
    }
    std::string Slot(const ContractName& c, int slot) { return SlotText(Contract(c)->GetPrice(slot)); }
    Lines Slots(const ContractName& c, const std::vector<int>& slots) {
        Lines out;
        for (int slot : slots) out.push_back(std::to_string(slot) + "=" + Slot(c, slot));
        return out;
    }
    // Empties the queue, so each call returns only what came since the last one. Tests call it
    // without using the result to forget the events of their preparation.
    Lines Events() {
        Lines out;
        for (const auto& event : DrainEvents()) out.push_back(PriceEvent(event));
        return out;
    }
    Lines TraceLines() const { return test::WithoutTimeStamps(test::SplitLines(TraceLog())); }

    TReceiveState host_;
    TReceiveState price_;
};

// ---- Price array ----------------------------------------------------------------------

TEST_F(PriceMessageTest, APriceArrayWithEveryFlagClearStillWritesEverySlotOfTheTable) {
    Price(84, FullArray(kZN));
    // Slot 4 gets a volume without a price and slot 25 the total volume, so both show a price of
    // 0. Slot 6 stays blank, because no earlier trade exists that could have moved down into it.
    EXPECT_EQ(Slots(kZN, {0, 1, 2, 3, 4, 5, 6, 25, 26, 27, 28, 29}),
              (Lines{"0=101.5/11", "1=102/12", "2=94/14", "3=95/15", "4=0/16", "5=101.75/3", "6=-", "25=0/500",
                     "26=90/0", "27=91/0", "28=92/13", "29=93/0"}));
    EXPECT_EQ(Contract(kZN)->PriceFlags.load(), 1 | 2 | 4 | kPriceFlagFirstArray);
    // A price of 0 for slot 29 leaves it alone; every other slot takes its zero.
    Price(84, FullArray(kZN, {{"Price29", "0"}, {"Price26", "0"}}));
    EXPECT_EQ(Slots(kZN, {26, 29}), (Lines{"26=-", "29=93/0"}));
}

// The price link remembers its look-ups; a contract the queue gave up takes no more
// prices, and one added under the same names takes them from its first array.
TEST_F(PriceMessageTest, PricesFollowTheContractsTheQueueHoldsNow) {
    Price(84, FullArray(kZN));
    // This pointer keeps the item alive after its removal from the queue, so that the test can
    // prove that later prices no longer reach it.
    const std::shared_ptr<TContractItem> first = Contract(kZN);
    ASSERT_GE(Api().ContractQ->Remove(first.get()), 0);
    Price(84, FullArray(kZN, {{"Bid", "200"}}));
    EXPECT_EQ(SlotText(first->GetPrice(0)), "101.5/11");
    std::shared_ptr<TContractItem> second;
    Api().ContractQ->AddFromFields(first->ExchangeStr(), first->CommodityStr(), TFieldsList(),
                                   first->ContractDate(), &second);
    ASSERT_TRUE(second);
    Price(84, FullArray(kZN, {{"Bid", "201"}}));
    // The bid of 201 has to land in the new item while the old one keeps 101.5. A look-up
    // remembered by name alone would go on writing to the removed contract.
    EXPECT_EQ(SlotText(second->GetPrice(0)), "201/11");
    EXPECT_EQ(SlotText(first->GetPrice(0)), "101.5/11");
    DrainEvents();
}

TEST_F(PriceMessageTest, TheTickerEventComesOnlyWithAChangedNoteAndAlwaysBeforeThePriceEvent) {
    Price(84, FullArray(kZN));
    // The three letters at the end stand for bid, offer and last. On the first array all three are
    // new, hence YYY.
    EXPECT_EQ(Events(), (Lines{"17 CBOT|ZN|DEC25 101.5/11 102/12 101.75/3 YYY", "8 CBOT|ZN|DEC25"}));
    // Nothing of the three moved: the price event alone.
    Price(84, FullArray(kZN, {{"Price26", "89"}}));
    EXPECT_EQ(Events(), (Lines{"8 CBOT|ZN|DEC25"}));
    // A volume at an equal price is a change too.
    Price(84, FullArray(kZN, {{"OfferVolume", "40"}}));
    EXPECT_EQ(Events(), (Lines{"17 CBOT|ZN|DEC25 101.5/11 102/40 101.75/3 NYN", "8 CBOT|ZN|DEC25"}));
    // During the initial download the slots are written without events.
    Api().Logon.InitialDownload = true;
    // The bid changes from 101.5 to 100, which would bring events 17 and 8 outside the download.
    Price(84, FullArray(kZN, {{"Bid", "100"}}));
    EXPECT_EQ(Slot(kZN, 0), "100/11");
    EXPECT_EQ(Events(), Lines{});
}

TEST_F(PriceMessageTest, ARepeatedLastTradeShiftsNothingAndRunsNoHeldOrderCheck) {
    Price(84, FullArray(kZN));
    EXPECT_EQ(gLastTradeChecks, 1);
    Events();
    Price(84, FullArray(kZN, {{"Bid", "101.25"}}));
    // The same last price, volume and total as before count as the same trade: slot 5 stays,
    // nothing moves to slot 6 and the counter keeps its 1. The new bid is still applied.
    EXPECT_EQ(Slots(kZN, {0, 5, 6}), (Lines{"0=101.25/11", "5=101.75/3", "6=-"}));
    EXPECT_EQ(gLastTradeChecks, 1);
    EXPECT_EQ(Events(), (Lines{"17 CBOT|ZN|DEC25 101.25/11 102/12 101.75/3 YNN", "8 CBOT|ZN|DEC25"}));
    // A new trade moves the older ones down.
    Price(84, FullArray(kZN, {{"Last", "102"}, {"LastVolume", "2"}, {"TotalVolume", "502"}}));
    EXPECT_EQ(Slots(kZN, {5, 6, 7}), (Lines{"5=102/2", "6=101.75/3", "7=-"}));
    EXPECT_EQ(gLastTradeChecks, 2);
    // The same price and volume with a new total is another trade.
    Price(84, FullArray(kZN, {{"Last", "102"}, {"LastVolume", "2"}, {"TotalVolume", "504"}}));
    // The earlier 102/2 moves to slot 6 although the new trade looks the same, as the total went
    // from 502 to 504. The oldest trade goes on to slot 7.
    EXPECT_EQ(Slots(kZN, {5, 6, 7}), (Lines{"5=102/2", "6=102/2", "7=101.75/3"}));
}

TEST_F(PriceMessageTest, OnEurexAPriceArrayKeepsTheStoredLastTradeVolume) {
    Price(84, FullArray(kFGBL));
    // The array says 3, but under the EUREX rules its last volume is not taken; the contract had
    // none stored, so the volume stays 0.
    EXPECT_EQ(Slot(kFGBL, 5), "101.75/0");
    Price(84, FullArray(kFGBL, {{"Last", "102"}, {"LastVolume", "9"}, {"TotalVolume", "509"}}));
    // The trade still counts as new and moves the old one down, only without the array's volume of
    // 9.
    EXPECT_EQ(Slots(kFGBL, {5, 6}), (Lines{"5=102/0", "6=101.75/0"}));
}

TEST_F(PriceMessageTest, TheStatusFlagSetsOneContractOrEveryContractOfAnExchangeOrCommodity) {
    const auto status = [&](const ContractName& c) { return Contract(c)->ContractStatus.load(); };
    Price(84, FullArray(kZN, {{"StatusFlag", "1"}, {"Status", "4"}}));
    EXPECT_EQ(status(kZN), 4);
    // The order is part of the check: the status event comes first, then the ticker, then the
    // price event.
    EXPECT_EQ(Events(), (Lines{"10 CBOT|ZN|DEC25 4", "17 CBOT|ZN|DEC25 101.5/11 102/12 101.75/3 YYY",
                               "8 CBOT|ZN|DEC25"}));

    // A blank contract date: only the status, for every contract in scope; event 10
    // only for the subscribed ones.
    Contract(kFGBL)->PriceSubscriptionCount = 1;
    Price(84, Values{{"Exchange", "Eurex"}, {"StatusFlag", "1"}, {"Status", "2"}, {"Bid", "1"}});
    EXPECT_EQ((std::vector<int>{status(kFGBL), status(kFGBLMar), status(kOGBL), status(kZN)}),
              (std::vector<int>{2, 2, 2, 4}));
    // The message also carried a bid of 1. Without a contract date the prices are ignored, so the
    // slot is still blank.
    EXPECT_EQ(Slot(kFGBL, 0), "-");
    EXPECT_EQ(Events(), (Lines{"10 Eurex|FGBL|DEC25 2"}));

    Price(84, Values{{"Exchange", "Eurex"}, {"Commodity", "OGBL"}, {"StatusFlag", "1"}, {"Status", "3"}});
    // A commodity narrows the scope: only OGBL moves on to 3 while FGBL keeps 2. OGBL is not
    // subscribed, so the empty event list at the end covers this change too.
    EXPECT_EQ((std::vector<int>{status(kFGBL), status(kOGBL)}), (std::vector<int>{2, 3}));
    // Unknown names, and the initial download, change nothing.
    Price(84, Values{{"Exchange", "Nowhere"}, {"StatusFlag", "1"}, {"Status", "5"}});
    Price(84, Values{{"Exchange", "Eurex"}, {"Commodity", "XX"}, {"StatusFlag", "1"}, {"Status", "5"}});
    Api().Logon.InitialDownload = true;
    Price(84, Values{{"Exchange", "Eurex"}, {"StatusFlag", "1"}, {"Status", "5"}});
    EXPECT_EQ((std::vector<int>{status(kFGBL), status(kOGBL)}), (std::vector<int>{2, 3}));
    EXPECT_EQ(Events(), Lines{});
}

TEST_F(PriceMessageTest, APriceArrayForTheSnapshotContractAnswersItsWait) {
    TSnapshotWaits& waits = *Api().Snapshots;
    const auto wait = waits.Begin(*Contract(kFGBL));
    Api().Logon.InitialDownload = true;  // also during the download
    Price(84, FullArray(kZN));
    // An array for another contract does not answer the wait. The timeout of 0 makes Await report
    // the present state at once.
    EXPECT_FALSE(waits.Await(wait, 0));
    // A second wait is begun because the first has been awaited and has failed. At the end the
    // count is 0, so neither of them stays behind.
    const auto again = waits.Begin(*Contract(kFGBL));
    Price(84, FullArray(kFGBL));
    EXPECT_TRUE(waits.Await(again, 0));
    EXPECT_EQ(waits.Count(), 0u);
}

// ---- Market depth ----------------------------------------------------------------------

Values FixedDepth(const ContractName& c, double bid, int lastVolume) {
    Values values = Named(c);
    // Ten bids fall from the given price and ten offers rise from one above it. For a bid of 80
    // the bids run from 80/1 down to 71/10 and the offers from 81/21 up to 90/30; the last trade
    // is 80.5.
    for (int r = 0; r < 10; ++r) {
        values["Price" + std::to_string(r)] = platform::FormatGeneral(bid - r);
        values["Volume" + std::to_string(r)] = std::to_string(r + 1);
        values["Price" + std::to_string(10 + r)] = platform::FormatGeneral(bid + 1 + r);
        values["Volume" + std::to_string(10 + r)] = std::to_string(r + 21);
    }
    values["Price20"] = platform::FormatGeneral(bid + 0.5);
    values["Volume20"] = std::to_string(lastVolume);
    return values;
}

TEST_F(PriceMessageTest, FixedDepthWritesTheBidUntilAPriceArraySuppliesIt) {
    // The cases run in order on shared contracts: kZN has to come first as the fresh contract,
    // since the next case gives it a price array. After an array the bid is no longer written from
    // the depth, and outside Eurex neither is the last trade.
    const struct {
        const char* what;
        ContractName contract;
        bool arrayFirst;
        int lastVolume;
        Lines slots;  // 0, 1, 5, 30, 39, 50, 59
    } cases[] = {
        {"fresh contract", kZN, false, 4, {"0=80/1", "1=-", "5=80.5/4", "30=80/1", "39=71/10", "50=81/21", "59=90/30"}},
        {"bid and last from a price array", kZN, true, 4,
         {"0=101.5/11", "1=102/12", "5=101.75/3", "30=80/1", "39=71/10", "50=81/21", "59=90/30"}},
        {"Eurex takes the depth's last trade", kFGBL, true, 4,
         {"0=101.5/11", "1=102/12", "5=80.5/4", "30=80/1", "39=71/10", "50=81/21", "59=90/30"}},
        {"no traded volume", kFGBLMar, false, 0,
         {"0=80/1", "1=-", "5=-", "30=80/1", "39=71/10", "50=81/21", "59=90/30"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.arrayFirst) Price(84, FullArray(c.contract));
        Events();
        Price(56, FixedDepth(c.contract, 80, c.lastVolume));
        EXPECT_EQ(Slots(c.contract, {0, 1, 5, 30, 39, 50, 59}), c.slots);
        const std::string name = c.contract.exchange + "|" + c.contract.commodity + "|" + c.contract.date;
        const Lines events = Events();
        // Event 21 stands alone only if the depth changed neither bid nor last, which here is the
        // CBOT case after an array. In the others the depth writes one of them at least, and one
        // more event comes first.
        ASSERT_EQ(events.size(), c.arrayFirst && c.lastVolume > 0 && c.contract.exchange == "CBOT" ? 1u : 2u);
        EXPECT_EQ(events.back(), "21 " + name);
    }
}

TEST_F(PriceMessageTest, DepthOnlyFromThePriceLinkWhileDepthIsEnabled) {
    Feed(psHost, PriceBody(56, FixedDepth(kZN, 80, 4)));
    Api().Functions.Set(TFunction::DepthEnabled, false);
    Price(56, FixedDepth(kZN, 80, 4));
    Values var = Named(kZN, {{"BidRows", "1"}, {"Price0", "5"}, {"Volume0", "5"}});
    Price(65, var);
    // Neither the host link nor the disabled function may create the price slots, let alone fill
    // them.
    EXPECT_FALSE(Contract(kZN)->HasPriceSlots());
    EXPECT_EQ(Events(), Lines{});
    Api().Functions.Set(TFunction::DepthEnabled, true);
    // The body refused above is now accepted, which shows that the switch was the reason for the
    // refusal and not the message.
    Price(65, var);
    EXPECT_EQ(Slot(kZN, 30), "5/5");
}

// Rows 0 to 19 numbered by their row: price 100 + r, volume r + 1.
Values VarDepth(const ContractName& c, const std::string& bids, const std::string& offers) {
    Values values = Named(c, {{"BidRows", bids}, {"OfferRows", offers}});
    // The rows form one list: the bids take the first ones and the offers go on directly behind
    // them. Numbering prices by row lets the expected slots show which row each came from.
    for (int r = 0; r < 20; ++r) {
        values["Price" + std::to_string(r)] = std::to_string(100 + r);
        values["Volume" + std::to_string(r)] = std::to_string(r + 1);
    }
    return values;
}

TEST_F(PriceMessageTest, VariableDepthZeroesBothSidesFirstAndKeepsTheCountsInsideTwentyRows) {
    // With 3 bids and 2 offers, rows 0 to 2 go to slots 30 to 32 and rows 3 and 4 to slots 50 and
    // 51. Counts are cut to the 20 rows: 25 bids leave no room for offers, and 5 bids leave 15 of
    // the 20 offers, which end at slot 64. A negative count or one that is no number means no
    // rows.
    const struct {
        const char* bids;
        const char* offers;
        Lines slots;  // 30, 31, 32, 49, 50, 51, 52, 64, 65
    } cases[] = {
        {"3", "2", {"30=100/1", "31=101/2", "32=102/3", "49=-", "50=103/4", "51=104/5", "52=-", "64=-", "65=-"}},
        {"1", "1", {"30=100/1", "31=-", "32=-", "49=-", "50=101/2", "51=-", "52=-", "64=-", "65=-"}},
        {"25", "5", {"30=100/1", "31=101/2", "32=102/3", "49=119/20", "50=-", "51=-", "52=-", "64=-", "65=-"}},
        {"5", "20", {"30=100/1", "31=101/2", "32=102/3", "49=-", "50=105/6", "51=106/7", "52=107/8", "64=119/20",
                     "65=-"}},
        {"-1", "x", {"30=-", "31=-", "32=-", "49=-", "50=-", "51=-", "52=-", "64=-", "65=-"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bids) + " bids, " + c.offers + " offers");
        // Every case writes to the same contract, so the blanks of a case also prove that the rows
        // of the case before were cleared. Slots 31 and 32, filled by the first case, have to be
        // blank after the second.
        Price(65, VarDepth(kZN, c.bids, c.offers));
        EXPECT_EQ(Slots(kZN, {30, 31, 32, 49, 50, 51, 52, 64, 65}), c.slots);
    }
    EXPECT_EQ(Events().back(), "21 CBOT|ZN|DEC25");
}

// ---- Settlement prices --------------------------------------------------------------------

TEST_F(PriceMessageTest, SettlementPricesByForm) {
    // Slot and event are decided separately. Type 5 brings an event but no slot, type 7 in the
    // download a slot but no event, and type 23 neither. The untyped form brings its event even in
    // the download.
    const struct {
        const char* what;
        int code;
        bool untyped;
        const char* type;
        const char* price;
        bool download;
        int slot;  // -1: none
        Lines events;
    } cases[] = {
        {"untyped", 85, true, "", "97.5", false, 29, {"8 CBOT|ZN|DEC25"}},
        {"untyped in the download", 86, true, "", "97.25", true, 29, {"8 CBOT|ZN|DEC25"}},
        {"type 7", 85, false, "7", "96.5", false, 75, {"22 CBOT|ZN|DEC25 type 7 price 96.5"}},
        {"type 25", 86, false, "25", "96.25", false, 76, {"22 CBOT|ZN|DEC25 type 25 price 96.25"}},
        {"type 24", 85, false, "24", "96", false, 77, {"22 CBOT|ZN|DEC25 type 24 price 96"}},
        {"type 7 in the download", 85, false, "7", "95.5", true, 75, {}},
        {"type 23", 85, false, "23", "95.25", false, -1, {}},
        {"another type", 85, false, "5", "95", false, -1, {"22 CBOT|ZN|DEC25 type 5 price 95"}},
        {"blank price", 85, false, "7", "", false, -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Api().Logon.InitialDownload = c.download;
        std::string body = PriceBody(c.code, Named(kZN, {{"Price", c.price}, {"Type", c.type}}));
        // The untyped form is told by its length: cut to 99 bytes, the body no longer has a type
        // to read.
        if (c.untyped) body.resize(99);
        Feed(psPriceFeed, body);
        Api().Logon.InitialDownload = false;
        for (int slot : {29, 75, 76, 77}) {
            // Prices are not repeated between cases, so a value left by an earlier case cannot
            // match here. The blank price reads as -1, which no slot holds, so all four slots have
            // to report false.
            const bool holds = Contract(kZN)->GetPrice(slot).Price == StrToFloatTrailingMinus(c.price, -1);
            EXPECT_EQ(holds, slot == c.slot) << "slot " << slot;
        }
        EXPECT_EQ(Events(), c.events);
    }
    // The host's field-list form has no untyped form.
    Api().QuellorMode = true;
    Feed(psHost, test::wire::FieldListBody(
                     {{"Msg", "3688"}, {"Ex", "CBOT"}, {"C", "ZN"}, {"CD", "DEC25"}, {"PT", "24"}, {"Pr", "88.5"}}));
    EXPECT_EQ(Slot(kZN, 77), "88.5/0");
    EXPECT_EQ(Events(), (Lines{"22 CBOT|ZN|DEC25 type 24 price 88.5"}));
}

// ---- At-best and subscriber depth ------------------------------------------------------------

std::string AtBestText(const TContractItem& c) {
    // Gives buyer and seller, the two best prices and then one bracket for each stored row, as in
    // "AB/CD 101.5/102 [ABC 5B]". Rows that were dropped leave no trace in the text.
    std::string text = c.LastBuyer() + "/" + c.LastSeller() + " " + platform::FormatGeneral(c.AtBestBid) + "/" +
                       platform::FormatGeneral(c.AtBestOffer);
    for (const TAtBest& row : c.AtBest()) text += " [" + row.Firm + " " + std::to_string(row.Volume) + row.Side + "]";
    return text;
}

std::string SubscriberText(const TContractItem& c) {
    std::string text;
    for (const TSubscriberDepth& row : c.SubscriberDepth()) {
        text += '[' + platform::FormatGeneral(row.Price) + " " + std::to_string(row.Volume) + " " + row.Firm +
                row.Side + "]";
    }
    return text;
}

TEST_F(PriceMessageTest, AtBestAndSubscriberDepthKeepOnlyRowsWithVolumeWithinTheBody) {
    Values atBest = Named(kZN, {{"LastBuyer", " AB"}, {"LastSeller", "CD "}, {"Rows", "4"}, {"AtBestBid", "101.5"},
                                {"AtBestOffer", "102"}});
    Values subscriber = Named(kZN, {{"Rows", "4"}});
    const char* firms[] = {"ABC", "DEF", "GHI", "JKL"};
    // Only the first and last row may survive: the second has volume 0, and "2-" is a number with
    // a trailing minus, so -2.
    const char* volumes[] = {"5", "0", "2-", "7"};
    for (int r = 0; r < 4; ++r) {
        const std::string n = std::to_string(r);
        atBest["Firm" + n] = subscriber["Firm" + n] = firms[r];
        atBest["Volume" + n] = subscriber["Volume" + n] = volumes[r];
        atBest["Side" + n] = subscriber["Side" + n] = r % 2 == 0 ? "B" : "S";
        subscriber["Price" + n] = std::to_string(100 + r);
    }
    const struct {
        const char* what;
        std::string rows;
        std::size_t cut;  // body length, 0: whole
        const char* atBest;
        const char* subscriber;
    } cases[] = {
        {"four rows", "4", 0, "AB/CD 101.5/102 [ABC 5B] [JKL 7S]", "[100 5 ABCB][103 7 JKLS]"},
        {"a count past the rows sent", "999", 0, "AB/CD 101.5/102 [ABC 5B] [JKL 7S]", "[100 5 ABCB][103 7 JKLS]"},
        {"a count past a short body", "4", 2, "AB/CD 101.5/102 [ABC 5B]", "[100 5 ABCB]"},
        {"no number", "x", 0, "AB/CD 101.5/102", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        atBest["Rows"] = subscriber["Rows"] = c.rows;
        std::string a = PriceBody(57, atBest), s = PriceBody(807, subscriber);
        if (c.cut != 0) {
            // The at-best body has 105 bytes ahead of its rows and 15 for each row, the subscriber
            // body 77 and 25. A cut of 2 leaves 135 and 127 bytes, so a count of 4 may read two
            // rows only, and the second of those has no volume.
            a.resize(105 + 15 * c.cut);
            s.resize(77 + 25 * c.cut);
        }
        Feed(psPriceFeed, a);
        Feed(psPriceFeed, s);
        EXPECT_EQ(AtBestText(*Contract(kZN)), c.atBest);
        EXPECT_EQ(SubscriberText(*Contract(kZN)), c.subscriber);
        // Both events come in every case, even where the row count is no number and the lists end
        // up empty.
        EXPECT_EQ(Events(), (Lines{"16 CBOT|ZN|DEC25", "19 CBOT|ZN|DEC25"}));
    }
    // Not from the host link.
    atBest["Rows"] = subscriber["Rows"] = "1";
    Feed(psHost, PriceBody(57, atBest));
    Feed(psHost, PriceBody(807, subscriber));
    // The last case left the list empty, so a row taken from the host link would show up here.
    EXPECT_EQ(Contract(kZN)->AtBestCount(), 0u);
    EXPECT_EQ(Events(), Lines{});
}

// ---- Connectivity status -------------------------------------------------------------------

TEST_F(PriceMessageTest, ConnectivityStatusNeedsThreeNumbersAndNoZeroByte) {
    const Values valid{{"Text1", "Exchange gateway"}, {"Text2", "1"},      {"Text3", "2"},    {"Text4", "3"},
                       {"Text5", "UP"},               {"Text6", "All fine"}, {"Text7", "t7"}, {"Text8", "t8"},
                       {"Text9", "20251226"},         {"Text10", "t10"}};
    const std::string shown = "14 Exchange gateway|1|2|3|UP|All fine|t7|t8|20251226|t10";
    // An empty field name leaves the valid message as it is. The rows that name a field change
    // just that one, so each refusal has a single cause.
    const struct {
        const char* what;
        std::string field, value;
        TPriceSource link;
        bool used;
    } cases[] = {
        {"valid", "", "", psPriceFeed, true},
        {"second number 0", "Text3", "0", psPriceFeed, false},
        {"third number no number", "Text4", "abc", psPriceFeed, false},
        {"a zero byte", "Text6", std::string("All\0fine", 8), psPriceFeed, false},
        {"from the host link", "", "", psHost, false},
    };
    Api().Logon.InitialDownload = true;  // in every phase
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Values values = valid;
        if (!c.field.empty()) values[c.field] = c.value;
        Feed(c.link, PriceBody(340, values));
        // A refused message brings no event at all, not one with the bad field left out.
        EXPECT_EQ(Events(), c.used ? Lines{shown} : Lines{});
    }
}

// ---- Generic prices --------------------------------------------------------------------------

TEST(GenericPriceIndexTest, MapsTypeAndSideToTheEightSlots) {
    // Type 26 maps sides 1 to 4 to slots 1 to 4, and type 27 maps them to 5 to 8, so type 27 with
    // side 4 gives 8. A result of 0 means no slot; it is returned for another type or a side
    // outside 1 to 4. Spaces around the type do not matter.
    const struct {
        const char* type;
        int side, slot;
    } cases[] = {{"26", 1, 1}, {"26", 4, 4}, {"27", 1, 5}, {"27", 4, 8}, {"26", 0, 0},
                 {"27", 5, 0}, {"28", 1, 0}, {"2", 1, 0},  {" 26 ", 2, 2}};
    for (const auto& c : cases) EXPECT_EQ(GenericPriceIndex(c.type, c.side), c.slot) << c.type << "/" << c.side;
}

TEST_F(PriceMessageTest, GenericPricesByTypeAndSide) {
    const auto generic = [&](int slot) { return SlotText(Contract(kZN)->GetGenericPrice(slot)); };
    const auto send = [&](const char* type, const char* side, const char* price) {
        // The volume is 7 throughout, so the price alone tells which message filled a slot.
        Price(810, Named(kZN, {{"Type", type}, {"Side", side}, {"Price", price}, {"Volume", "7"}}));
    };
    Api().Logon.InitialDownload = true;  // events 26 and 8 come in every phase
    send("26", "1", "11");
    send("26", "4", "14");
    send("27", "1", "15");
    send("27", "4", "18");
    EXPECT_EQ((Lines{generic(1), generic(4), generic(5), generic(8)}), (Lines{"11/7", "14/7", "15/7", "18/7"}));
    send("27", "5", "99");
    // Side 5 has no slot, so 99 may not turn up in any of them, slot 0 included. Its event 26
    // still comes, as the list below shows.
    for (int slot = 0; slot < kGenericSlotCount; ++slot) EXPECT_NE(generic(slot), "99/7") << slot;
    EXPECT_EQ(Events(), (Lines{"26 CBOT|ZN|DEC25 type 26 side 1", "26 CBOT|ZN|DEC25 type 26 side 4",
                               "26 CBOT|ZN|DEC25 type 27 side 1", "26 CBOT|ZN|DEC25 type 27 side 4",
                               "26 CBOT|ZN|DEC25 type 27 side 5"}));
    send("28", "3", "50");
    // Type 28 writes to the ordinary price slots and not to the generic ones. Side 3 fills both 78
    // and 79.
    EXPECT_EQ(Slots(kZN, {78, 79}), (Lines{"78=50/7", "79=50/7"}));
    send("28", "1", "51");
    send("28", "9", "52");
    // Side 1 replaces slot 78 only, and side 9 writes nothing. Each of the three messages still
    // brings event 8.
    EXPECT_EQ(Slots(kZN, {78, 79}), (Lines{"78=51/7", "79=50/7"}));
    EXPECT_EQ(Events(), (Lines{"8 CBOT|ZN|DEC25", "8 CBOT|ZN|DEC25", "8 CBOT|ZN|DEC25"}));

    send("30", "1", "1");
    Price(810, Named({"CBOT", "ZN", "JUN99"}, {{"Type", "26"}, {"Side", "1"}}));
    // These three settings together make the contract untradable for the message that follows. It
    // is then traced and dropped without an event, like the unknown type and the unknown contract
    // before it.
    Api().Functions.Set(TFunction::EnabledFunction80000, false);
    Api().ExchangeQ->Find("Eurex")->TicketType = 'E';
    Contract(kFGBLMar)->SetLegField(1, 1, "BC");
    Price(810, Named(kFGBLMar, {{"Type", "26"}, {"Side", "1"}}));
    EXPECT_EQ(Events(), Lines{});
    const Lines trace = TraceLines();
    EXPECT_TRUE(test::ContainsInOrder(
        trace, {"Unknown Generic price type received. Type = 30",
                "Generic Price received for unknown contract : CBOT      \\ZN        \\JUN99",
                "Generic Price received for untradable contract : Eurex     \\FGBL      \\MAR26"}));
}

// ---- Price blanking ----------------------------------------------------------------------------

TEST_F(PriceMessageTest, BlankingNamesAContractACommodityOrAnExchange) {
    for (const ContractName& c : {kZN, kFGBL, kFGBLMar, kOGBL}) Price(84, FullArray(c));
    // FGBL for MAR26 is left unsubscribed on purpose. It shares its commodity with the first
    // contract and its exchange with both, so it shows that the wider forms pass over contracts
    // nobody subscribed to.
    Api().Subscriptions->SubscribePrice(Contract(kFGBL));
    Api().Subscriptions->SubscribePrice(Contract(kOGBL));
    Events();
    const auto blanked = [&](const ContractName& c) { return Slot(c, 0) == "-" && Slot(c, 4) == "-"; };
    Api().Logon.InitialDownload = true;  // event 27 in every phase

    Price(806, Named(kZN));
    // This contract is not subscribed either: a message that names a contract in full blanks it
    // regardless.
    EXPECT_TRUE(blanked(kZN));
    EXPECT_EQ(Slot(kZN, 5), "101.75/3");  // the trades stay
    EXPECT_EQ(Events(), (Lines{"27 CBOT|ZN|DEC25"}));

    // A commodity: its subscribed contracts only.
    Price(806, Values{{"Exchange", "Eurex"}, {"Commodity", "FGBL"}});
    EXPECT_TRUE(blanked(kFGBL));
    EXPECT_FALSE(blanked(kFGBLMar));
    EXPECT_FALSE(blanked(kOGBL));
    // One event stands for the whole commodity, with the date left empty, however many contracts
    // were blanked. The exchange form below leaves the commodity empty as well.
    EXPECT_EQ(Events(), (Lines{"27 Eurex|FGBL|"}));

    // An exchange: every subscribed contract of it.
    Price(806, Values{{"Exchange", "Eurex"}});
    EXPECT_TRUE(blanked(kOGBL));
    EXPECT_FALSE(blanked(kFGBLMar));
    EXPECT_EQ(Events(), (Lines{"27 Eurex||"}));

    // Unknown exchanges, commodities and contracts change nothing (the last two are
    // traced); three blanks do nothing.
    Price(806, Values{{"Exchange", "NEWEX"}});
    // Looking up an unknown name must not add it to the queue.
    EXPECT_FALSE(Api().ExchangeQ->Find("NEWEX"));
    Price(806, Named({"CBOT", "ZN", "JUN99"}));
    Price(806, Values{{"Exchange", "CBOT"}, {"Commodity", "XX"}});
    Price(806, Values{});
    EXPECT_EQ(Events(), Lines{});
    EXPECT_TRUE(test::ContainsInOrder(TraceLines(), {"Price Blanking received for unknown contract : CBOT\\ZN\\JUN99",
                                                     "Price Blanking received for unknown Commodity : CBOT\\XX"}));
}

// ---- What the price link does not take ------------------------------------------------------------

// Reference data that changes the set when the host sends it: an exchange added and
// one deleted, a commodity added, changed and deleted, a contract added and one deleted.
Lines ForeignReferenceData() {
    using test::ReferenceBody;
    const Values newContract = {{"Exchange", "Eurex"}, {"Commodity", "FGBL"}, {"ContractDate", "JUN26"},
                                {"Expiry", "20260608"}, {"LastTrade", "20260608"}, {"Margin", "2400"},
                                {"Leg", "1"}, {"X1", "F"}, {"X2", "FGBL"}, {"X3", "JUN26"}, {"X4", "Eurex"},
                                {"X5", "1"}};
    // Seven bodies with seven different codes; the test below counts on that number. Applied in
    // this order, Eurex is deleted before its commodity FGBL is changed.
    return {ReferenceBody(46, {{"Name", "EVILEX"}}),
            ReferenceBody(47, {{"Name", "Eurex"}}),
            ReferenceBody(23, {{"Commodity", "EVIL"}, {"Exchange", "CBOT"}, {"Currency", "USD"}}),
            ReferenceBody(24, {{"Commodity", "FGBL"}, {"Exchange", "Eurex"}, {"Currency", "XXX"}, {"TickSize", "5"}}),
            ReferenceBody(25, {{"Commodity", "ZN"}, {"Exchange", "CBOT"}}),
            ReferenceBody(82, newContract),
            ReferenceBody(83, Named(kFGBLMar, {{"Leg", "1"}}))};
}

class PriceLinkRefusalTest : public PriceMessageTest {
protected:
    // Every queue with its count and keys in list order, and what a commodity update
    // would change.
    Lines Queues() {
        TClassAPI& api = Api();
        // All the queues are seen through their common base type, so one loop can list them. Their
        // order matters to the tests: exchanges come first, commodities and contracts follow at 1
        // and 2.
        const std::pair<const char*, const TIndexList*> queues[] = {
            {"exchanges", api.ExchangeQ.get()},         {"commodities", api.CommodityQ.get()},
            {"contracts", api.ContractQ.get()},         {"order types", api.OrderTypeQ.get()},
            {"accounts", api.TraderAccountQ.get()},     {"rates", api.ExchangeRateQ.get()},
            {"report types", api.ReportTypeQ.get()},    {"reports", api.ReportQ.get()},
            {"messages", api.UserMessageQ.get()},       {"ratings", api.MarginRatingQ.get()},
            {"logons", api.UserLogonQ.get()}};
        Lines out;
        for (const auto& [name, queue] : queues) {
            std::string line = std::string(name) + " " + std::to_string(queue->Count()) + ":";
            for (int i = 0; i < queue->Count(); ++i) (line += ' ') += queue->KeyAt(i);
            out.push_back(line);
        }
        const auto fgbl = api.CommodityQ->FindCommodity("Eurex", "FGBL");
        // Keys alone would miss a changed commodity, so its currency and tick size get a line of
        // their own, the last one. A missing FGBL is shown as "-".
        out.push_back("FGBL " + (fgbl ? fgbl->Currency.Get() + " " + platform::FormatGeneral(fgbl->TickSize) : "-"));
        return out;
    }
};

// The host's reference data sent on the price link, plain and compressed, under a
// classic and a Quellor host (the price link is classic under both): nothing changes
// and no event follows; each code is traced once. The same frames on the host link
// do change the set.
TEST_F(PriceLinkRefusalTest, ReferenceDataOnThePriceLinkChangesNothing) {
    const Lines before = Queues();
    // Pins the starting point, so that a fixture without the expected exchanges fails here and not
    // in a comparison of two empty sets.
    ASSERT_TRUE(test::ContainsInOrder(before, {"exchanges 2: CBOT Eurex"}));
    for (const bool quellor : {false, true}) {
        Api().QuellorMode = quellor;
        for (const std::string& body : ForeignReferenceData()) {
            Feed(psPriceFeed, body);
            Feed(psPriceFeed, test::wire::CompressBody(body, 'C'));
        }
        EXPECT_EQ(Queues(), before) << (quellor ? "Quellor host" : "classic host");
    }
    EXPECT_EQ(Events(), Lines{});
    int drops = 0;
    for (const std::string& line : TraceLines()) drops += line.find("on the price link dropped") != std::string::npos;
    // Each of the seven bodies was sent four times, plain and compressed under two kinds of host,
    // which makes 28 frames. Only seven lines may follow, as a code is traced just the first time.
    EXPECT_EQ(drops, 7);

    Api().QuellorMode = false;
    for (const std::string& body : ForeignReferenceData()) Feed(psHost, body);
    const Lines after = Queues();
    // The counterpart: the same bodies work on the host link, so what stopped them before was the
    // link. The count stays at 2 because one exchange came and one went.
    EXPECT_EQ(after.front(), "exchanges 2: CBOT EVILEX");
    EXPECT_EQ(after.back(), "FGBL XXX 5");
    for (std::size_t queue = 1; queue < 3; ++queue) EXPECT_NE(after[queue], before[queue]);  // commodities, contracts
}

// Price blanking that names an exchange, a commodity or a contract the host has not
// named, many times over: no item is added to any queue and no event follows.
TEST_F(PriceLinkRefusalTest, BlankingOfWhatIsNotKnownChangesNothing) {
    Price(84, FullArray(kZN));
    Api().Subscriptions->SubscribePrice(Contract(kZN));
    Events();
    const Lines before = Queues();
    // Each round tries four ways of being unknown: the exchange alone, the commodity, the contract
    // date, and the exchange of an otherwise known contract. That makes 800 messages, enough for
    // any added item to show in the queue counts.
    for (int n = 0; n < 200; ++n) {
        const std::string name = 'X' + std::to_string(n);
        Price(806, Values{{"Exchange", name}});
        Price(806, Values{{"Exchange", "CBOT"}, {"Commodity", name}});
        Price(806, Named({"CBOT", "ZN", name}));
        Price(806, Named({name, "ZN", "DEC25"}));
    }
    EXPECT_EQ(Queues(), before);
    EXPECT_EQ(Events(), Lines{});
    // This contract is subscribed and shares names with some of the messages. Its bid survives, so
    // an unknown commodity or date is not widened to the exchange or commodity above it.
    EXPECT_EQ(Slot(kZN, 0), "101.5/11");
}

// ---- Threads -------------------------------------------------------------------------------------

// The price link's thread writes the slots and the at-best list through the receive
// path while four threads read them through the contract's readers and the at-best
// exports: every entry read is whole.
TEST_F(PriceMessageTest, ReadersOnOtherThreadsSeeWholeEntriesWhileThePriceThreadWrites) {
    const std::shared_ptr<TContractItem> contract = Contract(kZN);
    Api().Logon.LoggedOn = true;  // for the exports
    const auto atBest = [](int n) {
        const std::string volume = std::to_string(n + 1);
        return PriceBody(57, Named(kZN, {{"LastBuyer", 'B' + std::to_string(n % 10)}, {"Rows", "2"},
                                         {"Firm0", "ABC"}, {"Volume0", volume}, {"Side0", "B"},
                                         {"Firm1", "DEF"}, {"Volume1", volume}, {"Side1", "S"}}));
    };
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<long> reads{0};
    // The feed's update n: bid 100 + n / 4 with volume 10 + n, depth row r r less.
    const auto whole = [](const TPriceEntry& e, int row) {
        // The volume gives back the update number, from which the price must follow. Row 9 of
        // update 2 has volume 21, so 21 - 10 - 9 = 2 and the price must be 100.5 - 2.25 = 98.25. A
        // price and a volume from different updates break the equation. Quarters are exact in
        // binary, so == is good enough, and blank entries pass because the readers start before
        // the first update.
        return e.Blank != 0 || e.Price == 100.0 + 0.25 * (e.Volume - 10 - row) - 0.25 * row;
    };
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                if (!whole(contract->GetPrice(0), 0)) ++torn;
                for (int r = 0; r < 10; ++r) {
                    if (!whole(contract->GetPrice(30 + r), r)) ++torn;
                }
                AtBestStruct row{};
                // Index 1 is the second row, DEF. A failing call is accepted, since there is no
                // such row before the first at-best message; a call that succeeds must bring the
                // row complete.
                if (rvGetContractAtBest("CBOT", "ZN", "DEC25", 1, &row) == 0 &&
                    (Text(row.Firm, 4) != "DEF" || row.Volume <= 0 || row.Side != 'S')) {
                    ++torn;
                }
                AtBestPricesStruct best{};
                // Unlike the row, the best prices can be asked for at any time, so every failure
                // of this call counts as an error.
                if (rvGetContractAtBestPrices("CBOT", "ZN", "DEC25", &best) != 0) ++torn;
                (void)contract->GetGenericPrice(1);
                (void)contract->AtBestCount();
                (void)contract->ContractStatus.load();
                (void)contract->TakeChangeMask();
                // The results of the four calls above are dropped; they are made only to run
                // alongside the writer. Counting at the end of a pass means that reads stands for
                // complete passes.
                ++reads;
            }
        });
    }
    constexpr int kUpdates = 400;
    for (int n = 0; n < kUpdates; ++n) {
        Feed(psPriceFeed, PriceFeed::DepthBody(kZN, n));
        Feed(psPriceFeed, PriceFeed::PriceArrayBody(kZN, n));
        Feed(psPriceFeed, atBest(n));
    }
    // The writer may be done before the readers have got going, so the test waits for some
    // complete passes before it stops them.
    EXPECT_TRUE(test::Eventually([&] { return reads.load() > 8; }));
    stop = true;
    // The threads use this function's locals by reference, so they have to end before those go
    // away and before torn is judged.
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(torn, 0);
    // The last update is number 399, so the bid is 100 + 399 / 4 = 199.75 with volume 409: nothing
    // was lost or applied out of order at the end.
    EXPECT_EQ(Slot(kZN, 0), platform::FormatGeneral(PriceFeed::BidOf(kUpdates - 1)) + "/" +
                                std::to_string(PriceFeed::BidVolumeOf(kUpdates - 1)));
}

// ---- The test price server -------------------------------------------------------------------------

// The price server's stream, read as the library's price link would, then applied.
TEST_F(PriceMessageTest, ThePriceServerStreamsASubscribedContract) {
    PriceFeed feed(test::LoadReferenceFixture(), 2);  // outlives the peer's thread, which runs its script
    test::PriceServerPeer peer;
    feed.Serve(peer);
    test::TestClient client;
    ASSERT_TRUE(client.Connect(peer.Port()));
    ASSERT_TRUE(peer.WaitForConnections(1));
    const auto request = [&](int code, const ContractName& c) {
        ASSERT_TRUE(client.Send(test::wire::Frame(PriceBody(code, Named(c)))));
    };
    const auto update = [](int n) {
        // The server sends the price array first and the depth behind it; the bytes are compared
        // exactly, so the order counts.
        return test::wire::Frame(PriceFeed::PriceArrayBody(kZN, n)) + test::wire::Frame(PriceFeed::DepthBody(kZN, n));
    };
    // An answer to this request would stand ahead of the updates for kZN and break the comparison
    // below.
    request(202, {"CBOT", "ZN", "JUN99"});  // not in the set: nothing
    request(202, kZN);
    // The first two updates at once, the third when the test asks.
    const std::string expected = update(0) + update(1);
    std::string first, third;
    ASSERT_TRUE(client.ReadExactly(expected.size(), first));
    EXPECT_EQ(first, expected);
    EXPECT_EQ(feed.Subscribed(), (std::vector<ContractName>{kZN}));
    ASSERT_TRUE(feed.Push(peer, kZN));
    ASSERT_TRUE(client.ReadExactly(update(2).size(), third));
    EXPECT_EQ(third, update(2));
    const std::string bytes = first + third;

    // Six frames go in with one call, so the receive path has to find the frame borders by itself.
    CopyToMainBuffer(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()), psPriceFeed,
                     price_);
    // The state after update 2: the bid is 100 + 2 / 4 = 100.5 with volume 10 + 2 = 12. Slot 39 is
    // depth row 9, which has 98.25 and volume 12 + 9 = 21.
    EXPECT_EQ(Slot(kZN, 0), "100.5/12");
    EXPECT_EQ(Slot(kZN, 39), "98.25/21");

    request(203, kZN);
    // The peer's thread handles the request in its own time, so the list is polled. Once it is
    // empty, Push has nobody to send to and returns false.
    ASSERT_TRUE(test::Eventually([&] { return feed.Subscribed().empty(); }));
    EXPECT_FALSE(feed.Push(peer, kZN));
}

}  // namespace
}  // namespace ruvo
