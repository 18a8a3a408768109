// The ends of the host's downloads: the initial download (classic 40, field list
// 3620) and the report download (3621), and the report request sent after the first.
#pragma once

#include <cstdint>
#include <string_view>

#include "model/fieldslist.h"
#include "model/types.h"

namespace ruvo {

void EndOfDownloadClassic(std::string_view body, TPriceSource link, uint16_t length);
void EndOfDownloadFields(const TFieldsList& fields, TPriceSource link);
void EndOfReportsFields(const TFieldsList& fields, TPriceSource link);
// Sends one report request on the host link; a failure is reported, not passed on.
void SendDownloadReportMsg();

// The pause before the end of the download is applied (1000 ms); tests shorten it.
void SetDownloadPause(uint32_t milliseconds);

}  // namespace ruvo
