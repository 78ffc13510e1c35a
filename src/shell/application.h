// The window shell as the start-up code sees it: facilities are registered on a builder,
// the builder and the finished AppContext make the application, and running it hands the
// main thread to the event loop for good.
#pragma once

#include <memory>
#include <vector>

#include "lib/error.h"
#include "src/app_context.h"
#include "src/shell/facility.h"

namespace kestrune::shell {

class Application {
public:
    virtual ~Application() = default;
    // Shows the configured windows at the loop's first turn and runs the loop. When it ends,
    // cleans up and ends the process: with the requested code, or after a relaunch with 0.
    [[noreturn]] virtual void run() = 0;
};

class Builder {
public:
    // Facilities keep the order they were registered in.
    Builder& register_facility(Facility facility);

    // Sets up the backend and every facility (each reads its settings now). A facility that
    // fails stops the build with its text.
    Result<std::unique_ptr<Application>> build(AppContext context);

private:
    std::vector<Facility> facilities_;
};

// The backend's half of build(): implemented once per window toolkit.
Result<std::unique_ptr<Application>> make_application(std::unique_ptr<AppContext> context,
                                                      std::vector<Facility> facilities);

}  // namespace kestrune::shell
