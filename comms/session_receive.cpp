// The received session messages: the logon replies, the forced logout, the
// handshake replies and the host's order ids.
#include <cstdint>
#include <string>

#include "comms/logon.h"
#include "comms/classic_fields.h"
#include "comms/connection.h"
#include "comms/orderids.h"
#include "comms/session.h"
#include "comms/session_internal.h"
#include "model/clientpath.h"
#include "model/events.h"
#include "model/log.h"
#include "model/subscriptions.h"
#include "model/utils.h"
#include "platform/files.h"
#include "platform/numtext.h"
#include "platform/text.h"

namespace ruvo {
namespace {

using session::Central;

// One bit of a flag byte or digit of the logon reply and what it sets or clears: a
// function, a client role, or a flag of its own.
struct FlagBit {
    // Each Bit overload fills one of the three targets and leaves the other two at their defaults;
    // ApplyBits tells the kind of an entry by which one is filled.
    uint8_t mask;
    TFunction function{};
    TClientRole role{};
    Flag TClassAPI::*flag = nullptr;
};
constexpr FlagBit Bit(TFunction function, uint8_t mask) { return {mask, function, {}, nullptr}; }
constexpr FlagBit Bit(TClientRole role, uint8_t mask) { return {mask, {}, role, nullptr}; }
constexpr FlagBit Bit(Flag TClassAPI::*flag, uint8_t mask) { return {mask, {}, {}, flag}; }

using F = TFunction;
using R = TClientRole;

constexpr FlagBit kClassicByte1[] = {
    Bit(F::EnabledFunction80, 0x01),
    Bit(&TClassAPI::LogonReasonFlag, 0x02),
    Bit(&TClassAPI::OrderThrottleEnabled, 0x04),
};
// Classic byte 2 and field-list digits 3 and 4 carry the same bits.
constexpr FlagBit kFunctionByte[] = {
    Bit(F::EnabledFunction4, 0x04),  Bit(F::EnabledFunction20, 0x08), Bit(F::EnabledFunction40, 0x10),
    Bit(F::EnabledFunction100, 0x20), Bit(F::DepthEnabled, 0x40),      Bit(F::PostTradeAmend, 0x80),
};
constexpr FlagBit kClassicByte3[] = {Bit(&TClassAPI::ZephyrnelEnabled, 0x01)};

// 0x02 has no entry, although kClassicByte1 uses it for LogonReasonFlag: in a field list that flag
// follows from the reply's text, and the digits, applied later, must not overwrite it.
constexpr FlagBit kFieldDigits12[] = {
    Bit(F::EnabledFunction80, 0x01),
    Bit(&TClassAPI::OrderThrottleEnabled, 0x04),
    Bit(F::OptionRiskMargin, 0x08),
};
constexpr FlagBit kFieldDigits56[] = {
    Bit(F::EnabledFunction80000, 0x01), Bit(F::EnabledFunction400, 0x04),  Bit(F::EnabledFunction800, 0x08),
    Bit(F::EnabledFunction1000, 0x10),  Bit(F::EnabledFunction2000, 0x20),
};
constexpr FlagBit kFieldDigit7[] = {
    Bit(F::EnabledFunction4000, 0x1), Bit(F::EnabledFunction8000, 0x2),
    Bit(F::EnabledFunction10000, 0x4), Bit(F::EnabledFunction20000, 0x8),
};
constexpr FlagBit kFieldDigit8[] = {
    Bit(F::EnabledFunction40000, 0x1), Bit(F::EnabledFunction100000, 0x2),
    Bit(F::EnabledFunction200000, 0x4), Bit(F::EnabledFunction400000, 0x8),
};
constexpr FlagBit kFieldDigit9[] = {
    Bit(R::EnableClientRole1, 0x1), Bit(R::EnableClientRole2, 0x2),
    Bit(R::EnableClientRole3, 0x4), Bit(R::EnableClientRole4, 0x8),
};

// Each flag is assigned from its bit, not accumulated.
template <std::size_t N>
void ApplyBits(TClassAPI& api, const FlagBit (&bits)[N], unsigned value) {
    for (const FlagBit& bit : bits) {
        const bool on = (value & bit.mask) != 0;
        // The order of the tests matters: a role entry is recognised by having neither a flag nor
        // a function, so it is what remains.
        if (bit.flag != nullptr) {
            api.*bit.flag = on;
        } else if (bit.function != TFunction{}) {
            api.Functions.Set(bit.function, on);
        } else {
            api.ClientRoles.Set(bit.role, on);
        }
    }
}

// Hexadecimal digits as a number; 0 when any of them is no hexadecimal digit.
unsigned HexValue(std::string_view digits) {
    // The digits gather from the left: "C0" gives 12, then 12 * 16 + 0 = 192. Empty text gives 0,
    // and one bad character drops the digits already read, so the flags of that group are all
    // switched off.
    unsigned value = 0;
    for (const char c : digits) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else {
            return 0;
        }
        value = value * 16 + digit;
    }
    return value;
}

// The local date as year, month and day digits: 7 March 2031 gives 20310000 + 300 + 7 = 20310307.
int32_t TodayAsNumber() {
    const platform::DateTimeParts p = platform::DecodeDateTime(platform::NowLocal());
    return p.year * 10000 + p.month * 100 + p.day;
}

// The flags of a field-list reply from at least 6 hexadecimal digits; digits that
// it lacks read as 0.
void ApplyFieldListFlags(TClassAPI& api, std::string_view flg) {
    // "05C0A1" is padded to "05C0A1000". The pair 05 sets EnabledFunction80 and
    // OrderThrottleEnabled and clears OptionRiskMargin; C0 sets DepthEnabled and PostTradeAmend;
    // A1 sets EnabledFunction80000 and EnabledFunction2000, its 0x80 having no entry. The three
    // padded zeros clear the functions and roles of digits 7 to 9.
    std::string digits(flg.substr(0, 9));
    digits.resize(9, '0');
    const std::string_view d(digits);
    ApplyBits(api, kFieldDigits12, HexValue(d.substr(0, 2)));
    ApplyBits(api, kFunctionByte, HexValue(d.substr(2, 2)));
    ApplyBits(api, kFieldDigits56, HexValue(d.substr(4, 2)));
    ApplyBits(api, kFieldDigit7, HexValue(d.substr(6, 1)));
    ApplyBits(api, kFieldDigit8, HexValue(d.substr(7, 1)));
    ApplyBits(api, kFieldDigit9, HexValue(d.substr(8, 1)));
    // No field-list digit carries this flag, so it is cleared here; otherwise the value of an
    // earlier classic reply would stay.
    api.ZephyrnelEnabled = false;
}

// The steps of both dialects once the status is known.
void FinishLogonReply(TClassAPI& api, int32_t status, std::string_view traderAccount, bool fieldList,
                      std::string_view method) {
    if (status == 1) {
        api.Logon.LoggedOn = true;
        api.QueuesReset = false;
        api.Logon.DefaultTraderAccount.Set(traderAccount);
        // The logon file holds the previous session's logon until the logoff saves this one.
        const std::string logonFile = GetClientPath() + "logon.dat";
        if (platform::FileExists(logonFile)) platform::DeleteFile(logonFile);
        api.Logon.LogonAccepted = true;
    } else {
        AddTrace(dkInfo, method, "Logon not OK");
        api.RefDataTimestamp.Set("");
        if (fieldList) api.LogonReasonFlag = true;
        // 0 and 2 end the session.
        if (status == 0 || status == 2) {
            AddCallback(RV_EVENT_FORCED_LOGOUT);
            api.Logon.LoggedOn = true;
        }
        // Statuses 0 and 2 have just set LoggedOn, so they always get here. Another refusal does
        // so only when LoggedOn was already set: a status of 5 with LoggedOn false just raises the
        // status event.
        if (api.Logon.LoggedOn) StopLinkThreads();
    }
    AddCallback(RV_EVENT_LOGON_STATUS);
}

}  // namespace

// The classic dialect reads fixed columns: status at 4, account at 5 to 24, flag pairs at 25, 27
// and 29, text at 35 to 94, timestamp at 95 to 108 and report period at 109 to 118. Changing one
// width shifts the offsets after it. The flags are applied even when the logon is refused, unlike
// in ReceiveFields.
void TMLoginStatus::Receive(std::string_view body) {
    static constexpr std::string_view kMethod = "TMLoginStatus.Receive";
    ScopedTrace trace(kMethod);
    TClassAPI& api = Central();
    api.Logon.LogonPending = false;
    // An unreadable status falls back to 0, which FinishLogonReply takes as the end of the session
    // rather than as a plain refusal.
    const int32_t status = StrToIntTrailingMinus(ExtractField(body, 4, 1), 0);
    api.Logon.LogonStatus = status;
    // Every field is read before the status decides.
    const std::string account(platform::Trim(ExtractField(body, 5, 20)));
    ApplyBits(api, kClassicByte1, HexValue(ExtractField(body, 25, 2)));
    ApplyBits(api, kFunctionByte, HexValue(ExtractField(body, 27, 2)));
    ApplyBits(api, kClassicByte3, HexValue(ExtractField(body, 29, 2)));
    api.Logon.LogonStatusText.Set(platform::Trim(ExtractField(body, 35, 60)));
    api.RefDataTimestamp.Set(platform::Trim(ExtractField(body, 95, 14)));
    api.Bandwidth.BandwidthReportPeriod = StrToIntTrailingMinus(ExtractField(body, 109, 10), 300);
    if (status == 1) AddTrace(dkInfo, kMethod, "Logon OK");
    FinishLogonReply(api, status, account, false, kMethod);
}

void TMLoginStatus::ReceiveFields(const TFieldsList& fields) {
    static constexpr std::string_view kMethod = "TMLoginStatus.ReceiveFields";
    ScopedTrace trace(kMethod);
    TClassAPI& api = Central();
    api.Logon.LogonPending = false;
    // Message 3625 is an acceptance by itself, whatever Sts holds; any other message is judged by
    // Sts, with 0 as the fallback.
    const bool accepted = StrToIntTrailingMinus(fields.FieldView("Msg"), 0) == 3625;
    const int32_t status = accepted ? 1 : StrToIntTrailingMinus(fields.FieldView("Sts"), 0);
    api.Logon.LogonStatus = status;
    const std::string text(platform::Trim(fields.FieldView("Txt")));
    api.Logon.LogonStatusText.Set(text);
    if (Switch(Debugging)) LogLine("TMLoginStatus.ReceiveFields: " + text);
    const std::string account(fields.FieldView("TA"));
    if (status == 1) {
        AddTrace(dkInfo, kMethod, "Logon OK");
        api.LogonReasonFlag = !text.empty();
        if (const std::string_view user = fields.FieldView("Usr"); !user.empty()) api.Logon.LogonUserName.Set(user);
        api.DatabaseID.Set(fields.FieldView("DBID"));
        // The full download wins: with both fields at Y, ClearQueues runs and ResetTradingQueues
        // does not.
        if (fields.FieldView("FDDw") == "Y") {
            api.ClearQueues();
            if (Switch(Debugging)) LogLine("Full Data Download flag Received");
        } else if (fields.FieldView("FODw") == "Y") {
            LogLine("Order/Fills Data Download flag Received");
            api.ResetTradingQueues();
        }
        const int32_t tradingDate = StrToIntTrailingMinus(fields.FieldView("TrD"), -1);
        api.TradingDate = tradingDate == -1 ? TodayAsNumber() : tradingDate;
        const std::string_view flg = fields.FieldView("Flg");
        // Six digits fill the first three groups. With fewer, nothing is applied, so functions and
        // roles keep the values they had before this reply.
        if (flg.size() >= 6) {
            ApplyFieldListFlags(api, flg);
        } else {
            AddTrace(dkInfo, kMethod, "Flags field is too short to decipher");
        }
        const unsigned roles = flg.size() >= 9 ? HexValue(flg.substr(8, 1)) : 0;
        LogLine("Talvora stuff " + platform::FormatInt(roles));
        if (api.ClientRoles.Has(TClientRole::EnableClientRole1)) LogLine("API.EnableClientRole1 is enabled");
        api.Bandwidth.BandwidthReportPeriod = StrToIntTrailingMinus(fields.FieldView("Frq"), 300);
    }
    FinishLogonReply(api, status, account, true, kMethod);
}

// Takes the same steps as a logon refused with status 0 or 2: timestamp blanked, logout event,
// LoggedOn set, link threads told to stop. It raises no logon status event, and LogonStatus keeps
// its last value.
void TMForcedLogout::ReceiveFields(const TFieldsList& fields) {
    ScopedTrace trace("TMForcedLogout.ReceiveFields");
    TClassAPI& api = Central();
    api.RefDataTimestamp.Set("");
    api.Logon.LogonStatusText.Set(fields.FieldView("Txt"));
    AddCallback(RV_EVENT_FORCED_LOGOUT);
    api.Logon.LoggedOn = true;
    StopLinkThreads();
}

// The columns at 136 to 145 hold the logon id, which is kept for the host link alone. On another
// link the handshake marks prices and markets as pending instead, provided that subscriptions
// exist.
void TMHandshake::Receive(std::string_view body, TPriceSource link) {
    ScopedTrace trace("TMHandshake.Receive");
    TClassAPI& api = Central();
    const std::string logonID = ExtractField(body, 136, 10);
    if (Switch(Debugging)) LogLine("Handshake: " + logonID);
    ReportReconnected(link);
    if (link == psHost) {
        api.Logon.LastLogonID = StrToIntTrailingMinus(logonID, 0);
    } else if (api.Subscriptions) {
        // What is queued goes out at the next tick.
        api.Subscriptions->PricePendingFlag = true;
        api.Subscriptions->MarketPendingFlag = true;
    }
}

void TMHostHandshakeReply::ReceiveFields(const TFieldsList& fields, TPriceSource link) {
    ScopedTrace trace("TMHostHandshakeReply.ReceiveFields");
    if (link != psHost) return;
    TClassAPI& api = Central();
    // The first key stays for the life of the central object.
    bool keyArrived = false;
    // Once a key is held, later replies skip this block: EnT is not read, no held logon is
    // released, and the reply does no more than report a reconnect.
    if (api.EncryptionKey.Empty()) {
        const std::string_view key = fields.FieldView("EnT");
        keyArrived = api.EncryptionKey.SetIfEmpty(key.empty() ? api.DefaultEncryptionKey.Get() : std::string(key));
    }
    // A logon made before the key waited for it.
    if (keyArrived) SendHeldLogon();
    ReportReconnected(link);
}

void TMPreAllocatedOrderIDs::ReceiveFields(const TFieldsList& fields) {
    ScopedTrace trace("TMPreAllocatedOrderIDs.ReceiveFields");
    TClassAPI& api = Central();
    // A field list gives no value beyond index 255.
    const int32_t count = std::min(fields.ValueCount("OID"), 256);
    // Ids are stored before the state is set and the queued orders are looked at, so that
    // CheckQueuedQLOROrders finds both the new ids and the new state. Blank values are skipped and
    // do not end the loop.
    for (int32_t i = 0; i < count; ++i) {
        const std::string_view id = platform::Trim(fields.FieldView("OID", i));
        if (!id.empty()) api.AddPreAllocatedOrderID(id);
    }
    const int32_t state = StrToIntTrailingMinus(fields.FieldView("Sts"), 0);
    api.SetOrderIDRequestState(state);
    CheckQueuedQLOROrders(api);
    // Not after "no ids": see CheckQueuedQLOROrders.
    if (state != 1) CheckPreAllocatedOrderIDs(api);
}

bool ReportReconnected(TPriceSource link) {
    TClassAPI* api = API();
    const std::shared_ptr<TConnection> connection = api != nullptr ? Connection(*api, link) : nullptr;
    return connection && ReportReconnected(connection->ReconnectedNotice, link);
}

void StopLinkThreads() {
    TClassAPI* api = API();
    if (api == nullptr) return;
    for (const TPriceSource link : {psHost, psPriceFeed}) {
        // On the TLS link this only raises the reader's stop flag and returns, so a caller must
        // not take the thread as ended when it comes back.
        if (const std::shared_ptr<TConnection> connection = Connection(*api, link)) connection->StopSocketThread();
    }
}

bool ReportReconnected(Flag& notice, TPriceSource link) {
    // The exchange takes the notice in one step, so a notice raised once is reported once even if
    // two replies arrive together; the later one returns false.
    if (!notice.exchange(false)) return false;
    AddStateCallback(link == psHost ? RV_EVENT_HOST_LINK_STATE : RV_EVENT_PRICE_LINK_STATE, RV_LINK_CONNECTING,
                     RV_LINK_CONNECTED);
    return true;
}

}  // namespace ruvo
