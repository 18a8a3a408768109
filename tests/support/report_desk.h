// The order host's trade-report desk: a report request (3342) is answered with the
// order details of the daily trade report, one field-list order state of flag 4 each
// (its trade date, the date and time of its last fill, the lots filled), and the end
// of the report download (3621). The details come from the desk's own table and are
// written from its own field names, never through the library's message classes.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "support/peer.h"

namespace ruvo::test {

struct ReportDetail {
    std::string id, account, exchange, commodity, contractDate;
    std::string side;          // "1" buy, "2" sell
    std::string filled;        // lots
    std::string averagePrice;  // as the host writes it
    std::string filledAt;      // yyyymmddhhnnss, empty for an unfilled order
    std::string tradeDate;     // yyyymmdd
    std::string reference;
};

// Two trade dates, 18 and 19 December 2006; on the first, orders of the accounts
// acc1 and ACC1 (a sell, a buy, two unfilled, one of them of a contract the host's
// reference data lacks), on the second one buy of another exchange.
const std::vector<ReportDetail>& TradeReportDetails();

// The details, then the end of the report download.
void SendTradeReport(TestPeer& host, const std::vector<ReportDetail>& details);

// Answers every report request with the details it holds at the time.
class ReportDesk {
public:
    // Handles a report request; false for any other frame.
    bool Handle(TestPeer& host, const PeerFrame& frame);
    // The details of the next answers (at first TradeReportDetails()).
    void SetDetails(std::vector<ReportDetail> details);
    int Requests() const;

private:
    mutable std::mutex lock_;
    std::vector<ReportDetail> details_ = TradeReportDetails();
    int requests_ = 0;
};

}  // namespace ruvo::test
