// A library logged on to a test host over 127.0.0.1 that has served the reference-data
// set (the fixture file) in either dialect, with the download complete.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/host_link_fixture.h"
#include "support/peer.h"
#include "support/refdata_fixture.h"
#include "support/test_support.h"

namespace ruvo::test {

// "Classic" or "Quellor", for the names of tests run in both dialects.
std::string DialectName(const ::testing::TestParamInfo<PeerDialect>& param);

class DownloadedTest : public HostLinkTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // rvReady, rvLogOn and the host's download; returns once event 7 has arrived. The
    // price link has no server: it never connects.
    void LogOnAndDownload(PeerDialect dialect);
    // The set as this test reads it from the fixture file.
    const std::vector<FixtureItem>& Fixture() const { return fixture_; }
    std::vector<FixtureItem> FixtureOf(const char* kind) const;

    std::unique_ptr<OrderHostPeer> host_;

private:
    std::vector<FixtureItem> fixture_;
};

}  // namespace ruvo::test
