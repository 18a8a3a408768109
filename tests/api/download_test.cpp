// A download from the test host over 127.0.0.1 after rvReady and rvLogOn, in both
// dialects: every item of the fixture file is looked up in its queue and compared
// field by field with what that dialect carries of it.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/margin.h"
#include "model/refdata.h"
#include "model/reports.h"
#include "model/utils.h"
#include "support/host_download.h"

namespace ruvo {
namespace {

using test::FixtureItem;
using test::PeerDialect;

// std::stod throws on empty text, so this is for fields that the fixture has to fill. Optional
// fields go through Int or First, which turn an empty text into 0 or '\0', the values expected of
// a record whose field was absent.
double Number(const std::string& text) { return std::stod(text); }
int Int(const std::string& text) { return text.empty() ? 0 : std::stoi(text); }
char First(const std::string& text) { return text.empty() ? '\0' : text[0]; }

// Order-type ids that announce an exchange capability instead of an order type: the
// classic host knows only the two strategy ones.
bool IsCapability(int id, PeerDialect dialect) {
    // Ids 22 and 23 count in both dialects, 42 to 45 in the field-list one alone. With the classic
    // host an item with id 42 is therefore an ordinary order type and has to be found in the
    // queue.
    if (id == 22 || id == 23) return true;
    return dialect == PeerDialect::FieldList && id >= 42 && id <= 45;
}

// The checks work in two directions: the queue's count must equal the number of items expected
// from the fixture, and the items are looked up by key, so that neither a surplus nor a lost
// record passes. A failed ASSERT inside a helper leaves only that helper; the test goes on with
// the next one, and one run can report trouble in several queues.
class DownloadTest : public test::DownloadedTest, public ::testing::WithParamInterface<PeerDialect> {
protected:
    bool Classic() const { return GetParam() == PeerDialect::Classic; }

    // What the order types of the set announce for an exchange.
    bool Announces(const std::string& exchange, int id) const {
        // The exchange items do not hold these capabilities, so they are derived from the
        // order-type items. The dialect is not looked at here: the caller has to ask for 42 to 45
        // only in the field-list case.
        for (const FixtureItem& type : FixtureOf("ordertype")) {
            if (type.Value("Exchange") == exchange && Int(type.Value("ID")) == id) return true;
        }
        return false;
    }

    void ExpectExchanges() {
        const auto items = FixtureOf("exchange");
        EXPECT_EQ(API()->ExchangeQ->Count(), static_cast<int>(items.size()));
        for (const FixtureItem& item : items) {
            // Names the item in failure messages, as the same lines run for the whole list.
            SCOPED_TRACE(item.Value("Name"));
            const auto exchange = API()->ExchangeQ->Find(item.Value("Name"));
            ASSERT_NE(exchange, nullptr);
            const std::string name = item.Value("Name");
            EXPECT_TRUE(exchange->AmendEnabled);
            // Id 22 takes precedence: an exchange that announces both 22 and 23 is expected to
            // have scRUVO, one with 23 alone scStrategyCreator, and one with neither scNone.
            const TStrategyCreator creator = Announces(name, 22)   ? scRUVO
                                             : Announces(name, 23) ? scStrategyCreator
                                                                   : scNone;
            EXPECT_EQ(exchange->StrategyCreator, creator);
            if (Classic()) {
                // The classic exchange message names the exchange only.
                EXPECT_EQ(exchange->QueryEnabled, name == "Eurex" || name == "XEurex" || name == "Liffe");
                // Fields that the message lacks stay at their empty values whatever the fixture
                // says: an item with "Dcs" of 2 must still show 0 decimals here.
                EXPECT_FALSE(exchange->CustomDecimal);
                EXPECT_EQ(exchange->Decimals, 0);
                EXPECT_EQ(exchange->TicketType, '\0');
                EXPECT_FALSE(exchange->EnableBlock);
            } else {
                // Anything other than "Y", a missing value included, has to read as false.
                EXPECT_EQ(exchange->QueryEnabled, item.Value("QE") == "Y");
                EXPECT_EQ(exchange->CustomDecimal, item.Value("Cde") == "Y");
                EXPECT_EQ(exchange->Decimals, Int(item.Value("Dcs")));
                EXPECT_EQ(exchange->TicketType, First(item.Value("TicT")));
                EXPECT_EQ(exchange->RFQA, item.Value("RFQA") == "Y");
                EXPECT_EQ(exchange->RFQT, item.Value("RFQT") == "Y");
                // These four flags come from the order-type items of the exchange, not from its
                // own message, so they are right only once the order types have arrived too.
                EXPECT_EQ(exchange->EnableCross, Announces(name, 42));
                EXPECT_EQ(exchange->EnableBasis, Announces(name, 43));
                EXPECT_EQ(exchange->EnableBlock, Announces(name, 44));
                EXPECT_EQ(exchange->EnableAA, Announces(name, 45));
            }
        }
    }

    void ExpectCommodities() {
        const auto items = FixtureOf("commodity");
        EXPECT_EQ(API()->CommodityQ->Count(), static_cast<int>(items.size()));
        for (const FixtureItem& item : items) {
            SCOPED_TRACE(item.Value("Name"));
            // Exchange and name together form the key; the name alone would not say which
            // exchange's commodity is meant.
            const auto commodity = API()->CommodityQ->FindCommodity(item.Value("Exchange"), item.Value("Name"));
            ASSERT_NE(commodity, nullptr);
            EXPECT_EQ(commodity->ExchangeName(), item.Value("Exchange"));
            EXPECT_EQ(commodity->Currency.Get(), item.Value("Currency"));
            // The field-list commodity message has no group.
            EXPECT_EQ(commodity->Group.Get(), Classic() ? item.Value("Group") : "");
            // Compared without tolerance: the library's conversion has to give exactly the double
            // that std::stod gives for the same text.
            EXPECT_EQ(commodity->OnePoint, Number(item.Value("OnePoint")));
            EXPECT_EQ(commodity->TicksPerPoint, Int(item.Value("TicksPerPoint")));
            EXPECT_EQ(commodity->TickSize, Number(item.Value("TickSize")));
        }
    }

    void ExpectContracts() {
        const auto items = FixtureOf("contract");
        EXPECT_EQ(API()->ContractQ->Count(), static_cast<int>(items.size()));
        for (const FixtureItem& item : items) {
            SCOPED_TRACE(item.Value("Commodity") + " " + item.Value("Date"));
            const auto contract =
                API()->ContractQ->FindContract(item.Value("Exchange"), item.Value("Commodity"), item.Value("Date"));
            ASSERT_NE(contract, nullptr);
            // The contract must be tied to a commodity object, not merely be found under the right
            // names.
            ASSERT_NE(contract->Commodity(), nullptr);
            EXPECT_EQ(contract->ExchangeName(), item.Value("Exchange"));
            EXPECT_EQ(contract->CommodityName(), item.Value("Commodity"));
            EXPECT_EQ(contract->ContractDate(), item.Value("Date"));
            EXPECT_EQ(contract->ExpiryDate(), item.Value("Expiry"));
            EXPECT_EQ(contract->LastTradeDate(), item.Value("LastTrade"));
            EXPECT_EQ(contract->MarginRequired(), Number(item.Value("Margin")));
            // Legs are counted up to the first empty one. With Leg1 and Leg2 filled and Leg3 empty
            // the result is 2; a filled Leg4 after that gap would not be counted.
            int legs = 0;
            while (!item.Value("Leg" + std::to_string(legs + 1)).empty()) ++legs;
            EXPECT_EQ(contract->Legs(), legs);
            for (int leg = 1; leg <= legs; ++leg) {
                const std::string texts = item.Value("Leg" + std::to_string(leg));
                // The parts are joined with commas again so that the whole leg can be compared
                // with its fixture text. An empty part still gets its comma, so the fixture text
                // needs all kLegParts - 1 of them.
                std::string got;
                for (int part = 1; part <= kLegParts; ++part) {
                    if (part > 1) got += ',';
                    got += contract->GetLegField(leg, part);
                }
                EXPECT_EQ(got, texts) << "leg " << leg;
            }
            // One past the last leg must answer an empty text. For a contract without legs this
            // asks for leg 1.
            EXPECT_EQ(contract->GetLegField(legs + 1, 1), "");
        }
    }

    void ExpectOrderTypes() {
        // Counted along the way instead of taken from the number of items, because capability
        // items do not enter the queue and the automatic types are not in the fixture.
        std::size_t expected = 0;
        for (const FixtureItem& item : FixtureOf("ordertype")) {
            SCOPED_TRACE(item.Value("Name"));
            const int id = Int(item.Value("ID"));
            const auto type = API()->OrderTypeQ->FindOrderType(item.Value("Exchange"), item.Value("Name"));
            if (IsCapability(id, GetParam())) {
                // A capability must not be findable as an order type, and skipping the rest of the
                // loop keeps it out of the expected count.
                EXPECT_EQ(type, nullptr);
                continue;
            }
            ++expected;
            ASSERT_NE(type, nullptr);
            EXPECT_EQ(type->ExchangeName(), item.Value("Exchange"));
            EXPECT_EQ(type->OrderTypeID, id);
            EXPECT_EQ(type->PricesRequired, Int(item.Value("Prices")));
            EXPECT_EQ(type->VolumesRequired, Int(item.Value("Volumes")));
            EXPECT_EQ(type->DatesRequired, Int(item.Value("Dates")));
            EXPECT_FALSE(type->AutoCreated);
            if (Classic()) {
                // The classic message does not carry these fields, so they stay empty even where
                // the fixture has a value.
                EXPECT_EQ(type->TimeTriggered, '\0');
                EXPECT_EQ(type->GTCFlag, '\0');
                EXPECT_EQ(type->TicketType, "");
            } else {
                EXPECT_EQ(type->TimeTriggered, First(item.Value("TT")));
                EXPECT_EQ(type->RealSynthetic, First(item.Value("Syn")));
                EXPECT_EQ(type->GTCFlag, First(item.Value("GTC")));
                // Without a ticket type in the fixture the field-list dialect yields "00", unlike
                // the empty text expected for the classic one.
                EXPECT_EQ(type->TicketType, item.Value("TicT").empty() ? "00" : item.Value("TicT"));
            }
        }
        if (!Classic()) {
            // Each field-list exchange brings its two automatic order types.
            for (const FixtureItem& exchange : FixtureOf("exchange")) {
                // These two have no fixture item of their own. Three exchanges, for example, add
                // six to the expected count, and AutoCreated tells them from the downloaded types.
                for (const auto& [name, id] :
                     {std::pair{"CustReq", otCustomerRequest}, {"AggOrder", otAggregateOrder}}) {
                    const auto type = API()->OrderTypeQ->FindOrderType(exchange.Value("Name"), name);
                    ASSERT_NE(type, nullptr) << name;
                    EXPECT_EQ(type->OrderTypeID, id);
                    EXPECT_TRUE(type->AutoCreated);
                    ++expected;
                }
            }
        }
        // Compared last, when downloaded and automatic types have both been counted.
        EXPECT_EQ(API()->OrderTypeQ->Count(), static_cast<int>(expected));
    }

    void ExpectAccounts() {
        const auto items = FixtureOf("account");
        EXPECT_EQ(API()->TraderAccountQ->Count(), static_cast<int>(items.size()));
        for (const FixtureItem& item : items) {
            SCOPED_TRACE(item.Value("Name"));
            const auto account = API()->TraderAccountQ->Find(item.Value("Name"));
            ASSERT_NE(account, nullptr);
            EXPECT_EQ(account->BackOfficeID.Get(), item.Value("BackOffice"));
            EXPECT_EQ(account->Tradable, item.Value("Tradable") == "Y");
            EXPECT_EQ(account->MaxOustandingOrders, Int(item.Value("MaxOrders")));
            EXPECT_EQ(account->LossLimit, Int(item.Value("LossLimit")));
            // The classic host's rating is kept with its blanks.
            std::string rating = item.Value("MarginRating");
            // Fills the expected text up to 20 characters, so a rating of one character is
            // compared with 19 blanks behind it. A longer text would be cut to 20.
            if (Classic()) rating.resize(20, ' ');
            EXPECT_EQ(account->MarginRating.Get(), rating);
        }
    }

    void ExpectRatesMessagesAndRatings() {
        const auto rates = FixtureOf("rate");
        EXPECT_EQ(API()->ExchangeRateQ->Count(), static_cast<int>(rates.size()));
        for (const FixtureItem& item : rates) {
            // The currency is the key of a rate, so a second item with the same currency would
            // have no entry of its own to match the count.
            const auto rate = API()->ExchangeRateQ->Find(item.Value("Currency"));
            ASSERT_NE(rate, nullptr) << item.Value("Currency");
            EXPECT_EQ(rate->Rate, Number(item.Value("Rate")));
        }
        const auto messages = FixtureOf("message");
        EXPECT_EQ(API()->UserMessageQ->Count(), static_cast<int>(messages.size()));
        for (const FixtureItem& item : messages) {
            const auto message = API()->UserMessageQ->FindMessage(item.Value("ID"));
            ASSERT_NE(message, nullptr) << item.Value("ID");
            EXPECT_EQ(message->Content, item.Value("Text"));
            // A field-list message is always an alert, pending.
            EXPECT_EQ(message->IsAlert, Classic() ? Int(item.Value("Alert")) : alAlert);
            EXPECT_EQ(message->Status, Classic() ? Int(item.Value("Status")) : altPending);
        }
        const auto ratings = FixtureOf("rating");
        EXPECT_EQ(API()->MarginRatingQ->Count(), static_cast<int>(ratings.size()));
        for (const FixtureItem& item : ratings) {
            // The lookup needs the full key. Its third part is given as a single blank and is not
            // taken from the fixture.
            const auto rating =
                API()->MarginRatingQ->FindByParts(item.Value("Rating"), item.Value("Account"), " ",
                                                  item.Value("Exchange"), item.Value("Commodity"), item.Value("Date"));
            ASSERT_NE(rating, nullptr) << item.Value("Rating");
            EXPECT_EQ(rating->MarginReq, Int(item.Value("MarginReq")));
            EXPECT_EQ(rating->MarginPC, Int(item.Value("MarginPC")));
            // A rating need not belong to an account or a contract. A null link is read as an
            // empty text and so matches an empty fixture field, while a link that was not resolved
            // fails against a filled one.
            EXPECT_EQ(rating->TraderAccount ? rating->TraderAccount->TraderAccount : "", item.Value("Account"));
            EXPECT_EQ(rating->Contract ? rating->Contract->ContractDate() : "", item.Value("Date"));
        }
    }

    void ExpectReports() {
        // Reports and report types come from the classic host only.
        const auto types = Classic() ? FixtureOf("reporttype") : std::vector<FixtureItem>{};
        const auto reports = Classic() ? FixtureOf("report") : std::vector<FixtureItem>{};
        // With the field-list dialect both lists are empty: the counts then demand empty queues
        // and the loops do nothing.
        EXPECT_EQ(API()->ReportTypeQ->Count(), static_cast<int>(types.size()));
        for (const FixtureItem& item : types) EXPECT_TRUE(API()->ReportTypeQ->Exists(item.Value("Name")));
        EXPECT_EQ(API()->ReportQ->Count(), static_cast<int>(reports.size()));
        for (const FixtureItem& item : reports) {
            // Several reports can share a type, so the sequence number is part of the key.
            const auto report = API()->ReportQ->FindReport(item.Value("Type"), Int(item.Value("Sequence")));
            ASSERT_NE(report, nullptr);
            EXPECT_EQ(report->Text.Get(), item.Value("Text"));
        }
    }
};

TEST_P(DownloadTest, EveryItemOfTheSetArrivesInItsQueue) {
    LogOnAndDownload(GetParam());
    // An ASSERT that fails inside LogOnAndDownload returns from that helper only. Without this
    // line the checks would go on against a download that did not finish, and bury the real cause.
    ASSERT_FALSE(HasFatalFailure());
    // The flag must be down again once the download is complete.
    EXPECT_FALSE(API()->Logon.InitialDownload);
    // Every kind of the file is checked below: a new kind needs its own check.
    std::set<std::string> kinds;
    // The set removes repeats, so the comparison is about which kinds occur, not about how many
    // items each has.
    for (const FixtureItem& item : Fixture()) kinds.insert(item.kind);
    EXPECT_EQ(kinds, (std::set<std::string>{"account", "commodity", "contract", "exchange", "message", "ordertype",
                                            "rate", "rating", "report", "reporttype"}));
    ExpectExchanges();
    ExpectCommodities();
    ExpectContracts();
    ExpectOrderTypes();
    ExpectAccounts();
    ExpectRatesMessagesAndRatings();
    ExpectReports();
    // An error line would reveal trouble during the download even when the queues came out right.
    EXPECT_EQ(ErrorLog(), "");
}

// The suite runs once per dialect, and DialectName supplies the suffix that tells the two runs
// apart in the test names.
INSTANTIATE_TEST_SUITE_P(BothDialects, DownloadTest,
                         ::testing::Values(PeerDialect::Classic, PeerDialect::FieldList), test::DialectName);

}  // namespace
}  // namespace ruvo
