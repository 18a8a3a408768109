/*
 * Initialises the library for each test with its callbacks recorded, and connects its host link to
 * a test peer. Connect sets dialect and addresses before rvReady, then steps the timer until the
 * session is up.
 */
#include "engine/tick.h"
#include "support/host_link_fixture.h"

#include <string>

#include "comms/compression.h"
#include "model/classapi.h"
#include "model/timer.h"
#include "ruvoapi.h"
#include "support/event_recorder.h"

namespace ruvo::test {

void HostLinkTest::SetUp() {
    LibraryTest::SetUp();
    ResetCompressionState();
    EventRecorder::Instance().Reset();
    ASSERT_EQ(rvInitialise('C', RV_INTERFACE_VERSION, "App", "1.0", 0), 0);
    ASSERT_TRUE(EventRecorder::Instance().RegisterAll());
    API()->ReadMemoryStatus = nullptr;
}

void HostLinkTest::TearDown() {
    // Drops the test's own hold on the connection before the library is torn down.
    link_.reset();
    LibraryTest::TearDown();
    ResetCompressionState();
}

void HostLinkTest::Connect(OrderHostPeer& peer) {
    ASSERT_EQ(rvSetQuellor(peer.Dialect() == PeerDialect::FieldList ? 'Y' : 'N'), 0);
    ASSERT_EQ(rvSetHostAddress("127.0.0.1", std::to_string(peer.Port()).c_str()), 0);
    ASSERT_EQ(rvSetPriceAddress("127.0.0.1", "1"), 0);
    ASSERT_EQ(rvReady(), 0);
    // With the library's timer off, timer work happens only when a test calls Tick.
    API()->Timer->SetEnabled(false);
    link_ = Connection(*API(), psHost);
    Tick(3);
    ASSERT_TRUE(Eventually([&] { return link_->SessionConnected.load(); }));
    ASSERT_TRUE(peer.WaitForConnections(1));
}

void HostLinkTest::Tick(int count) {
    for (int i = 0; i < count; ++i) OnTimer(*API());
}

}  // namespace ruvo::test
