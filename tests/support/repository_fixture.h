// Fixtures of the reference-data tests: a central object with its queues, and an
// initialised library whose delivered events the test reads back in order.
#pragma once

#include <string>
#include <vector>

#include "model/classapi.h"
#include "support/event_recorder.h"
#include "support/test_support.h"

namespace ruvo::test {

// The queues without the callback machinery; the object is the library's central
// object, so that items find their neighbours through it.
class RepositoryTest : public LibraryTest {
protected:
    void SetUp() override;
    TClassAPI& Api() { return *api_; }

private:
    TClassAPI* api_ = nullptr;
};

// rvInitialise and every callback registered.
class InitialisedTest : public LibraryTest {
protected:
    void SetUp() override;
    void TearDown() override;
    TClassAPI& Api() { return *API(); }
    // Every event queued since the last call, as delivered: a marker queued last
    // shows when all of them have arrived.
    std::vector<DeliveredEvent> DrainEvents();
    // The same, each as Describe gives it.
    std::vector<std::string> DrainedEvents();

private:
    std::size_t consumed_ = 0;
};

// "11 Eurex|FGBL|DEC25", "4 101", "13 USD", "22 Eurex|FGBL|DEC25 type 24 price 97.5",
// "5 101 from 'N1' status 3 seq 2", "9 NETTED OP,ACC1,FGBL,DEC25", "28 101", or the
// bare id for other events.
std::string Describe(const DeliveredEvent& event);

}  // namespace ruvo::test
