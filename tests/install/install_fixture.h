#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "install/install_pipeline.h"
#include "release_server.h"
#include "support/temp_folder.h"

// A launcher folder, the test CA and a release server signed by it, shared by the tests of one
// suite (the certificates are made once).
class InstallFixture : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        certificate_folder = new TempFolder();
        certificates = new TestCertificates(make_test_certificates(certificate_folder->path()));
        server = new ReleaseServer(certificates->server_cert, certificates->server_key);
    }
    static void TearDownTestSuite() {
        delete server;
        delete certificates;
        delete certificate_folder;
    }

    void SetUp() override { make_launcher_folder(launcher.path()); }

    StoreLayout store() const { return StoreLayout{launcher.path()}; }

    InstallSettings settings() const {
        InstallSettings settings;
        settings.release_base = server->base();
        settings.download.ca_file = certificates->ca_file;
        // A download that breaks off is tried again at once: no test waits the program's pauses out.
        settings.download.retries.wait = [](std::chrono::milliseconds, const std::atomic<bool>& cancel) {
            return !cancel.load();
        };
        // Each installation's requests are those of the whole download, whatever versions the
        // suite installed before; the tests of installs that reuse installed versions turn it on.
        settings.reuse_installed_versions = false;
        return settings;
    }

    static inline TempFolder* certificate_folder = nullptr;
    static inline TestCertificates* certificates = nullptr;
    static inline ReleaseServer* server = nullptr;
    TempFolder launcher;
};

// The bytes of a release archive of `tag`, as the server sends it.
inline std::string release_archive(const TempFolder& scratch, const std::string& tag) {
    const auto file = scratch / (tag + ".zip");
    write_zip(file, release_members(tag));
    return read_file(file);
}
