#pragma once
// The connection under a websocket, TCP or TLS over TCP, behind one concrete type whose reads, writes and closing
// take one handler type each. Beast's websocket operations are then compiled once, for this stream, and the TCP and
// TLS streams' own operations once each, for these handlers (with the streams and the awaiting coroutines' handlers
// nested into each other, a wss and a ws socket cost about two CPU-minutes of compiling).
//
// One read and one write at a time, as for the streams underneath (the websocket stream keeps to that).
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/role.hpp>

#include <array>
#include <cstddef>
#include <memory>
#include <utility>

#include "net/websocket.hpp"
#include "support/error.hpp"

namespace pelko::net {

// Up to a fixed number of the caller's buffers, by value: a read or write of "some" bytes may use fewer buffers than
// it was given, as the system's own calls do.
template <class Buffer>
struct BufferList {
  static constexpr std::size_t kMax = 16;
  std::array<Buffer, kMax> items{};
  std::size_t count = 0;

  template <class Sequence>
  static BufferList gather(const Sequence& sequence) {
    BufferList list;
    const auto end = boost::asio::buffer_sequence_end(sequence);
    for (auto it = boost::asio::buffer_sequence_begin(sequence); it != end && list.count < kMax; ++it) {
      Buffer buffer(*it);
      if (buffer.size() > 0) list.items[list.count++] = buffer;
    }
    return list;
  }
  const Buffer* begin() const { return items.data(); }
  const Buffer* end() const { return items.data() + count; }
};

using ReadBuffers = BufferList<boost::asio::mutable_buffer>;
using WriteBuffers = BufferList<boost::asio::const_buffer>;
// A handler behind one type, still completing on its own executor (Beast posts to the handler's executor, which it
// cannot do for an erased handler's own executor type).
template <class Signature>
using ErasedHandler =
    boost::asio::executor_binder<boost::asio::any_completion_handler<Signature>, boost::asio::any_io_executor>;
using TeardownHandler = ErasedHandler<void(boost::system::error_code)>;

// A read's or write's handler, erased the same way and marked as the continuation of the work that started the
// transfer: one that completes at once (the write of a short message nearly always does) is queued behind the
// starting thread's current handler, instead of being posted as new work that wakes another thread of a runtime only
// for the starting thread to take it back. A transfer completed later by the reactor is queued as before.
class TransferHandler {
 public:
  using Signature = void(boost::system::error_code, std::size_t);
  using target_type = boost::asio::any_completion_handler<Signature>;
  using executor_type = boost::asio::any_io_executor;
  using allocator_type = target_type::allocator_type;
  using cancellation_slot_type = target_type::cancellation_slot_type;

  TransferHandler(boost::asio::executor_arg_t, executor_type ex, target_type handler)
      : ex_(std::move(ex)), handler_(std::move(handler)) {}

  executor_type get_executor() const noexcept { return ex_; }
  allocator_type get_allocator() const noexcept { return handler_.get_allocator(); }
  cancellation_slot_type get_cancellation_slot() const noexcept { return handler_.get_cancellation_slot(); }

  void operator()(boost::system::error_code ec, std::size_t n) { std::move(handler_)(ec, n); }

  friend bool asio_handler_is_continuation(TransferHandler*) { return true; }

 private:
  executor_type ex_;
  target_type handler_;
};

template <class Erased, class Handler>
Erased erase_handler(Handler&& handler, const boost::asio::any_io_executor& fallback) {
  boost::asio::any_io_executor ex = boost::asio::get_associated_executor(handler, fallback);
  return Erased(boost::asio::executor_arg, ex, typename Erased::target_type(std::forward<Handler>(handler)));
}

class ByteStream {
 public:
  class Impl {
   public:
    virtual ~Impl() = default;
    virtual boost::asio::any_io_executor executor() = 0;
    virtual void read_some(ReadBuffers buffers, TransferHandler handler) = 0;
    virtual void write_some(WriteBuffers buffers, TransferHandler handler) = 0;
    // The websocket's closing of the connection underneath (TLS close_notify first, then the TCP shutdown).
    virtual void teardown(boost::beast::role_type role, TeardownHandler handler) = 0;
    // Closes the TCP socket (the websocket's way to end a failed or timed-out connection).
    virtual void close_socket() = 0;
    // Shuts the TCP connection down and closes it at once.
    virtual void drop() = 0;
  };

  using executor_type = boost::asio::any_io_executor;

  explicit ByteStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

  executor_type get_executor() { return impl_->executor(); }

  template <class MutableBufferSequence, class Token>
  auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [](auto handler, Impl* impl, ReadBuffers list) {
          impl->read_some(list, erase_handler<TransferHandler>(std::move(handler), impl->executor()));
        },
        token, impl_.get(), ReadBuffers::gather(buffers));
  }

  template <class ConstBufferSequence, class Token>
  auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [](auto handler, Impl* impl, WriteBuffers list) {
          impl->write_some(list, erase_handler<TransferHandler>(std::move(handler), impl->executor()));
        },
        token, impl_.get(), WriteBuffers::gather(buffers));
  }

  void drop() { impl_->drop(); }

  // Found by the websocket stream (argument-dependent lookup) when it closes the connection.
  template <class Handler>
  friend void async_teardown(boost::beast::role_type role, ByteStream& stream, Handler&& handler) {
    stream.impl_->teardown(role, erase_handler<TeardownHandler>(std::forward<Handler>(handler), stream.get_executor()));
  }
  friend void beast_close_socket(ByteStream& stream) { stream.impl_->close_socket(); }

 private:
  std::unique_ptr<Impl> impl_;
};

// A failed step's error: the system's message, the step as its context.
Error stream_failure(std::string step, const boost::system::error_code& ec);

// Resolves the address, connects over TCP (keep-alive probes on, no Nagle delay) and, for "wss", runs the TLS
// handshake (the system trust store plus options.extra_ca_file, the peer and host name verified, SNI for names),
// all within options.connect_timeout when one is given.
boost::asio::awaitable<Result<ByteStream>> open_byte_stream(boost::asio::any_io_executor ex, WsAddress address,
                                                            ConnectOptions options);

}  // namespace pelko::net
