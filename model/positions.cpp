#include "model/positions.h"

#include "model/contracts.h"
#include "model/fill.h"
#include "model/utils.h"
#include "platform/text.h"

namespace ruvo {

// ---- The netted list ---------------------------------------------------------------

int64_t TNettedFillList::SumLots() const {
    int64_t sum = 0;
    for (const TPosFill& entry : entries_) sum += entry.Lots;
    return sum;
}

double TNettedFillList::AveragePrice() const {
    const int64_t lots = SumLots();
    if (lots == 0) return 0;
    double total = 0;
    for (const TPosFill& entry : entries_) {
        total += static_cast<double>(entry.Lots) * FractionalToDecimal(entry.TicksPerPoint, entry.Price);
    }
    return total / static_cast<double>(lots);
}

// ---- The position list ---------------------------------------------------------------

std::string_view TTraderPosition::RecordKey(std::string_view account) {
    return platform::Trim(account.substr(0, kPositionAccountLength));
}

TAccountPosition* TTraderPosition::FindLocked(std::string_view account) const {
    const auto found = byName_.find(std::string(RecordKey(account)));
    return found != byName_.end() ? found->second : nullptr;
}

TAccountPosition& TTraderPosition::FindOrAddLocked(std::string_view account) {
    const std::string_view key = RecordKey(account);
    auto [slot, added] = byName_.try_emplace(std::string(key), nullptr);
    if (added) {
        auto record = std::make_unique<TAccountPosition>();
        record->Account = std::string(account.substr(0, kPositionAccountLength));
        slot->second = record.get();
        records_.push_back(std::move(record));
    }
    return *slot->second;
}

TAccountPositionView TTraderPosition::GetAccountPosition(std::string_view account) {
    TAccountPositionView view;
    view.lock_ = std::unique_lock(lock_);
    view.record_ = FindLocked(account);
    if (view.record_ == nullptr) view.lock_.unlock();
    return view;
}

int TTraderPosition::RecordCount() const {
    std::lock_guard guard(lock_);
    return static_cast<int>(records_.size());
}

}  // namespace ruvo
