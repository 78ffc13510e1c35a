// A stand-in installer for the launch test: writes every argument it received after
// its own path to standard output, each followed by a NUL byte, so the test sees
// exactly how the parameter string was split.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
