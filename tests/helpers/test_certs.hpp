#pragma once
// A throwaway certificate authority and server certificates made with the openssl command for TLS tests.
#include <filesystem>
#include <string>

namespace pelko::testing {

struct TestCerts {
  std::filesystem::path ca;                     // the authority's certificate (trust it through SSL_CERT_FILE)
  std::filesystem::path cert, key;              // for 127.0.0.1 and localhost
  std::filesystem::path wrong_cert, wrong_key;  // signed by the same authority for another host only
};

// Writes everything into `dir`; throws when openssl fails.
TestCerts make_test_certs(const std::filesystem::path& dir);

}  // namespace pelko::testing
