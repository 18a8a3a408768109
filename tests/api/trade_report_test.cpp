// The daily trade report against the Quellor test host over 127.0.0.1: a logon that
// asks for the reports gets the host's order details after the download, one report
// per trade date, read through rvGetReportSize and rvGetReport.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "model/classapi.h"
#include "model/orderq.h"
#include "ruvoapi.h"
#include "support/event_recorder.h"
#include "support/host_download.h"

namespace ruvo {
namespace {

constexpr const char* kMonday = "Mon 18-Dec-2006";
constexpr const char* kTuesday = "Tue 19-Dec-2006";

std::size_t Downloads() {
    const std::vector<test::DeliveredEvent> events = test::EventRecorder::Instance().Events();
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [](const test::DeliveredEvent& e) {
        return e.id == RV_EVENT_DATA_DOWNLOAD_COMPLETE;
    }));
}

// The report text through both exports, checking that they agree on its size.
std::string Report(const char* label) {
    int32_t size = -1;
    if (rvGetReportSize(label, &size) != 0) return "(no size)";
    std::vector<char> buffer(static_cast<std::size_t>(size) + 1, 'x');
    if (rvGetReport(label, size - 1, buffer.data()) != RV_ERR_NO_ROOM_FOR_REPORT || buffer[0] != 'x') {
        return "(a buffer too small was written)";
    }
    if (rvGetReport(label, size, buffer.data()) != 0) return "(no report)";
    if (buffer[static_cast<std::size_t>(size) - 1] != '\0') return "(no terminating zero)";
    return std::string(buffer.data());
}

// The order lines of a report: those that start with an order id.
std::vector<std::string> OrderLines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
        const std::string line = text.substr(at, end - at);
        if (line.size() == 128 && line[0] >= '0' && line[0] <= '9') lines.push_back(line);
    }
    return lines;
}

class TradeReportTest : public test::DownloadedTest {
protected:
    void SetUp() override {
        test::DownloadedTest::SetUp();
        reports_ = 'Y';
    }
};

TEST_F(TradeReportTest, TheOrderDetailsFillOneReportPerTradeDate) {
    LogOnAndDownload(test::PeerDialect::FieldList);
    EXPECT_EQ(reportDesk_.Requests(), 1);
    // The details feed the report only: no order, no order event.
    EXPECT_EQ(API()->OrderQ->Count(), 0);
    for (const test::DeliveredEvent& event : test::EventRecorder::Instance().Events()) {
        EXPECT_NE(event.id, RV_EVENT_ORDER);
    }

    int32_t types = 0;
    ASSERT_EQ(rvCountReportTypes(&types), 0);
    ASSERT_EQ(types, 2);
    std::set<std::string> names;
    for (int32_t i = 0; i < types; ++i) {
        char name[21] = {};
        ASSERT_EQ(rvGetReportType(i, name), 0);
        names.insert(name);
    }
    EXPECT_EQ(names, (std::set<std::string>{kMonday, kTuesday}));

    const std::string monday = Report(kMonday);
    EXPECT_EQ(monday.rfind(std::string(100, '=') + "\r\nTrade Report for Mon 18-Dec-2006 18-Dec-2006\r\n", 0), 0u)
        << monday;
    // acc1 and ACC1 in one section, its lines in id text order.
    EXPECT_NE(monday.find("TRADER ACCOUNT: ACC1\r\n"), std::string::npos);
    EXPECT_EQ(monday.find("TRADER ACCOUNT: "), monday.rfind("TRADER ACCOUNT: "));
    const std::vector<std::string> lines = OrderLines(monday);
    ASSERT_EQ(lines.size(), 4u) << monday;
    EXPECT_EQ(lines[0].substr(0, 79), "100       Eurex     FGBL     DEC25               Sell          3         97.500");
    EXPECT_EQ(lines[1].substr(0, 64), "101       Eurex     FGBL     MAR26               Buy           0");
    // A contract nobody knows: the detail's own texts.
    EXPECT_EQ(lines[2].substr(0, 64), "102       Eurex     FGBL     JUN99               Sell          0");
    EXPECT_EQ(lines[3].substr(64), "         97.125  18-Dec-2006 09:30.15  R99                      ");
    EXPECT_NE(monday.find("Total Bought = 5  Total Sold = 3  Todays Position = 2\r\n"), std::string::npos);
    EXPECT_NE(monday.find("==== End of Report ====\r\n\r\n==== Produced: "), std::string::npos);

    // The other day's report alone under its label.
    const std::string tuesday = Report(kTuesday);
    EXPECT_EQ(tuesday.find("Mon 18-Dec-2006"), std::string::npos);
    ASSERT_EQ(OrderLines(tuesday).size(), 1u) << tuesday;
    EXPECT_EQ(OrderLines(tuesday)[0].substr(0, 79),
              "200       CBOT      ZN       DEC25               Buy           2         112.50");
    int32_t size = -1;
    EXPECT_EQ(rvGetReportSize("Wed 20-Dec-2006", &size), RV_ERR_NO_MATCHING_REPORT);
    EXPECT_EQ(size, 0);
}

TEST_F(TradeReportTest, ARepeatedDownloadKeepsTotalsAndAReportWithoutNewOrdersItsText) {
    LogOnAndDownload(test::PeerDialect::FieldList);
    const std::string monday = Report(kMonday);
    const std::string tuesday = Report(kTuesday);

    // The next logon brings Tuesday's detail again, and nothing of Monday.
    std::vector<test::ReportDetail> again;
    for (const test::ReportDetail& detail : test::TradeReportDetails()) {
        if (detail.tradeDate == "20061219") again.push_back(detail);
    }
    ASSERT_EQ(again.size(), 1u);
    reportDesk_.SetDetails(again);
    LogonStruct logon = test::LogonRecord("TRADER1", "SECRET1", "", 'N', 'Y');
    ASSERT_EQ(rvLogOn(&logon), 0);
    ASSERT_TRUE(test::Eventually([] { return Downloads() == 2; })) << "no end of the second download";
    EXPECT_EQ(reportDesk_.Requests(), 2);

    EXPECT_EQ(Report(kMonday), monday);
    const std::string repeated = Report(kTuesday);
    EXPECT_EQ(OrderLines(repeated), OrderLines(tuesday));
    EXPECT_NE(repeated.find("Total Bought = 2  Total Sold = 0  Todays Position = 2\r\n"), std::string::npos)
        << repeated;
    int32_t types = 0;
    ASSERT_EQ(rvCountReportTypes(&types), 0);
    EXPECT_EQ(types, 2);
}

}  // namespace
}  // namespace ruvo
