/*
 * Compares the names that the built TLS library exports with a fixed set of eight, so a missing
 * entry point and an extra exported name both fail.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/test_support.h"

namespace ruvo {
namespace {

TEST(TesserlinkLibrary, ExportsExactlyItsEightEntryPoints) {
    const std::set<std::string> expected = {"SSL_SetKeepAlive", "SSL_SetClientCertName", "SSL_Connect",
                                            "SSL_Close",        "SSL_GetLastError",      "SSL_Read",
                                            "SSL_Write",        "ENC_EncryptPassword"};
    EXPECT_EQ(test::ExportedNames(RUVO_TESSERLINK_LIBRARY), expected);
}

}  // namespace
}  // namespace ruvo
