/*
 * Checks the setter and query exports by calling them and then reading what the central object,
 * the compression state or the trace log holds. Tests on the fixture run against an object made by
 * rvInitialise, so a value can be followed from the export's argument to the stored field. The
 * plain tests run with no such object and check what the exports answer then. Most cases are
 * tables of an input and its stored value, since an out-of-range input is adjusted and still
 * answered with 0.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "comms/compression.h"
#include "model/classapi.h"
#include "model/log.h"
#include "ruvoapi.h"
#include "support/test_support.h"

namespace ruvo {
namespace {

// Gives each test an initialised central object. A fatal failure in SetUp makes GoogleTest skip
// the test body, so the bodies can dereference API() without checking it.
class SettingsTest : public test::LibraryTest {
protected:
    void SetUp() override {
        test::LibraryTest::SetUp();
        ASSERT_EQ(rvInitialise('C', "v2.8.3", "App", "1.0", 0), 0);
    }
    std::vector<std::string> TraceLines() { return test::WithoutTimeStamps(test::SplitLines(TraceLog())); }
};

// Uses the suite name Settings because GoogleTest does not let TEST and TEST_F share one suite.
// The assertion on API() comes first: with an object present the calls would store values instead
// of answering 1. rvZephyrnelEnabled stands apart because it answers with a letter, 'N' here.
TEST(Settings, AnswerOneWithoutTheCentralObject) {
    const std::function<int32_t()> calls[] = {
        [] { return rvSetHostReconnect(10); },          [] { return rvSetPriceReconnect(10); },
        [] { return rvSetPriceAgeCounter(1); },         [] { return rvSetHandShakePeriod(1); },
        [] { return rvSetHostHandShake(1, 2); },        [] { return rvSetPriceHandShake(1, 2); },
        [] { return rvSetOrderCancelFailureDelay(1); }, [] { return rvSetOrderSentFailureDelay(1); },
        [] { return rvSetOrderQueuedFailureDelay(1); }, [] { return rvSetMemoryWarning(90); },
        [] { return rvSetInternetUser('Y'); },          [] { return rvNotifyAllMessages('Y'); },
        [] { return rvOMIEnabled('Y'); },               [] { return rvSetSSL('Y'); },
        [] { return rvSetQuellor('Y'); },               [] { return rvSetSSLCertificateName("c"); },
        [] { return rvSetSSLClientAuthName("c"); },     [] { return rvSetMDSToken("t"); },
        [] { return rvQuellorEnabled(); },
    };
    ASSERT_EQ(API(), nullptr);
    for (const auto& call : calls) EXPECT_EQ(call(), 1);
    EXPECT_EQ(rvZephyrnelEnabled(), 'N');
}

TEST_F(SettingsTest, SingleValuesAreBroughtIntoRange) {
    struct Case {
        int32_t (*set)(int32_t);
        int32_t given;
        // Returns a reference to the live field, so the value is read after the setter has run.
        Int32& (*field)(TClassAPI&);
        int32_t stored;
    };
    const auto hostReconnect = [](TClassAPI& api) -> Int32& { return api.Link(psHost).ReconnectPeriod; };
    const auto priceReconnect = [](TClassAPI& api) -> Int32& { return api.Link(psPriceFeed).ReconnectPeriod; };
    // Reconnect periods have a floor of 5, so 3 and -1 both become 5. The failure delays show a
    // floor of 0 and a ceiling of 3600, while a memory warning of 150 is stored as given.
    const Case cases[] = {
        {rvSetHostReconnect, 3, hostReconnect, 5},
        {rvSetHostReconnect, 60, hostReconnect, 60},
        {rvSetPriceReconnect, -1, priceReconnect, 5},
        {rvSetOrderCancelFailureDelay, -1, [](TClassAPI& api) -> Int32& { return api.OrderCancelFailureDelay; }, 0},
        {rvSetOrderSentFailureDelay, 4000, [](TClassAPI& api) -> Int32& { return api.OrderSentFailureDelay; }, 3600},
        {rvSetOrderQueuedFailureDelay, 30, [](TClassAPI& api) -> Int32& { return api.OrderQueuedFailureDelay; }, 30},
        {rvSetMemoryWarning, 150, [](TClassAPI& api) -> Int32& { return api.MemoryWarningLevel; }, 150},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.set(c.given), 0);
        EXPECT_EQ(c.field(*API()).load(), c.stored) << c.given;
    }
    // The first element names the pair type for the whole list. The counter stays within 0 to 255.
    for (auto [given, stored] : {std::pair{300, 255}, {-4, 0}, {7, 7}}) {
        EXPECT_EQ(rvSetPriceAgeCounter(given), 0);
        EXPECT_EQ(API()->PriceAgeCounter, stored) << given;
    }
}

TEST_F(SettingsTest, HandShakesKeepTheirTimeOutsAboveTwiceTheInterval) {
    struct Case {
        int32_t interval, timeout, storedInterval, storedTimeout;
    };
    // The interval is held to 0 to 900 and the time-out to at most 1800. A time-out below twice
    // the interval is raised to it: 30 with 20 gives 60, and 1000 with 0 gives 900 and 1800. A
    // negative time-out is stored as 0 instead of being raised.
    const Case cases[] = {{30, 20, 30, 60}, {30, 2500, 30, 1800}, {30, -1, 30, 0},
                          {-5, 10, 0, 10},  {1000, 0, 900, 1800}, {10, 25, 10, 25}};
    for (const Case& c : cases) {
        EXPECT_EQ(rvSetHostHandShake(c.interval, c.timeout), 0);
        EXPECT_EQ(API()->Link(psHost).HandShakeInterval, c.storedInterval);
        EXPECT_EQ(API()->Link(psHost).HandShakeTimeout, c.storedTimeout);
        EXPECT_EQ(rvSetPriceHandShake(c.interval, c.timeout), 0);
        EXPECT_EQ(API()->Link(psPriceFeed).HandShakeInterval, c.storedInterval);
        EXPECT_EQ(API()->Link(psPriceFeed).HandShakeTimeout, c.storedTimeout);
    }
    // One period sets every link, with a time-out of twice the stored interval. The last case
    // above left 10 and 25, so 900 and 1800 can only come from this call.
    EXPECT_EQ(rvSetHandShakePeriod(1000), 0);
    for (const TLinkSettings& link : API()->Links) {
        EXPECT_EQ(link.HandShakeInterval, 900);
        EXPECT_EQ(link.HandShakeTimeout, 1800);
    }
}

TEST_F(SettingsTest, FlagsTakeOnlyYAsYes) {
    struct Case {
        int32_t (*set)(char);
        Flag TClassAPI::*field;
    };
    const Case cases[] = {{rvSetInternetUser, &TClassAPI::InternetUser},
                          {rvNotifyAllMessages, &TClassAPI::NotifyAllMessages},
                          {rvOMIEnabled, &TClassAPI::OMIEnabled},
                          {rvSetSSL, &TClassAPI::SSLEnabled},
                          {rvSetQuellor, &TClassAPI::QuellorMode}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.set('Y'), 0);
        EXPECT_TRUE((API()->*c.field).load());
        for (char no : {'N', 'y', '\0', 'T'}) {
            // Switched on again before each letter, so that the letter under test is what clears
            // the flag.
            c.set('Y');
            EXPECT_EQ(c.set(no), 0);
            EXPECT_FALSE((API()->*c.field).load()) << no;
        }
    }
    // Relies on the loop having left QuellorMode off. The answer is a code, not a truth value: 7
    // means off and 0 means on.
    EXPECT_EQ(rvQuellorEnabled(), 7);
    rvSetQuellor('Y');
    EXPECT_EQ(rvQuellorEnabled(), 0);
    API()->ZephyrnelEnabled = true;
    EXPECT_EQ(rvZephyrnelEnabled(), 'Y');
}

// The letter is kept both in the central object and in the compression state, which is reset at
// both ends so that no letter passes between tests.
TEST_F(SettingsTest, EncryptionCodeSelectsTheSendingLetter) {
    ResetCompressionState();
    rvSetEncryptionCode('C');
    EXPECT_EQ(API()->EncryptionCode, 'C');
    EXPECT_EQ(EncryptionCode(), 'C');
    rvSetEncryptionCode('Q');
    EXPECT_EQ(API()->EncryptionCode, 'Q');
    ResetCompressionState();
}

// The blank expected here is what the reset leaves, so the reset must come before the call.
TEST(Settings, EncryptionCodeWithoutTheCentralObjectStoresNothing) {
    ResetCompressionState();
    rvSetEncryptionCode('C');
    EXPECT_EQ(EncryptionCode(), ' ');
}

// A name of 80 characters keeps its first 51. A null text is accepted and empties the token stored
// just before.
TEST_F(SettingsTest, TextSettingsAreCutToTheirCapacity) {
    const std::string longName(80, 'c');
    EXPECT_EQ(rvSetSSLCertificateName(longName.c_str()), 0);
    EXPECT_EQ(API()->SSLCertificateName.Get(), std::string(51, 'c'));
    EXPECT_EQ(rvSetSSLClientAuthName("client"), 0);
    EXPECT_EQ(API()->SSLClientAuthName.Get(), "client");
    EXPECT_EQ(rvSetMDSToken("token-value"), 0);
    EXPECT_EQ(API()->MDSToken.Get(), "token-value");
    EXPECT_EQ(rvSetMDSToken(nullptr), 0);
    EXPECT_EQ(API()->MDSToken.Get(), "");
}

TEST_F(SettingsTest, TraceLinesNameTheStoredValues) {
    rvSetSSL('N');  // written even without call tracing
    TraceAppCalls = true;
    rvSetHostReconnect(3);
    rvSetPriceAgeCounter(300);
    rvSetHandShakePeriod(15);
    rvSetHostHandShake(30, 20);
    rvSetPriceHandShake(5, 2500);
    rvSetMemoryWarning(90);
    rvSetInternetUser('Y');
    rvNotifyAllMessages('N');
    rvOMIEnabled('Y');
    rvSetOrderSentFailureDelay(5);
    rvSetQuellor('Y');
    rvSetSSLCertificateName("cert");
    rvSetSSLClientAuthName("secret-client");
    rvSetMDSToken("secret-token");
    rvQuellorEnabled();
    const auto lines = TraceLines();
    // The lines show adjusted values, such as 5 for the 3 passed to rvSetHostReconnect.
    // rvOMIEnabled and rvSetOrderSentFailureDelay are called above but have no line here, so a
    // trace line from either would fail the comparison.
    const std::vector<std::string> expected = {
        "rvSetSSL N",
        "rvSetHostReconnect 5",
        "rvSetPriceAgeCounter 255",
        "rvSetHandShake 15",
        "rvSetHostHandShake - Interval=30 Time Out=60",
        "rvSetPriceHandShake - Interval=5 Time Out=1800",
        "rvSetMemoryWarning 90",
        "rvSetInternetUser Y",
        "rvNotifyAllMessages: N",
        "rvSetQuellor Y",
        "rvSetSSLCertificateName cert",
        "rvSetSSLClientAuthName",
        "rvSetMDSToken ",
        "rvQuellorEnabled result=0",
    };
    // Only the tail is compared, which leaves room for lines written earlier, such as during
    // initialisation.
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(expected.size()), lines.end()), expected);
    // The client name and the token both contain this word, so the search of the whole log proves
    // that neither value was written.
    EXPECT_EQ(TraceLog().find("secret"), std::string::npos);
}

}  // namespace
}  // namespace ruvo
