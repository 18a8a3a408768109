// Report texts by type and sequence. The per-account sections of the daily trade
// report (built from downloaded orders) are not here yet.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "model/indexlist.h"
#include "model/shared.h"
#include "model/stream.h"

namespace ruvo {

class TReportItem : public TStreamable {
public:
    RUVO_STREAMABLE(TReportItem)
    static const TPropList& PublishedProperties();

    std::string ReportType;  // key part
    int32_t Sequence = 0;    // key part
    SharedText Text;
    std::string ReportDate;
    int32_t TextLength() const { return static_cast<int32_t>(Text.Get().size()); }
};

class TReportQ : public TIndexList {
public:
    TReportQ();
    std::string GetKey(const TStreamable& item) const override;
    static std::string MakeKey(std::string_view reportType, int32_t sequence);
    std::shared_ptr<TReportItem> FindReport(std::string_view reportType, int32_t sequence) const;
    // The texts of every report of the trimmed type, in queue order, joined.
    std::string GetReport(std::string_view reportType) const;
};

}  // namespace ruvo
