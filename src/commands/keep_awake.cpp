/*
 * Computes the keep-awake wish from the seller's atomic flags and, only when all three allow it,
 * from the install map under its shared lock. The wish is then sent under the sender's mutex, and
 * nothing is sent while no sender is set.
 */
#include "commands/keep_awake.hpp"

namespace pelko::commands {

void apply_keep_awake(seller::SellerRuntime& seller) {
  bool awake = !seller.paused.load() && seller.rental_enabled.load() && seller.keep_awake.load();
  if (awake) {
    std::shared_lock l(seller.installs.m);
    awake = !seller.installs.map.empty();
  }
  std::lock_guard l(seller.keep_awake_tx.m);
  if (seller.keep_awake_tx.sender) seller.keep_awake_tx.sender->send(awake);
}

}  // namespace pelko::commands
