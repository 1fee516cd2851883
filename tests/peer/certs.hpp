#pragma once

#include <filesystem>
#include <string>

namespace tc_peer {

// Certificates made afresh for one test run: a test authority and a server certificate it
// signed for 127.0.0.1 and localhost, and a self-signed server certificate that no one trusts.
struct TestCerts {
    std::string ca_file;
    std::string cert_file;
    std::string key_file;
    std::string self_signed_cert_file;
    std::string self_signed_key_file;
};

TestCerts make_test_certs(const std::filesystem::path& folder);

}  // namespace tc_peer
