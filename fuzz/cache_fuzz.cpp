// The cache files as arbitrary bytes: each input is loaded as RuvoInfo.dat and as
// RuvoCont.dat into the fresh queues of a central object of its own. Nothing may
// crash or read out of bounds; the contracts it takes from RuvoCont.dat save to
// bytes that load back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "model/cache.h"
#include "model/classapi.h"
#include "model/clientpath.h"
#include "model/contracts.h"
#include "model/log.h"
#include "model/stream.h"

namespace {

std::unique_ptr<ruvo::TClassAPI> FreshObject() {
    auto api = std::make_unique<ruvo::TClassAPI>();
    api->StartupRepository();  // no files in the client path: empty queues
    return api;
}

std::string ContractsFile(ruvo::TClassAPI& api) {
    std::string bytes;
    if (!ruvo::EncodeContractsFile(api.ContractQ->Snapshot(), bytes)) __builtin_trap();
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A directory that does not exist keeps the run from writing a file per input.
    ruvo::SetClientPath("/nonexistent-ruvo-fuzz/");
    ruvo::SetTraceDepth(ruvo::kTraceDepth);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    {
        std::unique_ptr<ruvo::TClassAPI> api = FreshObject();
        ruvo::TItemOwnerScope owner(*api);
        try {
            ruvo::TStreamReader reader(bytes);
            ruvo::LoadReferenceSections(*api, reader);
            api->FixLocalMessageID();
            api->RefDataTimestamp.Set(ruvo::StreamReadText(reader));
        } catch (const std::exception&) {
            // A damaged file is refused with an error; what was read of it stays.
        }
        // What was loaded saves.
        (void)ruvo::EncodeReferenceData(*api);
        (void)ContractsFile(*api);
    }
    std::unique_ptr<ruvo::TClassAPI> api = FreshObject();
    ruvo::TItemOwnerScope owner(*api);
    try {
        ruvo::TStreamReader reader(bytes);
        api->ContractQ->LoadFromStream(reader, false);
    } catch (const std::exception&) {
    }
    const std::string first = ContractsFile(*api);
    std::unique_ptr<ruvo::TClassAPI> again = FreshObject();
    {
        ruvo::TItemOwnerScope againOwner(*again);
        ruvo::TStreamReader reader(first);
        if (!again->ContractQ->LoadFromStream(reader, false).empty()) __builtin_trap();
        if (reader.Remaining() != 0) __builtin_trap();
        if (ContractsFile(*again) != first) __builtin_trap();
    }
    return 0;
}
