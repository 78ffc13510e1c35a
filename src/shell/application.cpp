#include "src/shell/application.h"

namespace kestrune::shell {

Builder& Builder::register_facility(Facility facility) {
    facilities_.push_back(std::move(facility));
    return *this;
}

Result<std::unique_ptr<Application>> Builder::build(AppContext context) {
    auto owned = std::make_unique<AppContext>(std::move(context));
    for (const auto& facility : facilities_) {
        if (!facility.setup) continue;
        if (auto ready = facility.setup(*owned); !ready) return std::unexpected(ready.error());
    }
    return make_application(std::move(owned), std::move(facilities_));
}

}  // namespace kestrune::shell
