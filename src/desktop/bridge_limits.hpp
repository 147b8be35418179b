#pragma once
// The bound on what the page may post to the bridge.
#include <cstddef>

namespace pelko::desktop {

// The largest message the page may post: far above its largest call (a chat message with four images of 3 MiB
// each, or a file of the editor's 2 MiB whose every character JSON writes as six), far below what would hold up the
// window. A larger one is refused before it is read whole, with this text.
inline constexpr std::size_t kMaxBridgeRequestBytes = 64u << 20;
inline constexpr const char* kBridgeRequestTooLarge = "Yêu cầu quá lớn (hơn 64 MB), ứng dụng không nhận.";

}  // namespace pelko::desktop
