#include "model/cache.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <typeinfo>
#include <utility>

#include "model/accounts.h"
#include "model/classapi.h"
#include "model/clientpath.h"
#include "model/contracts.h"
#include "model/fill.h"
#include "model/log.h"
#include "model/margin.h"
#include "model/orderq.h"
#include "model/refdata.h"
#include "model/reports.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/numtext.h"
#include "platform/thread.h"

namespace ruvo {
namespace {

// A section that broke off leaves the file out of step: the load fails there.
void LoadSection(TIndexList& list, TStreamReader& stream) {
    if (std::string broken = list.LoadFromStream(stream, true); !broken.empty()) throw EStreamError(broken);
}

std::string CountAndTime(int count, const char* which) {
    return platform::FormatInt(count) + ", " + which + " time : " + platform::FormatDefaultDateTime(platform::NowLocal());
}

}  // namespace

std::string EncodeReferenceData(TClassAPI& api) {
    TStreamWriter stream;
    api.TraderAccountQ->SaveToStream(stream);
    api.ExchangeRateQ->SaveToStream(stream);
    api.ExchangeQ->SaveToStream(stream);
    api.CommodityQ->SaveToStream(stream);
    api.ContractQ->SaveToStream(stream);
    api.OrderTypeQ->SaveToStream(stream);
    api.OrderQ->SaveToStream(stream);
    api.FillQ->SaveToStream(stream);
    api.UserMessageQ->SaveToStream(stream);
    api.ReportTypeQ->SaveToStream(stream);
    api.ReportQ->SaveToStream(stream);
    api.MarginRatingQ->SaveToStream(stream);
    StreamWriteText(stream, api.RefDataTimestamp.Get());
    return stream.Take();
}

void LoadReferenceSections(TClassAPI& api, TStreamReader& stream) {
    const TLoadedCommodityScope commodities;
    LoadSection(*api.TraderAccountQ, stream);
    LoadSection(*api.ExchangeRateQ, stream);
    LoadSection(*api.ExchangeQ, stream);
    LoadSection(*api.CommodityQ, stream);
    // Subscriptions belong to the session that made them.
    for (const TIndexList::ItemPtr& item : api.CommodityQ->Snapshot()) {
        static_cast<TCommodity&>(*item).MarketSubscriptionCount = 0;
    }
    LoadSection(*api.ContractQ, stream);
    LoadSection(*api.OrderTypeQ, stream);
    LoadSection(*api.OrderQ, stream);
    LoadSection(*api.FillQ, stream);
    LoadSection(*api.UserMessageQ, stream);
    LoadSection(*api.ReportTypeQ, stream);
    LoadSection(*api.ReportQ, stream);
    LoadSection(*api.MarginRatingQ, stream);
}

namespace {

// Contracts `from` to `to` (not included) of the list, each whole; false once `stop`
// is set. Contracts lie all over the heap: each is asked for in steps some way ahead
// of its turn, its own bytes from its address alone (nothing of it is read), then its
// legs' texts under its lock, which the first step brought near.
bool EncodeContracts(const std::vector<TIndexList::ItemPtr>& contracts, std::size_t from, std::size_t to,
                     TStreamWriter& stream, const std::atomic<bool>* stop) {
    constexpr std::size_t kAhead = 36, kLegsAhead = 16;
    for (std::size_t i = from; i < to; ++i) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) return false;
        if (i + kAhead < to) TContractItem::PrefetchWhole(contracts[i + kAhead].get());
        if (i + kLegsAhead < to) {
            const TStreamable* ahead = contracts[i + kLegsAhead].get();
            // A contract of the queue has no other type, but nothing here relies on that.
            if (ahead != nullptr && typeid(*ahead) == typeid(TContractItem)) {
                static_cast<const TContractItem*>(ahead)->PrefetchLegTexts();
            }
        }
        SaveItem(*contracts[i], stream);
    }
    return true;
}

// Some 250 bytes a contract: room made once rather than grown by doubling.
std::size_t RoomFor(std::size_t contracts) { return contracts * 256 + 16; }

}  // namespace

bool EncodeContractsFile(const std::vector<TIndexList::ItemPtr>& contracts, std::string& out,
                         const std::atomic<bool>* stop) {
    // The encoding waits on memory far more than it computes: a long list is cut in
    // up to three runs, the later ones encoded each on a thread of its own beside the
    // first, and joined in order.
    constexpr std::size_t kRunsFrom = 16'384, kMostRuns = 3;
    const std::size_t count = contracts.size();
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t runs = count < kRunsFrom ? 1 : std::min(kMostRuns, std::max<std::size_t>(1, cores / 2));
    const auto runStart = [&](std::size_t run) { return count * run / runs; };

    TStreamWriter first;
    first.Reserve(RoomFor(count));
    StreamWriteVarInt(first, kIndexListMagic);
    StreamWriteVarInt(first, static_cast<int32_t>(count));
    // The runs' room is made here, where the heap the first run's room comes from may
    // well have it ready, rather than on threads that would each make theirs anew.
    std::vector<TStreamWriter> later(runs - 1);
    for (std::size_t run = 1; run < runs; ++run) later[run - 1].Reserve(RoomFor(runStart(run + 1) - runStart(run)));
    std::vector<std::exception_ptr> failures(runs - 1);
    std::vector<char> whole(runs - 1, 0);
    bool firstWhole = false;
    {
        // Items reach the central object through the encoding thread's owner.
        TClassAPI* owner = API();
        std::vector<std::jthread> helpers;  // joined on leaving, whatever happens
        helpers.reserve(runs - 1);
        const auto encodeRun = [&](std::size_t run) {
            try {
                std::optional<TItemOwnerScope> scope;
                if (owner != nullptr) scope.emplace(*owner);
                whole[run - 1] = EncodeContracts(contracts, runStart(run), runStart(run + 1), later[run - 1], stop);
            } catch (...) {
                failures[run - 1] = std::current_exception();
            }
        };
        std::size_t started = 1;
        try {
            for (; started < runs; ++started) helpers.emplace_back(encodeRun, started);
        } catch (const std::system_error&) {
            // No thread to be had: the runs left are this thread's.
        }
        firstWhole = EncodeContracts(contracts, 0, runStart(1), first, stop);
        for (std::size_t run = started; run < runs; ++run) encodeRun(run);
    }
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
    if (!firstWhole || std::find(whole.begin(), whole.end(), 0) != whole.end()) return false;
    out = first.Take();  // with room for the runs after it
    for (const TStreamWriter& run : later) out.append(run.Data());
    return true;
}

// ---- The contracts-file thread ----------------------------------------------------

TContractDataThread::TContractDataThread(TClassAPI& api, TAction action) : api_(api), action_(action) {}

TContractDataThread::~TContractDataThread() {
    Terminate();
    WaitFor();
}

void TContractDataThread::Start() {
    thread_ = std::thread([this] {
        platform::SetCurrentThreadName("ruvo contracts");
        Execute();
    });
}

void TContractDataThread::WaitFor() {
    if (thread_.joinable()) thread_.join();
}

void TContractDataThread::Execute() {
    // The central object may not be published yet (start-up) or no longer (shutdown).
    TItemOwnerScope owner(api_);
    try {
        switch (action_) {
            case cdaReadContracts: ReadContracts(); break;
            case cdaWriteContracts: WriteContracts(); break;
            case cdaUnset:
                if (Switch(Debugging)) LogLine("TContractDataThread : Action set to Unset");
                break;
            default:
                if (Switch(Debugging)) LogLine("TContractDataThread : No action defined");
                break;
        }
    } catch (...) {
        ReportThreadException("TContractDataThread", std::current_exception());
    }
}

void TContractDataThread::ReadContracts() {
    const TLoadedCommodityScope commodities;
    TContractQ& contracts = *api_.ContractQ;
    LogLine("Reading Contracts Started - Current Count = " + CountAndTime(contracts.ContractCount(), "start"));
    try {
        // Those that RuvoInfo.dat brought are kept by the next save as well, whether
        // or not RuvoCont.dat is there.
        const std::vector<TIndexList::ItemPtr> brought = contracts.Snapshot();
        for (std::size_t i = 0; i < brought.size(); ++i) {
            contracts.KeepList.Add(platform::FormatInt(static_cast<int64_t>(i)),
                                   std::static_pointer_cast<TContractItem>(brought[i]));
        }
        const std::string path = GetClientPath() + kContractsFileName;
        platform::FileBytes content;
        if (platform::FileExists(path)) {
            if (!api_.CacheFileReader.load()(path, content, terminated_)) throw EInOutError("Cannot open " + path);
            TStreamReader reader(content);
            if (std::string broken = contracts.LoadFromStream(reader, false, &terminated_); !broken.empty()) {
                throw EStreamError(broken);
            }
        }
    } catch (const std::exception& failure) {
        // Contracts are missing that the host would not send again: the next logon resets.
        LogLine(std::string("Exception loading Contracts: ") + failure.what());
        api_.Logon.LastLogonID = -1;
    }
    api_.ReadingContracts = false;
    api_.ContractsReadEvent.Set();
    LogLine("Reading Contracts Ended - Current Count = " + CountAndTime(contracts.ContractCount(), "end"));
}

void TContractDataThread::WriteContracts() {
    if (Switch(Debugging)) LogLine("ContractDataThread : start writing contracts to dat file");
    api_.ContractsSavedEvent.Reset();
    try {
        // Encoded from a copy of the list taken under its lock, written holding none.
        const std::vector<TIndexList::ItemPtr> contracts = api_.ContractQ->Snapshot();
        std::string bytes;
        if (EncodeContractsFile(contracts, bytes, &terminated_)) {
            const std::string path = GetClientPath() + kContractsFileName;
            if (api_.CacheFileWriter.load()(path, bytes)) {
                api_.ContractsFileDue = false;
            } else {
                LogLine("Cannot write " + path);
            }
        }
    } catch (...) {
        ReportThreadException("TContractDataThread", std::current_exception());
    }
    api_.ContractsSavedEvent.Set();
    if (Switch(Debugging)) LogLine("end of writing contracts to dat file");
}

namespace {

// Under ContractThreadControl.
void StopLocked(TClassAPI& api, bool letFinish) {
    std::unique_ptr<TContractDataThread> thread = std::move(api.ContractDataThread);
    if (!thread) return;
    if (!letFinish) thread->Terminate();
    thread->WaitFor();
}

void StartThread(TClassAPI& api, TContractDataThread::TAction action) {
    std::lock_guard control(api.ContractThreadControl);
    StopLocked(api, false);
    if (action == TContractDataThread::cdaReadContracts) {
        api.ContractsReadEvent.Reset();
        api.ReadingContracts = true;
    } else {
        api.ContractsFileDue = true;
    }
    auto thread = std::make_unique<TContractDataThread>(api, action);
    try {
        thread->Start();
    } catch (...) {
        if (action == TContractDataThread::cdaReadContracts) {
            api.ReadingContracts = false;
            api.ContractsReadEvent.Set();
        }
        throw;
    }
    api.ContractDataThread = std::move(thread);
}

}  // namespace

void StartContractFileReader(TClassAPI& api) { StartThread(api, TContractDataThread::cdaReadContracts); }

void StartContractFileWriter(TClassAPI& api) { StartThread(api, TContractDataThread::cdaWriteContracts); }

void StopContractFileThread(TClassAPI& api, bool letFinish) {
    std::lock_guard control(api.ContractThreadControl);
    StopLocked(api, letFinish);
}

}  // namespace ruvo
