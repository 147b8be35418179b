// The one place both JSON shapes' members are compiled; every other unit sees them declared extern (json.hpp), so
// it inlines what it will but leaves the out-of-line copies to this unit instead of compiling and optimising its
// own. A unit of its own, so that it compiles beside the rest.
#include "support/json.hpp"

template class nlohmann::basic_json<>;
template class nlohmann::basic_json<nlohmann::ordered_map>;
