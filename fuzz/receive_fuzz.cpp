// Received bytes on either link in either dialect: reassembly, decoding and
// dispatch. The first byte picks the link and the central object's flags, the
// second the block sizes the bytes come in; the rest is the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "comms/dispatch.h"
#include "comms/download.h"
#include "comms/receive.h"
#include "model/classapi.h"
#include "model/clientpath.h"
#include "model/log.h"

namespace {

// Decoders that read every byte they are given, so a body shorter than it claims
// or a block that is not blank behind the body shows.
void ReadClassic(std::string_view body, ruvo::TPriceSource, uint16_t length) {
    if (body.size() != static_cast<std::size_t>(ruvo::kFrameBlockSize) || length > body.size()) __builtin_trap();
    for (std::size_t i = length; i < body.size(); ++i) {
        if (body[i] != ' ') __builtin_trap();
    }
}

void ReadFields(const ruvo::TFieldsList& fields, ruvo::TPriceSource) {
    std::string value;
    for (int32_t i = 0; i < fields.Count(); ++i) fields.GetField(fields.Name(i), fields.ValueCountAt(i) - 1, value);
}

std::vector<ruvo::TClassicRoute> gClassic;
std::vector<ruvo::TFieldsRoute> gFields;
ruvo::TDispatchTables gTables;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Failure reports go to the error logs: a directory that does not exist keeps the
    // run from writing a file per input.
    ruvo::SetClientPath("/nonexistent-ruvo-fuzz/");
    ruvo::SetTraceDepth(ruvo::kTraceDepth);
    ruvo::GlobalAPI = new ruvo::TClassAPI;
    ruvo::GlobalAPI.load()->StartupRepository();
    // The default routes, and readers on codes that have no decoder yet.
    const ruvo::TDispatchTables& defaults = ruvo::DefaultDispatchTables();
    gClassic.assign(defaults.Classic.begin(), defaults.Classic.end());
    for (int32_t code : {67, 84, 88, 810}) gClassic.push_back({code, &ReadClassic});
    gFields.assign(defaults.Fields.begin(), defaults.Fields.end());
    gFields.push_back({3624, &ReadFields});
    auto byCode = [](const auto& a, const auto& b) { return a.Code < b.Code; };
    std::sort(gClassic.begin(), gClassic.end(), byCode);
    std::sort(gFields.begin(), gFields.end(), byCode);
    gTables = {gClassic, gFields};
    ruvo::SetDispatchTables(&gTables);
    // The ends of the download pause a second each: not per input.
    ruvo::SetDownloadPause(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    ruvo::TClassAPI& api = *ruvo::API();
    // Empty queues for every input: the reference data of one cannot pile up or
    // change what the next does.
    api.ShutdownRepository();
    api.StartupRepository();
    const uint8_t flags = data[0];
    api.QuellorMode = (flags & 1) != 0;
    api.ShuttingDown = (flags & 4) != 0;
    api.Logon.InitialDownload = (flags & 8) != 0;
    ruvo::GenerateHostLog = (flags & 16) != 0;
    ruvo::GeneratePriceFeedLog = (flags & 16) != 0;
    const ruvo::TPriceSource link = (flags & 2) != 0 ? ruvo::psPriceFeed : ruvo::psHost;
    const bool replaceSocket = (flags & 32) != 0;

    auto state = std::make_unique<ruvo::TReceiveState>();
    uint32_t seed = data[1] | 1u;
    const uint8_t* stream = data + 2;
    const std::size_t length = size - 2;
    std::size_t pos = 0;
    while (pos < length) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t block = std::min<std::size_t>(length - pos, 1 + (seed >> 16) % 8192);
        ruvo::CopyToMainBuffer(stream + pos, static_cast<int32_t>(block), link, *state);
        if (state->RcvIndex < 0 || state->RcvIndex > ruvo::kFrameBlockSize) __builtin_trap();
        pos += block;
        if (replaceSocket && pos >= length / 2) ++state->SocketGeneration;
    }
    return 0;
}
