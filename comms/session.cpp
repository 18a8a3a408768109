// The sent session messages.
#include "comms/session.h"

#include <cstdio>
#include <cstring>

#include "comms/classic_fields.h"
#include "comms/session_internal.h"
#include "model/events.h"
#include "model/log.h"
#include "platform/numtext.h"
#include "platform/text.h"

namespace ruvo {
namespace session {

// Throws instead of returning null, so the builders below use the reference without a check of
// their own.
TClassAPI& Central() {
    TClassAPI* api = API();
    if (api == nullptr) throw ERuvoError("Session message without the central object");
    return *api;
}

// Offsets count from the start of the body, whose first four bytes are the message code, so the
// fields begin at 4. The whole width is blanked before the text goes in, which leaves no old
// characters behind a shorter text. The caller must keep offset plus width within the message's
// length.
void Put(TRuvoMessage& message, std::size_t offset, std::size_t width, std::string_view text) {
    char* field = message.Body() + offset;
    std::memset(field, ' ', width);
    PutField(field, width, text);
}

void WipeBody(TRuvoMessage& message) {
    // The writes go through a volatile pointer because the compiler may drop plain stores to
    // memory that is about to be freed.
    volatile char* p = message.Body();
    for (std::size_t i = 0; i < message.Length; ++i) p[i] = 0;
}

// A text of blanks alone counts as empty.
bool HasText(std::string_view text) { return !platform::Trim(text).empty(); }

}  // namespace session

namespace {

using session::Central;
using session::Put;

char YesNo(bool value) { return value ? 'Y' : 'N'; }

// "yyyymmddhhnnss" of a local time.
std::string CompactDateTime(platform::TDateTime value) {
    const platform::DateTimeParts p = platform::DecodeDateTime(value);
    // 5 March 2024, 09:07:02 gives "20240305090702", 14 characters plus the terminator.
    char text[24];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", p.year, p.month, p.day, p.hour, p.minute,
                  p.second);
    return text;
}

// "yyyy-mm-dd hh:mm:ss.s": the seconds, a point and the seconds once more without a
// leading zero.
std::string HandshakeTime(platform::TDateTime value) {
    const platform::DateTimeParts p = platform::DecodeDateTime(value);
    char text[32];
    // At 09:07:02 the text ends in "09:07:02.2", at 09:07:45 in "09:07:45.45". That makes 22
    // characters at most, within the 23 that the handshake field holds.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%d", p.year, p.month, p.day, p.hour, p.minute,
                  p.second, p.second);
    return text;
}

constexpr std::size_t kClassicPasswordWidth = 10;

// Views that own no characters: the storage they point at must outlive this struct.
struct LogonTexts {
    std::string_view user;
    std::string_view password;
    std::string_view newPassword;
};

LogonTexts TextsOf(const LogonStruct& logon) {
    return {platform::FieldText(logon.UserID, sizeof logon.UserID),
            platform::FieldText(logon.Password, sizeof logon.Password),
            platform::FieldText(logon.NewPassword, sizeof logon.NewPassword)};
}

// A new session: the logon asks for it, the host has no logon id for us, or another
// user logs on than the one saved.
bool ResetsSession(const LogonStruct& logon, const TClassAPI& api, std::string_view user, const TLastLogon& last) {
    // With no logon saved the last user name is "UNKNOWN", so any other user name starts a new
    // session.
    return logon.Reset == 'Y' || api.Logon.LastLogonID == -1 || user != last.UserName;
}

// Kept for the automatic re-logon after a lost link.
void KeepLogon(TClassAPI& api, const LogonTexts& texts) {
    api.Logon.LogonUserName.Set(texts.user);
    // A new password takes precedence, since the old one no longer works once the host has made
    // the change. A blank new password means no change.
    api.SetLogonPassword(session::HasText(texts.newPassword) ? texts.newPassword : texts.password);
}

// 14 characters, exactly the width of the timestamp field that ends the classic logon body.
constexpr std::string_view kDefaultRefDataTimestamp = "20000101000000";
// Together 124 (0x7C). The bits 0x01, 0x02 and 0x80 are left for BuildLogon to add case by case.
constexpr int32_t kQuellorFixedFlags = 0x04 | 0x08 | 0x10 | 0x20 | 0x40;

}  // namespace

TMLogin::TMLogin() : TRuvoMessage(88, kLength) {}

TMLogin::~TMLogin() { session::WipeBody(*this); }

// The order matters: the reset is decided on the old logon id and comes before that id is written
// into the body.
void TMLogin::BuildLogon(const LogonStruct& logon, std::string_view interfaceVersion, const TLastLogon& last) {
    TClassAPI& api = Central();
    const LogonTexts texts = TextsOf(logon);
    const bool loggedOn = api.Logon.LoggedOn;
    if (!loggedOn) api.Logon.InitialDownload = true;
    char* body = Body();
    // Bytes 121 to 127 start as 'N'. During a running session 121 to 124 stay so, because the code
    // that changes them is skipped when logged on.
    std::memset(body + 121, 'N', 7);
    // While logged on the session goes on whatever the logon says.
    if (ResetsSession(logon, api, texts.user, last) && !loggedOn) {
        body[122] = 'Y';
        // 0 and not -1: ResetsSession takes -1 for a missing id and would start yet another new
        // session at the next logon.
        api.Logon.LastLogonID = 0;
        api.ClearQueues();
    }
    api.Logon.LogonPending = true;

    Put(*this, 4, 8, "v02.10  ");
    Put(*this, 12, 10, texts.user);
    Put(*this, 22, kClassicPasswordWidth, texts.password);
    Put(*this, 42, kClassicPasswordWidth, texts.newPassword);
    // The classic field holds 10 characters and the host compares what it gets: a
    // longer password goes cut, which the trace says (never the password itself).
    for (const auto& [text, label] : {std::pair{texts.password, "password"}, {texts.newPassword, "new password"}}) {
        if (text.size() > kClassicPasswordWidth) {
            LogLine(std::string("Logon: the ") + label + " is longer than " +
                    platform::FormatInt(static_cast<int64_t>(kClassicPasswordWidth)) +
                    " characters and is sent cut to them");
        }
    }
    Put(*this, 52, 6, platform::FormatInt(api.Link(psHost).HandShakeTimeout));
    // Read after the reset above, so a new session sends 0. The id can still be -1 when already
    // logged on, as the reset is then skipped; that goes out as 0 too.
    const int32_t logonID = api.Logon.LastLogonID;
    Put(*this, 32, 10, platform::FormatInt(logonID < 0 ? 0 : logonID));
    Put(*this, 58, 20, api.ApplicationID.Get());
    Put(*this, 78, 10, api.ApplicationVersion.Get());
    Put(*this, 88, 10, interfaceVersion);
    body[129] = YesNo(api.InternetUser);
    body[118] = 'C';
    const char environment = api.Environment;
    body[120] = YesNo(environment == 'T' || environment == 'g');
    if (loggedOn) {
        body[119] = 'Y';
    } else {
        // Tells only of a change of user, while byte 122 is set for every kind of reset. A logon
        // that asks for a reset with the saved user name has 'N' here and 'Y' there.
        body[121] = YesNo(texts.user != last.UserName);
        body[123] = YesNo(api.Logon.LogonFileMissing);
        body[124] = YesNo(logon.Reports == 'Y');
    }
    std::memset(body + 125, 'Y', 3);
    body[128] = api.EncryptionCode;
    // Held in a named string because the view passed to Put below points into it.
    const std::string timestamp = api.RefDataTimestamp.Get();
    Put(*this, 131, 14, timestamp.empty() ? kDefaultRefDataTimestamp : std::string_view(timestamp));

    KeepLogon(api, texts);
}

void TMLogin::FillBuffer(TDynamicBuffer& buffer) {
    ScopedTrace trace("TMLogin.FillBuffer");
    WriteClassicFrame(buffer);
}

TMQLORLogin::~TMQLORLogin() {
    Header.Wipe();
    Body.Wipe();
}

void TMQLORLogin::BuildLogon(const LogonStruct& logon, const TLastLogon& last) {
    TClassAPI& api = Central();
    const LogonTexts texts = TextsOf(logon);
    // A logon during a running session starts the initial download again only if the queues were
    // reset.
    if (!api.Logon.LoggedOn || api.QueuesReset) api.Logon.InitialDownload = true;
    Header.AddField("Msg", "3362");
    api.Logon.LogonPending = true;
    Header.AddField("Usr", texts.user);
    // Both passwords go in full; the ten-character limit is the classic body's alone.
    Header.AddField("Pwd", texts.password);
    Header.AddField("NPw", texts.newPassword);
    // Without a saved trading date the field is left out, not sent as 0.
    if (last.LastDate != 0) Header.AddField("TrD", platform::FormatInt(last.LastDate));
    Header.AddField("Frq", platform::FormatInt(api.Link(psHost).HandShakeTimeout));
    Header.AddField("AID", api.ApplicationID.Get());
    Header.AddField("ApV", api.ApplicationVersion.Get());
    Header.AddField("CoG", "C");

    int32_t flags = kQuellorFixedFlags;
    const char environment = api.Environment;
    if (environment == 'C' || environment == 'G') flags |= 0x01;
    // Unlike the classic logon, a reset applies whether logged on or not.
    if (ResetsSession(logon, api, texts.user, last)) {
        flags |= 0x02;
        api.Logon.LastLogonID = 0;
        // These values must be cleared before RSq, Seq and DBID are added below, or the new
        // session would carry the old one's positions.
        api.SetHighestID("0");
        api.TradeSequence.Set("0");
        api.DatabaseID.Set("");
        api.ClearQueues();
    }
    // For example, a reset while logged on gives 124 + 2 + 128 = 254, or 255 if the environment
    // bit is set as well.
    if (api.Logon.LoggedOn) flags |= 0x80;
    Header.AddField("Flg", platform::FormatInt(flags));
    Header.AddField("RSq", api.GetHighestID());
    Header.AddField("API", RUVO_PRODUCT_VERSION);
    Header.AddField("Seq", api.TradeSequence.Get());
    Header.AddField("DBID", api.DatabaseID.Get());

    KeepLogon(api, texts);
}

void TMQLORLogin::FillBuffer(TDynamicBuffer& buffer) {
    // The encoding holds the passwords: a block of its own, wiped afterwards.
    std::string text;
    WriteFrame(buffer, text);
    // Volatile for the same reason as in WipeBody.
    volatile char* p = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
}

TMDisconnect::TMDisconnect() : TRuvoMessage(4, kLength) {}

void TMDisconnect::SetApplicationShutdown() {
    Put(*this, 4, 1, "2");
    Put(*this, 30, 60, "Logout: Application shutdown");
}

void TMDisconnect::FillBuffer(TDynamicBuffer& buffer) {
    ScopedTrace trace("TMDisconnect.FillBuffer");
    WriteClassicFrame(buffer);
}

TMQLORLogOff::TMQLORLogOff() { Header.AddField("Msg", "3363"); }

TMHandshake::TMHandshake() : TRuvoMessage(66, kLength) {}

void TMHandshake::SetSentFields(int32_t seconds, platform::TDateTime localTime, int32_t lastLogonID) {
    Put(*this, 4, 6, platform::FormatInt(seconds));
    Put(*this, 10, 23, HandshakeTime(localTime));
    Put(*this, 136, 10, platform::FormatInt(lastLogonID));
}

void TMHandshake::FillBuffer(TDynamicBuffer& buffer) {
    ScopedTrace trace("TMHandshake.FillBuffer");
    WriteClassicFrame(buffer);
}

// The time is taken at construction, so create the message just before sending it.
TMHostHandshake::TMHostHandshake() {
    Header.AddField("Msg", "3361");
    Header.AddField("Snt", CompactDateTime(platform::NowLocal()));
}

TMPriceSynchronise::TMPriceSynchronise() : TRuvoMessage(201, kLength) {}

// The fields are read from the central object at the moment of writing, so a callback registered
// after construction still counts.
void TMPriceSynchronise::FillBuffer(TDynamicBuffer& buffer) {
    ScopedTrace trace("TMPriceSynchronise.FillBuffer");
    TClassAPI& api = Central();
    // Real-time prices for an application that takes every tick, else throttled ones.
    const bool ticker = IsCallbackRegistered(RV_EVENT_TICKER_UPDATE);
    Put(*this, 4, 4, "2");
    Put(*this, 8, 4, "8");
    Put(*this, 12, 8, ticker ? "PRICE" : "RUVOAPI");
    Put(*this, 20, 6, api.TestEnvironment ? "TEST" : "LIVE");
    Put(*this, 26, 6, platform::FormatInt(api.Link(psPriceFeed).HandShakeInterval));
    char* body = Body();
    body[32] = YesNo(api.Functions.Has(TFunction::DepthEnabled));
    body[33] = 'Y';
    body[34] = 'N';
    body[35] = '2';
    Put(*this, 42, 10, api.Logon.LogonUserName.Get());
    // The compiler joins the adjacent literals, so both macros must expand to string literals.
    Put(*this, 52, 25, RUVO_PRODUCT_VERSION ":" RUVO_PRIVATE_BUILD);
    Put(*this, 77, 50, api.MDSToken.Get());
    LogLine(ticker ? "Real Time Prices enabled" : "Throttled Prices Enabled");
    // Has to come before the wipe, which zeroes the body that this call writes out.
    WriteClassicFrame(buffer);
    // The body holds the price-feed token.
    session::WipeBody(*this);
}

TMOrderIDsRequest::TMOrderIDsRequest() { Header.AddField("Msg", "3341"); }

// The code is added here and not in a constructor, so call this before sending.
void TMReportRequest::BuildRequest() { Header.AddField("Msg", "3342"); }

TMUserMessageAckn::TMUserMessageAckn() : TRuvoMessage(3, kLength) {}

void TMUserMessageAckn::SetMessage(std::string_view sequence, TAlert alert, std::string_view content) {
    Put(*this, 4, 10, sequence);
    Put(*this, 14, 1, platform::FormatInt(static_cast<int>(alert)));
    // A copy, since the zero bytes are replaced in place and the caller's text must stay
    // unchanged. Content of 600 characters keeps its first 500; shorter content is taken whole.
    std::string text(content.substr(0, 500));
    for (char& c : text) {
        if (c == '\0') c = ' ';
    }
    Put(*this, 15, 500, text);
}

void TMUserMessageAckn::FillBuffer(TDynamicBuffer& buffer) {
    ScopedTrace trace("TMUserMessageAckn.FillBuffer");
    WriteClassicFrame(buffer);
}

// The user is the one kept by the last logon built. Construction throws when there is no central
// object.
TMQLORUserMessageAckn::TMQLORUserMessageAckn(std::string_view sequence) {
    Header.AddField("Msg", "3306");
    Header.AddField("Seq", sequence);
    Header.AddField("Usr", Central().Logon.LogonUserName.Get());
}

}  // namespace ruvo
