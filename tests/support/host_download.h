// A library logged on to a test host over 127.0.0.1 that has served the reference-data
// set (the fixture file) in either dialect, with the download complete.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/host_link_fixture.h"
#include "support/peer.h"
#include "support/refdata_fixture.h"
#include "support/report_desk.h"
#include "support/test_support.h"

namespace ruvo::test {

// What one logon carried back to the host: Quellor RSq, Seq and DBID; classic
// body bytes 32-41 (the logon id) and 123 (no logon file).
struct LogonWatermarks {
    bool resets = false;
    std::string referenceSequence, tradeSequence, databaseID;
    std::string lastLogonID, noLogonFile;
};

// The delta the host serves to a logon with watermarks: one new contract and one
// changed (the margin of MAR26).
inline constexpr const char* kDeltaContractDate = "JUN26";
inline constexpr const char* kChangedMargin = "2600";

// The host's answer to a logon and the download that follows it: the reference data,
// then the states of `orders`, then `fills` (fixtures/fills.txt items), then the
// download's end. `extra` goes into the Quellor
// logon reply (3625) after its own fields. With `record`, the host hands it each
// logon's watermarks and answers as a host that keeps them: a resetting logon gets
// the whole set (Quellor: with FDDw=Y, DBID "DB7" and the reference watermark raised
// to "8800"), a logon with watermarks only the delta.
void ServeLogon(TestPeer& host, const PeerFrame& frame, const std::vector<FixtureItem>& fixture,
                const std::vector<FixtureItem>& orders, const FieldItems& extra = {},
                const std::function<void(LogonWatermarks)>& record = {},
                const std::vector<FixtureItem>& fills = {});

// "Classic" or "Quellor", for the names of tests run in both dialects.
std::string DialectName(const ::testing::TestParamInfo<PeerDialect>& param);

class DownloadedTest : public HostLinkTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // rvReady, rvLogOn and the host's download; returns once event 7 has arrived. The
    // price link has no server: it never connects. With `orders` the host sends its
    // order book (fixtures/orders.txt) after the reference data. The host keeps the
    // watermarks (ServeLogon's `record`): `reset` 'N' logs on with those saved.
    void LogOnAndDownload(PeerDialect dialect, bool orders = false, char reset = 'Y');
    // Every logon the host has received, in order.
    std::vector<LogonWatermarks> Logons() const;
    // The set as this test reads it from the fixture file.
    const std::vector<FixtureItem>& Fixture() const { return fixture_; }
    std::vector<FixtureItem> FixtureOf(const char* kind) const;

    const std::vector<FixtureItem>& OrderBook() const { return orderBook_; }

    std::unique_ptr<OrderHostPeer> host_;
    // The host serves the fills fixture after the order book.
    bool serveFills_ = false;
    // 'Y': the logon asks for the reports, which the desk answers.
    char reports_ = 'N';
    ReportDesk reportDesk_;

private:
    std::vector<FixtureItem> fixture_;
    std::vector<FixtureItem> orderBook_;
    std::vector<FixtureItem> fills_;
    mutable std::mutex logonsLock_;
    std::vector<LogonWatermarks> logons_;
};

}  // namespace ruvo::test
