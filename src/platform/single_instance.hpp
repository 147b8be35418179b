#pragma once
// The single-instance guard: one running copy of the app per user. The first launch listens on a local socket in
// a private runtime folder; a later launch hands its message (arguments and working folder) to it and ends. Only
// processes of the same user are heard.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "support/error.hpp"

namespace pelko::platform {

// The detail of a claim's error when an instance runs (it holds the lock) but never takes the launch, or cannot be
// reached at all.
struct InstanceNotAnswering {};

class SingleInstance {
 public:
  ~SingleInstance();
  SingleInstance(SingleInstance&& other) noexcept;
  SingleInstance& operator=(SingleInstance&&) = delete;

  // Becomes the first instance (a value), or hands `message` over to the running one (nullopt: this launch should
  // end). A running instance that does not take the message (it is going away, or still starting) is waited out,
  // and this launch then becomes the first or hands over to the one that did. An error when neither worked; with an
  // InstanceNotAnswering detail when an instance still runs but took no message within `patience`, or could not be
  // reached (the error then says why): this launch must not become a second first instance beside it.
  static Result<std::optional<SingleInstance>> claim(std::string_view app_id, const std::string& message,
                                                     std::chrono::milliseconds patience = std::chrono::minutes(1));

  // Starts answering later launches; `on_message` runs on a thread of the guard's own and says whether it took the
  // message (only then is the launch acknowledged and ends).
  void serve(std::function<bool(std::string message)> on_message);

 private:
  SingleInstance(int lock_fd, int listen_fd) : lock_fd_(lock_fd), listen_fd_(listen_fd) {}

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::thread thread_;
};

}  // namespace pelko::platform
