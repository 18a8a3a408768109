// A session that logged on and off leaves its cache files; the next run has the items
// before any logon, its logon carries the saved watermarks, and the host sends only
// what changed. In both dialects, against the test host over 127.0.0.1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/library.h"
#include "model/cache.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "model/refdata.h"
#include "support/event_recorder.h"
#include "support/host_download.h"

namespace ruvo {
namespace {

using test::PeerDialect;

class CacheLogonTest : public test::DownloadedTest, public ::testing::WithParamInterface<PeerDialect> {};

TEST_P(CacheLogonTest, TheNextRunStartsFromTheCacheAndGetsOnlyTheDelta) {
    LogOnAndDownload(GetParam());
    const int contracts = API()->ContractQ->ContractCount();
    const int exchanges = API()->ExchangeQ->Count();
    const int commodities = API()->CommodityQ->Count();
    ASSERT_GT(contracts, 0);
    link_.reset();
    ASSERT_EQ(rvLogOff(), 0);  // the logoff lets the contracts file be written whole
    host_.reset();
    for (const char* file : {kReferenceFileName, kContractsFileName, "logon.dat"}) {
        EXPECT_TRUE(test::Exists(dir_.File(file))) << file;
    }

    const std::size_t pooled = TContractItem::PooledContracts();
    ASSERT_EQ(rvInitialise('C', RV_INTERFACE_VERSION, "App", "1.0", 0), 0);
    API()->ReadMemoryStatus = nullptr;
    ASSERT_EQ(API()->ContractsReadEvent.WaitFor(10000), platform::WaitResult::Signaled);
    EXPECT_EQ(API()->ContractQ->ContractCount(), contracts);
    // Each cached contract is made in the pool (the downloaded ones were not).
    EXPECT_EQ(TContractItem::PooledContracts(), pooled + static_cast<std::size_t>(contracts));
    EXPECT_EQ(API()->ExchangeQ->Count(), exchanges);
    EXPECT_EQ(API()->CommodityQ->Count(), commodities);
    EXPECT_NE(API()->ContractQ->FindContract("Eurex", "FGBL", "MAR26"), nullptr);

    LogOnAndDownload(GetParam(), false, 'N');
    const std::vector<test::LogonWatermarks> logons = Logons();
    ASSERT_EQ(logons.size(), 2u);
    EXPECT_TRUE(logons[0].resets);
    EXPECT_FALSE(logons[1].resets);
    if (GetParam() == PeerDialect::FieldList) {
        EXPECT_EQ(logons[1].referenceSequence, "8800");
        EXPECT_EQ(logons[1].tradeSequence, "0");
        EXPECT_EQ(logons[1].databaseID, "DB7");
    } else {
        EXPECT_EQ(logons[1].lastLogonID, "1");
        EXPECT_EQ(logons[1].noLogonFile, "N");
    }
    EXPECT_EQ(API()->ContractQ->ContractCount(), contracts + 1);
    EXPECT_NE(API()->ContractQ->FindContract("Eurex", "FGBL", test::kDeltaContractDate), nullptr);
    // The changed contract is the cached one, changed in place (the Quellor contract
    // message leaves a contract it knows as it is).
    std::shared_ptr<TContractItem> changed = API()->ContractQ->FindContract("Eurex", "FGBL", "MAR26");
    ASSERT_NE(changed, nullptr);
    if (GetParam() == PeerDialect::Classic) {
        EXPECT_EQ(changed->MarginRequired(), 2600);
    }
    // The unload gives the pool's slabs back, once no contract of it is left.
    EXPECT_GT(TContractItem::PooledContractSlabBytes(), 0u);
    changed.reset();
    link_.reset();
    ASSERT_EQ(rvLogOff(), 0);
    host_.reset();
    LibraryUnload();
    EXPECT_EQ(TContractItem::PooledContracts(), 0u);
    EXPECT_EQ(TContractItem::PooledContractSlabBytes(), 0u);
    LibraryLoad();
}

INSTANTIATE_TEST_SUITE_P(BothDialects, CacheLogonTest, ::testing::Values(PeerDialect::Classic, PeerDialect::FieldList),
                         test::DialectName);

}  // namespace
}  // namespace ruvo
