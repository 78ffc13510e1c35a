/*
 * Offers no certificates from a system store: the answer is always nullopt.
 */
#include "platform/system_certificates.h"

namespace kestrune::platform {

std::optional<std::string> system_store_certificates() { return std::nullopt; }

}  // namespace kestrune::platform
