/*
 * Plays the host's side of a logon and its download, and brings the library to the point where
 * that download is complete. LogOnAndDownload installs a frame handler on the peer, connects, logs
 * on and waits for the completion event; the handler passes frames the report desk does not take
 * to ServeLogon. ServeLogon chooses its answer by frame code and sends either the whole set or a
 * delta. The watermarks of each logon are collected in logons_ under a lock.
 */
#include "support/host_download.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "comms/connection.h"
#include "comms/download.h"
#include "model/classapi.h"
#include "ruvoapi.h"
#include "support/event_recorder.h"
#include "support/fill_book.h"
#include "support/order_book.h"

namespace ruvo::test {
namespace {

constexpr const char* kLogonID = "1";

// Looks through everything recorded since the recorder's last reset, so an earlier download's
// event would count too. LogOnAndDownload resets the recorder first for that reason.
bool DownloadCompleted() {
    for (const DeliveredEvent& event : EventRecorder::Instance().Events()) {
        if (event.id == RV_EVENT_DATA_DOWNLOAD_COMPLETE) return true;
    }
    return false;
}

}  // namespace

namespace {

FixtureItem DeltaContract(const std::vector<FixtureItem>& fixture, bool added) {
    // Each item is copied, so the edits below leave the caller's fixture as it was.
    for (FixtureItem item : fixture) {
        if (item.kind != "contract" || item.Value("Date") != "MAR26") continue;
        if (added) {
            item.values["Date"] = kDeltaContractDate;
            // The leg carries the contract date as well, so it is rewritten with the new one:
            // "F,FGBL,JUN26,Eurex,1".
            item.values["Leg1"] = std::string("F,FGBL,") + kDeltaContractDate + ",Eurex,1";
        } else {
            item.values["Margin"] = kChangedMargin;
        }
        return item;
    }
    throw std::runtime_error("no MAR26 in the fixture");
}

// What the host sends after a logon with watermarks.
std::vector<std::string> Delta(const std::vector<FixtureItem>& fixture, PeerDialect dialect) {
    std::vector<std::string> bodies = ReferenceDownload({DeltaContract(fixture, true)}, dialect);
    std::string changed = ReferenceDownload({DeltaContract(fixture, false)}, dialect).front();
    // In a field list the message code tells a changed contract from a new one. Both texts are
    // eight characters long, so the rest of the body stays as built.
    if (dialect == PeerDialect::FieldList) changed.replace(changed.find("Msg=3658"), 8, "Msg=3659");
    bodies.push_back(changed);
    return bodies;
}

}  // namespace

void ServeLogon(TestPeer& host, const PeerFrame& frame, const std::vector<FixtureItem>& fixture,
                const std::vector<FixtureItem>& orders, const FieldItems& extra,
                const std::function<void(LogonWatermarks)>& record, const std::vector<FixtureItem>& fills) {
    const PeerDialect dialect = host.Dialect();
    const auto download = [&] {
        for (const std::string& body : ReferenceDownload(fixture, dialect)) host.SendBody(body);
        for (const std::string& body : OrderDownload(orders, dialect)) host.SendBody(body);
        for (const std::string& body : FillDownload(fills, dialect)) host.SendBody(body);
    };
    const auto delta = [&] {
        for (const std::string& body : Delta(fixture, dialect)) host.SendBody(body);
    };
    switch (frame.Code()) {
        case 88: {
            LogonWatermarks marks;
            marks.resets = host.Read(frame, "Reset") == "Y";
            marks.lastLogonID = host.Read(frame, "LastLogonID");
            marks.noLogonFile = host.Read(frame, "NoLogonFile");
            // Recorded before any reply goes out, so a test that has seen the download complete
            // finds this logon in Logons().
            if (record) record(marks);
            host.SendClassic(69, {{"Status", "1"}, {"TraderAccount", "ACC1"}, {"StatusText", "Logon accepted"}});
            if (!record || marks.resets) {
                download();
            } else {
                delta();
            }
            // The closing body is its four-digit code and then the logon id filled with blanks to
            // ten characters: "1" and nine blanks.
            host.SendBody(std::string("0040") + kLogonID + std::string(9, ' '));
            break;
        }
        case 3361:
            // Only the key is sent here; the download waits for the 3362 logon that follows.
            host.SendFields({{"Msg", "3624"}, {"EnT", "K3Y"}});
            break;
        case 3362: {
            LogonWatermarks marks;
            // Flg is read as a decimal number and one bit of it tested: "000002" and "000003"
            // reset, "000001" does not. Text that does not start with a number makes std::stoi
            // throw.
            marks.resets = (std::stoi(frame.Field("Flg")) & 0x02) != 0;
            marks.referenceSequence = frame.Field("RSq");
            marks.tradeSequence = frame.Field("Seq");
            marks.databaseID = frame.Field("DBID");
            FieldItems reply = {{"Msg", "3625"}, {"Txt", "Logon accepted"}, {"TA", "ACC1"}, {"Flg", "000000"}};
            if (record) {
                record(marks);
                reply.emplace_back("DBID", "DB7");
                if (marks.resets) reply.emplace_back("FDDw", "Y");
            }
            reply.insert(reply.end(), extra.begin(), extra.end());
            host.SendFields(reply);
            if (!record || marks.resets) {
                download();
            } else {
                delta();
            }
            // Sent after the set and before the closing 3620, so the raised watermark is on its
            // way before the library learns that the download has ended.
            if (record && marks.resets) {
                // The first rate once more, with a sequence: it raises the reference watermark.
                for (const FixtureItem& item : fixture) {
                    if (item.kind != "rate") continue;
                    host.SendFields({{"Msg", "3661"}, {"Cur", item.Value("Currency")}, {"ER", item.Value("Rate")},
                                     {"Seq", "8800"}});
                    break;
                }
            }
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
    // TearDown sets the pause back to 1000, so the zero holds only while a test of this fixture
    // runs.
    SetDownloadPause(0);
    fixture_ = LoadReferenceFixture();
    HostLinkTest::SetUp();
}

void DownloadedTest::TearDown() {
    // The library logs off while the host still exists, and the host goes before the base class
    // tears down. The host's frame handler uses members declared after host_, which the destructor
    // would destroy before it; resetting host_ here ends the handler first.
    link_.reset();
    rvLogOff();
    host_.reset();
    HostLinkTest::TearDown();
    EventRecorder::Instance().Reset();
    SetDownloadPause(1000);
}

void DownloadedTest::LogOnAndDownload(PeerDialect dialect, bool orders, char reset) {
    if (orders) orderBook_ = LoadOrderFixture();
    // A restart's download is told apart from the one before.
    EventRecorder::Instance().Reset();
    ASSERT_TRUE(EventRecorder::Instance().RegisterAll());
    host_ = std::make_unique<OrderHostPeer>(dialect);
    // Chosen anew at each logon, so a test must set serveFills_ before it calls this. orderBook_,
    // by contrast, keeps what an earlier call loaded.
    fills_ = serveFills_ ? LoadFillFixture() : std::vector<FixtureItem>{};
    host_->OnFrame([this](TestPeer& peer, const PeerFrame& frame) {
        // The desk sees every frame first; one it handles never reaches the logon code.
        if (reportDesk_.Handle(peer, frame)) return;
        ServeLogon(
            peer, frame, fixture_, orderBook_, {},
            [this](LogonWatermarks marks) {
                std::lock_guard guard(logonsLock_);
                logons_.push_back(std::move(marks));
            },
            fills_);
    });
    Connect(*host_);

    LogonStruct logon = LogonRecord("TRADER1", "SECRET1", "", reset, reports_);
    ASSERT_EQ(rvLogOn(&logon), 0);
    // The Quellor logon waits for the host's key, which the next handshake brings.
    if (dialect == PeerDialect::FieldList) Tick(1);
    ASSERT_TRUE(Eventually(DownloadCompleted)) << "no end of the download";
    ASSERT_TRUE(API()->Logon.LoggedOn);
}

std::vector<LogonWatermarks> DownloadedTest::Logons() const {
    // Returns a copy made under the lock, because the frame handler may append while the test
    // reads.
    std::lock_guard guard(logonsLock_);
    return logons_;
}

std::vector<FixtureItem> DownloadedTest::FixtureOf(const char* kind) const {
    std::vector<FixtureItem> items;
    for (const FixtureItem& item : fixture_) {
        if (item.kind == kind) items.push_back(item);
    }
    return items;
}

}  // namespace ruvo::test
