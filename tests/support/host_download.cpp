#include "support/host_download.h"

#include <cstring>
#include <string>

#include "comms/connection.h"
#include "comms/download.h"
#include "model/classapi.h"
#include "ruvoapi.h"
#include "support/event_recorder.h"
#include "support/order_book.h"

namespace ruvo::test {
namespace {

constexpr const char* kLogonID = "1";

bool DownloadCompleted() {
    for (const DeliveredEvent& event : EventRecorder::Instance().Events()) {
        if (event.id == RV_EVENT_DATA_DOWNLOAD_COMPLETE) return true;
    }
    return false;
}

}  // namespace

void ServeLogon(TestPeer& host, const PeerFrame& frame, const std::vector<FixtureItem>& fixture,
                const std::vector<FixtureItem>& orders, const FieldItems& extra) {
    const PeerDialect dialect = host.Dialect();
    const auto download = [&] {
        for (const std::string& body : ReferenceDownload(fixture, dialect)) host.SendBody(body);
        for (const std::string& body : OrderDownload(orders, dialect)) host.SendBody(body);
    };
    switch (frame.Code()) {
        case 88:
            host.SendClassic(69, {{"Status", "1"}, {"TraderAccount", "ACC1"}, {"StatusText", "Logon accepted"}});
            download();
            host.SendBody(std::string("0040") + kLogonID + std::string(9, ' '));
            break;
        case 3361:
            host.SendFields({{"Msg", "3624"}, {"EnT", "K3Y"}});
            break;
        case 3362: {
            FieldItems reply = {{"Msg", "3625"}, {"Txt", "Logon accepted"}, {"TA", "ACC1"}, {"Flg", "000000"}};
            reply.insert(reply.end(), extra.begin(), extra.end());
            host.SendFields(reply);
            download();
            host.SendFields({{"Msg", "3620"}});
            break;
        }
        default:
            break;
    }
}

std::string DialectName(const ::testing::TestParamInfo<PeerDialect>& param) {
    return param.param == PeerDialect::Classic ? "Classic" : "Quellor";
}

void DownloadedTest::SetUp() {
    SetDownloadPause(0);
    fixture_ = LoadReferenceFixture();
    HostLinkTest::SetUp();
}

void DownloadedTest::TearDown() {
    link_.reset();
    rvLogOff();
    host_.reset();
    HostLinkTest::TearDown();
    EventRecorder::Instance().Reset();
    SetDownloadPause(1000);
}

void DownloadedTest::LogOnAndDownload(PeerDialect dialect, bool orders) {
    if (orders) orderBook_ = LoadOrderFixture();
    host_ = std::make_unique<OrderHostPeer>(dialect);
    host_->OnFrame([this](TestPeer& peer, const PeerFrame& frame) {
        if (!reportDesk_.Handle(peer, frame)) ServeLogon(peer, frame, fixture_, orderBook_);
    });
    Connect(*host_);

    LogonStruct logon = LogonRecord("TRADER1", "SECRET1", "", 'Y', reports_);
    ASSERT_EQ(rvLogOn(&logon), 0);
    // The Quellor logon waits for the host's key, which the next handshake brings.
    if (dialect == PeerDialect::FieldList) Tick(1);
    ASSERT_TRUE(Eventually(DownloadCompleted)) << "no end of the download";
    ASSERT_TRUE(API()->Logon.LoggedOn);
}

std::vector<FixtureItem> DownloadedTest::FixtureOf(const char* kind) const {
    std::vector<FixtureItem> items;
    for (const FixtureItem& item : fixture_) {
        if (item.kind == kind) items.push_back(item);
    }
    return items;
}

}  // namespace ruvo::test
