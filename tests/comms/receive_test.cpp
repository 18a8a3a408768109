#include "comms/receive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "comms/classic_fields.h"
#include "comms/dispatch.h"
#include "model/classapi.h"
#include "model/clientpath.h"
#include "model/errors.h"
#include "model/log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "support/peer.h"
#include "support/test_support.h"

namespace ruvo {
namespace {

using test::ContainsInOrder;
using test::SplitLines;
using test::WithoutTimeStamps;

std::string Soh(std::string text) {
    std::replace(text.begin(), text.end(), '|', kSOH);
    return text;
}

// Two length bytes, high first, then the body.
std::string Frame(const std::string& body) {
    std::string frame(2, '\0');
    frame[0] = static_cast<char>(body.size() >> 8);
    frame[1] = static_cast<char>(body.size() & 0xFF);
    return frame + body;
}

struct Seen {
    TPriceSource link;
    std::string body;  // the classic body, or the field list's "Msg" and "T"
    bool blankBehind;  // a classic body was followed by blanks to the end of the block
};

std::vector<Seen>& SeenFrames() {
    static std::vector<Seen> seen;
    return seen;
}

void RecordClassic(std::string_view body, TPriceSource link, uint16_t length) {
    const std::string_view rest = body.substr(length);
    const bool blank = body.size() == static_cast<std::size_t>(kFrameBlockSize) &&
                       rest.find_first_not_of(' ') == std::string_view::npos;
    SeenFrames().push_back({link, std::string(body.substr(0, length)), blank});
}

void RecordFields(const TFieldsList& fields, TPriceSource link) {
    SeenFrames().push_back({link, fields.GetField("Msg") + "/" + fields.GetField("T"), true});
}

// The state whose socket the next handler replaces, as the connection does when
// the link drops while a block is being processed.
TReceiveState* gReplacedState = nullptr;
void ReplaceSocket(std::string_view body, TPriceSource link, uint16_t length) {
    RecordClassic(body, link, length);
    ++gReplacedState->SocketGeneration;
}

void Throw(const TFieldsList&, TPriceSource) { throw EConvertError("decoder failed"); }

// The default tables with some routes added or replaced, in place while it lives.
class ScopedRoutes {
public:
    ScopedRoutes(std::initializer_list<TClassicRoute> classic, std::initializer_list<TFieldsRoute> fields = {})
        : ScopedRoutes(std::vector<TClassicRoute>(classic), std::vector<TFieldsRoute>(fields)) {}
    ScopedRoutes(const std::vector<TClassicRoute>& classic, const std::vector<TFieldsRoute>& fields)
        : classic_(Merge(DefaultDispatchTables().Classic, classic)),
          fields_(Merge(DefaultDispatchTables().Fields, fields)),
          tables_{classic_, fields_} {
        SetDispatchTables(&tables_);
    }
    ~ScopedRoutes() { SetDispatchTables(nullptr); }
    ScopedRoutes(const ScopedRoutes&) = delete;
    ScopedRoutes& operator=(const ScopedRoutes&) = delete;

private:
    template <typename Route>
    static std::vector<Route> Merge(std::span<const Route> base, const std::vector<Route>& extra) {
        std::vector<Route> routes;
        for (const Route& r : base) {
            const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const Route& e) { return e.Code == r.Code; });
            if (!replaced) routes.push_back(r);
        }
        routes.insert(routes.end(), extra.begin(), extra.end());
        std::sort(routes.begin(), routes.end(), [](const Route& a, const Route& b) { return a.Code < b.Code; });
        return routes;
    }

    std::vector<TClassicRoute> classic_;
    std::vector<TFieldsRoute> fields_;
    TDispatchTables tables_;
};

class ReceiveTest : public test::LibraryTest {
protected:
    void SetUp() override {
        test::LibraryTest::SetUp();
        OpenTraceLog();
        SetTraceDepth(kTraceDepth);
        api_ = new TClassAPI;
        GlobalAPI = api_;
        SeenFrames().clear();
    }
    void TearDown() override {
        SeenFrames().clear();
        test::LibraryTest::TearDown();
    }

    void Feed(TPriceSource link, const std::string& bytes) {
        CopyToMainBuffer(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()), link,
                         state_);
    }
    std::vector<std::string> Bodies() const {
        std::vector<std::string> bodies;
        for (const Seen& s : SeenFrames()) bodies.push_back(s.body);
        return bodies;
    }
    std::vector<std::string> Trace() const { return WithoutTimeStamps(SplitLines(TraceLog())); }
    std::string Traceback() const {
        const std::string path = dir_.File("traceback.txt");
        std::FILE* file = std::fopen(path.c_str(), "w");
        DumpTraceback(file);
        std::fclose(file);
        return test::ReadFile(path);
    }

    TClassAPI* api_ = nullptr;
    TReceiveState state_;
    platform::ManualClock clock_{1'709'633'472'000};  // 05/03/2024 10:11:12 UTC, installed by tests that show times
};

// The frames of the reassembly fixture and the bodies they must give, in order.
struct Fixture {
    std::string stream;
    std::vector<std::string> bodies;
};

Fixture SmallFixture() {
    Fixture f;
    const std::string first = "0084" + std::string(20, 'A');
    const std::string longer = "0084" + std::string(300, 'L');
    f.stream = Frame(first) + std::string("\x80\x05", 2) + "0084B"  // bit 7 is no part of the length
               + std::string(2, '\0')                               // an empty frame is passed over
               + Frame(std::string("Z084\x01\x00\x05", 7))          // damaged compression: dropped
               + Frame(longer) + Frame("0084S");                    // short after long: blanks behind it
    f.bodies = {first, "0084B", longer, "0084S"};
    return f;
}

Fixture LargeFixture() {
    Fixture f = SmallFixture();
    const std::string oversize(kMaxReceivedBody + 1, '9');
    const std::string largest = "0084" + std::string(kMaxReceivedBody - 4, 'X');
    f.stream += Frame(oversize) + Frame("0084after") + Frame(largest) + Frame("0084end");
    f.bodies.insert(f.bodies.end(), {"0084after", largest, "0084end"});
    return f;
}

TEST_F(ReceiveTest, EverySplitGivesTheSameFramesInOrder) {
    const ScopedRoutes routes({{84, &RecordClassic}});
    const Fixture small = SmallFixture();
    const std::size_t n = small.stream.size();
    auto check = [&](const std::vector<std::size_t>& cuts) {
        SeenFrames().clear();
        std::size_t from = 0;
        for (std::size_t cut : cuts) {
            Feed(psPriceFeed, small.stream.substr(from, cut - from));
            from = cut;
        }
        Feed(psPriceFeed, small.stream.substr(from));
        ASSERT_EQ(Bodies(), small.bodies) << "cuts at " << testing::PrintToString(cuts);
        for (const Seen& s : SeenFrames()) ASSERT_TRUE(s.blankBehind) << s.body;
        ASSERT_EQ(state_.RcvIndex, 0);
    };
    // Two blocks cut anywhere; three blocks with a short middle one, so that a frame
    // spans three blocks with a cut between its length bytes.
    for (std::size_t i = 0; i <= n; ++i) {
        for (std::size_t j = i; j <= n && j <= i + 8; ++j) check({i, j});
    }
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < n; ++i) everyByte.push_back(i);
    check(everyByte);
}

TEST_F(ReceiveTest, OversizeFramesArePassedOverInStep) {
    const ScopedRoutes routes({{84, &RecordClassic}});
    const Fixture large = LargeFixture();
    // Every cut near a frame boundary (the length bytes among them), and a stride elsewhere.
    std::vector<std::size_t> cuts;
    for (std::size_t pos = 0; pos < large.stream.size();) {
        const std::size_t body = (static_cast<uint8_t>(large.stream[pos]) & 0x7F) * 256u +
                                 static_cast<uint8_t>(large.stream[pos + 1]);
        for (std::size_t d = 0; d < 5; ++d) cuts.push_back(pos + d);
        pos += 2 + body;
        for (std::size_t d = 1; d < 4 && d <= pos; ++d) cuts.push_back(pos - d);
    }
    for (std::size_t i = 0; i < large.stream.size(); i += 61) cuts.push_back(i);
    for (std::size_t cut : cuts) {
        SeenFrames().clear();
        Feed(psPriceFeed, large.stream.substr(0, cut));
        Feed(psPriceFeed, large.stream.substr(cut));
        ASSERT_EQ(Bodies(), large.bodies) << "cut at " << cut;
    }
    EXPECT_TRUE(ContainsInOrder(Trace(), {"CopyToMainBuffer: frame of 8191 bytes is longer than the frame block; skipped"}));
}

TEST_F(ReceiveTest, ANewSocketDropsThePartialFrameAndTheRestOfTheBlock) {
    const ScopedRoutes routes({{84, &RecordClassic}, {85, &ReplaceSocket}});
    gReplacedState = &state_;
    Debugging = true;
    // Between blocks: half a frame from the old socket, then the new socket's first frame.
    Feed(psPriceFeed, Frame("0084old-socket").substr(0, 7));
    ++state_.SocketGeneration;
    Feed(psPriceFeed, Frame("0084new"));
    EXPECT_EQ(Bodies(), std::vector<std::string>{"0084new"});

    // Within a block: the socket goes while its first frame is handled.
    SeenFrames().clear();
    Feed(psPriceFeed, Frame("0085drop") + Frame("0084lost") + Frame("0084lo"));
    Feed(psPriceFeed, Frame("0084next"));
    EXPECT_EQ(Bodies(), (std::vector<std::string>{"0085drop", "0084next"}));
    EXPECT_TRUE(ContainsInOrder(Trace(), {"RcvIndx:  indx reset inside loop"}));
}

TEST_F(ReceiveTest, CodesAreReadTrimmed) {
    const ScopedRoutes routes({{88, &RecordClassic}});
    api_->QuellorMode = false;
    Feed(psHost, Frame("0088first") + Frame(" 088second"));
    // A compressed body: letter Z (the identity table), no copy items.
    Feed(psHost, Frame(std::string("Z088\x00\x00", 6) + "third"));
    EXPECT_EQ(Bodies(), (std::vector<std::string>{"0088first", " 088second", " 088third"}));
    EXPECT_EQ(ErrorLog(), "");
}

TEST_F(ReceiveTest, ACodeThatIsNoNumberIsReported) {
    platform::SetClock(&clock_);
    api_->QuellorMode = false;
    Feed(psHost, Frame("00A1 body"));
    EXPECT_EQ(ErrorLog(),
              "\nEXCEPTION error in ProcessMessage\nWhen: 05/03/2024 10:11:12\nMessage no: 00A1"
              "\nE.msg: '00A1' is not a valid integer value\nSource: psHost\nE.Classname: EConvertError\n");
    EXPECT_NE(Traceback().find("ProcessMessage Exception: '00A1' is not a valid integer value"), std::string::npos);
    // Caught by the dispatcher: nothing for the message-error log.
    EXPECT_FALSE(test::Exists(dir_.File(kMessageErrorLogName)));
}

// A peer that sends the same undecodable frame over and over gets one report a
// minute, which says how many were left out.
TEST_F(ReceiveTest, RepeatedFailuresAreReportedOnceAMinute) {
    platform::SetClock(&clock_);
    api_->QuellorMode = false;
    std::string flood;
    for (int i = 0; i < 1000; ++i) flood += Frame("00A1 body");
    for (int round = 0; round < 20; ++round) Feed(psHost, flood);
    const auto reports = [&] { return test::SplitLines(ErrorLog()); };
    const auto count = [](const std::vector<std::string>& lines, const std::string& text) {
        return std::count(lines.begin(), lines.end(), text);
    };
    EXPECT_EQ(count(reports(), "EXCEPTION error in ProcessMessage"), 1);
    // Another kind is reported at once.
    Feed(psHost, Frame("00B2 body"));
    EXPECT_EQ(count(reports(), "EXCEPTION error in ProcessMessage"), 2);
    clock_.Advance(59'999);
    Feed(psHost, Frame("00A1 body"));
    EXPECT_EQ(count(reports(), "EXCEPTION error in ProcessMessage"), 2);
    clock_.Advance(1);
    Feed(psHost, Frame("00A1 body"));
    const std::vector<std::string> lines = reports();
    EXPECT_EQ(count(lines, "EXCEPTION error in ProcessMessage"), 3);
    EXPECT_EQ(lines.back(), "Not written since the last report like it: 20000");
}

// Failures of ever new kinds still cannot fill the disk: the error log keeps to its
// limit and one predecessor.
TEST_F(ReceiveTest, AFloodOfFailuresKeepsTheErrorLogWithinItsLimit) {
    struct LimitBack {
        int64_t saved = ErrorLogLimit.exchange(8192);
        ~LimitBack() { ErrorLogLimit = saved; }
    } limit;
    api_->QuellorMode = false;
    for (int round = 0; round < 20; ++round) {
        std::string flood;
        for (int i = 0; i < 1000; ++i) {
            // Not a number: each a failure of a kind of its own.
            char code[8];
            std::snprintf(code, sizeof code, "0%c%02d", 'A' + i / 100, i % 100);
            flood += Frame(std::string(code) + " body");
        }
        Feed(psHost, flood);
    }
    const int64_t report = 200;  // one report's bytes, at most
    EXPECT_LE(platform::FileSize(dir_.File(kErrorLogName)), 8192 + report);
    EXPECT_GT(platform::FileSize(dir_.File(kErrorBackupName)), 8192 - report);
    EXPECT_LE(platform::FileSize(dir_.File(kErrorBackupName)), 8192 + report);
}

TEST_F(ReceiveTest, UnhandledAndIgnoredCodes) {
    struct Case {
        bool quellor;
        TPriceSource link;
        std::string body;
        const char* error;  // nullptr: ignored silently
    };
    const Case cases[] = {
        {false, psHost, "0081", "E.msg: Unhandled Message Code 81\nSource: psHost\nE.Classname: Exception"},
        {false, psHost, "0064", "E.msg: Unhandled Message Code 64\nSource: psHost"},
        {true, psPriceFeed, "00A1", "Message no: 00A1\nE.msg: '00A1' is not a valid integer value\nSource: psPriceFeed"},
        {false, psHost, "0039", nullptr},
        {false, psHost, "0041", nullptr},
        {true, psHost, Soh("Msg=3999|"), "E.msg: Unhandled Host Message Code 3999\nSource: psHost"},
        {true, psHost, Soh("Msg=3698|Seq=5|"), "Message no: 3698\nE.msg: Unhandled Host Message Code 3698"},
        {true, psHost, Soh("Msg=3002|"), nullptr},
        {true, psHost, Soh("Msg=3670|Seq=9|"), nullptr},
        {true, psHost, Soh("Msg=3678|"), nullptr},
        // Not a letter: a Quellor host frame is decoded only when it says "Enc".
        {true, psHost, Soh("XYZ=1|Msg=3678|"), nullptr},
    };
    for (const Case& c : cases) {
        test::WriteFile(dir_.File(kErrorLogName), "");
        api_->QuellorMode = c.quellor;
        Feed(c.link, Frame(c.body));
        const std::string log = ErrorLog();
        if (c.error == nullptr) {
            EXPECT_EQ(log, "") << c.body;
        } else {
            EXPECT_NE(log.find(c.error), std::string::npos) << c.body << "\n" << log;
        }
    }
}

TEST_F(ReceiveTest, WhileShuttingDownOnlyHandshakesGoOn) {
    const ScopedRoutes routes({{67, &RecordClassic}, {80, &RecordClassic}},
                              {{3624, &RecordFields}, {3602, &RecordFields}});
    api_->ShuttingDown = true;
    api_->QuellorMode = false;
    Feed(psHost, Frame("0067hs") + Frame("0080fill") + Frame("0081unknown"));
    api_->QuellorMode = true;
    Feed(psHost, Frame(Soh("Msg=3602|Seq=12|T=fill|")) + Frame(Soh("Msg=3624|T=reply|")));
    EXPECT_EQ(Bodies(), (std::vector<std::string>{"0067hs", "3624/reply"}));
    EXPECT_EQ(api_->TradeSequence.Get(), "0");
    EXPECT_EQ(ErrorLog(), "");
}

TEST_F(ReceiveTest, SequenceWatermarksAreSetBeforeDispatch) {
    const ScopedRoutes routes({}, {{3601, &RecordFields}, {3602, &RecordFields}, {3655, &RecordFields}});
    struct Step {
        std::string body;
        const char* trade;
        const char* reference;
    };
    const Step steps[] = {
        {Soh("Msg=3601|Flg=4|Seq=77|"), "0", "0"},   // a download of order details
        {Soh("Msg=3601|Flg=1|Seq=78|"), "78", "0"},
        {Soh("Msg=3602|Flg=4|Seq=79|"), "79", "0"},
        {Soh("Msg=3602|"), "", "0"},                // even an empty one
        {Soh("Msg=3655|Seq=500|"), "", "500"},
        {Soh("Msg=3655|Seq=400|"), "", "500"},       // only ever raised
        {Soh("Msg=3656|Seq=600|"), "", "600"},       // raised though the code has no decoder yet
    };
    for (const Step& s : steps) {
        Feed(psHost, Frame(s.body));
        EXPECT_EQ(api_->TradeSequence.Get(), s.trade) << s.body;
        EXPECT_EQ(api_->GetHighestID(), s.reference) << s.body;
    }
    EXPECT_EQ(SeenFrames().size(), 6u);
}

// Every code of the classic table and a few it does not list, each twice on each
// link, with a recorder in every route: the price link takes the price server's codes
// alone and traces every other code once; the host link takes every code it routes.
// The price link reads classic bodies whatever the host's dialect.
TEST_F(ReceiveTest, ThePriceLinkTakesOnlyThePriceServersCodes) {
    const std::vector<int32_t> priceServerCodes = {56, 57, 65, 67, 84, 85, 86, 314, 340, 345, 806, 807, 810};
    const auto priceServers = [&](int32_t code) {
        return std::find(priceServerCodes.begin(), priceServerCodes.end(), code) != priceServerCodes.end();
    };
    std::vector<TClassicRoute> recorders;
    for (const TClassicRoute& route : DefaultDispatchTables().Classic) recorders.push_back({route.Code, &RecordClassic});
    const ScopedRoutes routes(recorders, {});
    std::vector<std::string> codeTexts;
    for (const TClassicRoute& route : recorders) codeTexts.push_back(FormatMessageCode(route.Code));
    const std::size_t routed = codeTexts.size();
    for (const char* text : {"0000", "0090", "9999", "-999", "  -5"}) codeTexts.push_back(text);

    std::vector<std::string> expectedDrops;
    for (const bool quellor : {false, true}) {
        SCOPED_TRACE(quellor ? "Quellor host" : "classic host");
        api_->QuellorMode = quellor;
        SeenFrames().clear();
        TReceiveState price;  // a new price connection traces afresh
        std::string stream, compressed;
        for (const std::string& code : codeTexts) stream += Frame(code + "body") + Frame(code + "again");
        // Decoded frames go by the same rule (a decoded code has a blank for its first digit).
        for (std::size_t i = 0; i < routed; ++i) {
            compressed += Frame(test::wire::CompressBody(codeTexts[i] + "zip", 'C'));
        }
        for (const std::string* bytes : {&stream, &compressed}) {
            CopyToMainBuffer(reinterpret_cast<const uint8_t*>(bytes->data()), static_cast<int32_t>(bytes->size()),
                             psPriceFeed, price);
        }

        std::vector<std::string> expected, zipped;
        for (const int32_t code : priceServerCodes) {
            expected.push_back(FormatMessageCode(code) + "body");
            expected.push_back(FormatMessageCode(code) + "again");
            zipped.push_back(' ' + FormatMessageCode(code).substr(1) + "zip");
        }
        expected.insert(expected.end(), zipped.begin(), zipped.end());
        EXPECT_EQ(Bodies(), expected);
        for (const std::string& text : codeTexts) {
            const int32_t code = std::stoi(text);
            if (!priceServers(code)) {
                expectedDrops.push_back("ProcessMessage: message code " + std::to_string(code) +
                                        " on the price link dropped; later ones are dropped untraced");
            }
        }
    }
    std::vector<std::string> drops;
    for (const std::string& line : Trace()) {
        if (line.find("on the price link dropped") != std::string::npos) drops.push_back(line);
    }
    EXPECT_EQ(drops, expectedDrops);
    EXPECT_EQ(ErrorLog(), "");

    // The host link as before: every routed code reaches its decoder.
    api_->QuellorMode = false;
    SeenFrames().clear();
    for (std::size_t i = 0; i < routed; ++i) Feed(psHost, Frame(codeTexts[i]));
    EXPECT_EQ(SeenFrames().size(), routed);
    for (const Seen& seen : SeenFrames()) EXPECT_EQ(seen.link, psHost);
}

void RecordClassicAgain(std::string_view body, TPriceSource link, uint16_t length) {
    RecordClassic(body, link, length);
    SeenFrames().back().body += " again";
}

// A link remembers the handler of its last code; tables put in since, even where the
// old ones stood, route its next frame of that code.
TEST_F(ReceiveTest, ReplacedTablesRouteTheNextFrameOfTheSameCode) {
    for (const auto handler : {&RecordClassic, &RecordClassicAgain, &RecordClassic}) {
        std::optional<ScopedRoutes> routes;
        routes.emplace(std::initializer_list<TClassicRoute>{{84, handler}});
        Feed(psPriceFeed, Frame("0084one"));
    }
    EXPECT_EQ(Bodies(), (std::vector<std::string>{"0084one", "0084one again", "0084one"}));
}

TEST_F(ReceiveTest, ClearNewOrderIDsMessage) {
    api_->AddPreAllocatedOrderID("1001");
    api_->AddPreAllocatedOrderID("1002");
    Feed(psHost, Frame(Soh("Msg=3623|")));
    std::lock_guard guard(api_->OrderIDs.OrderIDLock);
    EXPECT_TRUE(api_->OrderIDs.PreAllocatedOrderIDs.empty());
    EXPECT_EQ(ErrorLog(), "");
}

TEST_F(ReceiveTest, AFailingDecoderCostsItsFrameOnly) {
    const ScopedRoutes routes({}, {{3601, &Throw}, {3602, &RecordFields}});
    Feed(psHost, Frame(Soh("Msg=3601|Seq=8|")) + Frame(Soh("Msg=3602|T=next|")));
    EXPECT_EQ(Bodies(), std::vector<std::string>{"3602/next"});
    const std::string log = ErrorLog();
    EXPECT_NE(log.find("Message no: 3601\nE.msg: decoder failed\nSource: psHost\nE.Classname: EConvertError"),
              std::string::npos)
        << log;
}

// A dump shows a secret value as the same eight '*' whatever its length.
TEST_F(ReceiveTest, ReceivedSecretsAreDumpedMaskedToOneLength) {
    const ScopedRoutes routes({}, {{3624, &RecordFields}});
    GenerateHostLog = true;
    Feed(psHost, Frame(Soh("Msg=3624|EnT=K3Y|")) + Frame(Soh("Msg=3624|eNt=LONGERKEY9|Pwd=pw|")));
    const std::vector<std::string> trace = Trace();
    EXPECT_TRUE(ContainsInOrder(trace, {"Recv:Msg=3624?EnT=********?|", "Recv:Msg=3624?eNt=********?Pwd=********?|"}));
    for (const std::string& line : trace) {
        for (const char* secret : {"K3Y", "LONGERKEY9", "=pw"}) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

TEST_F(ReceiveTest, TrafficDumps) {
    const ScopedRoutes routes({{84, &RecordClassic}}, {{3601, &RecordFields}, {3658, &RecordFields}});
    GenerateHostLog = true;
    GeneratePriceFeedLog = true;
    Feed(psPriceFeed, Frame("0084a{b\x7f"));
    Feed(psPriceFeed, Frame(std::string("Z084\x00\x00", 6) + "zip"));
    api_->Logon.InitialDownload = true;
    Feed(psHost, Frame(Soh("Msg=3658|T=quiet|")) + Frame(Soh("Msg=3601|T=loud|")));
    api_->Logon.InitialDownload = false;
    Feed(psHost, Frame(Soh("Msg=3658|T=after|")));
    EXPECT_EQ(Bodies(), (std::vector<std::string>{"0084a{b\x7f", " 084zip", "3658/quiet", "3601/loud", "3658/after"}));
    const std::vector<std::string> trace = Trace();
    EXPECT_TRUE(ContainsInOrder(trace, {"RcvInfo:, 10 bytes, 0 indx, 0 resets, 32 32 1st two.", "Recv:0084a?b?|",
                                        "RcvInfo:, 11 bytes, 0 indx, 0 resets, 48 48 1st two.",
                                        "Decompress: 084zip|", "Recv:Msg=3601?T=loud?|", "Recv:Msg=3658?T=after?|"}));
    // The contract dates of the download are neither dumped nor traced.
    for (const std::string& line : trace) EXPECT_EQ(line.find("quiet"), std::string::npos) << line;
    EXPECT_TRUE(ContainsInOrder(trace, {"TFieldsList.SetFields: " + Soh("Msg=3601|T=loud|")}));
}

TEST_F(ReceiveTest, MessageErrorLogEntry) {
    platform::SetClock(&clock_);
    const std::string body("0070ab\0cd", 9);
    LogFrameFailure("0070", reinterpret_cast<const uint8_t*>(body.data()), static_cast<int32_t>(body.size()));
    EXPECT_EQ(test::ReadFile(dir_.File(kMessageErrorLogName)),
              "\nWhen: 05/03/2024 10:11:12\nError: Cannot process message #0070\nBuffer: 0070ab\n");
    // An unwritable log costs the entry and nothing else.
    SetClientPath(dir_.File("missing/"));
    LogFrameFailure("0070", reinterpret_cast<const uint8_t*>(body.data()), static_cast<int32_t>(body.size()));
}

}  // namespace
}  // namespace ruvo
