// The central object of the model's benchmarks: no cache files to read (the client
// path names a folder that is not there), the repository started, the one rate its
// commodities need (EUR at 1), and published as the library's central object from
// its making until another is published or it goes.
#pragma once

#include <memory>
#include <string>

#include "model/classapi.h"
#include "model/clientpath.h"
#include "model/refdata.h"

namespace ruvo::bench {

class CentralObject {
public:
    CentralObject() : api_(std::make_unique<TClassAPI>()) {
        SetClientPath("/nonexistent-ruvo-bench/");
        api_->StartupRepository();
        Publish();
        auto rate = std::make_shared<TExchangeRate>();
        rate->Currency = "EUR";
        rate->Rate = 1.0;
        api_->ExchangeRateQ->Add(rate);
    }
    CentralObject(const CentralObject&) = delete;
    CentralObject& operator=(const CentralObject&) = delete;
    ~CentralObject() {
        if (GlobalAPI.load() == api_.get()) GlobalAPI = nullptr;
    }

    void Publish() { GlobalAPI = api_.get(); }
    TClassAPI& Api() { return *api_; }

    // A EUR commodity of 1000 a point and 100 ticks a point, queued; a tick size of 0
    // leaves the item's own.
    std::shared_ptr<TCommodity> AddCommodity(const std::string& name, const std::string& exchange,
                                             double tickSize = 0) {
        auto commodity = std::make_shared<TCommodity>();
        commodity->Name = name;
        commodity->SetExchangeName(exchange);
        commodity->Currency.Set("EUR");
        if (tickSize != 0) commodity->TickSize = tickSize;
        commodity->TicksPerPoint = 100;
        commodity->OnePoint = 1000;
        api_->CommodityQ->Add(commodity);
        return commodity;
    }

private:
    std::unique_ptr<TClassAPI> api_;
};

}  // namespace ruvo::bench
