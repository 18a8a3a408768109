// The price server's messages as the test price server builds them, from its own
// tables of classic offsets, and the price stream it serves for the contracts of the
// reference-data set.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "support/peer.h"
#include "support/refdata_fixture.h"

namespace ruvo::test {

// One layout per price code (56, 57, 65, 84, 85, 86, 340, 806, 807, 810) and per
// subscription request (202, 203, 204, 210, 211). Depth rows are "Price<r>" and
// "Volume<r>" (row 20 the last trade); at-best rows "Firm<r>", "Volume<r>", "Side<r>"
// and subscriber-depth rows "Price<r>", "Volume<r>", "Firm<r>", "Side<r>", ten each.
const ClassicLayout& PriceLayout(int code);
std::string PriceBody(int code, const std::map<std::string, std::string>& values);

struct ContractName {
    std::string exchange, commodity, date;
    auto operator<=>(const ContractName&) const = default;
};

// The price stream of the test price server. On a price subscription (202) for a
// contract of the reference-data set it sends that contract's first updates, each a
// price array (84) and a fixed depth (56); a test asks for more with Push. The n-th
// update of a contract is always the same bytes.
class PriceFeed {
public:
    explicit PriceFeed(const std::vector<FixtureItem>& items = LoadReferenceFixture(), int updatesPerSubscription = 3);

    // The price server's script: handshake replies, subscriptions and their stream.
    void Serve(TestPeer& peer);
    // The next update of a subscribed contract; false when it is not subscribed or no
    // client is connected.
    bool Push(TestPeer& peer, const ContractName& contract);
    // One update of every subscribed contract; the number sent.
    int PushAll(TestPeer& peer);
    std::vector<ContractName> Subscribed() const;
    // The last trade of the latest update sent for the contract, subscribed still or not.
    std::optional<double> LastTrade(const ContractName& contract) const;

    // What update `n` (from 0) of a contract holds.
    static std::string PriceArrayBody(const ContractName& contract, int n);
    static std::string DepthBody(const ContractName& contract, int n);
    static double BidOf(int n) { return 100.0 + 0.25 * n; }
    static int BidVolumeOf(int n) { return 10 + n; }

private:
    bool SendUpdate(TestPeer& peer, const ContractName& contract, int n);
    void OnFrame(TestPeer& peer, const PeerFrame& frame);

    std::set<ContractName> known_;
    const int updatesPerSubscription_;
    mutable std::mutex lock_;
    std::map<ContractName, int> next_;  // subscribed contracts and their next update
    std::map<ContractName, double> lastTrade_;
};

}  // namespace ruvo::test
