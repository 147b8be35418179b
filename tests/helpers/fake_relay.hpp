#pragma once
// Runs the Node.js test relay (tests/fixtures/relay/relay.js) as a child process: its JSON-line reports are read
// from standard output and its scripted faults are sent on standard input. With tls it serves a certificate for
// 127.0.0.1 and localhost from a throw-away authority (ca_file()).
#include <sys/types.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "helpers/temp_dir.hpp"
#include "helpers/test_certs.hpp"
#include "support/json.hpp"

namespace pelko::testing {

class FakeRelay {
 public:
  struct Options {
    bool tls = false;
    // Serve a certificate from the same authority that names another host only.
    bool wrong_host_certificate = false;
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
  const std::filesystem::path& ca_file() const { return certs_.ca; }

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
  TestCerts certs_;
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
