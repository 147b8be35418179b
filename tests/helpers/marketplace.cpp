/*
 * Starts a Node.js fixture as a child process and drives it over HTTP. start_node_fixture spawns
 * `node` with pipes on its standard input and output, and read_first_line waits for the fixture's
 * first output line, a JSON hello. The Marketplace constructor takes its port, URL and control
 * port from that hello. Its control routes are reached through control_exchange, one HTTP request
 * per call. The destructor closes the fixture's standard input, then sends SIGTERM and waits for
 * the process.
 */
#include "helpers/marketplace.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "api/http.hpp"

// Handed to posix_spawnp so node gets this process's current environment.
extern char** environ;

namespace pelko::testing {
std::string read_first_line(int fd, std::chrono::milliseconds timeout, const std::string& name) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Bytes after the first newline in the same read are dropped; only the first line is returned.
  while (line.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error(name + " did not start");
    pollfd p{fd, POLLIN, 0};
    // A poll time-out or interruption just loops, and the deadline check above then ends the wait.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // Zero means the fixture closed its output, usually by exiting, before a full line came.
    if (n <= 0) throw std::runtime_error(name + " exited at start");
    line.append(buf, static_cast<std::size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

Json control_exchange(const std::string& what, const std::string& method, const std::string& url,
                      const std::optional<Json>& body, std::optional<std::chrono::seconds> timeout) {
  api::HttpClient client;
  // A redirect answer is not followed, so its body must itself parse as JSON.
  client.max_redirects = 0;
  if (timeout) client.total_timeout = *timeout;
  api::HttpRequest req{method, url, {}, std::nullopt};
  if (body) {
    req.headers.push_back("Content-Type: application/json");
    req.body = json::dump(*body);
  }
  auto reply = api::perform(client, req);
  if (!reply) throw std::runtime_error(what + " " + url + ": " + reply.error().full());
  auto parsed = json::parse(reply->body);
  if (!parsed) throw std::runtime_error(what + " " + url + ": not JSON: " + reply->body);
  return *parsed;
}

Json start_node_fixture(std::vector<std::string> args, pid_t& pid, int& stdin_fd, std::chrono::milliseconds timeout,
                        const std::string& name) {
  int in_pipe[2], out_pipe[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2 onto descriptors 0 and 1
  // gives the child copies without that flag.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  args.insert(args.begin(), "node");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  // The write end stays open for the fixture's life; closing it ends the fixture.
  stdin_fd = in_pipe[1];
  if (rc != 0) {
    ::close(out_pipe[0]);
    throw std::runtime_error("could not start node");
  }
  const std::string line = read_first_line(out_pipe[0], timeout, name);
  ::close(out_pipe[0]);
  auto hello = json::parse(line);
  if (!hello) throw std::runtime_error(name + " said: " + line);
  return *hello;
}

Marketplace::Marketplace(Options options) {
  std::vector<std::string> args{std::string(PELKO_FIXTURES_DIR) + "/marketplace/server.js"};
  if (!options.tls_cert.empty()) {
    args.insert(args.end(), {"--tls-cert", options.tls_cert, "--tls-key", options.tls_key});
  }
  const Json hello = start_node_fixture(std::move(args), pid_, stdin_fd_, std::chrono::seconds(20), "fake marketplace");
  port_ = static_cast<int>(json::opt_int(hello, "port").value_or(0));
  url_ = json::str(hello, "url");
  const auto control_port = json::opt_int(hello, "controlPort").value_or(port_);
  control_url_ = "http://127.0.0.1:" + std::to_string(control_port) + "/__control/";
}

Marketplace::~Marketplace() {
  // Standard input is closed before SIGTERM, and waitpid reaps the child so none outlives the
  // test.
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

Json Marketplace::get(const std::string& route) {
  return control_exchange("control", "GET", control_url_ + route, std::nullopt);
}

Json Marketplace::post(const std::string& route, const Json& body) {
  return control_exchange("control", "POST", control_url_ + route, body);
}

// The path is appended as given, with no URL encoding.
Json Marketplace::requests(const std::string& path) { return get(path.empty() ? "requests" : "requests?path=" + path); }

Json Marketplace::wait_for(const std::string& what, const std::string& query, int count,
                           std::chrono::milliseconds timeout) {
  // The fixture does the waiting: wait_for("frames", "type=heartbeat", 2, 5s) asks for
  // "wait?what=frames&type=heartbeat&count=2&timeoutMs=5000".
  Json out = get("wait?what=" + what + "&" + query + "&count=" + std::to_string(count) +
                 "&timeoutMs=" + std::to_string(timeout.count()));
  // EXPECT rather than ASSERT, so the items seen are returned even when the wait failed.
  EXPECT_TRUE(json::boolean(out, "ok")) << "waited for " << count << " " << what << " matching " << query << ", saw "
                                        << json::dump(out["items"]);
  return out["items"];
}

int Marketplace::push_frame(const Json& frame) {
  // The fixture reports how many connections got the frame; a missing "sent" counts as 0.
  return static_cast<int>(json::opt_int(post("gateway/send", Json{{"frame", frame}}), "sent").value_or(0));
}

int Marketplace::push_raw(const std::string& text) {
  return static_cast<int>(json::opt_int(post("gateway/send", Json{{"raw", text}}), "sent").value_or(0));
}

}  // namespace pelko::testing
