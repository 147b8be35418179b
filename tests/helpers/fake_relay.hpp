#pragma once
// Runs the Node.js test relay (tests/fixtures/relay/relay.js) as a child process: its JSON-line reports are read
// from standard output and its scripted faults are sent on standard input. With tls, a test certificate authority
// and a server certificate for 127.0.0.1 and localhost are made with the openssl tool first.
#include <sys/types.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "helpers/temp_dir.hpp"
#include "support/json.hpp"

namespace pelko::testing {

// A throw-away certificate authority and a server certificate it signed.
struct TestCertificates {
  std::filesystem::path ca_cert;
  std::filesystem::path server_cert;
  std::filesystem::path server_key;
};
// Makes them in dir; the server certificate names the given host names and IP addresses.
TestCertificates make_test_certificates(const std::filesystem::path& dir, const std::vector<std::string>& dns_names,
                                        const std::vector<std::string>& ip_addresses);

class FakeRelay {
 public:
  struct Options {
    bool tls = false;
    // The names the server certificate is made for.
    std::vector<std::string> tls_dns = {"localhost"};
    std::vector<std::string> tls_ips = {"127.0.0.1"};
    std::vector<std::string> reject_tickets;
  };
  FakeRelay() : FakeRelay(Options{}) {}
  explicit FakeRelay(Options options);
  ~FakeRelay();
  FakeRelay(const FakeRelay&) = delete;
  FakeRelay& operator=(const FakeRelay&) = delete;

  int port() const { return port_; }
  // "ws://127.0.0.1:P/<session>" or "wss://localhost:P/<session>".
  std::string url(const std::string& session) const;
  // The certificate authority that signed the relay's certificate (tls only).
  const std::filesystem::path& ca_file() const { return certs_.ca_cert; }

  // Waits for the next report matching pred (reports seen earlier and not yet taken count); nullopt on time-out.
  std::optional<Json> wait_for(const std::function<bool(const Json&)>& pred,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for a report of this event name, optionally for one session.
  std::optional<Json> wait_event(const std::string& event, const std::string& session = {},
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Sends a command and waits until the relay has carried it out.
  void command(const Json& cmd);
  // Every report taken or not, in arrival order.
  const std::vector<Json>& history() const { return history_; }
  // Reads what has arrived so far without waiting.
  void poll();

 private:
  bool read_some(std::chrono::steady_clock::time_point deadline);

  TempDir dir_;
  TestCertificates certs_;
  bool tls_ = false;
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int port_ = 0;
  std::string buf_;
  std::deque<Json> pending_;
  std::vector<Json> history_;
};

}  // namespace pelko::testing
