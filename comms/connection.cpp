#include "comms/connection.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

#include "comms/compression.h"
#include "comms/logon.h"
#include "comms/session.h"
#include "model/centralgate.h"
#include "model/classapi.h"
#include "model/events.h"
#include "model/fieldslist.h"
#include "model/log.h"
#include "model/subscriptions.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/nodestructor.h"
#include "platform/numtext.h"
#include "platform/random.h"
#include "platform/system.h"
#include "platform/text.h"
#include "ruvoapi.h"

namespace ruvo {
namespace {

constexpr const char* kSendMethod = "TConnection.Send";
constexpr int kDumpWidth = 60;

// Start and exit entries of a connection method, with the link's name as text.
class LinkTrace {
public:
    LinkTrace(const char* method, std::string_view link) : method_(method), link_(link) {
        AddTrace(dkStart, method_, link_);
    }
    ~LinkTrace() { AddTrace(dkExit, method_, link_); }
    LinkTrace(const LinkTrace&) = delete;
    LinkTrace& operator=(const LinkTrace&) = delete;

private:
    const char* method_;
    std::string_view link_;
};

bool ShuttingDown(const TClassAPI* api) { return api == nullptr || api->ShuttingDown.load(); }

uint16_t Ticks(int64_t value) { return static_cast<uint16_t>(std::clamp<int64_t>(value, 0, UINT16_MAX)); }

// The wait after a failure that has nothing to do with the server: 4 to 6 ticks.
uint16_t ShortRetryWait() { return static_cast<uint16_t>(4 + platform::CurrentRandom().Below(3)); }

bool TrafficSwitch(TPriceSource link) { return Switch(link == psHost ? GenerateHostLog : GeneratePriceFeedLog); }

int32_t LinkEvent(TPriceSource link) { return link == psHost ? RV_EVENT_HOST_LINK_STATE : RV_EVENT_PRICE_LINK_STATE; }

void Trace(std::string_view link, std::string_view text) {
    if (!Switch(Debugging)) return;
    std::string line(link);
    line.append(text);
    LogLine(line);
}

// Secrets in a frame as it goes to a dump: the secret fields of a field list (each
// value becomes kMaskedValue), the passwords of a classic logon and the token of the
// price-server logon (every byte of their fixed-width fields becomes '*', padding
// included). Not even a secret's length shows.
void MaskSecrets(std::string& frame, TPriceSource link, bool quellorMode) {
    if (frame.size() < 2) return;
    char* body = frame.data() + 2;
    const std::size_t size = frame.size() - 2;
    const auto mask = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to && i < size; ++i) body[i] = '*';
    };
    const auto codeIs = [&](const char* code) { return size >= 4 && std::memcmp(body, code, 4) == 0; };
    if (link == psHost && quellorMode) {
        frame = frame.substr(0, 2) + MaskSecretValues(std::string_view(body, size));
    } else if (link == psHost) {
        if (codeIs("0088")) mask(22, 52);  // password, last logon id, new password
    } else if (codeIs("0201")) {
        mask(77, 127);  // the price-feed token
    }
}

class LogLockGuard {
public:
    LogLockGuard() { LockLog(); }
    ~LogLockGuard() { UnlockLog(); }
    LogLockGuard(const LogLockGuard&) = delete;
    LogLockGuard& operator=(const LogLockGuard&) = delete;
};

}  // namespace

uint8_t SocketStateToLinkState(TSocketState state) {
    switch (state) {
        case TSocketState::Opened: return RV_LINK_OPENED;
        case TSocketState::Connecting: return RV_LINK_CONNECTING;
        case TSocketState::Connected: return RV_LINK_CONNECTED;
        case TSocketState::Closed: return RV_LINK_CLOSED;
        default: return RV_LINK_OTHER;
    }
}

std::string_view SocketStateName(TSocketState state) {
    switch (state) {
        case TSocketState::InvalidState: return "InvalidState";
        case TSocketState::Opened: return "Opened";
        case TSocketState::Bound: return "Bound";
        case TSocketState::Connecting: return "Connecting";
        case TSocketState::Connected: return "Connected";
        case TSocketState::Accepting: return "Accepting";
        case TSocketState::Listening: return "Listening";
        case TSocketState::Closed: return "Closed";
    }
    return "";
}

std::string_view LinkName(TPriceSource link) { return link == psHost ? "psHost" : "psPriceFeed"; }

// ---- Received blocks --------------------------------------------------------------

std::recursive_mutex& FIFOListLock() {
    static platform::NoDestructor<std::recursive_mutex> lock;
    return *lock;
}

TFIFOBufferList::~TFIFOBufferList() {
    std::lock_guard guard(FIFOListLock());
    for (TBufferData* list : {head_, spare_}) {
        while (list != nullptr) {
            TBufferData* next = list->Next;
            delete list;
            list = next;
        }
    }
}

void TFIFOBufferList::Push(std::unique_ptr<TBufferData> item) {
    if (!item) return;
    std::lock_guard guard(FIFOListLock());
    TBufferData* block = item.release();
    block->Next = nullptr;
    if (tail_ != nullptr) tail_->Next = block; else head_ = block;
    tail_ = block;
    ++count_;
}

TBufferData* TFIFOBufferList::First() const {
    std::lock_guard guard(FIFOListLock());
    return head_;
}

std::unique_ptr<TBufferData> TFIFOBufferList::RemoveFirst() {
    std::lock_guard guard(FIFOListLock());
    TBufferData* block = head_;
    if (block == nullptr) return nullptr;
    head_ = block->Next;
    if (head_ == nullptr) tail_ = nullptr;
    block->Next = nullptr;
    --count_;
    return std::unique_ptr<TBufferData>(block);
}

int32_t TFIFOBufferList::Count() const {
    std::lock_guard guard(FIFOListLock());
    return count_;
}

void TFIFOBufferList::Clear() {
    std::lock_guard guard(FIFOListLock());
    while (std::unique_ptr<TBufferData> block = RemoveFirst()) Recycle(std::move(block));
}

std::unique_ptr<TBufferData> TFIFOBufferList::NewBlock() {
    {
        std::lock_guard guard(FIFOListLock());
        if (spare_ != nullptr) {
            TBufferData* block = spare_;
            spare_ = block->Next;
            block->Next = nullptr;
            block->Length = 0;
            --spareCount_;
            return std::unique_ptr<TBufferData>(block);
        }
    }
    return std::make_unique<TBufferData>();
}

void TFIFOBufferList::Recycle(std::unique_ptr<TBufferData> block) {
    if (!block) return;
    std::lock_guard guard(FIFOListLock());
    if (spareCount_ >= kSpareLimit) return;  // `block` frees it
    TBufferData* kept = block.release();
    kept->Next = spare_;
    spare_ = kept;
    ++spareCount_;
}

// ---- Life ---------------------------------------------------------------------------

namespace {

// The library's receive path.
class TFrameReceivePath final : public TReceivePath {
public:
    void CopyToMainBuffer(const uint8_t* data, int32_t count, TPriceSource link, TReceiveState& state) override {
        ruvo::CopyToMainBuffer(data, count, link, state);
    }
};

// TRuvoMessage::Send: to the link's connection, under a share of the sender's own,
// since the tick may free the link meanwhile.
void RouteToConnection(TPriceSource link, TRuvoMessage& message) {
    TClassAPI* api = API();
    if (api == nullptr) return;
    if (const std::shared_ptr<TConnection> connection = Connection(*api, link)) connection->Send(message);
}

}  // namespace

std::shared_ptr<TConnection> Connection(const TClassAPI& api, TPriceSource link) {
    // Every link connection the central object holds is one of ours.
    return std::static_pointer_cast<TConnection>(api.LinkConnection(link));
}

TConnection::TConnection(TPriceSource kind, std::shared_ptr<TReceivePath> receivePath)
    : Kind(kind),
      CompressBuffer(new uint8_t[kCompressBlockSize]),
      receivePath_(receivePath ? std::move(receivePath) : std::make_shared<TFrameReceivePath>()) {
    SetMessageRoute(&RouteToConnection);
}

TConnection::~TConnection() {
    Destroying = true;
    HandshakeActive = false;
    TimerArmed = false;
    try {
        TConnection::DestroySocket();
    } catch (...) {
        // A destructor never fails its caller.
    }
}

void TConnection::SetAddress(std::string_view address, std::string_view port) {
    address_.Set(address);
    port_.Set(port);
}

TSocketState TConnection::SocketState() const {
    std::lock_guard guard(SendLock);
    return Socket ? Socket->State() : TSocketState::Closed;
}

void TConnection::SetSocketSendRetries(int32_t tries, int32_t waitMilliseconds) {
    sendTries_ = tries;
    sendWaitMs_ = waitMilliseconds;
    std::lock_guard guard(SendLock);
    if (Socket) Socket->SetSendRetries(tries, waitMilliseconds);
}

void TConnection::ClearForNewSocket() {
    SessionConnected = false;
    DestroySocket();
    // Its thread has ended: nothing feeds the receive path now, and the blocks the old
    // socket left unprocessed belong to its stream, not to the next one.
    ReceiveBusy = false;
    ReceiveQueue.Clear();
}

void TConnection::RequestDisconnectOfLinks() {
    const TCentralObjectUse use;
    if (TClassAPI* api = API()) api->RequestDisconnect();
}

void TConnection::CreateInitSocket() {
    LinkTrace trace("TConnection.CreateInitSocket", LinkName());
    ClearForNewSocket();

    auto socket = std::make_unique<TWSocket>();
    // Weak references only: the socket belongs to the connection, and a handler that
    // runs keeps the connection alive for its own duration.
    const std::weak_ptr<TConnection> weak = weak_from_this();
    socket->OnChangeState = [weak](TWSocket& sender, TSocketState oldState, TSocketState newState) {
        if (const auto self = weak.lock()) {
            self->SocketChangeState(&sender, oldState, newState);
        } else if (newState == TSocketState::Opened) {
            sender.ClosedToOpened().Set();  // the event thread must not wait for a gone owner
        } else if (newState == TSocketState::Connecting) {
            sender.OpenedToConnecting().Set();
        }
    };
    socket->OnDataAvailable = [weak](TWSocketEventThread& sender, uint16_t) {
        if (const auto self = weak.lock()) self->SocketDataAvailable(sender.Owner());
    };
    socket->OnSessionConnected = [weak](TWSocketEventThread&, uint16_t) {
        if (const auto self = weak.lock()) self->SocketSessionConnected();
    };
    socket->OnSessionClosed = [weak](TWSocketEventThread&, uint16_t) {
        if (const auto self = weak.lock()) self->SocketSessionClosed();
    };
    // The handler may run after its socket has gone.
    socket->OnEventThreadStopped = &RequestDisconnectOfLinks;
    socket->SetProto("tcp");
    if (sendTries_ > 0) socket->SetSendRetries(sendTries_, sendWaitMs_);
    {
        std::lock_guard guard(SendLock);
        Socket = std::move(socket);
    }
    // The receive path drops a partial frame of the old socket when it sees this.
    ++ReceiveState.SocketGeneration;
}

void TConnection::DestroySocket() {
    LinkTrace trace("TConnection.DestroySocket", LinkName());
    TakeSocket(Socket).reset();
}

void TConnection::StopSocketThread() {
    std::lock_guard guard(SendLock);
    if (Socket) Socket->StopEventThread();
}

// ---- The state machine --------------------------------------------------------------

void TConnection::TimerTick() {
    TClassAPI* api = API();
    if (api == nullptr) return;
    // The price link waits for the logon, and then for the download to arm it.
    if (Kind == psPriceFeed && !api->Logon.LoggedOn) return;
    if (!TimerArmed) {
        if (!DropIfSilent()) HandshakeSchedule();
        return;
    }
    StepMachine();
}

void TConnection::StepMachine() {
    const TClassAPI* api = API();
    const uint16_t count = ++TickCount;
    if (count <= TicksToWait) return;
    TimerArmed = false;
    TickCount = 0;
    switch (ReconnectState.load()) {
        case prsDestroy:
            ProcessTriggerDestroy();
            break;
        case prsCreateInit:
            if (!ShuttingDown(api)) ProcessTriggerCreateInit();
            break;
        case prsReconnect:
            if (!ShuttingDown(api)) ProcessTriggerReconnect();
            break;
    }
}

void TConnection::ProcessTriggerDestroy() {
    TClassAPI* api = API();
    SessionConnected = false;
    Trace(LinkName(), " ProcessTriggerDestroy");
    ReconnectState = prsCreateInit;
    if (Kind == psHost) {
        TicksToWait = Ticks(int64_t{api != nullptr ? api->Link(psHost).ReconnectPeriod.load() : 0} +
                            platform::CurrentRandom().Below(5));
    } else {
        TicksToWait = Ticks(api != nullptr ? api->Link(psPriceFeed).ReconnectPeriod.load() : 0);
    }
    try {
        DestroySocket();
    } catch (...) {
        TicksToWait = ShortRetryWait();
    }
    if (api != nullptr) {
        TAddressQ& addresses = api->Link(Kind).Addresses;
        Int32& index = api->Link(Kind).AddressIndex;
        const int count = addresses.Count();
        const int next = index + 1 < count ? index + 1 : 0;
        index = next;
        // After a lost link the other addresses are tried at once; the period applies
        // when the rotation is back at the first.
        if (next > 0 && LinkLost) TicksToWait = 1;
        TAddressItem entry;
        if (addresses.Item(next, entry)) SetAddress(entry.Address, entry.Port);
    }
    TimerArmed = true;
}

void TConnection::ProcessTriggerCreateInit() {
    Trace(LinkName(), " ProcessTriggerCreateInit");
    try {
        CreateInitSocket();
    } catch (...) {
        // No socket: the reconnect step finds none and schedules another create.
    }
    ReconnectState = prsReconnect;
    TicksToWait = CreateStepWait();
    TimerArmed = true;
}

void TConnection::ProcessTriggerReconnect() {
    Trace(LinkName(), " ProcessTriggerReconnect");
    TimerArmed = false;
    Connect();
}

void TConnection::RetryLater(TProcessReconnectState next) {
    ReconnectState = next;
    TicksToWait = ShortRetryWait();
    TimerArmed = !ShuttingDown(API());
}

std::optional<bool> TConnection::CheckAttempt(bool haveSocket) {
    if (SessionConnected) return true;
    if (!haveSocket) {
        RetryLater(prsCreateInit);
        return false;
    }
    if (Address().empty() || Port().empty()) {
        RetryLater(prsDestroy);
        return false;
    }
    ReconnectState = prsDestroy;
    return std::nullopt;
}

bool TConnection::Connect() {
    TWSocket* const socket = CurrentSocket(Socket);
    if (const std::optional<bool> answer = CheckAttempt(socket != nullptr)) return *answer;
    const std::string address = Address();
    const std::string port = Port();
    try {
        socket->SetAddr(address);
        socket->SetPort(port);
        socket->SetProto("tcp");
        const TClassAPI* api = API();
        // An internet user's links send no keep-alive probes.
        socket->Settings.KeepAlive = api == nullptr || !api->InternetUser.load();
        SessionConnected = false;
        if (Switch(Debugging)) {
            LogLine(std::string(LinkName()) + " Connect " + platform::FormatInt(ReceiveState.SocketGeneration.load()));
        }
        // An attempt that could not even start (a name that does not resolve, a bad
        // port) reports through no handler: the destroy step must still come.
        if (!socket->Connect()) TimerArmed = !ShuttingDown(API());
    } catch (...) {
        TicksToWait = ShortRetryWait();
        TimerArmed = !ShuttingDown(API());
    }
    return true;
}

void TConnection::HandshakeSchedule() {
    TClassAPI* api = API();
    if (api == nullptr) return;
    // No key yet (a classic host never sends one): a handshake every tick.
    if (api->EncryptionKey.Empty()) {
        HandshakeOutstanding = true;
        SendHandshake();
        return;
    }
    if (ShuttingDown(api) || !api->Logon.LoggedOn || api->Logon.InitialDownload || !HandshakeActive) return;
    const int32_t ticks = ++TicksSinceHandshake;
    const uint16_t timeout = HandshakeTimeout;
    // A time-out of 0 is none: it does not stop the handshakes.
    if (ticks >= HandshakeInterval && (timeout == 0 || ticks < timeout)) {
        TicksSinceHandshake = 0;
        HandshakeOutstanding = true;
        SendHandshake();
    }
}

bool TConnection::DropIfSilent() {
    TClassAPI* api = API();
    if (api == nullptr || ShuttingDown(api) || !SessionConnected) return false;
    // Counted from the last frame of any kind, not from the last handshake sent: the
    // schedule restarts its own count at every handshake, so that one never runs out.
    const int32_t silent = ++ReceiveState.TicksSinceFrame;
    const uint16_t timeout = HandshakeTimeout;
    if (timeout == 0 || silent <= timeout || !HandshakeActive) return false;
    // A keyed host is sent no handshakes before the logon, so it has nothing to answer.
    if (!api->EncryptionKey.Empty() && !api->Logon.LoggedOn) return false;
    Trace(LinkName(), " Handshake timeout");
    LinkLost = true;
    HandshakeActive = false;
    // The socket's close reports the lost link (its events included); the machine is
    // armed now, so the link is torn down and rebuilt even if that report is late.
    TimerArmed = true;
    std::lock_guard guard(SendLock);
    HangUpSocket();
    return true;
}

// ---- Sending ------------------------------------------------------------------------

void TConnection::Send(TRuvoMessage& msg) {
    LinkTrace trace(kSendMethod, LinkName());
    if (Destroying) return;
    std::lock_guard guard(SendLock);
    switch (msg.SendPath()) {
        case TSendPath::PendingLogon:
            // Held even without a socket: the next session sends it.
            SendLogonMessage(msg);
            break;
        case TSendPath::Handshake:
            if (HasSocket()) SendHandshakeMessage(msg);
            break;
        case TSendPath::Ordinary:
            if (HasSocket()) SendOrdinaryMessage(msg);
            break;
    }
}

void TConnection::SendOrdinaryMessage(TRuvoMessage& msg) {
    char info[64];
    std::snprintf(info, sizeof info, "%s%.16s", Kind == psHost ? "Send Host Message " : "Send Price Message ",
                  msg.Code.c_str());
    AddTrace(dkInfo, kSendMethod, info);
    // Whatever happens, the frame is consumed: the next message starts clean.
    struct Consume {
        TDynamicBuffer& buffer;
        ~Consume() { buffer.Remove(buffer.DataLength()); }
    } consume{SendBuffer};
    msg.FillBuffer(SendBuffer);
    DumpAndSend(SendBuffer);
}

void TConnection::SendLogonMessage(TRuvoMessage& msg) {
    AddTrace(dkInfo, kSendMethod, "SendLogonMessage");
    // Built apart first, so that a logon that fails half-way leaves no torn frame.
    // It holds the passwords: wiped however this ends.
    struct Wiped {
        TDynamicBuffer buffer;
        ~Wiped() { buffer.Wipe(); }
    } built;
    msg.FillBuffer(built.buffer);
    std::lock_guard pending(PendingLogonLock);
    int32_t length = 0;
    if (const uint8_t* frame = built.buffer.Peek(length); frame != nullptr && length > 0) {
        PendingLogon.Write(frame, length);
    }
    if (SessionConnected && !Address().empty()) FlushPendingLogon();
}

void TConnection::SendHandshakeMessage(TRuvoMessage& msg) {
    AddTrace(dkInfo, kSendMethod, "SendHandshakeMessage");
    TDynamicBuffer built;
    msg.FillBuffer(built);
    DumpAndSend(built);
}

void TConnection::DumpAndSend(const TDynamicBuffer& buffer) {
    int32_t length = 0;
    const uint8_t* frame = buffer.Peek(length);
    if (frame == nullptr || length <= 0) return;
    if (TrafficSwitch(Kind)) DumpMessage(frame, length);
    SendFrame(frame, length);
}

void TConnection::FlushPendingLogon() {
    if (PendingLogon.DataLength() == 0) return;
    for (;;) {
        int32_t available = 0;
        const uint8_t* frame = PendingLogon.Peek(available);
        if (frame == nullptr || available < 2) break;
        const int32_t length = 2 + ((frame[0] << 8) | frame[1]);
        if (length > available) {  // only whole frames are ever held
            PendingLogon.Remove(available);
            break;
        }
        // One frame at a time: each logon is compressed and framed on its own.
        if (Switch(GenerateHostLog)) DumpMessage(frame, length);
        SendFrame(frame, length);
        PendingLogon.Remove(length);
    }
    // Sent logons leave no passwords behind, neither plain nor compressed.
    if (PendingLogon.DataLength() == 0) PendingLogon.Wipe();
    std::memset(CompressBuffer.get(), 0, kCompressBlockSize);
}

void TConnection::SendFrame(const uint8_t* frame, int32_t length) {
    if (!HasSocket()) return;
    const TClassAPI* api = API();
    const bool quellor = api != nullptr && api->QuellorMode;
    const std::span<const uint8_t> wire =
        WireFrame(Kind, quellor, {frame, static_cast<std::size_t>(length)},
                  {CompressBuffer.get(), static_cast<std::size_t>(kCompressBlockSize)});
    if (wire.empty()) {
        AddTrace(dkInfo, kSendMethod, "Frame cannot be sent");
        return;
    }
    // A hard error shuts the socket down; its reading thread then ends the session.
    WriteToSocket(wire.data(), static_cast<int32_t>(wire.size()));
}

void TConnection::DumpMessage(const uint8_t* frame, int32_t length) const {
    AddTrace(dkInfo, kSendMethod, "debugmsg");
    const TClassAPI* api = API();
    std::string bytes(reinterpret_cast<const char*>(frame), static_cast<std::size_t>(length));
    MaskSecrets(bytes, Kind, api != nullptr && api->QuellorMode);
    const char* prefix = Kind == psHost ? "Hst.send: " : "Prc.send: ";
    std::string line;
    LogLockGuard lock;
    for (std::size_t at = 0; at < bytes.size(); at += kDumpWidth) {
        line.assign(prefix);
        const std::size_t end = std::min(bytes.size(), at + kDumpWidth);
        for (std::size_t i = at; i < end; ++i) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            line.push_back(c >= 32 && c <= 122 ? static_cast<char>(c) : '?');
        }
        line.append(at + kDumpWidth - end, '.');
        line.append("|").append(platform::kLineEnd);
        LogData(line, true);
    }
}

void TConnection::SendHandshake() {
    if (Switch(Debugging)) LogLine("Sending Handshake to " + std::string(LinkName()));
    TClassAPI* api = API();
    if (api == nullptr) return;
    if (Kind == psHost && api->QuellorMode) {
        TMHostHandshake handshake;
        Send(handshake);
        return;
    }
    TMHandshake handshake;
    handshake.SetSentFields(Kind == psHost ? HandshakeTimeout.load() : HandshakeInterval.load(),
                            platform::NowLocal(), api->Logon.LastLogonID);
    Send(handshake);
}

// ---- The socket's handlers ------------------------------------------------------------

void TConnection::SocketChangeState(TWSocket* sender, TSocketState oldState, TSocketState newState) {
    const TCentralObjectUse use;
    const std::string_view link = LinkName();
    try {
        std::string text(link);
        text.append(" from ").append(SocketStateName(oldState)).append(" to ").append(SocketStateName(newState));
        LinkTrace trace("TConnection.SocketChangeState", text);
        if (Switch(Debugging)) {
            LogLine(std::string(link) + " Socket changed from " + std::string(SocketStateName(oldState)) + " to " +
                    std::string(SocketStateName(newState)));
        }
        TClassAPI* api = API();
        if (!ShuttingDown(api)) {
            const uint8_t newLink = SocketStateToLinkState(newState);
            if (newLink == RV_LINK_CONNECTED && api->Logon.LoggedOn) {
                // Back while logged on: the connected event waits for the handshake reply.
                ReconnectedNotice = true;
                TicksSinceHandshake = 0;
                HandshakeOutstanding = true;
                SendHandshake();
            } else {
                ReconnectedNotice = false;
                AddStateCallback(LinkEvent(Kind), SocketStateToLinkState(oldState), newLink);
                // Prices of a price link that is not up are no prices.
                if (Kind == psPriceFeed && newLink != RV_LINK_CONNECTED) api->ResetContractPrices();
            }
            TimerArmed = newState != TSocketState::Connected;
        } else {
            TimerArmed = false;
        }
    } catch (...) {
        HandleAPIException(std::current_exception(), "SocketChangeState");
    }
    // Last, whatever happened above: the socket's event thread waits for these.
    if (sender == nullptr) return;
    if (newState == TSocketState::Opened) {
        sender->ClosedToOpened().Set();
        LogLine(std::string(link) + " ClosedToOpened Event Set");
    } else if (newState == TSocketState::Connecting) {
        sender->OpenedToConnecting().Set();
        LogLine(std::string(link) + " OpenedToConnecting Event Set");
    }
}

void TConnection::SocketSessionConnected() {
    const TCentralObjectUse use;
    try {
        LinkTrace trace("TConnection.SocketSessionConnected", LinkName());
        if (ShuttingDown(API())) {
            TimerArmed = false;
            return;
        }
        try {
            ProcessSessionConnected();
        } catch (...) {
            HandleAPIException(std::current_exception(), "ProcessSessionConnected");
        }
        LinkLost = false;
    } catch (...) {
        HandleAPIException(std::current_exception(), "SocketSessionConnected");
    }
}

void TConnection::LogOnAgain(TClassAPI& api) {
    if (Switch(Debugging)) LogLine("Link lost, reconnecting ...");
    LogonStruct logon{};
    platform::CopyToField(logon.UserID, sizeof logon.UserID, api.Logon.LogonUserName.Get());
    {
        std::string password = api.GetLogonPassword();
        platform::CopyToField(logon.Password, sizeof logon.Password, password);
        volatile char* p = password.data();
        for (std::size_t i = 0; i < password.size(); ++i) p[i] = 0;
    }
    if (!api.Logon.InitialDownload) logon.Reset = 'N';
    api.ClearNewOrderIDs();
    if (Switch(TraceAppCalls)) LogLine("Reconnection: rvLogOn being called internally...");
    Guarded("rvLogOn", [&]() -> int32_t { return LogOn(&logon); });
    volatile char* record = reinterpret_cast<char*>(&logon);
    for (std::size_t i = 0; i < sizeof logon; ++i) record[i] = 0;
}

void TConnection::ProcessSessionConnected() {
    Trace(LinkName(), " ProcessSessionConnected");
    TClassAPI* api = API();
    if (api == nullptr) return;
    HandshakeOutstanding = false;
    TicksSinceHandshake = 0;
    ReceiveState.TicksSinceFrame = 0;
    TakeHandshakeSettings(*api);
    // Up once its counts and settings are the new session's: a tick that finds the
    // session up never counts on with the old ones.
    SessionConnected = true;
    if (Kind == psHost) {
        SendHeldLogons(*api);
    } else {
        // The price-server logon.
        TMPriceSynchronise synchronise;
        Send(synchronise);
        // Then every subscription again: the server has none on a new session.
        if (api->Subscriptions) {
            api->Subscriptions->ResubscribeAll();
            api->Subscriptions->MarketResubscribeAll();
        }
    }
}

void TConnection::TakeHandshakeSettings(const TClassAPI& api) {
    HandshakeInterval = static_cast<uint16_t>(api.Link(Kind).HandShakeInterval);
    HandshakeTimeout = static_cast<uint16_t>(api.Link(Kind).HandShakeTimeout);
    HandshakeActive = HandshakeInterval > 0;
}

void TConnection::SendHeldLogons(TClassAPI& api) {
    {
        std::lock_guard guard(SendLock);
        std::lock_guard pending(PendingLogonLock);
        FlushPendingLogon();
    }
    // Back after a lost link while the user was logged on or logging on: log on
    // again, outside the send lock, since the logon is sent through it.
    if (LinkLost && (api.Logon.LogonAccepted || api.Logon.LogonPending)) LogOnAgain(api);
}

void TConnection::SocketSessionClosed() {
    const TCentralObjectUse use;
    try {
        LinkTrace trace("TConnection.SocketSessionClosed", LinkName());
        LinkLost = true;
        TimerArmed = !Address().empty() && SessionConnected && !ShuttingDown(API());
        HandshakeActive = false;
        SessionConnected = false;
    } catch (...) {
        HandleAPIException(std::current_exception(), "SocketSessionClosed");
    }
}

void TConnection::SocketDataAvailable(TWSocket* socket) {
    // The receive path reads the central object and its queues.
    const TCentralObjectUse use;
    try {
        LinkTrace trace("TConnection.SocketDataAvailable", LinkName());
        // A fresh block per receive: the event thread never waits for the processing
        // of earlier blocks by another thread.
        std::unique_ptr<TBufferData> block = ReceiveQueue.NewBlock();
        const int32_t count = socket != nullptr ? socket->Receive(block->Data.get(), TBufferData::kBlockSize) : 0;
        QueueReceived(std::move(block), count);
    } catch (...) {
        HandleAPIException(std::current_exception(), "SocketDataAvailable");
    }
}

void TConnection::QueueReceived(std::unique_ptr<TBufferData> block, int32_t count) {
    if (Switch(Debugging)) Trace(LinkName(), " recv " + platform::FormatInt(count) + " bytes");
    if (count > 0) {
        HandshakeOutstanding = false;
        if (Kind == psPriceFeed) TicksSinceHandshake = 0;
    }
    {
        // The block and the busy check in one step, so that a block is never left
        // behind by a feeder that is just finishing.
        std::lock_guard guard(FIFOListLock());
        if (count > 0) {
            block->Length = count;
            ReceiveQueue.Push(std::move(block));
        } else {
            ReceiveQueue.Recycle(std::move(block));
        }
        if (!TimerArmed && ReceiveBusy) {
            Trace(LinkName(), " recv already in progress");
            return;
        }
        ReceiveBusy = true;
    }
    DrainReceiveQueue();
}

void TConnection::DrainReceiveQueue() {
    for (;;) {
        std::unique_ptr<TBufferData> block;
        {
            std::lock_guard guard(FIFOListLock());
            block = ReceiveQueue.RemoveFirst();
            if (!block) {
                ReceiveBusy = false;
                break;
            }
        }
        if (Switch(Debugging)) Trace(LinkName(), " processing " + platform::FormatInt(block->Length) + " bytes");
        if (TimerArmed) {
            // The link is being torn down: what it received meanwhile is dropped.
            ReceiveQueue.Recycle(std::move(block));
            ReceiveBusy = false;
            break;
        }
        try {
            receivePath_->CopyToMainBuffer(block->Data.get(), block->Length, Kind, ReceiveState);
        } catch (...) {
            Trace(LinkName(), " fatal message handling");
            ReportThreadException("TConnection", std::current_exception());
            HandshakeActive = false;
            TimerArmed = true;  // the next expiry tears the link down and reconnects
        }
        ReceiveQueue.Recycle(std::move(block));
    }
    Trace(LinkName(), " processing complete");
}

}  // namespace ruvo
