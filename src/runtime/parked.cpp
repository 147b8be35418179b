#include "runtime/parked.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

#include <vector>

namespace pelko::runtime::detail {

bool ParkedList::add(const std::shared_ptr<ParkedSlotBase>& slot) {
  std::lock_guard l(m_);
  if (shut_) return false;
  slots_.emplace(slot.get(), slot);
  return true;
}

void ParkedList::remove(const ParkedSlotBase* slot) {
  std::lock_guard l(m_);
  slots_.erase(slot);
}

void ParkedList::shut_down() {
  std::unordered_map<const ParkedSlotBase*, std::weak_ptr<ParkedSlotBase>> listed;
  {
    std::lock_guard l(m_);
    shut_ = true;
    listed.swap(slots_);
  }
  // Dropping a handler destroys its task's frames, which may let go of other slots (and call remove): no lock is
  // held meanwhile. Every slot is kept alive until all are dropped, so none is freed while still to be visited.
  std::vector<std::shared_ptr<ParkedSlotBase>> alive;
  alive.reserve(listed.size());
  for (auto& [key, weak] : listed)
    if (auto slot = weak.lock()) alive.push_back(std::move(slot));
  for (auto& slot : alive) slot->drop();
}

asio::execution_context::id ParkedRegistry::id;

ParkedRegistry::ParkedRegistry(asio::execution_context& ctx) : service(ctx) {}

void ParkedRegistry::shutdown() { list_->shut_down(); }

std::shared_ptr<ParkedList> list_parked(const std::shared_ptr<ParkedSlotBase>& slot, const asio::any_io_executor& ex) {
  asio::execution_context& ctx = asio::query(ex, asio::execution::context);
  std::shared_ptr<ParkedList> list = asio::use_service<ParkedRegistry>(ctx).list();
  if (!list->add(slot)) return nullptr;
  return list;
}

template Parked<void()> park<void(), AwaitingTask>(AwaitingTask&& handler);
template Parked<void()> park_for_job<void(), AwaitingTask>(AwaitingTask&& handler);
template void complete<void()>(Parked<void()> parked);

}  // namespace pelko::runtime::detail
