// The order book the test host downloads after the reference data (the fixture file
// fixtures/orders.txt): one item a state, named as the field-list host names its
// fields, turned into classic order bodies (by the host's 400-byte reply layout) or
// field-list 3601 lists.
#pragma once

#include <string>
#include <vector>

#include "support/peer.h"
#include "support/refdata_fixture.h"

namespace ruvo::test {

extern const char* const kOrderFixtureText;
std::vector<FixtureItem> LoadOrderFixture();

// The classic reply field(s) a field-list name goes to; a date-time goes to two (its
// date, its time). Empty for a name the classic body has no room for.
std::vector<std::string> ClassicOrderFields(const std::string& name);

// One state's body: classic code 79 for an amendment-history entry (Flg 3), else 70.
std::string OrderStateBody(const FixtureItem& state, PeerDialect dialect);
// Every state of the book in its order.
std::vector<std::string> OrderDownload(const std::vector<FixtureItem>& book, PeerDialect dialect);

}  // namespace ruvo::test
