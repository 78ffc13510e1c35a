// The process entry: the launcher takes no options of its own; its arguments are kept only
// to be handed on to a restarted instance or an installer.
#include "platform/library_search.h"
#include "platform/program.h"
#include "src/app.h"

int main(int argc, char** argv) {
    kestrune::platform::restrict_library_search();
    kestrune::platform::set_launcher_arguments(argc, argv);
    kestrune::run();
}
