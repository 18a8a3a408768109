#include "model/reports.h"

#include "model/propfields.h"
#include "model/types.h"
#include "platform/numtext.h"
#include "platform/text.h"

namespace ruvo {

const TPropList& TReportItem::PublishedProperties() {
    static const TPropList list{
        Field<&TReportItem::ReportType>("ReportType"),
        Field<&TReportItem::Sequence>("Sequence"),
        TextField<&TReportItem::Text>("Text"),
        Field<&TReportItem::ReportDate>("ReportDate"),
        Unstreamed("TraderAccReportQ"),
    };
    return list;
}

TReportQ::TReportQ() : TIndexList("Report", ClassOf<TReportItem>()) { SetSorted(true); }

std::string TReportQ::MakeKey(std::string_view reportType, int32_t sequence) {
    std::string key(platform::Trim(reportType));
    key.push_back(kKeySeparator);
    key.append(SequenceKey(platform::FormatInt(sequence)));
    return key;
}

std::string TReportQ::GetKey(const TStreamable& item) const {
    const auto& report = static_cast<const TReportItem&>(item);
    return MakeKey(report.ReportType, report.Sequence);
}

std::shared_ptr<TReportItem> TReportQ::FindReport(std::string_view reportType, int32_t sequence) const {
    return ItemByKeyAs<TReportItem>(MakeKey(reportType, sequence));
}

std::string TReportQ::GetReport(std::string_view reportType) const {
    const std::string_view wanted = platform::Trim(reportType);
    std::string text;
    for (const ItemPtr& item : Snapshot()) {
        const auto& report = static_cast<const TReportItem&>(*item);
        if (report.ReportType == wanted) text += report.Text.Get();
    }
    return text;
}

}  // namespace ruvo
