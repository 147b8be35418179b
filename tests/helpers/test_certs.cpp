#include "helpers/test_certs.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace pelko::testing {
namespace {

void run(const std::string& cmd) {
  // Output is discarded; any non-zero exit throws with the command's text.
  if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

void server_cert(const std::filesystem::path& dir, const std::string& name, const std::string& san) {
  const std::string d = dir.string() + "/";
  // The extension file sets the certificate's names and marks it as not an authority.
  std::ofstream(d + name + ".ext") << "subjectAltName=" << san << "\nbasicConstraints=CA:FALSE\n";
  run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d + name + ".key -out " +
      d + name + ".csr -subj /CN=" + name);
  // -CAcreateserial writes a serial file beside ca.pem; the certificate is valid for two days.
  run("openssl x509 -req -in " + d + name + ".csr -CA " + d + "ca.pem -CAkey " + d + "ca.key -CAcreateserial -out " +
      d + name + ".pem -days 2 -extfile " + d + name + ".ext");
}

}  // namespace

TestCerts make_test_certs(const std::filesystem::path& dir) {
  const std::string d = dir.string() + "/";
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d + "ca.key -out " + d +
      "ca.pem -days 2 -subj /CN=pelko-test-ca");
  server_cert(dir, "server", "IP:127.0.0.1,DNS:localhost");
  server_cert(dir, "wrong", "DNS:wrong.example");
  return {dir / "ca.pem", dir / "server.pem", dir / "server.key", dir / "wrong.pem", dir / "wrong.key"};
}

}  // namespace pelko::testing
