// The reference-data messages as the test host builds them, from its own tables of
// classic offsets and field-list names, and the reference-data set it serves (a
// fixture file) turned into the frames of a download in either dialect.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/peer.h"

namespace ruvo::test {

// One layout per classic reference-data code (2, 23-25, 30, 31, 46-48, 52-55,
// 58-60, 82, 83, 87, 314, 345).
const std::vector<ClassicLayout>& ReferenceLayouts();
const ClassicLayout& ReferenceLayout(int code);
// A classic body of that code; a report (48) takes its text after the fixed part.
std::string ReferenceBody(int code, const std::map<std::string, std::string>& values);

// One item of the reference-data set: its kind and its values by name.
struct FixtureItem {
    std::string kind;
    std::map<std::string, std::string> values;
    std::string Value(const std::string& name) const;
};
// The set as the file fixtures/refdata.txt holds it, built into the program.
extern const char* const kReferenceFixtureText;
std::vector<FixtureItem> LoadReferenceFixture();
// A fixture text of that form: one item a line, its kind then name=value pairs, all
// separated by " | "; blank lines and lines that begin with '#' are skipped.
std::vector<FixtureItem> ParseFixture(const char* text);

// The bodies of a download of the set, in its order: classic bodies, or field-list
// bodies (reports and report types exist only in the classic dialect).
std::vector<std::string> ReferenceDownload(const std::vector<FixtureItem>& items, PeerDialect dialect);

}  // namespace ruvo::test
