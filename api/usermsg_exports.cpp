// The host's user messages: count, read by position or id, acknowledge.
#include <cstring>
#include <memory>
#include <string>

#include "api/frame.h"
#include "comms/session.h"
#include "model/classapi.h"
#include "model/errors.h"
#include "model/log.h"
#include "model/refdata.h"
#include "model/utils.h"
#include "platform/numtext.h"
#include "platform/text.h"
#include "ruvoapi.h"

namespace ruvo {
namespace {

// Answer of both by-id exports when no message matches; rvGetUsrMsg reports a missing position as
// 8 instead.
constexpr int32_t kMessageNotFound = 15;
constexpr std::size_t kMsgIDCapacity = 11;

// A value outside the three named ones gives a space.
char AlertLetter(TAlert alert) {
    switch (alert) {
        case alNormal: return 'N';
        case alAlert: return 'A';
        case alSuppress: return 'S';
        default: return ' ';
    }
}

// Zeroing first keeps the caller's old bytes out of whatever the fields leave unwritten, padding
// included. Any status but altCleared reads as 'P', so a message shows 'C' once
// rvAcknowledgeUsrMsg has marked it.
void Fill(UserMsgStruct& record, const TUserMessage& message) {
    std::memset(&record, 0, sizeof record);
    platform::CopyToField(record.MsgID, sizeof record.MsgID, message.Sequence);
    platform::CopyToField(record.MsgText, sizeof record.MsgText, message.Content);
    record.IsAlert = AlertLetter(message.IsAlert);
    record.Status = message.Status == altCleared ? 'C' : 'P';
}

void TraceRecord(const char* name, const UserMsgStruct& record) {
    if (!Switch(TraceAppCalls)) return;
    LogLine(std::string(name) + " " + std::string(platform::FieldText(record.MsgID, sizeof record.MsgID)) + " " +
            record.IsAlert + " " + std::string(platform::FieldText(record.MsgText, sizeof record.MsgText)));
}

// The caller's pointer comes without a length, so kMsgIDCapacity bounds the read.
std::string MessageID(const char* id) { return std::string(platform::FieldText(id, kMsgIDCapacity)); }

}  // namespace
}  // namespace ruvo

using namespace ruvo;

extern "C" {

// The count is zeroed before the state is checked, so a caller who gets a nonzero state finds 0
// there, not an old value. The queue is reached only with state 0.
RV_API int32_t RV_CALL rvCountUsrMsgs(int32_t* Count) {
    return WithCentralUse("rvCountUsrMsgs", [&](const TClassAPI* api) -> int32_t {
        int32_t& count = Required(Count, "rvCountUsrMsgs");
        count = 0;
        const int32_t state = CheckAPIState(api);
        if (state == 0) count = api->UserMessageQ->Count();
        if (Switch(TraceAppCalls)) LogLine("rvCountUsrMsgs " + platform::FormatInt(count));
        return state;
    });
}

RV_API int32_t RV_CALL rvGetUsrMsg(int32_t Index, UserMsgStruct* Msg) {
    return WhenLoggedOn("rvGetUsrMsg", [&](const TClassAPI& api) -> int32_t {
        UserMsgStruct& record = Required(Msg, "rvGetUsrMsg");
        const auto message = api.UserMessageQ->ItemAs<TUserMessage>(Index);
        int32_t result = 0;
        // A negative position counts as not found whatever the queue returned for it. The record
        // is then zeroed, so the caller gets 8 with no stale message in it.
        if (Index < 0 || !message) {
            std::memset(&record, 0, sizeof record);
            result = 8;
        } else {
            Fill(record, *message);
        }
        TraceRecord("rvGetUsrMsg", record);
        return result;
    });
}

RV_API int32_t RV_CALL rvGetUsrMsgByID(const char* MsgID, UserMsgStruct* Msg) {
    return WhenLoggedOn("rvGetUsrMsgByID", [&](const TClassAPI& api) -> int32_t {
        UserMsgStruct& record = Required(Msg, "rvGetUsrMsgByID");
        const TUserMessageQ& queue = *api.UserMessageQ;
        // An empty queue answers 10 before the record is touched or traced; a failed look-up in a
        // filled queue zeroes the record and answers 15.
        if (queue.Count() == 0) return 10;
        int32_t result = 0;
        if (const auto message = queue.FindMessage(MessageID(MsgID))) {
            Fill(record, *message);
        } else {
            std::memset(&record, 0, sizeof record);
            result = kMessageNotFound;
        }
        TraceRecord("rvGetUsrMsgByID", record);
        return result;
    });
}

RV_API int32_t RV_CALL rvAcknowledgeUsrMsg(const char* MsgID) {
    return WhenLoggedOn("rvAcknowledgeUsrMsg", [&](TClassAPI& api) -> int32_t {
        const std::string id = MessageID(MsgID);
        if (Switch(TraceAppCalls)) LogLine("rvAcknowledgeUsrMsg " + id);
        const auto message = api.UserMessageQ->FindMessage(id);
        if (!message) return kMessageNotFound;
        if (!api.QuellorMode) {
            TMUserMessageAckn ackn;
            ackn.SetMessage(message->Sequence, message->IsAlert, message->Content);
            ackn.Send();
        } else if (StrToIntTrailingMinus(message->Sequence, 0) > 0) {
            // Messages the library made itself carry negative sequences: the host never
            // sent them.
            TMQLORUserMessageAckn ackn(message->Sequence);
            ackn.Send();
        }
        // Reached also when nothing was sent: in QuellorMode a sequence that converts to -3 skips
        // the send, yet the message is cleared and the call returns 0. Setting the status last
        // means an exception out of Send leaves it unchanged.
        message->Status = altCleared;
        return 0;
    });
}

}  // extern "C"
