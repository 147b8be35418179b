#pragma once
// An inherited descriptor (standard input) read by the reactor of the thread that handles what is read, instead of
// by a thread of its own that hands each piece over: one wake-up per piece instead of two.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <optional>

namespace pelko::platform {

// A stream over a copy of `fd` when it is a pipe or a socket, which a reactor can wait on; nothing for a file, a
// terminal or anything else (read those on a thread). Reading the stream makes the descriptor non-blocking, which
// the copy shares with `fd`: only for a descriptor that this process alone reads, as a child's standard input.
std::optional<boost::asio::posix::stream_descriptor> pollable_stream(const boost::asio::any_io_executor& ex, int fd);

}  // namespace pelko::platform
