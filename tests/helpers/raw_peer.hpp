#pragma once
// A peer of the relay channel that speaks the protocol's frames directly, so a test can send what the app's own
// channel never would: any text as a message (JSON nested a hundred thousand deep), chunks that never end.
// As the responder it answers each handshake the other side starts; as the initiator it starts one each time the
// relay reports that the other side has joined. Calls block the test's thread.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "noise/primitives.hpp"
#include "runtime/runtime.hpp"

namespace pelko::testing {

class RawPeer {
 public:
  RawPeer(runtime::Runtime& rt, std::string url, noise::Key32 own_private, noise::Key32 peer_public,
          std::string prologue, bool initiator = false);
  ~RawPeer();
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  // Connects and waits until a handshake has finished; false on failure or time-out.
  bool wait_secure(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Sends the text as one message, in chunks like the app's channel; false once the connection is gone.
  bool send_text(const std::string& text);
  // Sends `count` encrypted chunks of `size` bytes flagged "more to come"; false once the connection is gone.
  bool send_more_chunks(std::size_t count, std::size_t size);
  // The next whole message from the other side as text, reading on through handshakes it starts meanwhile.
  std::optional<std::string> next_text(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  struct State;

 private:
  runtime::Runtime& rt_;
  std::shared_ptr<State> state_;
};

}  // namespace pelko::testing
