#pragma once
// Drives a real pelko-headless process over its JSON-lines protocol (see src/headless/main.cpp): calls, replies,
// events, exit status.
#include <sys/types.h>

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/json.hpp"

namespace pelko::testing {

struct Reply {
  bool ok = false;
  Json result;        // when ok
  std::string error;  // when not ok
};

class Headless {
 public:
  // Starts the driver with the current environment plus `env` (a value of nullopt unsets the variable) and the
  // given arguments after the program name.
  explicit Headless(std::map<std::string, std::optional<std::string>> env = {}, std::vector<std::string> args = {},
                    std::string exe = PELKO_HEADLESS_EXE);
  ~Headless();
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;

  // Sends a call and waits for its reply.
  Reply call(const std::string& cmd, const Json& args = Json::object(),
             std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Sends a call without waiting; returns its id.
  int send(const std::string& cmd, const Json& args = Json::object());
  // Sends a raw line.
  void send_line(const std::string& line);
  // Waits for the reply to an earlier send().
  Reply wait_reply(int id, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Waits for the next event of that name (events seen earlier and not yet taken count) and returns its payload.
  std::optional<Json> wait_event(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Every event received so far, taken or not, in order, as {name, payload}.
  const std::vector<Json>& events_seen() const { return seen_; }
  // Every reply line in the order it arrived, by id (for ordering checks).
  const std::vector<int>& reply_order() const { return reply_order_; }

  // Closes standard input and waits for the exit status (-1 on time-out, after which the process is killed).
  int finish(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Everything the process wrote to standard error so far.
  std::string stderr_text();
  pid_t pid() const { return pid_; }

 private:
  bool read_some(std::chrono::steady_clock::time_point deadline);
  void handle_line(const std::string& line);

  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int next_id_ = 1;
  std::string out_buf_;
  std::string err_text_;
  std::map<int, Reply> replies_;
  std::vector<int> reply_order_;
  std::deque<std::pair<std::string, Json>> events_;
  std::vector<Json> seen_;
  std::optional<int> status_;
};

}  // namespace pelko::testing
