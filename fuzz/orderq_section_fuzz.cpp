// The order queue's section of a cache file, as arbitrary bytes: TOrderQ's
// LoadFromStream on the queue of a central object that knows a few contracts, order
// types and accounts. Whatever it loads must answer its look-ups by id, and what it
// saves must load back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "fuzz/orderq_section.h"
#include "model/classapi.h"
#include "model/clientpath.h"
#include "model/log.h"
#include "model/orderq.h"
#include "model/stream.h"

namespace {

// The queue as it stands, saved; a failure to save is a fault.
std::string Saved(const ruvo::TOrderQ& queue) {
    ruvo::TStreamWriter writer;
    queue.SaveToStream(writer);
    return writer.Take();
}

// Every list of a trimmed id is found by it where it stands, and its current state is
// FindOrder's. A look-up trims the id it is given, so a list whose id is not trimmed
// (only damaged bytes make one) is not reached by its own id.
void CheckLookUps(ruvo::TOrderQ& queue) {
    for (int i = 0, count = queue.Count(); i < count; ++i) {
        const std::shared_ptr<ruvo::TOrderList> list = queue.ListAt(i);
        if (!list) __builtin_trap();
        const std::string& id = list->OrderID();
        if (ruvo::OrderKey(id) != id) continue;
        if (queue.IndexOfOrder(id) != i) __builtin_trap();
        if (queue.FindOrder(id) != list->Current()) __builtin_trap();
        if (queue.CurrentSequence(id) != (list->Current() ? list->Current()->OFSeqNumber : 0)) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Refused items are reported to the error logs: a directory that does not exist
    // keeps the run from writing a file per input.
    ruvo::SetClientPath("/nonexistent-ruvo-fuzz/");
    ruvo::SetTraceDepth(ruvo::kTraceDepth);
    auto* api = new ruvo::TClassAPI;
    api->StartupRepository();
    ruvo::GlobalAPI = api;
    ruvo::fuzzdata::AddReferenceData(*api);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    ruvo::TOrderQ& queue = *ruvo::API()->OrderQ;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        ruvo::TStreamReader reader(bytes);
        queue.LoadFromStream(reader, true);
    } catch (const std::exception&) {
        // A damaged section is refused with an error; what was read of it stays.
    }
    CheckLookUps(queue);
    const std::string first = Saved(queue);
    ruvo::TStreamReader again(first);
    queue.LoadFromStream(again, true);
    if (again.Remaining() != 0) __builtin_trap();
    CheckLookUps(queue);
    if (Saved(queue) != first) __builtin_trap();
    queue.Clear();
    return 0;
}
