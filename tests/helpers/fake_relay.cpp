/*
 * Runs the Node relay as a child process wired to two pipes and turns its standard output into
 * parsed JSON reports. read_some reads a chunk, parses every complete line and puts each report
 * both into pending_, from which wait_for takes matches, and into history_, which keeps all of
 * them. wait_event and command are filters over wait_for, and the constructor itself blocks on the
 * "listening" report to learn the port. The destructor closes the command pipe first, then reaps
 * the child.
 */
#include "helpers/fake_relay.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace pelko::testing {

FakeRelay::FakeRelay(Options options) : tls_(options.tls) {
  // Port 0 lets the relay pick a free port, which it then names in its "listening" report.
  std::vector<std::string> args = {"node", std::string(PELKO_FIXTURES_DIR) + "/relay/relay.js", "--port", "0"};
  if (tls_) {
    // The certificates are written into dir_, which lives as long as this object and so outlasts
    // the relay that reads them.
    certs_ = make_test_certs(dir_.path());
    const auto& cert = options.wrong_host_certificate ? certs_.wrong_cert : certs_.cert;
    const auto& key = options.wrong_host_certificate ? certs_.wrong_key : certs_.key;
    args.insert(args.end(), {"--tls-cert", cert.string(), "--tls-key", key.string()});
  }
  for (const auto& t : options.reject_tickets) args.insert(args.end(), {"--reject-ticket", t});

  // The close-on-exec flag is cleared on the dup2 copies, so the relay keeps fds 0 and 1 but no
  // other pipe ends.
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("node", argv.data());
    // If node cannot be started, the child exits with 127 and the parent sees no report, so the
    // failure surfaces only when the 20-second wait below runs out.
    _exit(127);
  }
  // The parent drops the child's ends so that end of file on out_fd_ follows the relay's exit.
  close(in[0]);
  close(out[1]);
  in_fd_ = in[1];
  out_fd_ = out[0];
  auto listening = wait_event("listening", {}, std::chrono::seconds(20));
  if (!listening) throw std::runtime_error("the test relay did not start (is tests/fixtures installed with npm ci?)");
  port_ = (*listening)["port"].get<int>();
}

FakeRelay::~FakeRelay() {
  // Closing the command pipe first gives the relay end of input; it then has 200 × 10 ms = 2 s to
  // exit before SIGKILL.
  if (in_fd_ >= 0) close(in_fd_);
  if (pid_ > 0) {
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (out_fd_ >= 0) close(out_fd_);
}

std::string FakeRelay::url(const std::string& session) const {
  return (tls_ ? "wss://localhost:" : "ws://127.0.0.1:") + std::to_string(port_) + "/" + session;
}

bool FakeRelay::read_some(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  pollfd p{out_fd_, POLLIN, 0};
  // A deadline already past is clamped to 0, so poll only checks and does not wait; time-out or
  // error returns false.
  if (::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count()))) <= 0) return false;
  char chunk[4096];
  const ssize_t n = read(out_fd_, chunk, sizeof chunk);
  if (n <= 0) return false;
  buf_.append(chunk, static_cast<std::size_t>(n));
  // Only whole lines are parsed; a partial tail stays in buf_ for the next read. Lines that fail
  // to parse are dropped.
  for (auto nl = buf_.find('\n'); nl != std::string::npos; nl = buf_.find('\n')) {
    auto parsed = json::parse(std::string_view(buf_).substr(0, nl));
    buf_.erase(0, nl + 1);
    if (parsed) {
      history_.push_back(*parsed);
      pending_.push_back(std::move(*parsed));
    }
  }
  return true;
}

void FakeRelay::poll() {
  // With the deadline set to now, each read_some waits for nothing, so the loop stops as soon as
  // no data is ready.
  while (read_some(std::chrono::steady_clock::now())) {
  }
}

std::optional<Json> FakeRelay::wait_for(const std::function<bool(const Json&)>& pred,
                                        std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Reports already buffered are searched first, oldest first; a match is removed so a later
    // wait cannot return it again.
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (pred(*it)) {
        Json found = std::move(*it);
        pending_.erase(it);
        return found;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // read_some also returns false at once on end of file, so the short sleep keeps the loop from
    // spinning until the deadline.
    if (!read_some(deadline)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::optional<Json> FakeRelay::wait_event(const std::string& event, const std::string& session,
                                          std::chrono::milliseconds timeout) {
  return wait_for(
      [&](const Json& r) {
        // The relay reports the session as a path with a leading slash; an empty session matches
        // every report.
        return json::str(r, "event") == event && (session.empty() || json::str(r, "session") == "/" + session);
      },
      timeout);
}

void FakeRelay::command(const Json& cmd) {
  const std::string line = json::dump(cmd) + "\n";
  if (write(in_fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    throw std::runtime_error("cannot write to the test relay");
  const std::string op = json::str(cmd, "op");
  // Uses wait_for's 10-second default; any pending "done" report for this op satisfies it.
  if (!wait_for([&](const Json& r) { return json::str(r, "event") == "done" && json::str(r, "op") == op; }))
    throw std::runtime_error("the test relay did not carry out " + op);
}

}  // namespace pelko::testing
