// The host's fills and start-of-day positions as the test host builds them, from its
// own tables: the classic fill body (code 80, 264 bytes), the field-list fill (3602)
// and start-of-day position (3676); and the fills it may serve in a download (the
// fixture file fixtures/fills.txt), named as the field-list host names its fields.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/peer.h"
#include "support/refdata_fixture.h"

namespace ruvo::test {

// Code 80: FillID, Exchange, Commodity, ContractDate, BuySell, Lots, Price, OrderID,
// DateFilled, TimeFilled, DateHostReceived, TimeHostReceived, ExchangeOrderID,
// FillType, TraderAccount, UserName.
const ClassicLayout& FillLayout();

// The field-list names of a fill, in the host's order, and where a classic host puts
// each: one field, or two for a date-time (its date, its time); none for a name the
// classic body has no room for.
const std::vector<std::pair<std::string, std::vector<std::string>>>& FillFieldNames();
// The start-of-day position's names, in the host's order.
const std::vector<std::string>& StartOfDayNames();

// A fill given by its field-list names: a classic 80 body, or a 3602 list (Msg first,
// then Seq when given, then the names of the table that have a value).
std::string ClassicFillBody(const std::map<std::string, std::string>& fill);
FieldItems FillFieldList(const std::map<std::string, std::string>& fill);
// A start-of-day position (3676 unless `code` says 3677) by its names.
FieldItems StartOfDayFieldList(const std::map<std::string, std::string>& position, int code = 3676);

extern const char* const kFillFixtureText;
// Items "fill" and "sod" (start-of-day position).
std::vector<FixtureItem> LoadFillFixture();
// The bodies of the fills in the fixture's order: classic bodies, or field lists; a
// classic host has no start-of-day positions.
std::vector<std::string> FillDownload(const std::vector<FixtureItem>& fills, PeerDialect dialect);

}  // namespace ruvo::test
