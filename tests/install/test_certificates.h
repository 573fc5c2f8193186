#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>

// Certificates made at test time with the OpenSSL API, so no test trusts anything it did not
// make itself a moment before.

struct ServerCertificate {
    std::filesystem::path certificate;
    std::filesystem::path key;
};

// What a server certificate says: its common name, its subject alternative names
// ("DNS:localhost,IP:127.0.0.1", "DNS:other.example") and its validity, in seconds from now.
struct CertificateRequest {
    std::string host = "localhost";
    std::string alt_name = "DNS:localhost,IP:127.0.0.1";
    long valid_from_seconds = -3600;
    long valid_to_seconds = 2 * 24 * 3600;
};

// A certificate authority whose own certificate is written to `ca_file` for clients to trust.
class TestCertificateAuthority {
  public:
    TestCertificateAuthority(const std::string& name, const std::filesystem::path& ca_file);
    ~TestCertificateAuthority();

    // A server certificate and key signed by this authority, written as <stem>.pem and <stem>.key.
    ServerCertificate issue(const std::filesystem::path& folder, const std::string& stem,
                            const CertificateRequest& request = {});

    // A server certificate signed by its own key, which no authority vouches for.
    static ServerCertificate self_signed(const std::filesystem::path& folder, const std::string& stem,
                                         const CertificateRequest& request = {});

  private:
    struct Keys;
    std::unique_ptr<Keys> keys_;
    long next_serial_ = 2;
};

// The certificates every installation test uses: a test CA and two server certificates for
// localhost, one signed by it and a rogue one signed by another CA.
struct TestCertificates {
    std::filesystem::path ca_file;      // the test CA, for the client to trust
    std::filesystem::path server_cert;  // for localhost, signed by the test CA
    std::filesystem::path server_key;
    std::filesystem::path rogue_cert;  // for localhost too, but signed by another CA
    std::filesystem::path rogue_key;
};

// Writes a fresh CA, a server certificate it signed and one it did not into `folder`.
TestCertificates make_test_certificates(const std::filesystem::path& folder);
