// Trader accounts beside the host's fields: the contracts an account trades in and
// the margin entries its orders and fills keep, also under several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/fill.h"
#include "model/orderq.h"
#include "model/positions.h"
#include "model/refdata.h"
#include "platform/numtext.h"
#include "support/order_fixture.h"
#include "support/repository_fixture.h"

namespace ruvo {
namespace {

// Checks a trader account's two lists: the contracts it trades in and, for each contract, the
// margin entries of its orders and fills. Helpers build order states and fills on one option, pass
// them to the account and turn the resulting entries into short texts, so that a test compares
// content and list order in one step. Entries are keyed by order or fill id, and a new state takes
// the old entry out and stands at the end. The cover tests also need a start-of-day position on
// the contract, and the last test runs writers and readers on the same account at once.
class AccountsTest : public test::RepositoryTest {
protected:
    void SetUp() override {
        test::RepositoryTest::SetUp();
        test::LoadReferenceItems(Api());
        option_ = Api().ContractQ->FindContract("Eurex", "OGBL", "DEC25 C 130");
        ASSERT_NE(option_, nullptr);
        option_->SetLegs(1);
        option_->SetLegField(1, 1, "C");
        future_ = Api().ContractQ->FindContract("Eurex", "FGBL", "DEC25");
        account_ = Api().TraderAccountQ->Find("ACC1");
        ASSERT_NE(account_, nullptr);
    }
    // Makes an order state on the option that is not in the order queue; a test adds it there
    // itself when the queue matters.
    std::shared_ptr<TOrderItem> State(const std::string& id, TOrderStatus status, TPurchase side = TPurchase::Buy,
                                      int32_t target = 10, int32_t filled = 0, double price = 2.5) {
        auto state = test::NewOrderState(Api(), id, status, target, target, filled, price);
        state->BuySell = side;
        state->Contract = option_;
        return state;
    }
    std::shared_ptr<TFill> Fill(const std::string& id, TPurchase side, int32_t lots, const char* account = "ACC1") {
        auto fill = std::make_shared<TFill>();
        fill->FillID = id;
        fill->BuySell = side;
        fill->Lots = lots;
        fill->Price = 3.25;
        fill->FillType = fltpFILL;
        fill->Contract = option_;
        fill->SetAccountName(account);
        return fill;
    }
    // The entries as "id lots", in list order.
    std::string Lots(const std::shared_ptr<TContractItem>& contract) const {
        std::string out;
        const auto entries = account_->FindMarginOrders(*contract);
        if (!entries) return out;
        for (const TMarginOrderItem& entry : *entries) {
            if (!out.empty()) out += ", ";
            out += entry.OrderID + ' ' + std::to_string(entry.Lots);
        }
        return out;
    }
    // The option's entries leave one by one.
    void ClearEntries() {
        const auto entries = account_->FindMarginOrders(*option_);
        if (!entries) return;
        // The loop relies on FindMarginOrders handing out a copy of the list, since each removal
        // changes the account's own. A removal needs only a state with the same id and contract.
        for (const TMarginOrderItem& entry : *entries) account_->RemoveMarginOrder(*State(entry.OrderID, osCancelled));
    }
    // The ids of the contract's margin entries in list order; "none" without a list.
    std::string Ids(const std::shared_ptr<TContractItem>& contract) const {
        const auto entries = account_->FindMarginOrders(*contract);
        if (!entries) return "none";
        std::string out;
        for (const TMarginOrderItem& entry : *entries) {
            if (!out.empty()) out += ' ';
            out += entry.OrderID;
        }
        return out;
    }
    TMarginOrderItem Entry(const std::string& id) const {
        const auto entries = account_->FindMarginOrders(*option_);
        if (entries) {
            for (const TMarginOrderItem& entry : *entries) {
                if (entry.OrderID == id) return entry;
            }
        }
        // A missing entry fails the test but still returns an empty item, so the caller's checks
        // go on to fail as well instead of reading a wrong entry.
        ADD_FAILURE() << "no entry " << id;
        return {};
    }

    std::shared_ptr<TContractItem> option_;
    std::shared_ptr<TContractItem> future_;
    std::shared_ptr<TTraderAccountItem> account_;
};

TEST_F(AccountsTest, FindAccountTrimsAndAddsOnlyDuringTheDownload) {
    TTraderAccountQ& accounts = *Api().TraderAccountQ;
    EXPECT_EQ(accounts.FindAccount(" ACC1 "), account_);
    EXPECT_EQ(accounts.FindAccount(" NEW9 "), nullptr);
    // Only while the download runs does an unknown name make an account; before and after it the
    // lookup gives null.
    Api().Logon.InitialDownload = true;
    const auto made = accounts.FindAccount(" NEW9 ");
    Api().Logon.InitialDownload = false;
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->TraderAccount, "NEW9");
    EXPECT_FALSE(made->Tradable);
    // The account was stored under its trimmed name, so other padding finds the same object.
    EXPECT_EQ(accounts.FindAccount("NEW9  "), made);
    EXPECT_EQ(accounts.FindAccount("NEW10"), nullptr);
}

// ---- Contracts and margin entries ---------------------------------------------------

TEST_F(AccountsTest, ContractPositionsInNameKeyOrderOncePerContract) {
    const auto dec = future_;
    const auto mar = Api().ContractQ->FindContract("Eurex", "FGBL", "MAR26");
    const auto zn = Api().ContractQ->FindContract("CBOT", "ZN", "DEC25");
    // Six additions out of order, with mar and dec given twice, must leave four contracts.
    for (const auto& contract : {mar, option_, dec, zn, mar, dec}) account_->AddContractPosition(contract);
    std::vector<std::string> keys;
    for (const auto& contract : account_->ContractPositions()) keys.push_back(TContractQ::NameKeyOf(*contract));
    // Sorted by name key: CBOT before Eurex, then FGBL before OGBL, and DEC25 before MAR26.
    const std::vector<std::string> expected = {TContractQ::NameKeyOf(*zn), TContractQ::NameKeyOf(*dec),
                                               TContractQ::NameKeyOf(*mar), TContractQ::NameKeyOf(*option_)};
    EXPECT_EQ(keys, expected);
}

TEST_F(AccountsTest, TheOrdersEntryFollowsItsStatus) {
    for (int status = 0; status < kOrderStatusCount; ++status) {
        const auto s = static_cast<TOrderStatus>(status);
        SCOPED_TRACE(OrderStatusName(s));
        const std::string id = std::to_string(100 + status);
        // An entry of the order stands before another order's.
        account_->UpdateMarginOrder(*State(id, osWorking));
        account_->UpdateMarginOrder(*State("OTHER", osWorking));
        // The state under test comes after OTHER, so a kept entry must move from first to last
        // place, and one that is not kept must vanish while OTHER stays.
        account_->UpdateMarginOrder(*State(id, s, TPurchase::Buy, 8, 3, 2.75));

        // The statuses whose orders count for margin. A new status has to be placed on one side of
        // this list, as the loop runs through all of them.
        const bool kept = s == osWorking || s == osBalCancelled || s == osPart || s == osFilled || s == osAmendPending;
        EXPECT_EQ(Ids(option_), kept ? std::string("OTHER ").append(id) : "OTHER");
        if (kept) {
            const TMarginOrderItem entry = Entry(id);
            EXPECT_EQ(entry.Status, s);
            // With a target of 8 and 3 filled, a balance cancelled order can fill no further and
            // counts 3 lots; the others count the full 8.
            EXPECT_EQ(entry.Lots, s == osBalCancelled ? 3 : 8);  // a balance cancelled order: its fills
            EXPECT_EQ(entry.Filled, 3);
            EXPECT_EQ(entry.Price, 2.75);
            EXPECT_EQ(entry.BuySell, TPurchase::Buy);
            EXPECT_EQ(entry.TraderAccount.lock(), account_);
            EXPECT_EQ(entry.Contract, option_);
        }
        // Removing an entry that the status already took out does no harm, so the clean-up is the
        // same for each status.
        account_->RemoveMarginOrder(*State(id, osCancelled));
        account_->RemoveMarginOrder(*State("OTHER", osCancelled));
        // The list itself stays when its last entry goes, hence the empty text and not "none".
        EXPECT_EQ(Ids(option_), "");
    }
    // Whatever the status, the account now trades the contract.
    EXPECT_EQ(account_->ContractPositions(), std::vector<std::shared_ptr<TContractItem>>{option_});
}

TEST_F(AccountsTest, RemovingWithoutAListMakesAnEmptyOne) {
    EXPECT_EQ(Ids(option_), "none");
    auto state = State("7", osWorking);
    account_->RemoveMarginOrder(*state);
    EXPECT_EQ(Ids(option_), "");
    EXPECT_TRUE(account_->ContractPositions().empty()) << "removing adds no contract";
    // Only the list of the state's own contract is made.
    EXPECT_EQ(Ids(future_), "none");
}

TEST_F(AccountsTest, FillsNetAgainstTheOtherSideInListOrder) {
    constexpr TPurchase B = TPurchase::Buy, S = TPurchase::Sell;
    struct Step {
        const char* id;
        TPurchase side;
        int32_t lots;
    };
    struct Row {
        const char* name;
        std::vector<Step> fills;
        std::string left;
    };
    // In the first row the buy of 3 uses up S1's 2 lots and takes 1 from S2, leaving 4; entries at
    // zero disappear, the buy's own included. In the third the buy of 5 outlasts 2 + 1 and stands
    // with 2. In the last S1 has cut F1 to 4, but sending F1 again drops that entry and appends it
    // with its full 5 lots.
    const Row rows[] = {
        {"a buy of 3 against sells of 2 and 5", {{"S1", S, 2}, {"S2", S, 5}, {"B1", B, 3}}, "S2 4"},
        {"exactly the open lots", {{"S1", S, 3}, {"B1", B, 3}}, ""},
        {"more than the open lots", {{"S1", S, 2}, {"S2", S, 1}, {"B1", B, 5}}, "B1 2"},
        {"the same side keeps both", {{"B0", B, 2}, {"B1", B, 3}}, "B0 2, B1 3"},
        {"a fill sent again counts once", {{"F1", B, 5}, {"F1", B, 5}}, "F1 5"},
        {"a fill sent again stands anew", {{"F1", B, 5}, {"S1", S, 1}, {"F2", B, 1}, {"F1", B, 5}}, "F2 1, F1 5"},
    };
    for (const Row& row : rows) {
        // The rows share one account, so the entries of the row before must go first.
        ClearEntries();
        for (const Step& step : row.fills) account_->AddFillMarginOrder(*Fill(step.id, step.side, step.lots));
        EXPECT_EQ(Lots(option_), row.left) << row.name;
    }
    // A fill's entry stands as the fill said, whatever it netted.
    account_->AddFillMarginOrder(*Fill("B9", TPurchase::Buy, 4));
    const TMarginOrderItem entry = Entry("B9");
    // A fill has no order status of its own; its entry counts as working, with Filled equal to the
    // fill's lots.
    EXPECT_EQ(entry.Status, osWorking);
    EXPECT_EQ(entry.Lots, 4);
    EXPECT_EQ(entry.Filled, 4);
    EXPECT_EQ(entry.Price, 3.25);
    EXPECT_EQ(entry.TraderAccount.lock(), account_);
}

TEST_F(AccountsTest, AFillsContractGoesToTheAccountItNamesOrElseToThisOne) {
    const auto other = Api().TraderAccountQ->Find("VIEW2");
    account_->AddFillMarginOrder(*Fill("F1", TPurchase::Buy, 1, "VIEW2"));
    EXPECT_TRUE(account_->ContractPositions().empty());
    EXPECT_EQ(other->ContractPositions(), std::vector<std::shared_ptr<TContractItem>>{option_});
    // The entry lies in this account's list but refers to the account the fill names. The
    // reference is weak and has to be locked before use.
    EXPECT_EQ(Entry("F1").TraderAccount.lock(), other);
    EXPECT_EQ(Ids(option_), "F1") << "the entry stays where it was given";

    account_->AddFillMarginOrder(*Fill("F2", TPurchase::Buy, 1, "NOBODY"));
    EXPECT_EQ(account_->ContractPositions(), std::vector<std::shared_ptr<TContractItem>>{option_});
    // An unknown name leaves the entry without an account, while the contract falls to the account
    // that was given the fill.
    EXPECT_EQ(Entry("F2").TraderAccount.lock(), nullptr);
}

// A sell order's entry covers its newly filled lots with the start-of-day long lots
// the account has left, and takes over the cover its entry had.
TEST_F(AccountsTest, SellEntriesCoverTheirNewFillsWithStartOfDayLongLots) {
    auto sod = Fill("SOD1", TPurchase::Buy, 5);
    sod->IsSODFill = true;
    // The start-of-day fill creates the account's position record, which setLongLotsLeft needs to
    // find.
    option_->MakePositions().AddFill(*sod);
    const auto setLongLotsLeft = [&](int32_t lots) {
        TAccountPositionView record = option_->GetAccountPosition("ACC1");
        ASSERT_TRUE(record);
        record->NetList.SODPosition.Account = "ACC1";
        record->NetList.SODPosition.LongLots = 5;
        record->NetList.SODPosition.LongLotsLeft = lots;
    };
    const auto longLotsLeft = [&] { return option_->GetAccountPosition("ACC1")->NetList.SODPosition.LongLotsLeft; };
    // Passes one state to the account and gives the cover of the resulting entry as "lots at
    // price".
    const auto update = [&](const char* id, TOrderStatus status, TPurchase side, int32_t filled, double price) {
        account_->UpdateMarginOrder(*State(id, status, side, 10, filled, price));
        const TMarginOrderItem entry = Entry(id);
        return std::to_string(entry.CoverLots) + " at " + platform::FormatGeneral(entry.CoverPrice);
    };
    setLongLotsLeft(5);
    constexpr TPurchase S = TPurchase::Sell, B = TPurchase::Buy;
    EXPECT_EQ(update("201", osWorking, S, 0, 2), "0 at 0") << "an order's first entry is never covered";
    // Three lots are newly filled and 5 are left, so all 3 are covered at the order's price and 2
    // stay.
    EXPECT_EQ(update("201", osPart, S, 3, 2), "3 at 2");
    EXPECT_EQ(longLotsLeft(), 2);
    // Filled goes from 3 to 7, so 4 lots are new, but only 2 are left to cover with. The cover
    // becomes 3 + 2 = 5 lots at the average price (3 x 2 + 2 x 3) / 5 = 2.4.
    EXPECT_EQ(update("201", osPart, S, 7, 3), "5 at 2.4");
    EXPECT_EQ(longLotsLeft(), 0);
    // Three more lots are filled with no long lots left, so the entry simply takes over its
    // earlier cover.
    EXPECT_EQ(update("201", osFilled, S, 10, 3), "5 at 2.4") << "nothing left to cover with";

    // A repeated state fills nothing new and covers nothing (no 0/0 either).
    setLongLotsLeft(4);
    EXPECT_EQ(update("202", osWorking, S, 0, 2), "0 at 0");
    // With no new fills and no earlier cover the average price would divide zero by zero; it must
    // stay 0.
    EXPECT_EQ(update("202", osWorking, S, 0, 2), "0 at 0");
    EXPECT_EQ(longLotsLeft(), 4);
    // Buys are never covered.
    EXPECT_EQ(update("203", osWorking, B, 0, 2), "0 at 0");
    EXPECT_EQ(update("203", osPart, B, 3, 2), "0 at 0");
    EXPECT_EQ(longLotsLeft(), 4);

    // During the download the lots sold so far are not left to cover with.
    auto sold = Fill("F9", TPurchase::Sell, 3);
    option_->MakePositions().AddFill(*sold);
    Api().Logon.InitialDownload = true;
    EXPECT_EQ(update("204", osWorking, S, 0, 2), "0 at 0");
    // Of the 4 long lots left, the 3 already sold are taken off during the download, so only 1 of
    // the 4 new fills is covered. The stored figure falls just by that one lot, from 4 to 3.
    EXPECT_EQ(update("204", osPart, S, 4, 2.5), "1 at 2.5");
    Api().Logon.InitialDownload = false;
    EXPECT_EQ(longLotsLeft(), 3);
}

// A working state that settles an amendment replaces the order's entry on the
// state's account, through the hooks the repository gave the queue.
TEST_F(AccountsTest, AnAmendmentSettledReplacesTheEntry) {
    TOrderQ& queue = *Api().OrderQ;
    auto working = State("101", osWorking);
    ASSERT_TRUE(queue.Add(working));
    // The account's entries are made by hand here, with 101 in front, so that a replacement shows
    // as a change of order.
    account_->UpdateMarginOrder(*working);
    account_->UpdateMarginOrder(*State("102", osWorking));
    ASSERT_TRUE(queue.Add(State("101", osAmendPending, TPurchase::Buy, 10, 0, 2.5)));
    EXPECT_EQ(Ids(option_), "101 102") << "the queue itself leaves entries alone until the amendment settles";
    // This state follows the pending amendment, so adding it settles the amendment and replaces
    // the entry without a direct call to the account.
    ASSERT_TRUE(queue.Add(State("101", osWorking, TPurchase::Buy, 12, 0, 2.6)));
    EXPECT_EQ(Ids(option_), "102 101");
    EXPECT_EQ(Entry("101").Lots, 12);
    EXPECT_EQ(Entry("101").Price, 2.6);
}

// Order states and readers on one account from several threads: every reader sees
// whole lists, and the entries end as the last state of each order left them.
TEST_F(AccountsTest, ConcurrentMarginUpdatesAndReaders) {
    constexpr int kOrders = 40;
    constexpr int kRounds = 25;
    const std::vector<std::shared_ptr<TContractItem>> contracts = {option_, future_};
    // Rounds cycle through working, part filled and cancelled, so entries keep coming and going.
    // The last round is 24, and 24 % 3 = 0 leaves the orders working; a round count whose last
    // round cancels would leave no entries for the final checks.
    const auto statusOf = [](int round) { return round % 3 == 2 ? osCancelled : round % 3 == 1 ? osPart : osWorking; };
    // Start-of-day long lots for the sells to cover with.
    auto sod = Fill("SOD1", TPurchase::Buy, 5);
    sod->IsSODFill = true;
    option_->MakePositions().AddFill(*sod);
    // Far more than the sells can use up, so a negative figure seen by a reader could only come
    // from a broken update.
    option_->GetAccountPosition("ACC1")->NetList.SODPosition.LongLotsLeft = 1000000;
    std::atomic<bool> writing{true};
    std::atomic<int> readings{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        // The writer's number is captured by value because the loop variable changes while the
        // thread runs.
        writers.emplace_back([&, w] {
            for (int round = 0; round < kRounds; ++round) {
                for (int i = 0; i < kOrders; ++i) {
                    // One writer sells: its entries look at the position list first.
                    auto state = State(std::to_string(w * 1000 + i), statusOf(round),
                                       w == 0 ? TPurchase::Buy : TPurchase::Sell);
                    state->Contract = contracts[static_cast<std::size_t>(i % 2)];
                    state->Filled = round;
                    account_->UpdateMarginOrder(*state);
                    if (i % 7 == 0) account_->SetPosDirty(true);
                }
            }
        });
    }
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            // Goes on until the writers have finished and at least 50 readings are made between
            // the readers, so there is reading even if the writers finish first.
            while (writing || readings < 50) {
                for (const auto& contract : contracts) {
                    if (const auto entries = account_->FindMarginOrders(*contract)) {
                        for (const TMarginOrderItem& entry : *entries) {
                            // An entry under the wrong contract or with a cancelled status would
                            // mean a half-done update; the process stops there and then.
                            if (entry.Contract != contract || entry.Status == osCancelled) std::abort();
                        }
                    }
                }
                (void)account_->PosDirty();
                if (option_->GetAccountPosition("ACC1")->NetList.SODPosition.LongLotsLeft < 0) std::abort();
                (void)account_->ContractPositions();
                ++readings;
            }
        });
    }
    for (auto& thread : writers) thread.join();
    // Cleared only after the writers are joined; the readers would not end otherwise, so their
    // joins have to come last.
    writing = false;
    for (auto& thread : readers) thread.join();

    // The last round left every order as its state said.
    for (const auto& contract : contracts) {
        const auto entries = account_->FindMarginOrders(*contract);
        ASSERT_TRUE(entries.has_value());
        // Each writer gives 20 of its 40 orders to each contract, so two writers leave 40 entries
        // on each.
        EXPECT_EQ(entries->size(), static_cast<std::size_t>(kOrders));  // both writers' half of the orders
        for (const TMarginOrderItem& entry : *entries) {
            EXPECT_EQ(entry.Status, statusOf(kRounds - 1));
            EXPECT_EQ(entry.Filled, kRounds - 1);
        }
    }
    // However often both writers added the two contracts, each is listed once.
    EXPECT_EQ(account_->ContractPositions().size(), 2u);
}

}  // namespace
}  // namespace ruvo
