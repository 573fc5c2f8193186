/*
 * Builds keys and X.509 certificates in memory with OpenSSL and writes them out as PEM files. An
 * authority makes its key and self-signed certificate on construction and keeps both in memory, so
 * that issue() can sign with them; only its certificate reaches the disk. Server certificates,
 * issued or self-signed, go through write_server, which makes a fresh key, has new_certificate
 * fill in and sign the certificate, and writes the pair. Any checked OpenSSL failure ends in a
 * std::runtime_error from require().
 */
#include "test_certificates.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <stdexcept>

#include "platform/path_text.h"

namespace fs = std::filesystem;

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

void require(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error("making test certificates: " + what);
}

Key new_key() {
    Key key(EVP_EC_gen("P-256"));
    require(key != nullptr, "key");
    return key;
}

// Authorities sign with RSA: wine's certificate check misreads an ECDSA signature whose r or s
// is shorter than the curve's 32 bytes (about one signature in 64) and would fail tests at random.
Key new_authority_key() {
    Key key(EVP_RSA_gen(2048));
    require(key != nullptr, "authority key");
    return key;
}

// `value` is in OpenSSL's configuration syntax, such as "critical,CA:TRUE". The context gives the
// text access to both certificates: "hash" for the key identifier is computed from the subject's
// public key, so that key must be set beforehand.
void add_extension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    require(extension != nullptr, "extension " + value);
    // X509_add_ext appends (-1) a copy, so the extension made here still has to be freed.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// An authority's certificate when `alt_name` is empty, else a server's. Signed by `issuer` with
// `issuer_key`, or by itself when `issuer` is null.
Certificate new_certificate(const CertificateRequest& request, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key,
                            long serial) {
    Certificate certificate(X509_new());
    require(certificate != nullptr, "certificate");
    // Versions count from zero: 2 means X.509 v3, the first version that allows extensions.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    // Offsets are added to the current time, so a negative one lies in the past: the default -3600
    // makes the certificate valid since an hour ago.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), request.valid_from_seconds);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), request.valid_to_seconds);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(request.host.c_str()),
                               -1, -1, 0);
    // A self-signed certificate is its own signer. Its subject name must already be filled in
    // here, because the next line copies it as the issuer name.
    X509* signer = issuer != nullptr ? issuer : certificate.get();
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
    if (request.alt_name.empty()) {
        add_extension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(certificate.get(), signer, NID_basic_constraints, "CA:FALSE");
        add_extension(certificate.get(), signer, NID_subject_alt_name, request.alt_name);
        add_extension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    add_extension(certificate.get(), signer, NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers all the fields and extensions above; a later
    // change would invalidate it. X509_sign returns the signature's length, or 0 on failure.
    require(X509_sign(certificate.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "signature");
    return certificate;
}

// OpenSSL takes the name as UTF-8 on every platform.
void write_pem(const fs::path& file, X509* certificate, EVP_PKEY* key) {
    BIO* out = BIO_new_file(path_text(file).c_str(), "wb");
    require(out != nullptr, "open " + path_text(file));
    // Exactly one of the two is written: the certificate if there is one, else the key,
    // unencrypted since no cipher is given.
    const bool ok = certificate != nullptr
                        ? PEM_write_bio_X509(out, certificate) == 1
                        : PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // BIO_free stands first in the condition so that the file is closed even when the write
    // failed; its own result is checked too.
    require(BIO_free(out) == 1 && ok, "write " + path_text(file));
}

ServerCertificate write_server(const fs::path& folder, const std::string& stem, const CertificateRequest& request,
                               X509* issuer, EVP_PKEY* issuer_key, long serial) {
    fs::create_directories(folder);
    const Key key = new_key();
    const Certificate certificate = new_certificate(request, key.get(), issuer, issuer_key, serial);
    ServerCertificate files{folder / (stem + ".pem"), folder / (stem + ".key")};
    write_pem(files.certificate, certificate.get(), nullptr);
    write_pem(files.key, nullptr, key.get());
    return files;
}

}  // namespace

// Members are destroyed in reverse order, which is harmless here: the certificate holds its own
// reference to the public key.
struct TestCertificateAuthority::Keys {
    Key key;
    Certificate certificate;
};

TestCertificateAuthority::TestCertificateAuthority(const std::string& name, const fs::path& ca_file)
    : keys_(std::make_unique<Keys>()) {
    // The key must exist before the certificate that it signs. The empty alt_name selects the
    // authority's extensions, and the null issuer makes it self-signed with serial 1.
    keys_->key = new_authority_key();
    keys_->certificate = new_certificate({.host = name, .alt_name = ""}, keys_->key.get(), nullptr, nullptr, 1);
    fs::create_directories(ca_file.parent_path());
    write_pem(ca_file, keys_->certificate.get(), nullptr);
}

// Defined here, where Keys is complete, because unique_ptr cannot delete an incomplete type.
TestCertificateAuthority::~TestCertificateAuthority() = default;

ServerCertificate TestCertificateAuthority::issue(const fs::path& folder, const std::string& stem,
                                                  const CertificateRequest& request) {
    // Serials start at 2, after the authority's own 1, and go up with each call, so no two
    // certificates of one issuer share a serial.
    return write_server(folder, stem, request, keys_->certificate.get(), keys_->key.get(), next_serial_++);
}

ServerCertificate TestCertificateAuthority::self_signed(const fs::path& folder, const std::string& stem,
                                                        const CertificateRequest& request) {
    return write_server(folder, stem, request, nullptr, nullptr, 1);
}

TestCertificates make_test_certificates(const fs::path& folder) {
    TestCertificateAuthority ca("Quillmere Test CA", folder / "ca.pem");
    const ServerCertificate server = ca.issue(folder, "server");
    // Both authorities give their first server certificate serial 2; their different names keep
    // the issuer and serial pairs distinct.
    TestCertificateAuthority other_ca("Other Test CA", folder / "other-ca.pem");
    const ServerCertificate rogue = other_ca.issue(folder, "rogue");
    return TestCertificates{folder / "ca.pem", server.certificate, server.key, rogue.certificate, rogue.key};
}
