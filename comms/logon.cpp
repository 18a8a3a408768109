#include "comms/logon.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "comms/connection.h"
#include "comms/password.h"
#include "comms/session.h"
#include "model/classapi.h"
#include "model/errors.h"
#include "model/log.h"
#include "model/refdata.h"
#include "platform/text.h"

namespace ruvo {
namespace {

constexpr const char* kInterfaceVersionText = "v2.8.3SP6";
constexpr int32_t kBadPasswordText = 17;
constexpr int32_t kPasswordNotAlphanumeric = 37;
constexpr int32_t kNotReady = 35;

void WipeRecord(LogonStruct& record) {
    volatile char* p = reinterpret_cast<volatile char*>(&record);
    for (std::size_t i = 0; i < sizeof record; ++i) p[i] = 0;
}

void WipeText(std::string& text) {
    volatile char* p = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
}

// A logon record that wipes itself.
struct HeldRecord {
    LogonStruct record{};
    ~HeldRecord() { WipeRecord(record); }
};

// The logon waiting for the key, and the encrypted texts already sent (a record
// that carries one of them back is not encrypted a second time), each for the
// central object it was made in.
struct LogonState {
    std::mutex lock;
    TClassAPI* owner = nullptr;
    std::unique_ptr<HeldRecord> held;
    SecretText sentPassword;
    SecretText sentNewPassword;
};

LogonState& State() {
    static LogonState* state = new LogonState;  // used by the unload's logoff; never freed
    return *state;
}

// Under the state's lock: forget what belongs to another central object.
void Adopt(LogonState& state, TClassAPI* api) {
    if (state.owner == api) return;
    state.owner = api;
    state.held.reset();
    state.sentPassword.Set("");
    state.sentNewPassword.Set("");
}

TLastLogon LastLogon(const TClassAPI& api) {
    TLastLogon last;
    if (const std::shared_ptr<TUserLogon> saved = api.UserLogonQ ? api.UserLogonQ->Current() : nullptr) {
        last.UserName = saved->UserName;
        last.LastDate = saved->LastDate;
    }
    return last;
}

// Builds and hands the logon to the host link; a failure clears the download flag
// the builders set and is passed on.
template <class Message, typename Build>
void SendLogon(TClassAPI& api, Build&& build) {
    try {
        Message message;
        build(message);
        message.Send();
    } catch (...) {
        api.Logon.InitialDownload = false;
        throw;
    }
}

// Under the state's lock: one text encrypted in place unless it is empty or is
// what this library already sent encrypted.
void EncryptField(TClassAPI::EncryptPasswordFunction encrypt, const std::string& key, char* field,
                  std::size_t capacity, SecretText& sent) {
    std::string text(platform::FieldText(field, capacity));
    if (text.empty()) return;
    if (!sent.Empty() && sent.Get() == text) return;
    std::string encrypted = EncryptPassword(encrypt, key, text);
    platform::CopyToField(field, capacity, encrypted);
    sent.Set(encrypted);
    WipeText(text);
    WipeText(encrypted);
}

// Under the state's lock: the Quellor logon with its passwords encrypted; a text
// that is already the encrypted form sent before (a re-logon) goes as it stands.
void SendQuellorLogon(TClassAPI& api, LogonState& state, LogonStruct& record,
                      TClassAPI::EncryptPasswordFunction encrypt) {
    std::string key = api.EncryptionKey.Get();
    EncryptField(encrypt, key, record.Password, sizeof record.Password, state.sentPassword);
    EncryptField(encrypt, key, record.NewPassword, sizeof record.NewPassword, state.sentNewPassword);
    WipeText(key);
    const TLastLogon last = LastLogon(api);
    SendLogon<TMQLORLogin>(api, [&](TMQLORLogin& m) { m.BuildLogon(record, last); });
}

}  // namespace

int32_t LogOn(LogonStruct* Logon) {
    AddTrace(dkStart, "rvLogon", "Started");
    if (Switch(TraceAppCalls)) LogLine("rvLogOn");
    TClassAPI* api = API();
    if (api == nullptr) return 1;
    if (Logon == nullptr) throw EAccessViolation("rvLogOn: no record");
    const std::string newPassword(platform::Trim(platform::FieldText(Logon->NewPassword, sizeof Logon->NewPassword)));
    if (!newPassword.empty() && !ValidPasswordText(newPassword)) return kBadPasswordText;
    if (!newPassword.empty() && !IsAlphanumericPassword(newPassword)) return kPasswordNotAlphanumeric;
    // Without a host link the logon would be lost: refused rather than reported sent.
    if (!api->HostConnectionExists()) return kNotReady;

    int32_t result = 0;
    try {
        if (!api->QuellorMode) {
            const TLastLogon last = LastLogon(*api);
            SendLogon<TMLogin>(*api, [&](TMLogin& m) { m.BuildLogon(*Logon, kInterfaceVersionText, last); });
        } else {
            const TClassAPI::EncryptPasswordFunction encrypt = FindEncryptPassword(*api);
            if (encrypt == nullptr) return 13;
            LogonState& state = State();
            std::lock_guard guard(state.lock);
            Adopt(state, api);
            if (api->EncryptionKey.Empty()) {
                // Sent by SendHeldLogon when the first handshake reply names the key.
                state.held = std::make_unique<HeldRecord>();
                std::memcpy(&state.held->record, Logon, sizeof *Logon);
                AddTrace(dkInfo, "rvLogon", "Logon held for the password key");
            } else {
                state.held.reset();
                SendQuellorLogon(*api, state, *Logon, encrypt);
            }
        }
        AddTrace(dkExit, "rvLogon", "Message sent");
    } catch (...) {
        result = HandleAPIException(std::current_exception(), "rvLogOn");
    }
    if (Logon->Reports == 'Y') api->Logon.ReportsRequested = true;
    return result;
}


void SendHeldLogon() {
    try {
        TClassAPI* api = API();
        if (api == nullptr) return;
        LogonState& state = State();
        std::lock_guard guard(state.lock);
        if (state.owner != api || !state.held) return;
        const std::unique_ptr<HeldRecord> held = std::move(state.held);
        TClassAPI::EncryptPasswordFunction encrypt = FindEncryptPassword(*api);
        if (encrypt == nullptr) return;  // found at the logon; kept since
        SendQuellorLogon(*api, state, held->record, encrypt);
    } catch (...) {
        ReportThreadException("TMHostHandshakeReply", std::current_exception());
    }
}

int32_t LogOffHost(TClassAPI& api) {
    const std::shared_ptr<TConnection> host = Connection(api, psHost);
    if (host && host->SessionConnected) {
        if (Switch(Debugging)) LogLine("rvLogOff - sending log off message");
        if (api.QuellorMode) {
            TMQLORLogOff logoff;
            logoff.Send();
        } else {
            TMDisconnect logoff;
            logoff.SetApplicationShutdown();
            logoff.Send();
        }
    }
    if (Switch(Debugging)) LogLine("rvLogOff - saving data");
    if (api.QuellorMode) {
        if (const std::shared_ptr<TUserLogon> saved = api.UserLogonQ->Current()) {
            // Logons are replaced whole, never changed in place.
            auto logon = std::make_shared<TUserLogon>();
            logon->Sequence = saved->Sequence;
            logon->UserName = saved->UserName;
            logon->LastDate = saved->LastDate;
            logon->DBIdentifier = saved->DBIdentifier;
            logon->DBSequence = api.TradeSequence.Get();
            logon->RefSequence = api.GetHighestID();
            api.UserLogonQ->SetLogon(std::move(logon));
        }
    }
    // A logon file that cannot be written is reported; the logoff goes on.
    try {
        api.UserLogonQ->SaveLogon();
    } catch (...) {
        return HandleAPIException(std::current_exception(), "rvLogOff");
    }
    return 0;
}

void ForgetHeldLogon() {
    LogonState& state = State();
    std::lock_guard held(state.lock);
    Adopt(state, nullptr);
}

}  // namespace ruvo
