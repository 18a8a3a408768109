/*
 * Makes throwaway certificates with OpenSSL for the TLS tests. A TestAuthority holds a self-signed
 * CA and signs server and client certificates with it, each under a new key, and hands them out as
 * PEM text. TestCertificateFiles uses two such authorities to write one good server pair, several
 * that a client should refuse, and a client file. SharedCertificateFiles creates that set once per
 * process in a temporary folder and removes it at exit. OpenSSL failures checked on the way end in
 * an exception.
 */
#include "support/tls_certificates.h"

#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace ruvo::test {
namespace {

// Takes OpenSSL's free function as a template argument, so the deleter has no state and the smart
// pointers below need no function passed at construction. They release their object also when
// Check throws.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertificatePtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificates: ") + what + " failed");
}

KeyPtr NewKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "key generation");
    return key;
}

// An extension by its OpenSSL number, with its value in the text syntax of OpenSSL's configuration
// files, such as "critical,CA:FALSE".
struct Extension {
    int nid;
    std::string value;
};

// A certificate for `key` under `commonName`, signed by the issuer (self-signed when
// there is none).
CertificatePtr NewCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey,
                              int fromDays, int toDays, const std::vector<Extension>& extensions) {
    CertificatePtr certificate(X509_new());
    X509* x = certificate.get();
    // The version field counts from zero, so 2 means X.509 version 3, the one that allows
    // extensions.
    Check(x != nullptr && X509_set_version(x, 2) == 1, "certificate");
    unsigned char serial[8];
    Check(RAND_bytes(serial, sizeof serial) == 1, "serial number");
    serial[0] &= 0x7F;  // positive
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    // Writes the number straight into the certificate's own serial field, so just the BIGNUM is
    // left to free.
    Check(number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(x)) != nullptr, "serial number");
    BN_free(number);
    // Both ends of the validity are days from now: -1 and 30 give a certificate valid since
    // yesterday, -30 and -1 one that ran out a day ago.
    X509_gmtime_adj(X509_getm_notBefore(x), static_cast<long>(fromDays) * 86400);
    X509_gmtime_adj(X509_getm_notAfter(x), static_cast<long>(toDays) * 86400);
    X509_NAME* name = X509_get_subject_name(x);
    Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1,
          "subject name");
    // The issuer name is copied here, so for a self-signed certificate the subject must already be
    // filled in.
    Check(X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : name) == 1, "issuer name");
    // The key has to be set before the extensions, because the subject key identifier "hash" is
    // computed from it.
    Check(X509_set_pubkey(x, key) == 1, "public key");
    X509V3_CTX context;
    // The context tells the extension code which certificate is the issuer: "keyid" in a leaf is
    // taken from the issuer's subject key identifier. A self-signed certificate is its own issuer.
    X509V3_set_ctx(&context, issuer != nullptr ? issuer : x, x, nullptr, nullptr, 0);
    for (const Extension& e : extensions) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, e.nid, e.value.c_str());
        Check(extension != nullptr && X509_add_ext(x, extension, -1) == 1, "extension");
        // X509_add_ext stores a copy, so this one is still ours to free.
        X509_EXTENSION_free(extension);
    }
    // Signing comes last because the signature covers all the fields set above. X509_sign returns
    // the signature's size, hence the test for more than 0.
    Check(X509_sign(x, issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0, "signature");
    return certificate;
}

std::string Pem(X509* certificate) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    Check(bio && PEM_write_bio_X509(bio.get(), certificate) == 1, "PEM certificate");
    char* data = nullptr;
    // The memory belongs to the BIO, so it is copied into the string before the BIO is released on
    // return.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string Pem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // With no cipher given the key is written unencrypted, so that it can be loaded without a
    // passphrase.
    Check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM key");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// Sixteen bytes hold either result, 4 for IPv4 and 16 for IPv6. A host name fails both parses.
bool IsAddress(const std::string& name) {
    unsigned char address[16];
    return ::inet_pton(AF_INET, name.c_str(), address) == 1 || ::inet_pton(AF_INET6, name.c_str(), address) == 1;
}

}  // namespace

struct TestAuthority::Impl {
    KeyPtr key;
    CertificatePtr certificate;
    std::string pem;

    // Puts the extensions shared by server and client certificates before the caller's own. The
    // authority key identifier relies on the subject key identifier that the constructor gives the
    // CA.
    CertifiedKey Issue(const std::string& commonName, int fromDays, int toDays, std::vector<Extension> extensions) const {
        KeyPtr leafKey = NewKey();
        extensions.insert(extensions.begin(), {{NID_basic_constraints, "critical,CA:FALSE"},
                                               {NID_key_usage, "critical,digitalSignature"},
                                               {NID_authority_key_identifier, "keyid"}});
        CertificatePtr leaf =
            NewCertificate(leafKey.get(), commonName, certificate.get(), key.get(), fromDays, toDays, extensions);
        return {Pem(leaf.get()), Pem(leafKey.get())};
    }
};

TestAuthority::TestAuthority(const std::string& commonName) : impl_(std::make_unique<Impl>()) {
    // The key comes first, as the certificate both contains it and is signed with it; the null
    // issuer makes it self-signed.
    impl_->key = NewKey();
    impl_->certificate = NewCertificate(impl_->key.get(), commonName, nullptr, nullptr, -1, 30,
                                        {{NID_basic_constraints, "critical,CA:TRUE"},
                                         {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                         {NID_subject_key_identifier, "hash"}});
    impl_->pem = Pem(impl_->certificate.get());
}

// Defined here, where Impl is complete, because the unique_ptr has to be able to delete it.
TestAuthority::~TestAuthority() = default;

const std::string& TestAuthority::CertificatePem() const { return impl_->pem; }

// Tags each name by its kind, since TLS clients match IP addresses and host names against
// different entries: an IPv4 literal and localhost become "IP:" plus the literal, then
// ",DNS:localhost". The first name also serves as the common name.
CertifiedKey TestAuthority::IssueServer(const std::vector<std::string>& names, int fromDays, int toDays) const {
    std::string alternatives;
    for (const std::string& name : names) {
        if (!alternatives.empty()) alternatives += ',';
        alternatives += IsAddress(name) ? "IP:" : "DNS:";
        alternatives += name;
    }
    return impl_->Issue(names.empty() ? "server" : names.front(), fromDays, toDays,
                        {{NID_ext_key_usage, "serverAuth"}, {NID_subject_alt_name, alternatives}});
}

CertifiedKey TestAuthority::IssueClient(const std::string& commonName) const {
    return impl_->Issue(commonName, -1, 30, {{NID_ext_key_usage, "clientAuth"}});
}

void WritePemFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing brings buffered write errors out now; a file that failed to open is caught here as
    // well.
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// The folder must exist and end with a separator, as names are joined straight onto it. The three
// bad server pairs each differ from the good one in a single respect: the validity period, the
// names, or the signing authority, whose certificate is not written to the folder.
TestCertificateFiles::TestCertificateFiles(const std::string& folder) {
    const TestAuthority ca("Ruvo Test CA");
    const TestAuthority stranger("Foreign Test CA");
    const std::vector<std::string> goodNames = {"127.0.0.1", "localhost"};
    // Returns the two paths in a CertifiedKey, so the members filled from it hold file names and
    // not PEM text.
    const auto write = [&folder](const std::string& name, const CertifiedKey& pair) {
        CertifiedKey files{folder + name + "-cert.pem", folder + name + "-key.pem"};
        WritePemFile(files.certificate, pair.certificate);
        WritePemFile(files.key, pair.key);
        return files;
    };
    authority = folder + "ca.pem";
    WritePemFile(authority, ca.CertificatePem());
    good = write("good", ca.IssueServer(goodNames));
    expired = write("expired", ca.IssueServer(goodNames, -30, -1));
    wrongName = write("wrong-name", ca.IssueServer({"wrong.example"}));
    foreign = write("foreign", stranger.IssueServer(goodNames));
    const CertifiedKey user = ca.IssueClient("DEMO1");
    client = folder + "client.pem";
    // Certificate and key go into one file, certificate first.
    WritePemFile(client, user.certificate + user.key);
}

// The static is built on the first call, once even if threads race for it, and its destructor
// deletes the folder at normal exit. A child forked by InChild leaves through _exit, which runs no
// such destructors, so it does not take the files away from its parent.
const TestCertificateFiles& SharedCertificateFiles() {
    struct Shared {
        Shared() : folder(MakeFolder()), files(folder) {}
        ~Shared() {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
        static std::string MakeFolder() {
            std::string path = (std::filesystem::temp_directory_path() / "ruvo-tls-XXXXXX").string();
            if (::mkdtemp(path.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
            return path + "/";
        }
        // Members are built in the order they are declared, so folder must stay ahead of files,
        // whose constructor writes into it.
        const std::string folder;
        const TestCertificateFiles files;
    };
    static const Shared shared;
    return shared.files;
}

}  // namespace ruvo::test
