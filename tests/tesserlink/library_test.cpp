#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/test_support.h"

namespace ruvo {
namespace {

TEST(TesserlinkLibrary, ExportsExactlyItsEntryPoints) {
    const std::set<std::string> expected = {"ENC_EncryptPassword"};
    EXPECT_EQ(test::ExportedNames(RUVO_TESSERLINK_LIBRARY), expected);
}

}  // namespace
}  // namespace ruvo
