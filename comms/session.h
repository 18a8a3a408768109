// Session messages of both dialects: the logon and its reply, the logoff and the
// forced logout, the handshakes of both links, the price-server logon, the Quellor
// host's order-id supply, the report request and user-message acknowledgements.
//
// Received classes are made by the dispatcher for one frame: it calls Receive with
// the classic body or ReceiveFields with the field list (the handshakes also get
// their link) and frees them. Sent classes are filled, handed to Send and freed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "comms/message.h"
#include "model/classapi.h"
#include "model/types.h"
#include "platform/datetime.h"
#include "ruvoapi.h"

namespace ruvo {

// The interface version text that the classic logon carries.
inline constexpr const char* kLogonInterfaceVersion = "v2.8.3SP6";

// The saved logon as the logon builders read it.
struct TLastLogon {
    std::string UserName = "UNKNOWN";  // "UNKNOWN" when no logon is saved
    int32_t LastDate = 0;              // its trading date yyyymmdd; 0 when none
};

// Classic logon, code 88. The body holds the passwords and is wiped when freed.
class TMLogin : public TRuvoMessage {
public:
    static constexpr uint16_t kLength = 145;
    TMLogin();
    ~TMLogin() override;
    // Fills the body and updates the central object's logon state (pending logon,
    // reset of the session, user name, password for the automatic re-logon).
    void BuildLogon(const LogonStruct& logon, std::string_view interfaceVersion, const TLastLogon& last);
    void FillBuffer(TDynamicBuffer& buffer) override;
    // Held by the host link until its session is up.
    TSendPath SendPath() const override { return TSendPath::PendingLogon; }
};

// Field-list logon, 3362. Its field list and encoding are wiped when freed.
class TMQLORLogin : public TSendHostMessage {
public:
    TMQLORLogin() = default;
    ~TMQLORLogin() override;
    void BuildLogon(const LogonStruct& logon, const TLastLogon& last);
    void FillBuffer(TDynamicBuffer& buffer) override;
    TSendPath SendPath() const override { return TSendPath::PendingLogon; }
};

// The host's answer to a logon: classic 69, field list 3625 (accepted) and 3626
// (refused). Sets the logon state and the enabled functions and queues event 3.
class TMLoginStatus : public TReceiveHostMessage {
public:
    void Receive(std::string_view body) override;
    void ReceiveFields(const TFieldsList& fields) override;
};

// Classic logoff, code 4; blank until SetApplicationShutdown.
class TMDisconnect : public TRuvoMessage {
public:
    static constexpr uint16_t kLength = 90;
    TMDisconnect();
    // Reason "2" and the text "Logout: Application shutdown".
    void SetApplicationShutdown();
    void FillBuffer(TDynamicBuffer& buffer) override;
};

// Field-list logoff, 3363.
class TMQLORLogOff : public TSendHostMessage {
public:
    TMQLORLogOff();
};

// The Quellor host ends the session, 3627.
class TMForcedLogout : public TReceiveHostMessage {
public:
    void ReceiveFields(const TFieldsList& fields) override;
};

// Classic handshake of both links: 66 sent, 67 received.
class TMHandshake : public TRuvoMessage {
public:
    static constexpr uint16_t kLength = 146;
    TMHandshake();
    // The sent fields: `seconds` (the host link's handshake time-out or the price
    // link's interval), the local time and the last logon id.
    void SetSentFields(int32_t seconds, platform::TDateTime localTime, int32_t lastLogonID);
    void FillBuffer(TDynamicBuffer& buffer) override;
    // A received 67 on that link.
    void Receive(std::string_view body, TPriceSource link);
    void Receive(std::string_view body) override { Receive(body, psHost); }
    TSendPath SendPath() const override { return TSendPath::Handshake; }
};

// Field-list handshake, 3361, with the local time.
class TMHostHandshake : public TSendHostMessage {
public:
    TMHostHandshake();
};

// The Quellor host's handshake reply, 3624, which brings the password-encryption key.
class TMHostHandshakeReply : public TReceiveHostMessage {
public:
    void ReceiveFields(const TFieldsList& fields, TPriceSource link);
    void ReceiveFields(const TFieldsList& fields) override { ReceiveFields(fields, psHost); }
};

// Classic price-server logon, 201; its fields are filled when it is written.
class TMPriceSynchronise : public TRuvoMessage {
public:
    static constexpr uint16_t kLength = 127;
    TMPriceSynchronise();
    void FillBuffer(TDynamicBuffer& buffer) override;
};

// Request for more host order ids, 3341.
class TMOrderIDsRequest : public TSendHostMessage {
public:
    TMOrderIDsRequest();
};

// Host order ids handed out in advance, 3622.
class TMPreAllocatedOrderIDs : public TReceiveHostMessage {
public:
    void ReceiveFields(const TFieldsList& fields) override;
};

// Request for the report download, 3342.
class TMReportRequest : public TSendHostMessage {
public:
    void BuildRequest();
};

// Classic acknowledgement of a user message, code 3.
class TMUserMessageAckn : public TRuvoMessage {
public:
    static constexpr uint16_t kLength = 516;
    TMUserMessageAckn();
    // The message's sequence (cut to 10), its kind as one digit and its content (cut
    // to 500, zero bytes as blanks).
    void SetMessage(std::string_view sequence, TAlert alert, std::string_view content);
    void FillBuffer(TDynamicBuffer& buffer) override;
};

// Field-list acknowledgement of a user message, 3306.
class TMQLORUserMessageAckn : public TSendHostMessage {
public:
    explicit TMQLORUserMessageAckn(std::string_view sequence);
};

// The connected event that waited for a handshake reply after the link came back:
// when the link's notice is set, clears it and queues event 1 (host) or 2 (price)
// with link states 2 to 3. True when the event was queued.
bool ReportReconnected(Flag& notice, TPriceSource link);
// The same for the link's connection, when it has one.
bool ReportReconnected(TPriceSource link);
// A failed logon or a forced logout: both links' socket threads end, and the next
// tick drops both links.
void StopLinkThreads();

}  // namespace ruvo
