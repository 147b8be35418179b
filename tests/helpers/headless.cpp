/*
 * Spawns the headless driver with pipes on all three standard streams and speaks to it in JSON
 * lines. send numbers each call, and read_some polls standard output and standard error, splitting
 * standard output into lines that handle_line files either as replies keyed by id or as events in
 * a queue plus a full log. wait_reply and wait_event read until their item is buffered, so replies
 * and events may arrive in any order. finish closes standard input, reaps the process and drains
 * what is left; the destructor kills the process only if finish never reaped it.
 */
#include "helpers/headless.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "helpers/process.hpp"

extern char** environ;

namespace pelko::testing {

Headless::Headless(std::map<std::string, std::optional<std::string>> env, std::vector<std::string> args,
                   std::string exe) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps these pipe ends out of the child; the dup2 copies onto 0, 1 and 2 survive
  // the exec.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // The program path doubles as argv[0].
  std::vector<std::string> argv_s{exe};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env_s = merged_environment(env);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  // posix_spawn takes exe as a path and does no PATH search.
  if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
    throw std::runtime_error("spawn failed: " + exe);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  in_fd_ = in_pipe[1];
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
}

Headless::~Headless() {
  // A set status_ means finish has already reaped the process.
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_fd_, out_fd_, err_fd_})
    if (fd >= 0) ::close(fd);
}

void Headless::send_line(const std::string& line) {
  std::string data = line + "\n";
  const char* p = data.data();
  size_t left = data.size();
  // write may take only part of the data, so the rest is sent until every byte is out.
  while (left > 0) {
    ssize_t n = ::write(in_fd_, p, left);
    if (n <= 0) throw std::runtime_error("write to headless failed");
    p += n;
    left -= static_cast<size_t>(n);
  }
}

int Headless::send(const std::string& cmd, const Json& args) {
  // Ids start at 1 and rise by one per send, so each call's reply can be told apart.
  const int id = next_id_++;
  send_line(json::dump(Json{{"id", id}, {"cmd", cmd}, {"args", args}}));
  return id;
}

Reply Headless::call(const std::string& cmd, const Json& args, std::chrono::milliseconds timeout) {
  return wait_reply(send(cmd, args), timeout);
}

Reply Headless::wait_reply(int id, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The reply may already be buffered, because one read can bring several lines.
    if (auto it = replies_.find(id); it != replies_.end()) {
      Reply r = std::move(it->second);
      replies_.erase(it);
      return r;
    }
    // read_some returns false both when the deadline passes and when standard output reaches end
    // of file.
    if (!read_some(deadline)) throw std::runtime_error("no reply to call " + std::to_string(id));
  }
}

std::optional<Json> Headless::wait_event(const std::string& name, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The oldest buffered event with that name is taken first.
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if (it->first == name) {
        Json payload = std::move(it->second);
        events_.erase(it);
        return payload;
      }
    }
    if (!read_some(deadline)) return std::nullopt;
  }
}

void Headless::handle_line(const std::string& line) {
  auto msg = json::parse(line);
  // Lines that are not a JSON object are ignored.
  if (!msg || !msg->is_object()) return;
  // A line with an "event" key counts as an event even if it also carries an id.
  if (msg->contains("event")) {
    events_.emplace_back(json::str(*msg, "event"), (*msg)["payload"]);
    seen_.push_back(Json{{"name", json::str(*msg, "event")}, {"payload", (*msg)["payload"]}});
    return;
  }
  if (!msg->contains("id") || !(*msg)["id"].is_number_integer()) return;
  const int id = (*msg)["id"].get<int>();
  Reply r;
  r.ok = json::boolean(*msg, "ok");
  if (r.ok) r.result = (*msg)["result"];
  else r.error = json::str(*msg, "error");
  // A second reply with the same id replaces the first in replies_, but reply_order_ records both.
  replies_[id] = std::move(r);
  reply_order_.push_back(id);
}

bool Headless::read_some(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    const int n = ::poll(fds, 2, static_cast<int>(left.count()));
    // On time-out or interruption the loop recomputes the time left; the check above ends it at
    // the deadline.
    if (n <= 0) continue;
    char buf[65536];
    // Standard error is read as it comes so the child never blocks on a full pipe; on its own it
    // never makes this return true.
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      ssize_t r = ::read(err_fd_, buf, sizeof buf);
      if (r > 0) err_text_.append(buf, static_cast<size_t>(r));
    }
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      ssize_t r = ::read(out_fd_, buf, sizeof buf);
      // End of file or a read error on standard output ends the wait early with false.
      if (r <= 0) return false;
      out_buf_.append(buf, static_cast<size_t>(r));
      bool any = false;
      for (size_t nl; (nl = out_buf_.find('\n')) != std::string::npos;) {
        handle_line(out_buf_.substr(0, nl));
        out_buf_.erase(0, nl + 1);
        any = true;
      }
      // Returns only after at least one whole line was handled; a partial line keeps the loop
      // waiting.
      if (any) return true;
    }
  }
}

int Headless::finish(std::chrono::milliseconds timeout) {
  // The status is cached, so calling finish again returns the same value.
  if (status_) return *status_;
  if (in_fd_ >= 0) {
    ::close(in_fd_);
    in_fd_ = -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // A process killed by signal 9 gives 128 + 9 = 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      // Drain what is left of the output.
      read_some(std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
      return *status_;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      status_ = -1;
      return -1;
    }
    // Reading while waiting keeps the output pipes from filling, which could stall the child
    // before it exits.
    read_some(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
  }
}

std::string Headless::stderr_text() {
  pollfd fd{err_fd_, POLLIN, 0};
  char buf[65536];
  // A poll timeout of 0 takes only what is already there and never blocks.
  while (::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN)) {
    ssize_t r = ::read(err_fd_, buf, sizeof buf);
    if (r <= 0) break;
    err_text_.append(buf, static_cast<size_t>(r));
  }
  return err_text_;
}

}  // namespace pelko::testing
