// The cache files in the client path and the contracts-file thread.
//
//   RuvoInfo.dat  the twelve queue sections (the contracts: the keep list's) and the
//                 reference-data timestamp; written at a shutdown after a logon in
//                 the run, read at start-up
//   RuvoCont.dat  every contract; written on the contracts-file thread after each
//                 full download, read on it at start-up
//   logon.dat     the last logon (TUserLogonQ)
//
// Every file is written whole to a temporary file and renamed into place.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "model/indexlist.h"
#include "model/stream.h"

namespace ruvo {

class TClassAPI;

inline constexpr const char* kReferenceFileName = "RuvoInfo.dat";
inline constexpr const char* kContractsFileName = "RuvoCont.dat";

// RuvoInfo.dat's bytes from the queues as they stand.
std::string EncodeReferenceData(TClassAPI& api);
// Loads RuvoInfo.dat's twelve sections into the queues (each cleared first); the
// timestamp that ends the file is the caller's to read. Throws on a bad magic, a
// short section or an item that broke off inside its bytes, leaving the queues with
// what was read so far. Loaded commodities and contracts have no subscriptions.
void LoadReferenceSections(TClassAPI& api, TStreamReader& stream);

// RuvoCont.dat's bytes: the magic, the count and the contracts. False, and nothing
// kept, once `stop` is set.
bool EncodeContractsFile(const std::vector<TIndexList::ItemPtr>& contracts, std::string& out,
                         const std::atomic<bool>* stop = nullptr);

// Reads or writes RuvoCont.dat on a thread of its own. Owned by the central object
// (TClassAPI::ContractDataThread), which stops and joins it before it frees what
// the thread fills or walks.
class TContractDataThread {
public:
    enum TAction : uint8_t { cdaUnset = 0, cdaReadContracts = 1, cdaWriteContracts = 2 };

    // Made suspended; Start runs Execute on the new thread.
    TContractDataThread(TClassAPI& api, TAction action);
    // Stops and joins.
    ~TContractDataThread();
    TContractDataThread(const TContractDataThread&) = delete;
    TContractDataThread& operator=(const TContractDataThread&) = delete;

    void Start();
    // A read stops after the contract in hand; a write before the file is replaced.
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }
    // Joins the thread (it finishes its work unless told to terminate).
    void WaitFor();
    TAction Action() const { return action_; }

    void Execute();
    void ReadContracts();
    void WriteContracts();

private:
    TClassAPI& api_;
    const TAction action_;
    std::atomic<bool> terminated_{false};
    std::thread thread_;
};

// Replace the central object's contracts-file thread by a new one that reads or
// writes RuvoCont.dat. The reader's starter resets ContractsReadEvent and sets
// ReadingContracts before the thread runs, so that a look-up right after waits.
void StartContractFileReader(TClassAPI& api);
void StartContractFileWriter(TClassAPI& api);
// Joins the central object's contracts-file thread, if any: told to terminate
// first, unless `letFinish`.
void StopContractFileThread(TClassAPI& api, bool letFinish);

}  // namespace ruvo
