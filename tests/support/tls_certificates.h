// Certificates made at run time for the TLS tests and the test host: certificate
// authorities and what they issue, as PEM texts and files. Keys are EC P-256.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace ruvo::test {

struct CertifiedKey {
    std::string certificate;  // PEM
    std::string key;          // PEM, not encrypted
};

class TestAuthority {
public:
    // A self-signed authority under this common name, valid from yesterday for 30 days.
    explicit TestAuthority(const std::string& commonName);
    ~TestAuthority();
    TestAuthority(const TestAuthority&) = delete;
    TestAuthority& operator=(const TestAuthority&) = delete;

    const std::string& CertificatePem() const;
    // A server certificate for these names (IP addresses and DNS names, told apart by
    // their form), valid from `fromDays` to `toDays` days from now.
    CertifiedKey IssueServer(const std::vector<std::string>& names, int fromDays = -1, int toDays = 30) const;
    CertifiedKey IssueClient(const std::string& commonName) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Writes the text to the file; throws when it cannot.
void WritePemFile(const std::string& path, const std::string& text);

// The files of the TLS tests, written into a folder (named with its final separator).
struct TestCertificateFiles {
    explicit TestCertificateFiles(const std::string& folder);

    std::string authority;  // the CA that issued all but the foreign certificate
    CertifiedKey good;      // 127.0.0.1 and localhost; each a file name here
    CertifiedKey expired;   // the same names, expired yesterday
    CertifiedKey wrongName; // only wrong.example
    CertifiedKey foreign;   // the good names, issued by another CA
    std::string client;     // a client certificate and its key in one file
};

// The files of the TLS tests, made once for the process in a temporary folder of their
// own that goes when the process ends.
const TestCertificateFiles& SharedCertificateFiles();

}  // namespace ruvo::test
