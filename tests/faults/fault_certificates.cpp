#include "fault_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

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
    if (!ok) throw std::runtime_error("making fault certificates: " + what);
}

Key new_key() {
    Key key(EVP_EC_gen("P-256"));
    require(key != nullptr, "key");
    return key;
}

void add_extension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    require(extension != nullptr, "extension " + value);
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

struct Request {
    std::string host;                 // common name
    std::string alt_name;             // "IP:127.0.0.1" or "DNS:other.example"; empty for a CA
    long valid_from_seconds = -3600;  // relative to now
    long valid_to_seconds = 2 * 24 * 3600;
};

// Signed by `issuer` with `issuer_key`, or by itself when `issuer` is null.
Certificate new_certificate(const Request& request, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, long serial) {
    Certificate certificate(X509_new());
    require(certificate != nullptr, "certificate");
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), request.valid_from_seconds);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), request.valid_to_seconds);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(request.host.c_str()),
                               -1, -1, 0);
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
    require(X509_sign(certificate.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "signature");
    return certificate;
}

void write_certificate(const fs::path& file, X509* certificate) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    require(out != nullptr, "open " + file.string());
    const bool ok = PEM_write_X509(out, certificate) == 1;
    std::fclose(out);
    require(ok, "write " + file.string());
}

void write_key(const fs::path& file, EVP_PKEY* key) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    require(out != nullptr, "open " + file.string());
    const bool ok = PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(out);
    require(ok, "write " + file.string());
}

ServerCertificate write_server(const fs::path& folder, const std::string& name, const Request& request, X509* issuer,
                               EVP_PKEY* issuer_key, long serial) {
    const Key key = new_key();
    const Certificate certificate = new_certificate(request, key.get(), issuer, issuer_key, serial);
    ServerCertificate files{folder / (name + ".pem"), folder / (name + ".key")};
    write_certificate(files.certificate, certificate.get());
    write_key(files.key, key.get());
    return files;
}

}  // namespace

FaultCertificates make_fault_certificates(const fs::path& folder) {
    fs::create_directories(folder);
    const Key ca_key = new_key();
    const Certificate ca =
        new_certificate({.host = "Quillmere Fault CA", .alt_name = ""}, ca_key.get(), nullptr, nullptr, 1);
    FaultCertificates files;
    files.ca_file = folder / "ca.pem";
    write_certificate(files.ca_file, ca.get());
    const Request local{.host = "127.0.0.1", .alt_name = "IP:127.0.0.1"};
    files.good = write_server(folder, "good", local, ca.get(), ca_key.get(), 2);
    files.other_host = write_server(folder, "other-host", {.host = "other.example", .alt_name = "DNS:other.example"},
                                    ca.get(), ca_key.get(), 3);
    Request expired = local;
    expired.valid_from_seconds = -10 * 24 * 3600;
    expired.valid_to_seconds = -24 * 3600;
    files.expired = write_server(folder, "expired", expired, ca.get(), ca_key.get(), 4);
    files.self_signed = write_server(folder, "self-signed", local, nullptr, nullptr, 5);
    return files;
}
