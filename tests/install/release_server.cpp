#include "release_server.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("making test certificates: ") + what);
}

Key new_key() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EC key");
    return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension");
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for `common_name` with `key`, signed by `issuer_key` (itself when no issuer).
Cert new_certificate(const char* common_name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, bool is_ca,
                     long serial) {
    Cert cert(X509_new());
    check(cert != nullptr, "certificate");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                               0);
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (is_ca) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
        add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "signature");
    return cert;
}

void write_pem(const fs::path& file, X509* cert, EVP_PKEY* key) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    check(out != nullptr, "open file");
    const bool ok = cert != nullptr ? PEM_write_X509(out, cert) == 1
                                    : PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(out);
    check(ok, "write PEM");
}

const std::string route_prefix = "/quillmere/quillmere/releases/download/";

}  // namespace

TestCertificates make_test_certificates(const fs::path& folder) {
    const Key ca_key = new_key();
    const Cert ca = new_certificate("Quillmere Test CA", ca_key.get(), nullptr, ca_key.get(), true, 1);
    const Key server_key = new_key();
    const Cert server = new_certificate("127.0.0.1", server_key.get(), ca.get(), ca_key.get(), false, 2);
    const Key other_ca_key = new_key();
    const Cert other_ca = new_certificate("Other Test CA", other_ca_key.get(), nullptr, other_ca_key.get(), true, 3);
    const Key rogue_key = new_key();
    const Cert rogue = new_certificate("127.0.0.1", rogue_key.get(), other_ca.get(), other_ca_key.get(), false, 4);

    TestCertificates files{folder / "ca.pem", folder / "server.pem", folder / "server.key", folder / "rogue.pem",
                           folder / "rogue.key"};
    write_pem(files.ca_file, ca.get(), nullptr);
    write_pem(files.server_cert, server.get(), nullptr);
    write_pem(files.server_key, nullptr, server_key.get());
    write_pem(files.rogue_cert, rogue.get(), nullptr);
    write_pem(files.rogue_key, nullptr, rogue_key.get());
    return files;
}

ReleaseServer::ReleaseServer(const fs::path& certificate, const fs::path& key)
    : server_(certificate.c_str(), key.c_str()) {
    if (!server_.is_valid()) throw std::runtime_error("test server: certificate or key not usable");
    server_.Get(R"(/quillmere/quillmere/releases/download/([^/]+)/file\.zip)",
                [this](const httplib::Request& request, httplib::Response& response) {
                    Handler handler;
                    {
                        std::lock_guard lock(mutex_);
                        const std::string tag = request.matches[1];
                        ++requests_[tag];
                        auto found = handlers_.find(tag);
                        if (found != handlers_.end()) handler = found->second;
                    }
                    if (handler) {
                        handler(request, response);
                    } else {
                        response.status = 404;
                        response.set_content("no such release", "text/plain");
                    }
                });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test server: cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
}

ReleaseServer::~ReleaseServer() {
    stopping_.store(true);
    server_.stop();
    thread_.join();
}

std::string ReleaseServer::base() const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/quillmere/quillmere";
}

std::string ReleaseServer::address(const std::string& tag) const {
    return "https://127.0.0.1:" + std::to_string(port_) + route_prefix + tag + "/file.zip";
}

void ReleaseServer::handle(const std::string& tag, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[tag] = std::move(handler);
}

int ReleaseServer::requests(const std::string& tag) const {
    std::lock_guard lock(mutex_);
    auto found = requests_.find(tag);
    return found == requests_.end() ? 0 : found->second;
}

void ReleaseServer::serve(const std::string& tag, std::string body) {
    handle(tag, [body = std::move(body)](const httplib::Request&, httplib::Response& response) {
        response.set_content(body, "application/zip");
    });
}

void ReleaseServer::serve_file(const std::string& tag, const fs::path& file) {
    handle(tag, [file](const httplib::Request&, httplib::Response& response) {
        auto input = std::make_shared<std::ifstream>(file, std::ios::binary);
        const std::size_t length = fs::file_size(file);
        response.set_content_provider(length, "application/zip",
                                      [input](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          std::vector<char> buffer(256 * 1024);
                                          input->seekg(static_cast<std::streamoff>(offset));
                                          input->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                                          const std::streamsize got = input->gcount();
                                          return got > 0 && sink.write(buffer.data(), static_cast<std::size_t>(got));
                                      });
    });
}

void ReleaseServer::serve_without_length(const std::string& tag, std::string body) {
    handle(tag, [body = std::move(body)](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/zip", [body](std::size_t offset, httplib::DataSink& sink) {
            if (offset < body.size()) {
                const std::size_t length = std::min<std::size_t>(10000, body.size() - offset);
                return sink.write(body.data() + offset, length);
            }
            sink.done();
            return true;
        });
    });
}

void ReleaseServer::serve_truncated(const std::string& tag, std::string body, std::size_t declared_length) {
    handle(tag, [body = std::move(body), declared_length](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(declared_length, "application/zip",
                                      [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          if (offset >= body.size()) return false;  // breaks the connection
                                          return sink.write(body.data() + offset, body.size() - offset);
                                      });
    });
}

void ReleaseServer::serve_slowly(const std::string& tag, std::size_t declared_length) {
    handle(tag, [this, declared_length](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(declared_length, "application/zip",
                                      [this](std::size_t, std::size_t, httplib::DataSink& sink) {
                                          std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                          return !stopping_.load() && sink.write("x", 1);
                                      });
    });
}

void ReleaseServer::redirect(const std::string& tag, const std::string& to_tag) {
    handle(tag, [this, to_tag](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(address(to_tag), 302);
    });
}

void write_zip(const fs::path& file, const std::vector<ZipMember>& members) {
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) throw std::runtime_error("write_zip: cannot create " + file.string());
    for (const ZipMember& member : members) {
        zip_int64_t index = -1;
        const bool is_folder = !member.name.empty() && member.name.back() == '/';
        if (is_folder) {
            index = zip_dir_add(archive, member.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The buffer is read at zip_close; `members` outlives it.
            zip_source_t* source = zip_source_buffer(archive, member.content.data(), member.content.size(), 0);
            index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
            if (index < 0) zip_source_free(source);
        }
        if (index < 0) throw std::runtime_error("write_zip: cannot add " + member.name + ": " + zip_strerror(archive));
        if (member.unix_mode != 0) {
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             member.unix_mode << 16);
        }
    }
    if (zip_close(archive) != 0) {
        const std::string reason = zip_strerror(archive);
        zip_discard(archive);
        throw std::runtime_error("write_zip: " + reason);
    }
}

std::string pseudo_random_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 12345;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

std::vector<ZipMember> release_members(const std::string& tag) {
    return {
        {tag + "/", "", 040755},
        {tag + "/QUILLMERE.exe", "game for " + tag, 0100755},
        {tag + "/data/level1.dat", std::string(5000, 'L')},
        {tag + "/readme.txt", "release " + tag},
    };
}
