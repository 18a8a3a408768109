/*
 * Ends the initial download and the report download by recording the logon, arming the price link
 * and telling the application that its data is complete. Both end-of-download handlers pause,
 * queue a TUserLogon, clear InitialDownload and start the bandwidth clock and the contract file
 * writer. The field-list path raises the completion event itself only when no reports were
 * requested; otherwise it sends a report request, and the event waits for the end-of-reports
 * handler.
 */
#include "comms/download.h"

#include <atomic>
#include <exception>
#include <memory>

#include "comms/classic_fields.h"
#include "comms/connection.h"
#include "comms/orderids.h"
#include "comms/session.h"
#include "model/cache.h"
#include "model/classapi.h"
#include "model/clientpath.h"
#include "model/contracts.h"
#include "model/events.h"
#include "model/log.h"
#include "model/refdata.h"
#include "model/utils.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/sync.h"
#include "ruvoapi.h"

namespace ruvo {
namespace {

// Upper bound only: the wait's result is not looked at, so the completion event goes out even if
// the read has not ended by then.
constexpr uint32_t kContractsReadWait = 120000;  // milliseconds

std::atomic<uint32_t> gPause{1000};

// A private event nothing signals: the pause cannot be cut short from outside.
void Pause() {
    platform::Event pause(true, false);
    pause.WaitFor(gPause.load());
}

// The local date as one decimal number: 7 March 2024 gives 20240000 + 300 + 7 = 20240307.
int32_t TodayAsNumber() {
    const platform::DateTimeParts today = platform::DecodeDateTime(platform::NowLocal());
    return today.year * 10000 + today.month * 100 + today.day;
}

// An unconnected price link starts its connection steps once the download is in.
void ArmPriceLink(TClassAPI& api) {
    if (const std::shared_ptr<TConnection> price = Connection(api, psPriceFeed))
        price->TimerArmed = !price->SessionConnected;
}

void StartBandwidth(TClassAPI& api) {
    // The exchange hands back the earlier value, so only the first call sets the start time and a
    // repeated download end leaves it alone.
    if (api.Bandwidth.BandwidthStarted.exchange(true)) return;
    api.Bandwidth.BandwidthStartTime = platform::NowLocal();
}

// A contracts cache still being read is waited for before the application hears
// that the data is complete.
void WaitForContractsRead(TClassAPI& api) {
    if (api.ReadingContracts) api.ContractsReadEvent.WaitFor(kContractsReadWait);
}

}  // namespace

void SetDownloadPause(uint32_t milliseconds) { gPause = milliseconds; }

void EndOfDownloadClassic(std::string_view body, TPriceSource, uint16_t) {
    TClassAPI* api = API();
    if (api == nullptr) return;
    const std::string infoFile = GetClientPath() + "RuvoInfo.dat";
    if (platform::FileExists(infoFile)) platform::DeleteFile(infoFile);
    Pause();
    api->Logon.LastLogonID = StrToIntTrailingMinus(ExtractField(body, 4, 10), 0);
    auto logon = std::make_shared<TUserLogon>();
    logon->UserName = api->Logon.LogonUserName.Get();
    logon->Sequence = api->Logon.LastLogonID;
    logon->LastDate = TodayAsNumber();
    api->UserLogonQ->SetLogon(std::move(logon));
    ArmPriceLink(*api);
    // From here on the fill decoders raise their own events, which they hold back while this flag
    // is set.
    api->Logon.InitialDownload = false;
    AddCallback(RV_EVENT_DATA_DOWNLOAD_COMPLETE);
    StartBandwidth(*api);
    // The classic host has no watermarks, but the next start still wants the contracts
    // before any logon.
    StartContractFileWriter(*api);
}

void EndOfDownloadFields(const TFieldsList&, TPriceSource) {
    TClassAPI* api = API();
    if (api == nullptr) return;
    Pause();
    auto logon = std::make_shared<TUserLogon>();
    logon->UserName = api->Logon.LogonUserName.Get();
    logon->Sequence = api->Logon.LastLogonID;
    logon->DBSequence = api->TradeSequence.Get();
    logon->RefSequence = api->GetHighestID();
    logon->LastDate = api->TradingDate;
    logon->DBIdentifier = api->DatabaseID.Get();
    api->ContractQ->SetSorted(true);
    api->UserLogonQ->SetLogon(std::move(logon));
    ArmPriceLink(*api);
    api->Logon.InitialDownload = false;
    // Read once, so that the event and the report request below stay alternatives even if the flag
    // changes in between.
    const bool reports = api->Logon.ReportsRequested;
    if (!reports) {
        WaitForContractsRead(*api);
        LogLine("Download Complete callback fired.");
        AddCallback(RV_EVENT_DATA_DOWNLOAD_COMPLETE);
    }
    StartBandwidth(*api);
    if (reports) SendDownloadReportMsg();
    CheckPreAllocatedOrderIDs(*api);
    StartContractFileWriter(*api);
}

void EndOfReportsFields(const TFieldsList&, TPriceSource) {
    TClassAPI* api = API();
    if (api == nullptr) return;
    // Before the event, so that the application finds the rebuilt report types when it hears of
    // completion.
    api->RebuildReportTypes();
    WaitForContractsRead(*api);
    AddCallback(RV_EVENT_DATA_DOWNLOAD_COMPLETE);
}

void SendDownloadReportMsg() {
    AddTrace(dkStart, "SendDownloadReportMsg", "Started");
    // Nothing may escape: EndOfDownloadFields still has the order IDs to check and the contract
    // file writer to start after this call.
    try {
        TMReportRequest request;
        request.BuildRequest();
        request.Send();
    } catch (...) {
        HandleAPIException(std::current_exception(), "SendDownloadReportMsg");
    }
    AddTrace(dkExit, "SendDownloadReportMsg", "Exit");
}

}  // namespace ruvo
