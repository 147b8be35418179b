#pragma once
// A completion handler put aside until its operation completes, with the executor it must run on. Completing it
// always queues it (never runs it inline), so it never runs inside the caller's locks.
//
// A handler parked in one of our own primitives (a queue, a watch, a lock) is held by nothing its io_context knows
// of. So that a task waiting there forever (a loop reading its own inbox) ends with the runtime rather than keeping
// itself alive, every such handler is listed with its context: when the context shuts down, the handlers still
// parked are destroyed with their tasks, and a later completion finds nothing to run. Without that, whatever
// outlived the context (the application state holding a queue's sender) would complete into freed memory.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace pelko::runtime::detail {

namespace asio = boost::asio;

class ParkedSlotBase {
 public:
  virtual ~ParkedSlotBase() = default;
  // Destroys the handler and its executor if it is still parked.
  virtual void drop() = 0;
};

// The handlers parked on one execution context. It outlives the context as long as a slot refers to it.
class ParkedList {
 public:
  // False once the context has shut down: the slot then stays unlisted.
  bool add(const std::shared_ptr<ParkedSlotBase>& slot);
  void remove(const ParkedSlotBase* slot);
  // Drops every listed handler; later additions are refused.
  void shut_down();

 private:
  std::mutex m_;
  bool shut_ = false;
  std::unordered_map<const ParkedSlotBase*, std::weak_ptr<ParkedSlotBase>> slots_;
};

class ParkedRegistry : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;
  explicit ParkedRegistry(asio::execution_context& ctx);
  const std::shared_ptr<ParkedList>& list() const { return list_; }

 private:
  void shutdown() override;
  std::shared_ptr<ParkedList> list_ = std::make_shared<ParkedList>();
};

// Lists the slot with the context its executor belongs to. Returns the list it joined, or null once that context
// has shut down.
std::shared_ptr<ParkedList> list_parked(const std::shared_ptr<ParkedSlotBase>& slot, const asio::any_io_executor& ex);

template <class Signature>
class ParkedSlot final : public ParkedSlotBase {
 public:
  struct Taken {
    asio::any_io_executor executor;
    asio::any_completion_handler<Signature> handler;
  };

  ParkedSlot(asio::any_io_executor ex, asio::any_completion_handler<Signature> h)
      : taken_(Taken{std::move(ex), std::move(h)}) {}
  ~ParkedSlot() override {
    if (list_) list_->remove(this);
  }

  void set_list(std::shared_ptr<ParkedList> list) { list_ = std::move(list); }

  // The handler and its executor, once: empty after a completion or a drop.
  std::optional<Taken> take() {
    std::lock_guard l(m_);
    return std::exchange(taken_, std::nullopt);
  }

  void drop() override {
    auto gone = take();  // destroyed here, outside the lock
  }

 private:
  std::mutex m_;
  std::optional<Taken> taken_;
  std::shared_ptr<ParkedList> list_;
};

template <class Signature>
struct Parked {
  std::shared_ptr<ParkedSlot<Signature>> slot;
};

template <class Signature, class Handler>
Parked<Signature> park(Handler&& handler) {
  using Executor = asio::associated_executor_t<std::decay_t<Handler>, asio::system_executor>;
  asio::any_io_executor ex = asio::get_associated_executor(handler, asio::system_executor());
  auto slot = std::make_shared<ParkedSlot<Signature>>(
      ex, asio::any_completion_handler<Signature>(std::forward<Handler>(handler)));
  // A plain callback (a thread blocked on a lock) belongs to no runtime.
  if constexpr (!std::is_same_v<Executor, asio::system_executor>) slot->set_list(list_parked(slot, ex));
  return {std::move(slot)};
}

// For a handler that a job on a thread pool owns until it completes: the job uses the waiting task's frame, so the
// handler must not be dropped under it. Its pool is joined before the context goes.
template <class Signature, class Handler>
Parked<Signature> park_for_job(Handler&& handler) {
  asio::any_io_executor ex = asio::get_associated_executor(handler, asio::system_executor());
  return {std::make_shared<ParkedSlot<Signature>>(
      std::move(ex), asio::any_completion_handler<Signature>(std::forward<Handler>(handler)))};
}

// The handler is queued as a continuation of what the completing thread is doing: on a thread that runs the
// waiter's own context (a task handing a value to another task) it runs on that thread as soon as the current
// handler returns, instead of waking another thread for it; another thread takes it only when more work is queued
// meanwhile. From any other thread (the blocking pool, the window) it is posted as usual.
template <class Signature, class... Args>
void complete(Parked<Signature> parked, Args&&... args) {
  auto taken = parked.slot->take();
  if (!taken) return;  // its runtime has shut down
  const auto ex = asio::prefer(asio::require(std::move(taken->executor), asio::execution::blocking.never),
                               asio::execution::relationship.continuation);
  ex.execute(
      [h = std::move(taken->handler), ... a = std::forward<Args>(args)]() mutable { std::move(h)(std::move(a)...); });
}

// A task awaiting with no value (a lock, a watch, room in a queue, a blocking job) is the handler nearly every unit
// parks: its parking and completing are compiled once, in parked.cpp, not in each unit that waits.
using AwaitingTask = asio::async_result<asio::use_awaitable_t<>, void()>::handler_type;
extern template Parked<void()> park<void(), AwaitingTask>(AwaitingTask&& handler);
extern template Parked<void()> park_for_job<void(), AwaitingTask>(AwaitingTask&& handler);
extern template void complete<void()>(Parked<void()> parked);

}  // namespace pelko::runtime::detail
