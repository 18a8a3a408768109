#include "model/fill.h"

#include <mutex>

#include "model/accounts.h"
#include "model/classapi.h"
#include "model/contracts.h"
#include "platform/text.h"

namespace ruvo {

const TPropList& TFill::PublishedProperties() {
    static const TPropList list{
        Property<&TFill::AccountName, &TFill::SetAccountName>("AccountName"),
        Field<&TFill::BuySell>("BuySell"),
        Field<&TFill::DateFilled>("DateFilled"),
        Field<&TFill::DateHostReceived>("DateHostReceived"),
        Field<&TFill::ExchangeFillID>("ExchangeFillID"),
        Field<&TFill::ExchangeOrderID>("ExchangeOrderID"),
        Field<&TFill::ExchangeRawPrice>("ExchangeRawPrice"),
        Field<&TFill::ExecutionID>("ExecutionID"),
        Field<&TFill::FillID>("FillID"),
        Field<&TFill::FillType>("FillType"),
        Field<&TFill::IsSODFill>("IsSODFill"),
        Field<&TFill::Lots>("Lots"),
        Field<&TFill::OrderID>("OrderID"),
        Field<&TFill::Price>("Price"),
        Field<&TFill::Status>("Status"),
        Field<&TFill::TimeFilled>("TimeFilled"),
        Field<&TFill::TimeHostReceived>("TimeHostReceived"),
        Field<&TFill::UserName>("UserName"),
    };
    return list;
}

std::string TFill::AccountName() const {
    std::lock_guard guard(accountLock_);
    return account_ ? account_->TraderAccount : receivedAccount_;
}

void TFill::SetAccountName(std::string value) {
    const std::string name(platform::Trim(value));
    TClassAPI* api = API();
    std::shared_ptr<TTraderAccountItem> account =
        api != nullptr && api->TraderAccountQ ? api->TraderAccountQ->FindAccount(name) : nullptr;
    std::lock_guard guard(accountLock_);
    receivedAccount_ = name;
    account_ = std::move(account);
}

std::shared_ptr<TTraderAccountItem> TFill::TraderAccount() const {
    std::lock_guard guard(accountLock_);
    return account_;
}

void TFill::SetTraderAccount(std::shared_ptr<TTraderAccountItem> account) {
    std::lock_guard guard(accountLock_);
    if (account) receivedAccount_ = account->TraderAccount;
    account_ = std::move(account);
}

void TFill::SaveExtra(TStreamWriter& stream) const {
    if (Contract) {
        WriteContractRef(stream, *Contract);
    } else {
        WriteCommodityRef(stream, "", "");
        StreamWriteText(stream, "");
    }
}

void TFill::LoadExtra(TStreamReader& stream) {
    std::shared_ptr<TContractItem> contract = ReadContractRef(stream);
    if (!contract) throw EStreamError("Contract of fill " + FillID + " is not known");
    Contract = std::move(contract);
}

TFillQ::TFillQ() : TIndexList("Fill", ClassOf<TFill>()) {
    SetSorted(true);
    SetAscending(false);
    SetThreadSafe(true);
}

std::string TFillQ::KeyOf(const TFill& fill) {
    if (fill.FillType != fltpNETTED && fill.FillType != fltpRETAINED) return fill.FillID;
    std::string key;
    key.reserve(fill.FillID.size() + 1);
    key += '\xFF';
    key += fill.FillID;
    return key;
}

std::string TFillQ::GetKey(const TStreamable& item) const { return KeyOf(static_cast<const TFill&>(item)); }

int TFillQ::Add(ItemPtr item) {
    if (!item) throw EListError("No item to add to list " + Name());
    auto& fill = static_cast<TFill&>(*item);
    TListLock guard(*this);
    if (TContractItem* contract = fill.Contract.get(); contract != nullptr && contract->GetPrice(5).Blank != 0) {
        if (!contract->FirstFillPriceEntered) {
            contract->FirstFillPrice = fill.Price;
            contract->FirstFillPriceEntered = true;
        }
        contract->LastFillPrice = fill.Price;
        contract->LastFillPriceEntered = true;
    }
    const TStreamable* added = item.get();
    const int index = TIndexList::Add(std::move(item));
    if (Loading() || Items(index).get() == added) {
        fill.sequence_.store(sequence_.fetch_add(1) + 1, std::memory_order_release);
    }
    return index;
}

}  // namespace ruvo
