// The cache files: their bytes against a writer of the test's own, the loads and
// saves of start-up and shutdown, and the contracts-file thread with its reading
// held at a gate.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/accounts.h"
#include "model/cache.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/fill.h"
#include "model/log.h"
#include "model/positions.h"
#include "model/refdata.h"
#include "model/stream.h"
#include "platform/files.h"
#include "support/repository_fixture.h"

namespace ruvo {
namespace {

// ---- The test's writer: property orders and encodings of its own ------------------

class Bytes {
public:
    // Variable-length integer. The first byte holds six value bits, 0x40 for a negative and 0x80
    // when more bytes follow; later bytes hold seven bits each, lowest first. 100 goes out as A4
    // 01: 0x24 with the 0x80 flag, then the 1 left after the shift by six. A negative is stored as
    // its complement, so -4 becomes 3 and goes out as 43. Zero is a single 00 byte.
    Bytes& Var(int32_t value) {
        uint32_t rest = static_cast<uint32_t>(value);
        uint8_t first = 0;
        if (value < 0) {
            first = 0x40;
            rest = ~rest;
        }
        first |= rest & 0x3F;
        rest >>= 6;
        out_ += static_cast<char>(first | (rest != 0 ? 0x80 : 0));
        while (rest != 0) {
            const uint8_t next = rest & 0x7F;
            rest >>= 7;
            out_ += static_cast<char>(next | (rest != 0 ? 0x80 : 0));
        }
        return *this;
    }
    // The length counts bytes and there is no terminator, so an empty text is the single byte 00.
    Bytes& Text(const std::string& text) {
        Var(static_cast<int32_t>(text.size()));
        out_ += text;
        return *this;
    }
    // The x87's own 80-bit form of the value.
    Bytes& Float(double value) {
        const long double extended = value;
        char raw[sizeof(long double)];
        std::memcpy(raw, &extended, sizeof raw);
        // Only the first 10 bytes carry the value; the rest of a long double is padding with no
        // defined content and would make the comparison random. This needs a platform whose long
        // double is the x87 format.
        out_.append(raw, 10);
        return *this;
    }
    Bytes& Char(char c) {
        out_ += c;
        return *this;
    }
    Bytes& Magic() {
        // Appending the literal this way stops at the first NUL, so it works only because the mark
        // contains none.
        out_ += "\x9D\xE9\xD2\xA5\x0B";
        return *this;
    }
    Bytes& Raw(const std::string& bytes) {
        out_ += bytes;
        return *this;
    }
    const std::string& Str() const { return out_; }

private:
    std::string out_;
};

// The records are bare property values in alphabetical order, with no names or tags between them.
// A property added to the class therefore shifts the bytes behind it and must be added here at its
// alphabetical place. The values mirror those set in FillReferenceData; what is not set there is
// expected as 0.
std::string ExchangeBytes() {
    // AmendEnabled CustomDecimal Decimals EnableAA EnableBasis EnableBlock EnableCross
    // Name QueryEnabled RFQA RFQT StrategyCreator TicketType
    return Bytes().Var(1).Var(0).Var(2).Var(0).Var(0).Var(1).Var(0).Text("Eurex").Var(1).Var(0).Var(0).Var(0)
        .Char('E').Str();
}

std::string CommodityBytes() {
    // Currency ExchangeName Group MarketSubscriptionCount Name OnePoint TickSize TicksPerPoint
    return Bytes().Text("EUR").Text("Eurex").Text("Bonds").Var(3).Text("FGBL").Float(1000).Float(0.01).Var(100)
        .Str();
}

// The subscription count is a parameter because the same contract is expected with 5 when saved
// from a subscribed session and with 0 when saved again after a load.
std::string ContractBytes(const std::string& date, int32_t subscriptions) {
    Bytes b;
    // AtBestBid AtBestOffer CommodityStr ESATemplate ExchangeStr ExpiryDate FirstFillPrice
    // FirstFillPriceEntered GTStatus LastBuyer LastFillPrice LastFillPriceEntered LastSeller
    // LastTradeDate Legs Margin MarginRequired MarketReference MarketSubscriptionCount
    // TickSize TicksPerPoint
    b.Float(0).Float(0).Text("FGBL").Char('E').Text("Eurex").Text("20251208").Float(0).Var(0).Var(0).Text("")
        .Float(0).Var(0).Text("").Text("20251205").Var(1).Text("1500").Float(1500).Text("MR1").Var(subscriptions)
        .Float(0.01).Var(100);
    // Slot 29, the contract reference, the 80 leg texts.
    b.Float(97.5).Text("Eurex").Text("FGBL").Text(date).Text("F");
    // The "F" above is the first of the 80 leg texts, the one NewContract sets with SetLegField(1,
    // 1, "F"). The loop adds the other 79, each just a zero length byte.
    for (int i = 1; i < 80; ++i) b.Text("");
    return b.Str();
}

// TicketType is a text here, so "E" takes two bytes, length and letter, while the TicketType in
// ExchangeBytes is a bare character of one byte. The flags GTCFlag, RealSynthetic and
// TimeTriggered are bare characters too.
std::string OrderTypeBytes() {
    // AutoCreated DatesRequired ExchangeName GTCFlag Name OrderTypeID PricesRequired
    // RealSynthetic TicketType TimeTriggered VolumesRequired
    return Bytes().Var(0).Var(0).Text("Eurex").Char('Y').Text("LMT").Var(2).Var(1).Char('R').Text("E").Char('N')
        .Var(1).Str();
}

// The sequence is stored as text even though it holds a number, so "-3" is a length byte and two
// characters and does not go through the signed form of Var.
std::string UserMessageBytes(const std::string& sequence) {
    // Content IsAlert Sequence Status
    return Bytes().Text("Hello").Var(1).Text(sequence).Var(0).Str();
}

// The logon file has the same layout as a queue in the other files: the mark, a count, which is 1
// here, and then the record.
std::string LogonBytes() {
    // DBIdentifier DBSequence LastDate RefSequence Sequence UserName
    return Bytes().Magic().Var(1).Text("DB7").Text("4411").Var(20251103).Text("8800").Var(57).Text("TRADER1").Str();
}

// ---- Queues filled through the library ---------------------------------------------

class CacheTest : public test::RepositoryTest {
protected:
    void SetUp() override {
        test::RepositoryTest::SetUp();
        OpenTraceLog();
    }
    void TearDown() override {
        // The second central object goes before the base fixture is taken down, because its
        // destructor may still have to join a contracts-file thread that works in the test's
        // directory.
        next_.reset();
        test::RepositoryTest::TearDown();
    }

    // Builds the contract that ContractBytes spells out, so a value changed in one must be changed
    // in the other. Only the date differs between calls, and the contract is in no queue until the
    // caller adds it.
    static std::shared_ptr<TContractItem> NewContract(const std::string& date) {
        auto contract = std::make_shared<TContractItem>();
        contract->SetExchangeStr("Eurex");
        contract->SetCommodityStr("FGBL");
        contract->SetContractDate(date);
        contract->SetExpiryDate("20251208");
        contract->SetLastTradeDate("20251205");
        contract->SetMarginRequired(1500);
        contract->SetMargin("1500");
        contract->SetLegs(1);
        contract->SetLegField(1, 1, "F");
        contract->SetTickSize(0.01);
        contract->SetTicksPerPoint(100);
        contract->SetMarketReference("MR1");
        contract->SetESATemplate('E');
        contract->SetContractType("F");
        contract->SetMarketSubscriptionCount(2);
        contract->SetPrice(29, 0, 97.5);
        return contract;
    }

    // One exchange, commodity, rate, order type, report type and user message, and
    // the two contracts DEC25 (kept) and MAR26.
    void FillReferenceData(TClassAPI& api) {
        auto exchange = std::make_shared<TExchange>("Eurex");
        exchange->AmendEnabled = true;
        exchange->Decimals = 2;
        exchange->EnableBlock = true;
        exchange->QueryEnabled = true;
        exchange->TicketType = 'E';
        api.ExchangeQ->Add(exchange);
        auto commodity = std::make_shared<TCommodity>();
        commodity->Name = "FGBL";
        commodity->SetExchangeName("Eurex");
        commodity->Currency.Set("EUR");
        commodity->Group.Set("Bonds");
        commodity->OnePoint = 1000;
        commodity->TickSize = 0.01;
        commodity->TicksPerPoint = 100;
        // A contract is written with its own count plus its commodity's, 2 + 3 = 5, while the
        // commodity's own record keeps the 3.
        commodity->MarketSubscriptionCount = 3;
        api.CommodityQ->Add(commodity);
        // Only DEC25 goes on the keep list below, so the reference file carries it alone. MAR26
        // reaches the disk through the contracts file, which lets the tests tell the two loads
        // apart.
        for (const char* date : {"DEC25", "MAR26"}) api.ContractQ->Add(NewContract(date));
        // Kept under two keys: still written once.
        auto kept = api.ContractQ->FindContract("Eurex", "FGBL", "DEC25");
        api.ContractQ->KeepList.Add("a", kept);
        api.ContractQ->KeepList.Add("b", kept);
        auto rate = std::make_shared<TExchangeRate>();
        rate->Currency = "USD";
        rate->Rate = 1.25;
        api.ExchangeRateQ->Add(rate);
        auto type = std::make_shared<TOrderTypeItem>();
        type->Name = "LMT";
        type->SetExchangeName("Eurex");
        type->PricesRequired = 1;
        type->VolumesRequired = 1;
        type->OrderTypeID = otLimit;
        type->TimeTriggered = 'N';
        type->RealSynthetic = 'R';
        type->GTCFlag = 'Y';
        type->TicketType = "E";
        api.OrderTypeQ->Add(type);
        auto report = std::make_shared<TReportType>();
        report->ReportType = "Daily";
        api.ReportTypeQ->Add(report);
        // One negative and one positive sequence: after a load the next local id has to be -4, one
        // below the lowest sequence here, and not a value derived from the 5.
        for (const char* sequence : {"-3", "5"}) {
            auto message = std::make_shared<TUserMessage>();
            message->Sequence = sequence;
            message->Content = "Hello";
            message->IsAlert = alAlert;
            api.UserMessageQ->Add(message);
        }
        api.RefDataTimestamp.Set("20251103120000");
    }

    // Needs FillReferenceData first, since the fill takes its contract from the queue. The account
    // name on the fill matches the account added above it, which is what the position check after
    // a reload relies on.
    void AddTradingData(TClassAPI& api) {
        auto account = std::make_shared<TTraderAccountItem>();
        account->TraderAccount = "ACC1";
        account->LossLimit = 5000;
        api.TraderAccountQ->Add(account);
        auto fill = std::make_shared<TFill>();
        fill->FillID = "77";
        fill->OrderID = "101";
        fill->Lots = 3;
        fill->Price = 97.5;
        fill->BuySell = TPurchase::Buy;
        fill->FillType = fltpFILL;
        fill->Contract = api.ContractQ->FindContract("Eurex", "FGBL", "DEC25");
        fill->SetAccountName("ACC1");
        api.FillQ->Add(fill);
    }

    // A second central object started on the client path, as the next run would.
    TClassAPI& Restart(bool initReset = false) {
        // Destroys the previous object before the next is built; the assignment alone would
        // construct the new one while the old one still existed and perhaps still used the files.
        // A reference returned by an earlier call is dangling from here on.
        next_.reset();
        next_ = std::make_unique<TClassAPI>();
        // Set before the start-up, which decides by it whether the cached reference data is loaded
        // at all.
        next_->InitReset = initReset;
        next_->StartupRepository();
        return *next_;
    }

    // Waits up to ten seconds for the reading to be over and then joins the thread, so the caller
    // can look at the queues without racing it. The ASSERT leaves only this helper: after a
    // timeout the stop is skipped and the calling test carries on with a failure recorded.
    static void WaitForContracts(TClassAPI& api) {
        ASSERT_EQ(api.ContractsReadEvent.WaitFor(10000), platform::WaitResult::Signaled);
        StopContractFileThread(api, true);
    }

    std::string File(const char* name) const { return dir_.File(name); }

    std::unique_ptr<TClassAPI> next_;
};

// Follows each logon field to the place it has after a restart: Sequence becomes LastLogonID,
// DBSequence the trade sequence, RefSequence the highest id, LastDate the trading date and
// DBIdentifier the database id. The six values differ from one another, so a swapped pair would
// show.
TEST_F(CacheTest, TheLogonFileIsTheTestWritersBytes) {
    auto logon = std::make_shared<TUserLogon>();
    logon->Sequence = 57;
    logon->UserName = "TRADER1";
    logon->LastDate = 20251103;
    logon->DBSequence = "4411";
    logon->RefSequence = "8800";
    logon->DBIdentifier = "DB7";
    Api().UserLogonQ->SetLogon(logon);
    Api().UserLogonQ->SaveLogon();
    EXPECT_EQ(test::ReadFile(File("logon.dat")), LogonBytes());
    TClassAPI& next = Restart();
    EXPECT_EQ(next.Logon.LastLogonID, 57);
    EXPECT_EQ(next.TradeSequence.Get(), "4411");
    EXPECT_EQ(next.GetHighestID(), "8800");
    EXPECT_EQ(next.TradingDate, 20251103);
    EXPECT_EQ(next.DatabaseID.Get(), "DB7");
    EXPECT_FALSE(next.Logon.LogonFileMissing);
}

TEST_F(CacheTest, TheReferenceFileIsTheTestWritersBytesAndLoadsBack) {
    FillReferenceData(Api());
    const std::string bytes = EncodeReferenceData(Api());
    // Each queue is a count followed by its records, and an empty queue still writes its 0. The
    // timestamp at the end is a lone text without a count.
    const std::string expected = Bytes()
                                     .Magic()
                                     .Var(0)  // trader accounts
                                     .Var(1).Text("USD").Float(1.25)
                                     .Var(1).Raw(ExchangeBytes())
                                     .Var(1).Raw(CommodityBytes())
                                     .Var(1).Raw(ContractBytes("DEC25", 5))  // its own 2 and its commodity's 3
                                     .Var(1).Raw(OrderTypeBytes())
                                     .Var(0)  // orders
                                     .Var(0)  // fills
                                     .Var(2).Raw(UserMessageBytes("-3")).Raw(UserMessageBytes("5"))
                                     .Var(1).Text("Daily")
                                     .Var(0)  // reports
                                     .Var(0)  // margin ratings
                                     .Text("20251103120000")
                                     .Str();
    EXPECT_EQ(bytes, expected);

    // The file is written directly, without a shutdown and without a contracts file beside it, so
    // the restart can find one contract only, the kept DEC25.
    test::WriteFile(File(kReferenceFileName), bytes);
    TClassAPI& next = Restart();
    WaitForContracts(next);
    EXPECT_EQ(next.ContractQ->ContractCount(), 1);
    EXPECT_EQ(next.RefDataTimestamp.Get(), "20251103120000");
    // Subscriptions are the session's: none after a load.
    EXPECT_EQ(next.CommodityQ->FindCommodity("Eurex", "FGBL")->MarketSubscriptionCount, 0);
    EXPECT_EQ(next.ContractQ->FindContract("Eurex", "FGBL", "DEC25")->MarketSubscriptionCount(), 0);
    // Local messages take ids below the loaded ones.
    EXPECT_EQ(next.NextLocalMessageID(), -4);
    // The same queues write the same bytes, but for the counts now 0.
    std::string again = expected;
    // The commodity block and the contract block stand next to each other in the file, so one
    // search covers both places where a count changes, the commodity's 3 and the contract's 5.
    const std::string withCounts = CommodityBytes() + Bytes().Var(1).Raw(ContractBytes("DEC25", 5)).Str();
    std::string commodity = CommodityBytes();
    // The subscription count follows the Group text directly, so it sits five characters after the
    // start of "Bonds". 3 and 0 both take one byte in Var, which is why overwriting that byte is
    // enough.
    commodity[commodity.find("Bonds") + 5] = '\x00';
    const std::string withoutCounts = commodity + Bytes().Var(1).Raw(ContractBytes("DEC25", 0)).Str();
    again.replace(again.find(withCounts), withCounts.size(), withoutCounts);
    TItemOwnerScope owner(next);
    EXPECT_EQ(EncodeReferenceData(next), again);
}

TEST_F(CacheTest, TheContractsFileIsTheTestWritersBytesAndLoadsBehindTheReferenceFile) {
    FillReferenceData(Api());
    std::string bytes;
    // Unlike the reference file, this one takes the whole queue, kept or not, so both contracts
    // are expected, each with the combined count of 5.
    ASSERT_TRUE(EncodeContractsFile(Api().ContractQ->Snapshot(), bytes));
    EXPECT_EQ(bytes, Bytes().Magic().Var(2).Raw(ContractBytes("DEC25", 5)).Raw(ContractBytes("MAR26", 5)).Str());

    test::WriteFile(File(kContractsFileName), bytes);
    test::WriteFile(File(kReferenceFileName), EncodeReferenceData(Api()));
    TClassAPI& next = Restart();
    WaitForContracts(next);
    // DEC25 came with the reference file and is not appended again.
    EXPECT_EQ(next.ContractQ->ContractCount(), 2);
    EXPECT_EQ(next.ContractQ->ByName.Count(), 2);
    EXPECT_NE(next.ContractQ->FindContract("Eurex", "FGBL", "MAR26"), nullptr);
    EXPECT_EQ(next.ContractQ->FindContract("Eurex", "FGBL", "MAR26")->MarketSubscriptionCount(), 0);
    EXPECT_EQ(next.ContractQ->KeepList.Count(), 1);  // what the reference file brought
    // The two counts in the trace show the order of the loads: the reference file had already put
    // DEC25 in the queue when the thread began, and the thread added just MAR26.
    const std::string trace = TraceLog();
    EXPECT_NE(trace.find("Reading Contracts Started - Current Count = 1, start time : "), std::string::npos);
    EXPECT_NE(trace.find("Reading Contracts Ended - Current Count = 2, end time : "), std::string::npos);
}

TEST_F(CacheTest, ASavingShutdownRoundTripsEveryQueue) {
    FillReferenceData(Api());
    AddTradingData(Api());
    // Subscriptions do not outlive the session; without any the bytes come back whole.
    Api().CommodityQ->FindCommodity("Eurex", "FGBL")->MarketSubscriptionCount = 0;
    for (const auto& item : Api().ContractQ->Snapshot()) static_cast<TContractItem&>(*item).SetMarketSubscriptionCount(0);
    // A shutdown saves the reference file only after a logon, so the flag stands in for one.
    Api().Logon.LoggedOn = true;
    // The contracts file gets its own thread. Stopping it with true lets the write finish, so
    // MAR26, which is not on the keep list, is on disk before the restart.
    StartContractFileWriter(Api());
    StopContractFileThread(Api(), true);
    // Taken before the shutdown, while the queues still hold the session's data, and compared at
    // the end with what the restarted object encodes.
    std::string before;
    {
        TItemOwnerScope owner(Api());
        before = EncodeReferenceData(Api());
    }
    Api().ShutdownRepository();
    EXPECT_TRUE(test::Exists(File(kReferenceFileName)));
    Api().StartupRepository();  // the fixture's object goes on as the next run

    TClassAPI& next = Restart();
    WaitForContracts(next);
    EXPECT_EQ(next.ContractQ->ContractCount(), 2);
    EXPECT_EQ(next.TraderAccountQ->Count(), 1);
    ASSERT_EQ(next.FillQ->Count(), 1);
    const auto fill = next.FillQ->ItemAs<TFill>(0);
    // Compares pointers: the loaded fill must refer to the very contract object in the queue, not
    // to an equal copy, or positions and prices would be kept on two objects.
    EXPECT_EQ(fill->Contract, next.ContractQ->FindContract("Eurex", "FGBL", "DEC25"));
    EXPECT_EQ(fill->AccountName(), "ACC1");
    // The loaded fill rebuilt the account's position in its contract.
    EXPECT_TRUE(static_cast<bool>(fill->Contract->GetAccountPosition("ACC1")));
    EXPECT_EQ(next.UserMessageQ->Count(), 2);
    TItemOwnerScope owner(next);
    EXPECT_EQ(EncodeReferenceData(next), before);
}

// Runs one start per row and checks what was loaded, what was traced and whether a contracts-file
// thread exists. No row has a logon file, so LastLogonID is -1 throughout.
TEST_F(CacheTest, StartConditions) {
    FillReferenceData(Api());
    const std::string good = EncodeReferenceData(Api());
    std::string badMagic = good;
    badMagic[0] = '\x9C';
    struct Case {
        const char* name;
        std::string info;  // empty: no file
        bool initReset;
        const char* traceLine;
        int exchanges;
        bool reads;  // a contracts-file thread runs
    };
    // The cut row ends after "Bon" although the length byte promises five characters. The exchange
    // in front of it was already read and stays, hence its count of 1, whereas a wrong mark stops
    // the load before any record. With InitReset an intact file is passed over without a trace
    // line.
    const Case cases[] = {
        {"no files", "", false, nullptr, 0, false},
        {"bad magic", badMagic, false,
         "Exception loading Reference Data: Invalid IndexList Stream Version", 0, false},
        {"cut inside the commodities", good.substr(0, good.find("Bonds") + 3), false,
         "Exception loading Reference Data: Unexpected end of stream", 1, false},
        {"InitReset", good, true, nullptr, 0, false},
        {"whole", good, false, nullptr, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file of the previous row would otherwise still be there for a row that wants none.
        platform::DeleteFile(File(kReferenceFileName));
        if (!c.info.empty()) test::WriteFile(File(kReferenceFileName), c.info);
        // The trace log grows over all rows, so each row looks only at what was added after this
        // position.
        const std::size_t traceBefore = TraceLog().size();
        TClassAPI& next = Restart(c.initReset);
        EXPECT_TRUE(next.Logon.LogonFileMissing);
        EXPECT_EQ(next.Logon.LastLogonID, -1);
        EXPECT_EQ(next.ExchangeQ->Count(), c.exchanges);
        {
            // ContractDataThread is shared with the code that starts and stops the thread, so it
            // is read under the lock that guards it.
            std::lock_guard control(next.ContractThreadControl);
            EXPECT_EQ(next.ContractDataThread != nullptr, c.reads);
        }
        const std::string trace = TraceLog().substr(traceBefore);
        if (c.traceLine != nullptr) {
            EXPECT_NE(trace.find(c.traceLine), std::string::npos) << trace;
        }
        // Ties the two together in both directions: a row without an expected line fails if any
        // load exception was traced.
        EXPECT_EQ(trace.find("Exception loading") == std::string::npos, c.traceLine == nullptr) << trace;
    }
}

TEST_F(CacheTest, AShutdownWithoutALogonLeavesTheOldFileAsItWas) {
    test::WriteFile(File(kReferenceFileName), "old bytes");
    // The queues are filled so that there would be something to save; the missing logon alone
    // keeps the old file in place.
    FillReferenceData(Api());
    Api().ShutdownRepository();
    EXPECT_EQ(test::ReadFile(File(kReferenceFileName)), "old bytes");
    Api().StartupRepository();
}

// Refuses the reference file without touching the disk and writes every other file as usual, so a
// test sees the effect of that one failure.
bool FailReferenceFile(const std::string& path, const std::string& content) {
    if (path.ends_with(kReferenceFileName)) return false;
    return platform::WriteFileAtomically(path, content);
}

// The logon file records how far the cached data goes. Once the reference file could not be saved
// the two no longer match, so the shutdown deletes logon.dat, and the next start reports -1 as it
// does when no logon was ever saved.
TEST_F(CacheTest, AFailedSaveKeepsTheOldFileAndDropsTheLogonSoTheNextLogonResets) {
    test::WriteFile(File(kReferenceFileName), "old bytes");
    auto logon = std::make_shared<TUserLogon>();
    logon->Sequence = 57;
    logon->UserName = "TRADER1";
    Api().UserLogonQ->SetLogon(logon);
    Api().UserLogonQ->SaveLogon();
    FillReferenceData(Api());
    // Without this the shutdown would not try to save, and the failing writer would not be
    // reached.
    Api().Logon.LoggedOn = true;
    Api().CacheFileWriter = &FailReferenceFile;
    Api().ShutdownRepository();
    EXPECT_EQ(test::ReadFile(File(kReferenceFileName)), "old bytes");
    EXPECT_FALSE(test::Exists(File("logon.dat")));
    EXPECT_NE(TraceLog().find("logon.dat deleted"), std::string::npos);
    Api().StartupRepository();
    TClassAPI& next = Restart();
    EXPECT_EQ(next.Logon.LastLogonID, -1);
}

TEST_F(CacheTest, AContractsFileNotWrittenDropsTheLogonToo) {
    auto logon = std::make_shared<TUserLogon>();
    logon->Sequence = 57;
    Api().UserLogonQ->SetLogon(logon);
    Api().UserLogonQ->SaveLogon();
    Api().Logon.LoggedOn = true;
    // The plus turns the lambda into a plain function pointer. For the contracts file the && stops
    // at its first operand, so nothing is written and the call returns false.
    Api().CacheFileWriter = +[](const std::string& path, const std::string& content) {
        return !path.ends_with(kContractsFileName) && platform::WriteFileAtomically(path, content);
    };
    StartContractFileWriter(Api());
    StopContractFileThread(Api(), true);
    // The failed write happens on the thread, well before the shutdown. This flag carries it over,
    // so that the shutdown drops logon.dat even though its own save of the reference file
    // succeeds.
    EXPECT_TRUE(Api().ContractsFileDue);
    Api().ShutdownRepository();
    EXPECT_TRUE(test::Exists(File(kReferenceFileName)));
    EXPECT_FALSE(test::Exists(File("logon.dat")));
    Api().StartupRepository();
}

// ---- The gated reader -------------------------------------------------------------------

// Holds RuvoCont.dat's reading until the test opens it, or until the thread is told
// to terminate.
struct Gate {
    // Guards open and entered. The condition variable serves both directions: the hook announces
    // that it has arrived, and the test announces that it may go on.
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    // Set by whichever hook arrives and not reset by it; a test that uses the gate a second time
    // has to clear it itself.
    bool entered = false;
};
// The hooks have no parameter for a context, so they find the gate through this global. It must be
// set for as long as a thread can still enter one of them.
Gate* gGate = nullptr;

bool GatedRead(const std::string& path, platform::FileBytes& content, const std::atomic<bool>& stop) {
    {
        // A stop request does not notify the condition variable, so the loop below wakes every
        // millisecond to look at the flag. Waiting for the notification alone would leave a
        // terminating thread, and whoever joins it, stuck at a closed gate.
        std::unique_lock guard(gGate->lock);
        gGate->entered = true;
        gGate->changed.notify_all();
        while (!gGate->open && !stop) gGate->changed.wait_for(guard, std::chrono::milliseconds(1));
    }
    // Reached after a stop as well as after an opening, with the gate's lock already released so
    // that Open is not held up by the disk.
    return platform::ReadWholeFile(path, content);
}

// There is no stop flag here: the write waits until the gate opens, however long that takes.
// Whoever waits for this thread must leave another thread free to call Open.
bool GatedWrite(const std::string& path, const std::string& content) {
    {
        std::unique_lock guard(gGate->lock);
        gGate->entered = true;
        gGate->changed.notify_all();
        gGate->changed.wait(guard, [] { return gGate->open; });
    }
    return platform::WriteFileAtomically(path, content);
}

class GatedCacheTest : public CacheTest {
protected:
    void SetUp() override {
        CacheTest::SetUp();
        gGate = &gate_;
        FillReferenceData(Api());
        std::string bytes;
        ASSERT_TRUE(EncodeContractsFile(Api().ContractQ->Snapshot(), bytes));
        test::WriteFile(File(kContractsFileName), bytes);
        // MAR26 leaves the queue before the reference file is encoded, so after a restart only the
        // contracts file can bring it back. A successful look-up of it therefore proves that the
        // held reading was completed.
        Api().ContractQ->Clear();
        Api().ContractQ->Add(NewContract("DEC25"));
        test::WriteFile(File(kReferenceFileName), EncodeReferenceData(Api()));
    }
    void TearDown() override {
        // The order matters: opening frees a thread held at the gate, the base tear-down then
        // destroys the object and joins that thread, and only after that may the global be
        // cleared, because a hook still running would dereference it.
        Open();
        CacheTest::TearDown();
        gGate = nullptr;
    }
    void Open() {
        // The flag changes under the lock, so a hook cannot check it, miss the notification and
        // then sleep.
        std::lock_guard guard(gate_.lock);
        gate_.open = true;
        gate_.changed.notify_all();
    }
    void WaitEntered() {
        std::unique_lock guard(gate_.lock);
        // Once this succeeds the thread is known to be inside the hook. The limit of ten seconds
        // turns a thread that never starts into a failure instead of a hang.
        ASSERT_TRUE(gate_.changed.wait_for(guard, std::chrono::seconds(10), [&] { return gate_.entered; }));
    }
    // A central object whose start-up reads through the gate.
    TClassAPI& GatedStart() {
        next_ = std::make_unique<TClassAPI>();
        // Set between construction and start-up, since the start-up launches the reading thread.
        // Restart does both in one go and leaves no room for this.
        next_->CacheFileReader = &GatedRead;
        next_->StartupRepository();
        return *next_;
    }
    Gate gate_;
};

TEST_F(GatedCacheTest, LookUpsWaitForTheReadingAndFindTheContract) {
    TClassAPI& next = GatedStart();
    EXPECT_TRUE(next.ReadingContracts);
    WaitEntered();
    std::atomic<int> found{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&] {
            if (next.ContractQ->FindContract("Eurex", "FGBL", "MAR26")) ++found;
        });
    }
    // Holds whether or not the waiters have reached their look-up yet, as MAR26 cannot be in the
    // queue while the gate is shut, so the check does not depend on timing.
    EXPECT_EQ(found, 0);
    Open();
    for (std::thread& waiter : waiters) waiter.join();
    EXPECT_EQ(found, 2);
    EXPECT_FALSE(next.ReadingContracts);
}

TEST_F(GatedCacheTest, AResettingClearDuringTheReadingJoinsTheThread) {
    TClassAPI& next = GatedStart();
    WaitEntered();
    // The gate stays closed in this test, so the join can return only because GatedRead notices
    // the stop flag.
    next.ClearQueues();  // tells it to terminate and joins it
    EXPECT_FALSE(next.ReadingContracts);
    // The event is set even though the reading was broken off; anyone waiting for the contracts
    // would otherwise wait on.
    EXPECT_TRUE(next.ContractsReadEvent.IsSet());
    EXPECT_EQ(next.ContractQ->ContractCount(), 0);
    std::lock_guard control(next.ContractThreadControl);
    EXPECT_EQ(next.ContractDataThread, nullptr);
}

TEST_F(GatedCacheTest, TheDestructionDuringAReadingOrAWriteJoinsTheThread) {
    GatedStart();
    WaitEntered();
    next_.reset();  // not saving: told to terminate
    // Changed without the lock, which is fine here because the reading thread has been joined and
    // no other thread uses the gate.
    gate_.entered = false;
    gate_.open = false;
    TClassAPI& writer = Restart();
    WaitForContracts(writer);
    // Makes the coming destruction a saving one. The reading half above ran without a logon and
    // was told to terminate instead.
    writer.Logon.LoggedOn = true;
    writer.CacheFileWriter = &GatedWrite;
    StartContractFileWriter(writer);
    WaitEntered();
    // The destruction waits for the write and the write waits for the gate, so on the test's own
    // thread the two would block each other before Open was reached. The writer reference must not
    // be used from here on.
    std::thread destroy([&] { next_.reset(); });  // a saving one lets the write finish
    Open();
    destroy.join();
    EXPECT_TRUE(test::Exists(File(kContractsFileName)));
}

TEST_F(GatedCacheTest, TwoRestartsKeepTheContractCount) {
    Open();
    // Three runs, a first start and two restarts. Each one writes the contracts file that the next
    // one reads, so a contract appended twice would push the count above 2 and keep growing from
    // run to run.
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        TClassAPI& next = Restart();
        WaitForContracts(next);
        EXPECT_EQ(next.ContractQ->ContractCount(), 2);
        next.Logon.LoggedOn = true;
        StartContractFileWriter(next);
        StopContractFileThread(next, true);
    }
}

// ---- Emptying the queues ------------------------------------------------------------------

class ResetQueuesTest : public test::InitialisedTest {};

TEST_F(ResetQueuesTest, ResettingTheTradingQueuesKeepsTheReferenceData) {
    auto exchange = std::make_shared<TExchange>("Eurex");
    Api().ExchangeQ->Add(exchange);
    auto contract = std::make_shared<TContractItem>();
    contract->SetExchangeStr("Eurex");
    contract->SetCommodityStr("FGBL");
    contract->SetContractDate("DEC25");
    Api().ContractQ->Add(contract);
    auto account = std::make_shared<TTraderAccountItem>();
    account->TraderAccount = "ACC1";
    Api().TraderAccountQ->Add(account);
    auto fill = std::make_shared<TFill>();
    fill->FillID = "77";
    fill->Contract = contract;
    Api().FillQ->Add(fill);
    auto message = std::make_shared<TUserMessage>();
    message->Sequence = "5";
    Api().UserMessageQ->Add(message);
    Api().OrderIDs.LocalOrderCounter = 4;
    // Throws away the events raised by the additions, so that the list checked below holds only
    // what the reset itself sends.
    DrainEvents();
    Api().ResetTradingQueues();
    EXPECT_EQ(DrainedEvents(), (std::vector<std::string>{"30"}));
    EXPECT_EQ(Api().FillQ->Count(), 0);
    EXPECT_EQ(Api().UserMessageQ->Count(), 0);
    EXPECT_EQ(Api().OrderIDs.LocalOrderCounter, 0);
    EXPECT_TRUE(Api().QueuesReset);
    EXPECT_EQ(Api().ExchangeQ->Count(), 1);
    EXPECT_EQ(Api().ContractQ->ContractCount(), 1);
    EXPECT_EQ(Api().TraderAccountQ->Count(), 1);
    // The full clear takes the exchanges, contracts and accounts that the trading reset has just
    // left in place.
    Api().ClearQueues();
    EXPECT_EQ(Api().ExchangeQ->Count(), 0);
    EXPECT_EQ(Api().ContractQ->ContractCount(), 0);
    EXPECT_EQ(Api().TraderAccountQ->Count(), 0);
}

}  // namespace
}  // namespace ruvo
