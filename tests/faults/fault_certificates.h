#pragma once

#include <filesystem>

#include "test_certificates.h"

// Server certificates made at test time for a client that trusts `ca_file` only: one it must
// accept (the control, showing the server is set up right) and three it must refuse.
struct FaultCertificates {
    std::filesystem::path ca_file;
    ServerCertificate good;         // for localhost, signed by the CA
    ServerCertificate other_host;   // signed by the CA, but for the host name "other.example" only
    ServerCertificate expired;      // for localhost, signed by the CA, expired since yesterday
    ServerCertificate self_signed;  // for localhost, signed by its own key
};

// Writes the CA and the four server certificates with their keys into `folder`.
FaultCertificates make_fault_certificates(const std::filesystem::path& folder);
