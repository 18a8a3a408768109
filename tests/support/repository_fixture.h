// A central object with its queues, reachable as the library's one central
// object for the items that look their neighbours up through it.
#pragma once

#include "model/classapi.h"
#include "support/test_support.h"

namespace ruvo::test {

class RepositoryTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        api_ = new TClassAPI;
        api_->StartupRepository();
        GlobalAPI = api_;  // the fixture's unload frees it
    }
    TClassAPI& Api() { return *api_; }

private:
    TClassAPI* api_ = nullptr;
};

}  // namespace ruvo::test
