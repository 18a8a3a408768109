/*
 * Keeps one heap-allocated FIX::Message for the object's lifetime; Encode writes out whatever
 * Build or Parse last left in it.
 */
#include "quickfix_baseline.h"

#include <quickfix/Message.h>

namespace ruvo::bench {

QuickFixBaseline::QuickFixBaseline() : message_(new FIX::Message) {}

// Deleting through the void pointer itself would not run the message's destructor.
QuickFixBaseline::~QuickFixBaseline() { delete static_cast<FIX::Message*>(message_); }

void QuickFixBaseline::Build(const std::vector<std::pair<int, std::string>>& fields) {
    FIX::Message& message = *static_cast<FIX::Message*>(message_);
    message.clear();
    message.getHeader().setField(FIX::FIELD::BeginString, "FIX.4.4");
    message.getHeader().setField(FIX::FIELD::MsgType, "D");
    // A repeated tag overwrites its earlier value, so the last one wins.
    for (const auto& field : fields) message.setField(field.first, field.second);
}

void QuickFixBaseline::Encode(std::string& out) const { static_cast<FIX::Message*>(message_)->toString(out); }

std::size_t QuickFixBaseline::Parse(const std::string& text, const int* tags, int count) {
    FIX::Message& message = *static_cast<FIX::Message*>(message_);
    message.setString(text, false);
    std::size_t total = 0;
    // Searches the body only: an absent tag, or a header tag such as 35, throws FieldNotFound.
    for (int i = 0; i < count; ++i) total += message.getField(tags[i]).size();
    return total;
}

}  // namespace ruvo::bench
