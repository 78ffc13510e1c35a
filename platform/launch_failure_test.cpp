/*
 * Checks the failure table code by code, using plain numbers instead of the named constants, so a
 * constant with a wrong value shows up as a wrong text.
 */
#include "platform/launch.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace kestrune::platform {
namespace {

TEST(LaunchFailureText, EveryShellExecuteCode) {
    // The system error codes are compared with launch_error_text, which keeps those rows
    // independent of the platform's wording. 1, 4 and -7 have no text of their own and must reach
    // the fallback that prints the number.
    const std::pair<int, std::string> cases[] = {
        {0, "the system is out of memory or resources"},
        {2, launch_error_text(2)},
        {3, launch_error_text(3)},
        {5, launch_error_text(5)},
        {8, launch_error_text(8)},
        {11, launch_error_text(11)},
        {26, "a sharing violation occurred"},
        {27, "no application is associated with the installer"},
        {31, "no application is associated with the installer"},
        {28, "the DDE transaction failed"},
        {29, "the DDE transaction failed"},
        {30, "the DDE transaction failed"},
        {32, "the specified DLL was not found"},
        {1, "ShellExecuteW failed with code 1"},
        {4, "ShellExecuteW failed with code 4"},
        {-7, "ShellExecuteW failed with code -7"},
    };
    for (const auto& [code, text] : cases) {
        // The code is added to the message because the loop carries on after a mismatch.
        EXPECT_EQ(launch_failure_text(code), text) << code;
    }
#ifndef _WIN32
    // The system's own wording; Windows (and wine) words it otherwise.
    EXPECT_EQ(launch_failure_text(2), "No such file or directory (os error 2)");
#endif
}

}  // namespace
}  // namespace kestrune::platform
