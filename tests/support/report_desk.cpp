/*
 * Plays the order host's side of a daily trade report. Handle picks out the report request, copies
 * the desk's current table under the lock and passes the copy to SendTradeReport, which writes one
 * frame per order and then the closing frame. A desk starts with the built-in table until
 * SetDetails replaces it; the lock covers both the table and the request count.
 */
#include "support/report_desk.h"

#include <utility>

namespace ruvo::test {

const std::vector<ReportDetail>& TradeReportDetails() {
    static const std::vector<ReportDetail> details = {
        {"99", "acc1", "Eurex", "FGBL", "DEC25", "1", "5", "97.125", "20061218093015", "20061218", "R99"},
        {"100", "ACC1", "Eurex", "FGBL", "DEC25", "2", "3", "97.5", "20061218101500", "20061218", "R100"},
        {"101", "ACC1", "Eurex", "FGBL", "MAR26", "1", "0", "0", "", "20061218", ""},
        {"102", "ACC1", "Eurex", "FGBL", "JUN99", "2", "0", "0", "", "20061218", ""},
        {"200", "ACC1", "CBOT", "ZN", "DEC25", "1", "2", "112.5", "20061219110000", "20061219", "R200"},
    };
    return details;
}

void SendTradeReport(TestPeer& host, const std::vector<ReportDetail>& details) {
    for (const ReportDetail& d : details) {
        // The fill time alone decides the state: order 99 has one and goes out with Sts 10 and a
        // DF field, order 101 has none and goes out with Sts 3 and no DF.
        const bool filled = !d.filledAt.empty();
        FieldItems frame = {{"Msg", "3601"},    {"Flg", "4"},           {"OID", d.id},
                            {"TA", d.account},  {"OTy", "Limit"},       {"Ex", d.exchange},
                            {"C", d.commodity}, {"CD", d.contractDate}, {"BS", d.side},
                            {"Pr", d.averagePrice}, {"TLt", "10"},      {"ALt", "10"},
                            {"Sts", filled ? "10" : "3"}, {"Fil", d.filled}, {"AvP", d.averagePrice},
                            {"TrD", d.tradeDate}};
        if (filled) frame.emplace_back("DF", d.filledAt);
        if (!d.reference.empty()) frame.emplace_back("Ref", d.reference);
        host.SendFields(frame);
    }
    host.SendFields({{"Msg", "3621"}});
}

bool ReportDesk::Handle(TestPeer& host, const PeerFrame& frame) {
    if (frame.dialect != PeerDialect::FieldList || frame.Code() != 3342) return false;
    std::vector<ReportDetail> details;
    {
        // The lock is held just for the count and the copy, so SetDetails and Requests need not
        // wait while frames are sent, and an answer under way keeps the table it began with.
        std::lock_guard guard(lock_);
        ++requests_;
        details = details_;
    }
    SendTradeReport(host, details);
    return true;
}

void ReportDesk::SetDetails(std::vector<ReportDetail> details) {
    std::lock_guard guard(lock_);
    details_ = std::move(details);
}

int ReportDesk::Requests() const {
    std::lock_guard guard(lock_);
    return requests_;
}

}  // namespace ruvo::test
