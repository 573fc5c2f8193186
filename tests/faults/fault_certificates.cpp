/*
 * Issues all but the self-signed certificate from one authority; each one to be refused differs
 * from the good one in a single property.
 */
#include "fault_certificates.h"

FaultCertificates make_fault_certificates(const std::filesystem::path& folder) {
    FaultCertificates files;
    files.ca_file = folder / "ca.pem";
    TestCertificateAuthority ca("Quillmere Fault CA", files.ca_file);
    files.good = ca.issue(folder, "good");
    files.other_host = ca.issue(folder, "other-host", {.host = "other.example", .alt_name = "DNS:other.example"});
    // The validity runs from ten days to one day before now.
    files.expired =
        ca.issue(folder, "expired", {.valid_from_seconds = -10 * 24 * 3600, .valid_to_seconds = -24 * 3600});
    files.self_signed = TestCertificateAuthority::self_signed(folder, "self-signed");
    return files;
}
