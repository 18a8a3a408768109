// Writes the seeds of cache_fuzz: RuvoInfo.dat and RuvoCont.dat saved from the small
// queues of the order queue's fuzz data, with a fill, a user message and a kept
// contract beside them.
//   cache_seeds DIRECTORY
#include <cstdio>
#include <memory>
#include <string>

#include "fuzz/orderq_section.h"
#include "model/cache.h"
#include "model/classapi.h"
#include "model/clientpath.h"
#include "model/contracts.h"
#include "model/fill.h"
#include "model/refdata.h"
#include "platform/files.h"

int main(int argc, char** argv) {
    using namespace ruvo;
    if (argc != 2) {
        std::fprintf(stderr, "usage: cache_seeds DIRECTORY\n");
        return 2;
    }
    SetClientPath("/nonexistent-ruvo-fuzz/");
    auto api = std::make_unique<TClassAPI>();
    api->StartupRepository();
    TItemOwnerScope owner(*api);
    fuzzdata::AddReferenceData(*api);
    const auto contract = api->ContractQ->FindContract("Eurex", "FGBL", "DEC25");
    api->ContractQ->KeepList.Add("0", contract);
    auto fill = std::make_shared<TFill>();
    fill->FillID = "77";
    fill->OrderID = "101";
    fill->Lots = 3;
    fill->Price = 97.5;
    fill->Contract = contract;
    fill->SetAccountName("ACC1");
    api->FillQ->Add(fill);
    auto message = std::make_shared<TUserMessage>();
    message->Sequence = "-3";
    message->Content = "Filled";
    api->UserMessageQ->Add(message);
    api->RefDataTimestamp.Set("20251103120000");
    std::string contracts;
    EncodeContractsFile(api->ContractQ->Snapshot(), contracts);
    const std::string dir = std::string(argv[1]) + "/";
    const bool ok = platform::WriteFileAtomically(dir + "info", EncodeReferenceData(*api)) &&
                    platform::WriteFileAtomically(dir + "cont", contracts);
    return ok ? 0 : 1;
}
