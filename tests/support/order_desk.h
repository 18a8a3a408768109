// The order host's order desk: what the test host does with the library's order
// requests. It reads and builds every body from its own tables (the request fields a
// new order may carry, in their order, with their number forms; the fields of an order
// state it answers with; the classic layouts of both directions), never through the
// library's message classes.
//
// Field-list host: a request for ids (3341) gets eight fresh ids, rising across the
// session; a new order (3301) is checked against the table and answered with two order
// states, sent (status 2) and working (status 3), or refused (status 4) with what is
// wrong in its text; an order for more lots than the desk's limit for its contract is
// sent, then rejected (status 4, previous status 2) with the limit in its text. A
// wholesale order (3310) gets, for each order of its group 2, a sent and a working state
// that echo that order's fields.
// Classic host: the order requests (70, 72, 81) are checked against their layouts.
// Both: a status query (3304, classic 81) of an order the desk holds (one it answered,
// or one of the book it was given) is answered with the order's current state under
// a fresh sequence, in the host's dialect (classic: its 400-byte body); a query of any
// other order goes unanswered. An amendment (3302) of an order it answered gets amend
// pending (12) and then working (3) with the new prices and lots, a cancellation (3303)
// cancel pending (11) and then cancelled (5); a classic cancellation (72) a 72 state of
// status 11 and then one of 5. On cue the desk holds an order's answers back, and then
// sends them or drops them. A classic new order (70, a released held order) gets an
// acknowledgement (74, status 2) under a fresh host id and then a working state (73).
// Fills: a field-list desk fills an order it answered working (at once for every new
// order when told to), sending the order's filled or part-filled state and then its
// fill (3602, type 1); a classic desk reports an order of the host's own, working and
// then filled, with its fill (80, type 1).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/peer.h"
#include "support/refdata_fixture.h"

namespace ruvo::test {

// The classic order bodies: the requests (70, 72 and 81, 389 bytes) and the order
// states the host sends (70 to 79, 400 bytes).
const std::vector<ClassicLayout>& OrderRequestLayouts();
const std::vector<ClassicLayout>& OrderReplyLayouts();

class OrderDesk {
public:
    static constexpr int kIDsPerAnswer = 8;

    // Host ids from `firstID` up; `report` (when given) hears each problem found, on
    // the peer's thread.
    explicit OrderDesk(long long firstID = 1001, std::function<void(const std::string&)> report = {});

    // Handles the frame when it is one of the desk's requests; false for any other.
    bool Handle(TestPeer& host, const PeerFrame& frame);

    // The orders the host downloaded (the order book's states, field-list names): the
    // last state of each id is the order's current one. Later sequences start above
    // the book's.
    void LoadBook(const std::vector<FixtureItem>& states);
    // The order state the desk answers a new order with: the request's fields echoed,
    // the status, the previous status, the host's sequence, receipt time (yyyymmddhhnnss)
    // and text (none when empty).
    static FieldItems StateAnswer(const FieldItems& request, const std::string& status, const std::string& previous,
                                  const std::string& sequence, const std::string& received,
                                  const std::string& text = {});
    // The most lots the desk takes in one order of a contract; -1 for no limit.
    static int LotLimit(const std::string& exchange, const std::string& commodity);

    // What was wrong with the requests so far, one line each.
    std::vector<std::string> Problems() const;
    // The new orders answered as accepted.
    int Accepted() const;

    // The order's answers from now on wait until Release sends them (`count` of them;
    // every one, ending the holding, when negative) or Drop forgets them and ends it.
    void Hold(const std::string& id);
    void Release(TestPeer& host, const std::string& id, int count = -1);
    void Drop(const std::string& id);
    // How many of the order's answers are held back now.
    std::size_t Waiting(const std::string& id) const;

    // The last trade of a contract, for a market order's fill; none when not known.
    using LastTrade = std::function<std::optional<double>(const std::string& exchange, const std::string& commodity,
                                                          const std::string& date)>;
    void SetLastTrade(LastTrade lastTrade);
    // Every new order answered working is filled whole at once at its price.
    void SetFillOrders(bool on);
    // A "fill" command's arguments, by the host's dialect:
    //   field list: "<order id> <lots> [price]", lots of an order the desk answered
    //     working, at the price given, else the order's own (a market order's: the
    //     last trade);
    //   classic: "<account>|<exchange>|<commodity>|<date>|<B or S>|<lots>|<price>", a
    //     new order of the host's, for the user named.
    // Empty when done; else what is wrong, and nothing is sent.
    std::string Fill(TestPeer& host, const std::string& arguments, const std::string& user = "DEMO1");
    // The fill ids handed out so far, in order.
    std::vector<std::string> FillIDs() const;

private:
    void GiveIDs(TestPeer& host);
    void AnswerNewOrder(TestPeer& host, const PeerFrame& frame);
    void AnswerWholesaleOrder(TestPeer& host, const PeerFrame& frame);
    void CheckClassic(const TestPeer& host, const PeerFrame& frame);
    void AnswerStatusQuery(TestPeer& host, const PeerFrame& frame);
    void Remember(const FieldItems& state);
    void Problem(const std::string& text);
    std::string NextSequence();

    // The changes of orders: 3302, 3303 and the classic 72.
    bool HandleChange(TestPeer& host, const PeerFrame& frame);
    void AnswerAmendment(TestPeer& host, const PeerFrame& frame);
    void AnswerCancellation(TestPeer& host, const PeerFrame& frame);
    void AnswerClassicCancellation(TestPeer& host, const PeerFrame& frame);
    void AnswerClassicNewOrder(TestPeer& host, const PeerFrame& frame);
    // An answer of the order, sent now or held: a field list, or a classic body.
    struct Answer {
        FieldItems fields;
        int classicCode = 0;  // 0 for a field list
        std::map<std::string, std::string> classic;
    };
    void Deliver(TestPeer& host, const std::string& id, const FieldItems& answer);
    void Deliver(TestPeer& host, const std::string& id, Answer answer);
    static void Send(TestPeer& host, const Answer& answer);

    std::string FillOrder(TestPeer& host, const std::string& id, long long lots, const std::string& price);
    std::string ReportClassicFill(TestPeer& host, const std::string& arguments, const std::string& user);
    std::string NextFillID();

    const std::function<void(const std::string&)> report_;
    mutable std::mutex lock_;
    long long nextID_;
    long long sequence_ = 0;
    int accepted_ = 0;
    std::vector<std::string> problems_;
    std::map<std::string, FixtureItem> current_;  // by order id
    // The requests of the orders answered, by id, as their changes left them.
    std::map<std::string, FieldItems> orders_;
    std::map<std::string, std::vector<Answer>> held_;
    LastTrade lastTrade_;
    bool fillOrders_ = false;
    long long nextFill_ = 9001;
    std::vector<std::string> fillIDs_;
    struct Filled {
        long long lots = 0;
        double value = 0;  // price times lots
    };
    std::map<std::string, Filled> filled_;  // by order id
};

}  // namespace ruvo::test
