#pragma once
#include "seller/runtime.hpp"

namespace pelko::commands {

// Tells the keep-awake worker whether the machine should stay awake: exactly when the seller is not paused, the
// machine is enabled for rent, the seller wants it and agents are registered. Never fails, never waits.
void apply_keep_awake(seller::SellerRuntime& seller);

}  // namespace pelko::commands
