// Reference-data items and queues: key rules, references between items, their
// stream forms, and the queues of the central object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/margin.h"
#include "model/refdata.h"
#include "model/reports.h"
#include "model/stream.h"
#include "support/repository_fixture.h"

namespace ruvo {
namespace {

// Keeps the order in which GetSortedPropList holds the entries and does no sorting of its own, so
// a comparison with the result also checks that order.
std::vector<std::string> PropertyNames(const TStreamableClass& cls) {
    std::vector<std::string> names;
    for (const TPropInfo& info : GetSortedPropList(cls).Items()) names.emplace_back(info.name);
    return names;
}

// The commodity is not added to any queue, but SetExchangeName looks its exchange up in the
// central ExchangeQ and adds it there if it is new. Callers therefore need the repository running
// and must expect ExchangeQ to grow.
std::shared_ptr<TCommodity> MakeCommodity(std::string exchange, std::string name) {
    auto commodity = std::make_shared<TCommodity>();
    commodity->Name = std::move(name);
    commodity->SetExchangeName(std::move(exchange));
    return commodity;
}

// The tests in this group work on the queues behind Api() and compare absolute counts, so each
// relies on starting with empty queues.
class ReferenceQueueTest : public test::RepositoryTest {};

TEST(ReferenceItemStreamTest, PropertiesStreamInNameOrder) {
    struct Case {
        const TStreamableClass& cls;
        std::vector<std::string> names;
    };
    // The stream holds values without property names, as the exact-bytes test below shows.
    // Renaming or adding a property can therefore shift the position of the values after it, and
    // data saved earlier would be read into the wrong fields.
    const Case cases[] = {
        {ClassOf<TCommodity>(),
         {"Currency", "ExchangeName", "Group", "MarketSubscriptionCount", "Name", "OnePoint", "TickSize",
          "TicksPerPoint", "VTSList"}},
        {ClassOf<TExchange>(),
         {"AmendEnabled", "CustomDecimal", "Decimals", "EnableAA", "EnableBasis", "EnableBlock", "EnableCross",
          "Name", "QueryEnabled", "RFQA", "RFQT", "StrategyCreator", "TicketType"}},
        {ClassOf<TExchangeRate>(), {"Currency", "Rate"}},
        {ClassOf<TUserMessage>(), {"Content", "IsAlert", "Sequence", "Status"}},
        {ClassOf<TOrderTypeItem>(),
         {"AutoCreated", "DatesRequired", "ExchangeName", "GTCFlag", "Name", "OrderTypeID", "PricesRequired",
          "RealSynthetic", "TicketType", "TimeTriggered", "VolumesRequired"}},
        {ClassOf<TUserLogon>(), {"DBIdentifier", "DBSequence", "LastDate", "RefSequence", "Sequence", "UserName"}},
        {ClassOf<TContractItem>(),
         {"AtBest", "AtBestBid", "AtBestOffer", "CommodityStr", "ESATemplate", "ExchangeStr", "ExpiryDate",
          "FirstFillPrice", "FirstFillPriceEntered", "GTStatus", "LastBuyer", "LastFillPrice",
          "LastFillPriceEntered", "LastSeller", "LastTradeDate", "Legs", "Margin", "MarginRequired",
          "MarketReference", "MarketSubscriptionCount", "SubscriberDepth", "TickSize", "TicksPerPoint"}},
        {ClassOf<TTraderAccountItem>(),
         {"BackOfficeID", "ContractPositions", "ContractRatings", "LossLimit", "MarginRating",
          "MaxOustandingOrders", "PosDirty", "ReceivedSOD", "Tradable", "TraderAccount"}},
    };
    for (const Case& c : cases) EXPECT_EQ(PropertyNames(c.cls), c.names) << c.cls.name;
}

TEST(ReferenceItemStreamTest, ExchangeBytesAreExact) {
    TExchange exchange("EX");
    exchange.AmendEnabled = true;
    exchange.Decimals = 2;
    exchange.StrategyCreator = scStrategyCreator;
    exchange.TicketType = 'E';
    // Twelve of the thirteen properties take one byte each and Name takes a length byte plus two
    // letters, which makes 15. The expected literal is split after \x02 because the E that follows
    // is a hex digit and would be drawn into the escape. Its length is passed explicitly because
    // the text contains zero bytes.
    TStreamWriter writer;
    SaveItem(exchange, writer);
    // AmendEnabled .. EnableCross, Name, QueryEnabled, RFQA, RFQT, StrategyCreator, TicketType.
    EXPECT_EQ(writer.Data(), std::string("\x01\x00\x02\x00\x00\x00\x00\x02"
                                         "EX\x00\x00\x00\x02"
                                         "E",
                                         15));
}

TEST_F(ReferenceQueueTest, ExchangeKeysAreExactCommodityKeysTrimmed) {
    TExchangeQ& exchanges = *Api().ExchangeQ;
    const auto eurex = exchanges.FindOrAdd("Eurex");
    EXPECT_EQ(exchanges.FindOrAdd("Eurex"), eurex);
    // Exchange look-up neither trims nor folds case, so a caller must pass the name exactly as it
    // was stored.
    EXPECT_EQ(exchanges.Find(" Eurex"), nullptr);
    EXPECT_EQ(exchanges.Find("EUREX"), nullptr);
    EXPECT_EQ(exchanges.Count(), 1);

    TCommodityQ& commodities = *Api().CommodityQ;
    // Eurex is already queued, so the commodity must take up that same object and not a second
    // exchange of equal name; the pointer comparison below checks this.
    commodities.Add(MakeCommodity("Eurex", "FGBL"));
    const auto found = commodities.FindCommodity("  Eurex ", " FGBL  ");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Exchange(), eurex);
    // The key is exchange, \x01, name, with the blanks of a look-up trimmed from both parts. The
    // literal is split because F is a hex digit and would otherwise extend the escape.
    EXPECT_EQ(commodities.KeyAt(0), std::string("Eurex\x01" "FGBL"));
}

TEST_F(ReferenceQueueTest, LoadingACommodityCreatesItsExchangeAnOrderTypeDoesNot) {
    TStreamWriter commodityStream;
    SaveItem(*MakeCommodity("NEWX", "C1"), commodityStream);
    // No exchange is set on this order type, so its stream carries no exchange to look up.
    TOrderTypeItem orphan;
    orphan.Name = "Limit";
    TStreamWriter typeStream;
    SaveItem(orphan, typeStream);
    EXPECT_EQ(Api().ExchangeQ->Count(), 1);  // made by the commodity above

    // Building the commodity has already added NEWX. Without this Clear the check after loading
    // would pass even if loading created nothing.
    Api().ExchangeQ->Clear();
    TStreamReader commodityReader(commodityStream.Data());
    auto loaded = LoadItem(ClassOf<TCommodity>(), commodityReader);
    const auto& commodity = static_cast<TCommodity&>(*loaded);
    ASSERT_NE(commodity.Exchange(), nullptr);
    EXPECT_EQ(commodity.ExchangeName(), "NEWX");
    EXPECT_NE(Api().ExchangeQ->Find("NEWX"), nullptr);

    // Emptied again so that the final count of zero speaks for the order type alone.
    Api().ExchangeQ->Clear();
    TStreamReader typeReader(typeStream.Data());
    auto type = LoadItem(ClassOf<TOrderTypeItem>(), typeReader);
    EXPECT_EQ(static_cast<TOrderTypeItem&>(*type).Exchange(), nullptr);
    EXPECT_EQ(Api().ExchangeQ->Count(), 0);
}

TEST_F(ReferenceQueueTest, UserMessagesSortBySequenceNumber) {
    TUserMessageQ& messages = *Api().UserMessageQ;
    // As plain text these would sort 10, 100, 9. Padding the key with zeros to ten digits makes
    // text order equal numeric order, so 9 comes first.
    for (const char* sequence : {"10", "9", "100"}) {
        auto message = std::make_shared<TUserMessage>();
        message->Sequence = sequence;
        messages.Add(message);
    }
    EXPECT_EQ(messages.KeyAt(0), "0000000009");
    EXPECT_EQ(messages.KeyAt(1), "0000000010");
    EXPECT_EQ(messages.KeyAt(2), "0000000100");
    ASSERT_NE(messages.FindMessage(" 9 "), nullptr);
    // Only the key is padded; the Sequence field keeps the text it was given.
    EXPECT_EQ(messages.FindMessage("9")->Sequence, "9");
}

TEST_F(ReferenceQueueTest, ExchangeRatesAndOrderTypeLookUps) {
    auto rate = std::make_shared<TExchangeRate>();
    rate->Currency = "USD";
    rate->Rate = 0.92;
    Api().ExchangeRateQ->Add(rate);
    EXPECT_DOUBLE_EQ(Api().ExchangeRateQ->GetRate("USD"), 0.92);
    // An unknown currency yields 0.0 and no error, so a caller that divides by the rate has to
    // check for zero first.
    EXPECT_EQ(Api().ExchangeRateQ->GetRate("JPY"), 0.0);

    const auto eurex = Api().ExchangeQ->FindOrAdd("Eurex");
    const auto cbot = Api().ExchangeQ->FindOrAdd("CBOT");
    // Exchange and name are set before Add because the queue is sorted and items are looked up by
    // these two.
    const auto addType = [&](const std::shared_ptr<TExchange>& exchange, const char* name, TOrderTypes id) {
        auto type = std::make_shared<TOrderTypeItem>();
        type->SetExchange(exchange);
        type->Name = name;
        type->OrderTypeID = id;
        Api().OrderTypeQ->Add(type);
        return type;
    };
    // Added first but later in name order. FindByTypeID returns Alimit for the same exchange and
    // type, so the order of the queue decides between duplicates and not the order of adding.
    addType(eurex, "Zlimit", otLimit);
    const auto first = addType(eurex, "Alimit", otLimit);
    const auto other = addType(cbot, "Limit", otLimit);
    EXPECT_EQ(Api().OrderTypeQ->FindByTypeID(eurex.get(), otLimit), first);
    EXPECT_EQ(Api().OrderTypeQ->FindByTypeID(cbot.get(), otLimit), other);
    EXPECT_EQ(Api().OrderTypeQ->FindByTypeID(cbot.get(), otStop), nullptr);
    EXPECT_EQ(Api().OrderTypeQ->FindOrderType(" CBOT", "Limit "), other);
}

TEST(OrderTypeItemTest, SyntheticTypesAreTheHeldOnes) {
    // One object serves for all 142 values, so IsSynthetic has to work from the current
    // OrderTypeID and cannot rely on a result kept from an earlier one.
    TOrderTypeItem type;
    for (int id = 0; id <= 141; ++id) {
        type.OrderTypeID = static_cast<TOrderTypes>(id);
        EXPECT_EQ(type.IsSynthetic(), id == 6 || id == 7 || id == 9 || id == 19) << id;
    }
}

TEST_F(ReferenceQueueTest, SetLogonKeepsOneEntryTheNewer) {
    TUserLogonQ& logons = *Api().UserLogonQ;
    // With no logon set, Current gives null, so callers must test it before use.
    EXPECT_EQ(logons.Current(), nullptr);
    for (const char* user : {"first", "second"}) {
        auto logon = std::make_shared<TUserLogon>();
        logon->UserName = user;
        // SetLogon replaces the entry already there. After two calls with different users the
        // count is still 1 and the second user is current.
        logons.SetLogon(logon);
    }
    EXPECT_EQ(logons.Count(), 1);
    ASSERT_NE(logons.Current(), nullptr);
    EXPECT_EQ(logons.Current()->UserName, "second");
}

TEST_F(ReferenceQueueTest, AccountsAreAddedByLookUpOnlyDuringTheDownload) {
    TTraderAccountQ& accounts = *Api().TraderAccountQ;
    // Outside the initial download an unknown account gives null and nothing is added, which the
    // final count of 1 confirms.
    EXPECT_EQ(accounts.FindAccount(" ACC1 "), nullptr);
    Api().Logon.InitialDownload = true;
    // While the flag is set, the same call creates the account under the trimmed name. It starts
    // as not tradable, so a mere look-up does not open an account for trading.
    const auto made = accounts.FindAccount(" ACC1 ");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->TraderAccount, "ACC1");
    EXPECT_FALSE(made->Tradable);
    Api().Logon.InitialDownload = false;
    // Clearing the flag stops further creation, but accounts made during the download are still
    // found.
    EXPECT_EQ(accounts.FindAccount("ACC1"), made);
    EXPECT_EQ(accounts.Count(), 1);
}

TEST_F(ReferenceQueueTest, EveryLastTradeMarksEveryAccountDirty) {
    TTraderAccountQ& accounts = *Api().TraderAccountQ;
    std::vector<std::shared_ptr<TTraderAccountItem>> all;
    for (const char* name : {"A", "B", "C"}) {
        // Starts false so that the check below proves FindOrAdd reported a new account.
        bool added = false;
        all.push_back(accounts.FindOrAdd(name, &added));
        EXPECT_TRUE(added);
        EXPECT_TRUE(all.back()->PosDirty());  // new accounts start dirty
        // Cleared here because a new account is already dirty, and the effect of SetAllPosDirty
        // could not be seen otherwise.
        all.back()->SetPosDirty(false);
    }
    for (const auto& account : all) EXPECT_FALSE(account->PosDirty());
    // A static call that names no queue or account, yet it must reach all three.
    TTraderAccountQ::SetAllPosDirty();
    for (const auto& account : all) EXPECT_TRUE(account->PosDirty());
    // Clearing one account must leave the others dirty, so the state cannot be a single flag
    // shared by all.
    all[0]->SetPosDirty(false);
    EXPECT_FALSE(all[0]->PosDirty());
    EXPECT_TRUE(all[1]->PosDirty());
}

TEST_F(ReferenceQueueTest, ReportsAreKeyedByTypeAndPaddedSequence) {
    TReportQ& reports = *Api().ReportQ;
    // The temporary vector lives until the loop ends, so the references bound to its tuples stay
    // valid. Sequence 42 is added before 7 on purpose, to show that reading does not follow the
    // order of adding.
    for (const auto& [type, sequence, text] :
         std::vector<std::tuple<std::string, int, std::string>>{{"Trades", 42, "b"}, {"Trades", 7, "a"},
                                                                 {"Other", 1, "x"}}) {
        auto report = std::make_shared<TReportItem>();
        report->ReportType = type;
        report->Sequence = sequence;
        report->Text.Set(text);
        reports.Add(report);
    }
    EXPECT_EQ(TReportQ::MakeKey(" Trades ", 42), std::string("Trades\x01" "0000000042"));
    ASSERT_NE(reports.FindReport("Trades", 7), nullptr);
    // The texts of one type are joined in key order: 0000000007 gives "a", then 0000000042 gives
    // "b". Unpadded, 42 would sort before 7 and the result would be "ba". The report of type Other
    // stays out.
    EXPECT_EQ(reports.GetReport(" Trades "), "ab");
    // The type is compared with case, and a type without reports gives an empty string.
    EXPECT_EQ(reports.GetReport("trades"), "");
}

TEST_F(ReferenceQueueTest, MarginRatingKeysAndReferencesByName) {
    const auto eurex = Api().ExchangeQ->FindOrAdd("Eurex");
    auto rating = std::make_shared<TMarginRating>();
    rating->Rating = "GOLD";
    rating->Exchange = eurex;
    // Six fields joined by five \x01 marks; missing references leave empty fields, so the
    // positions stay fixed. FindByParts takes its arguments in a different order: Eurex is the
    // third field of the key but the fourth argument.
    EXPECT_EQ(Api().MarginRatingQ->GetKey(*rating), std::string("GOLD\x01\x01" "Eurex\x01\x01\x01 "));
    Api().MarginRatingQ->Add(rating);
    EXPECT_EQ(Api().MarginRatingQ->FindByParts(" GOLD", "", " ", "Eurex ", "", ""), rating);
    EXPECT_EQ(Api().MarginRatingQ->FindByParts("GOLD", "", "O", "Eurex", "", ""), nullptr);

    // Saved with blanks for the missing references; loaded, a blank makes none.
    auto loaded = CloneObject(*rating);
    // The stream holds the exchange by name, and loading turns that name back into the object in
    // ExchangeQ. The copy therefore shares the exchange with the original.
    EXPECT_EQ(loaded->Exchange, eurex);
    EXPECT_EQ(loaded->Commodity, nullptr);
    EXPECT_EQ(loaded->TraderAccount, nullptr);
    TMarginRating plain;
    plain.Rating = "BASE";
    auto copy = CloneObject(plain);
    EXPECT_EQ(copy->Exchange, nullptr);
    // Still only Eurex: a blank name in the stream must not add a nameless exchange to the queue.
    EXPECT_EQ(Api().ExchangeQ->Count(), 1);
}

TEST_F(ReferenceQueueTest, StartupMakesEveryQueueUnderItsName) {
    // These are borrowed raw pointers, so the loop that uses them has to run before
    // ShutdownRepository.
    const std::vector<std::pair<const TIndexList*, std::string>> queues = {
        {Api().ExchangeQ.get(), "Exchanges"},        {Api().CommodityQ.get(), "Commodities"},
        {Api().OrderTypeQ.get(), "Order Type"},      {Api().ExchangeRateQ.get(), "Exchange Rate"},
        {Api().ReportTypeQ.get(), "Report Type"},    {Api().UserMessageQ.get(), "User Messages"},
        {Api().UserLogonQ.get(), "User Logon"},      {Api().ContractQ.get(), "Contract Dates"},
        {Api().ReportQ.get(), "Report"},             {Api().TraderAccountQ.get(), "Accounts"},
        {Api().MarginRatingQ.get(), "MarginRating"},
    };
    for (const auto& [queue, name] : queues) {
        ASSERT_NE(queue, nullptr) << name;
        EXPECT_EQ(queue->Name(), name);
        // User Logon is the one queue here that does not sort.
        EXPECT_EQ(queue->Sorted(), name != "User Logon") << name;
    }
    // ContractQ carries a second index, ByName, with a name of its own, so it is checked apart
    // from the table.
    EXPECT_EQ(Api().ContractQ->ByName.Name(), "Contract Dates By Name");
    // Shutdown resets the queue pointers to null, so code that runs later must not reach through
    // Api() to a queue without a check.
    Api().ShutdownRepository();
    EXPECT_EQ(Api().ContractQ, nullptr);
    EXPECT_EQ(Api().ExchangeQ, nullptr);
}

}  // namespace
}  // namespace ruvo
