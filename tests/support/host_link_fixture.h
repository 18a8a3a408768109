// A fixture for tests against the test host: an initialised library with every
// callback recorded, and its host link brought up to a peer by stepping the timer.
#pragma once

#include <memory>

#include "comms/connection.h"
#include "support/peer.h"
#include "support/test_support.h"

namespace ruvo::test {

class HostLinkTest : public LibraryTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // rvReady against the peer (and a price address nothing listens on); the test then
    // steps the timer itself until the host link's session is up.
    void Connect(OrderHostPeer& peer);
    void Tick(int count);
    std::shared_ptr<TConnection> link_;
};

}  // namespace ruvo::test
