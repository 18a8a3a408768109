/*
 * Simulates a price server's contract data for tests. A table of classic layouts, keyed by message
 * code, serves both for building bodies and for reading requests. Once Serve has installed the
 * feed on a peer, a 202 frame opens a contract's stream and sends a first burst, Push continues
 * it, and a 203 frame ends it. Prices and volumes are computed from the contract's update number,
 * so a test can work out what update n held. The subscription counters and last trades are shared
 * between the peer's thread and the test's, under lock_.
 */
#include "support/price_fixture.h"

#include <cstdio>
#include <stdexcept>

namespace ruvo::test {
namespace {

// The contract key fills bytes 4 to 73, after the code, so the layouts that carry it place their
// own fields from 74 on.
const std::vector<ClassicField> kContractFields = {{"Exchange", 4, 10}, {"Commodity", 14, 10}, {"ContractDate", 24, 50}};

std::vector<ClassicField> WithContract(std::vector<ClassicField> fields) {
    fields.insert(fields.begin(), kContractFields.begin(), kContractFields.end());
    return fields;
}

// Row numbers in the names start at 0. With 21 rows at 74 of width 21, Price0 stands at 74,
// Volume0 at 85 and Price1 at 95; the last row ends at 74 + 21 * 21 = 515, the body length given
// for code 56.
std::vector<ClassicField> Rows(int count, int at, int width, const std::vector<std::pair<std::string, int>>& parts) {
    std::vector<ClassicField> fields;
    for (int r = 0; r < count; ++r) {
        int offset = at + width * r;
        for (const auto& [name, size] : parts) {
            fields.push_back({name + std::to_string(r), offset, size});
            offset += size;
        }
    }
    return fields;
}

std::vector<ClassicField> Join(std::vector<ClassicField> a, const std::vector<ClassicField>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::map<int, ClassicLayout> MakeLayouts() {
    std::map<int, ClassicLayout> layouts;
    // Each code in the list gets its own copy of the layout, with that code stored in it.
    const auto add = [&](std::initializer_list<int> codes, int length, const std::vector<ClassicField>& fields) {
        for (int code : codes) layouts[code] = ClassicLayout{code, length, fields};
    };
    add({84}, 314,
        WithContract({{"Flags", 74, 19},        {"StatusFlag", 93, 1},    {"Bid", 94, 11},
                      {"Offer", 105, 11},       {"Last", 116, 11},        {"Price26", 127, 11},
                      {"Price27", 138, 11},     {"Price28", 149, 11},     {"Price29", 160, 11},
                      {"Volume28", 171, 11},    {"Unused1", 182, 11},     {"Unused2", 193, 11},
                      {"BidVolume", 204, 11},   {"OfferVolume", 215, 11}, {"TotalVolume", 226, 11},
                      {"LastVolume", 237, 11},  {"Price2", 248, 11},      {"Volume2", 259, 11},
                      {"Price3", 270, 11},      {"Volume3", 281, 11},     {"Volume4", 292, 11},
                      {"Status", 303, 11}}));
    // Bytes 85 to 98 belong to no field and go out blank.
    add({85, 86}, 101, WithContract({{"Price", 74, 11}, {"Type", 99, 2}}));
    add({56}, 515, WithContract(Rows(21, 74, 21, {{"Price", 11}, {"Volume", 10}})));
    add({65}, 594,
        WithContract(Join({{"BidRows", 149, 2}, {"OfferRows", 151, 2}}, Rows(21, 153, 21, {{"Price", 11}, {"Volume", 10}}))));
    add({57}, 255,
        WithContract(Join({{"LastBuyer", 74, 3}, {"LastSeller", 77, 3}, {"Rows", 80, 3}, {"AtBestBid", 83, 11},
                           {"AtBestOffer", 94, 11}},
                          Rows(10, 105, 15, {{"Firm", 3}, {"Volume", 11}, {"Side", 1}}))));
    add({807}, 327,
        WithContract(Join({{"Rows", 74, 3}}, Rows(10, 77, 25, {{"Price", 11}, {"Volume", 10}, {"Firm", 3}, {"Side", 1}}))));
    // The one layout here without the contract key; its first field starts at 29.
    add({340}, 546,
        {{"Text1", 29, 36}, {"Text2", 169, 16}, {"Text3", 185, 16}, {"Text4", 201, 16}, {"Text5", 217, 20},
         {"Text6", 237, 255}, {"Text7", 492, 10}, {"Text8", 502, 20}, {"Text9", 522, 14}, {"Text10", 536, 10}});
    add({810}, 97, WithContract({{"Type", 74, 2}, {"Side", 76, 1}, {"Price", 77, 10}, {"Volume", 87, 10}}));
    // These bodies are the code and contract key alone: 24 + 50 = 74 bytes.
    add({806, 202, 203, 204, 210, 211}, 74, kContractFields);
    return layouts;
}

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

std::map<std::string, std::string> ContractValues(const ContractName& contract) {
    return {{"Exchange", contract.exchange}, {"Commodity", contract.commodity}, {"ContractDate", contract.date}};
}

// Takes off the blank padding of a fixed-width field. An all-blank field gives an empty string;
// without that early return, substr would throw on npos.
std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const ClassicLayout& PriceLayout(int code) {
    static const std::map<int, ClassicLayout> layouts = MakeLayouts();
    const auto found = layouts.find(code);
    if (found == layouts.end()) throw std::invalid_argument("no price layout for " + std::to_string(code));
    return found->second;
}

std::string PriceBody(int code, const std::map<std::string, std::string>& values) {
    return BuildClassic(PriceLayout(code), values);
}

// Only contracts listed in the fixture items are served.
PriceFeed::PriceFeed(const std::vector<FixtureItem>& items, int updatesPerSubscription)
    : updatesPerSubscription_(updatesPerSubscription) {
    for (const FixtureItem& item : items) {
        if (item.kind == "contract") known_.insert({item.Value("Exchange"), item.Value("Commodity"), item.Value("Date")});
    }
}

// For n = 7 the offer volume is 27, the last volume 1 + 7 % 5 = 3 and the total volume 121. The
// last price equals the bid, which Push relies on when it records the last trade.
std::string PriceFeed::PriceArrayBody(const ContractName& contract, int n) {
    auto values = ContractValues(contract);
    const double bid = BidOf(n);
    values.insert({{"Flags", std::string(19, '1')},
                   {"Bid", Number(bid)},
                   {"BidVolume", std::to_string(BidVolumeOf(n))},
                   {"Offer", Number(bid + 0.25)},
                   {"OfferVolume", std::to_string(20 + n)},
                   {"Last", Number(bid)},
                   {"LastVolume", std::to_string(1 + n % 5)},
                   {"TotalVolume", std::to_string(100 + 3 * n)}});
    return PriceBody(84, values);
}

// Rows 0 to 9 are bids going down, rows 10 to 19 offers going up, and row 20 the last trade. With
// a bid of 100, Price9 is 97.75, Price10 is 100.25 and Price19 is 102.50. Rows 0, 10 and 20 agree
// with PriceArrayBody for the same n.
std::string PriceFeed::DepthBody(const ContractName& contract, int n) {
    auto values = ContractValues(contract);
    const double bid = BidOf(n);
    for (int r = 0; r < 10; ++r) {
        values["Price" + std::to_string(r)] = Number(bid - 0.25 * r);
        values["Volume" + std::to_string(r)] = std::to_string(BidVolumeOf(n) + r);
        values["Price" + std::to_string(10 + r)] = Number(bid + 0.25 * (r + 1));
        values["Volume" + std::to_string(10 + r)] = std::to_string(20 + n + r);
    }
    values["Price20"] = Number(bid);
    values["Volume20"] = std::to_string(1 + n % 5);
    return PriceBody(56, values);
}

// The script holds a pointer to this feed, so the feed must outlive the peer's use of it. It takes
// the place of the peer's earlier script.
void PriceFeed::Serve(TestPeer& peer) {
    peer.OnFrame([this](TestPeer& p, const PeerFrame& frame) { OnFrame(p, frame); });
}

void PriceFeed::OnFrame(TestPeer& peer, const PeerFrame& frame) {
    const int code = frame.Code();
    if (code == 66) {
        peer.SendClassic(67, {{"LogonID", "1"}});
        return;
    }
    if (code != 202 && code != 203) return;
    const ClassicLayout& layout = PriceLayout(code);
    const ContractName contract{Trimmed(ReadClassic(layout, frame.body, "Exchange")),
                                Trimmed(ReadClassic(layout, frame.body, "Commodity")),
                                Trimmed(ReadClassic(layout, frame.body, "ContractDate"))};
    // A request for an unknown contract gets no answer at all.
    if (known_.count(contract) == 0) return;
    if (code == 203) {
        std::lock_guard guard(lock_);
        // Dropping the counter makes a later 202 start again from update 0. The last trade is
        // kept.
        next_.erase(contract);
        return;
    }
    {
        std::lock_guard guard(lock_);
        // A repeated 202 neither resets the counter nor sends another burst.
        if (!next_.emplace(contract, 0).second) return;  // already streaming
    }
    // The lock must be released by now, because Push takes it itself.
    for (int i = 0; i < updatesPerSubscription_; ++i) Push(peer, contract);
}

// Takes the next update number under the lock but sends outside it, so a slow send does not hold
// up other callers. Returns false when the contract is not subscribed or a send fails; in the
// latter case the number is used up and the last trade already recorded.
bool PriceFeed::Push(TestPeer& peer, const ContractName& contract) {
    int n = 0;
    {
        std::lock_guard guard(lock_);
        const auto found = next_.find(contract);
        if (found == next_.end()) return false;
        n = found->second++;
        lastTrade_[contract] = BidOf(n);  // an update's last trade is its bid
    }
    return SendUpdate(peer, contract, n);
}

int PriceFeed::PushAll(TestPeer& peer) {
    int sent = 0;
    // Subscribed returns a copy, so no lock is held while Push runs. A contract unsubscribed in
    // the meantime is just not counted.
    for (const ContractName& contract : Subscribed()) sent += Push(peer, contract) ? 1 : 0;
    return sent;
}

// The depth body is sent only if the price body went out. Calling this directly leaves the counter
// and last trade unchanged.
bool PriceFeed::SendUpdate(TestPeer& peer, const ContractName& contract, int n) {
    return peer.SendBody(PriceArrayBody(contract, n)) && peer.SendBody(DepthBody(contract, n));
}

// Empty until the first Push for the contract.
std::optional<double> PriceFeed::LastTrade(const ContractName& contract) const {
    std::lock_guard guard(lock_);
    const auto found = lastTrade_.find(contract);
    return found != lastTrade_.end() ? std::optional<double>(found->second) : std::nullopt;
}

std::vector<ContractName> PriceFeed::Subscribed() const {
    std::lock_guard guard(lock_);
    std::vector<ContractName> out;
    for (const auto& entry : next_) out.push_back(entry.first);
    return out;
}

}  // namespace ruvo::test
