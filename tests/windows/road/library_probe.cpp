// Loads a system library by its bare name after the program's start-up narrowing of the library
// search, and prints where the library came from: "planted" when it is the one the road test put
// beside this program (it exports kestrune_planted), "system" otherwise. With --unrestricted it
// skips the narrowing, which shows that the planted library is found without it.
#include "platform/library_search.h"

#include <cstdio>
#include <cstring>

#include <windows.h>

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--unrestricted") != 0) kestrune::platform::restrict_library_search();
    HMODULE library = LoadLibraryW(L"version.dll");
    if (library == nullptr) {
        std::printf("not loaded (error %lu)\n", GetLastError());
        return 1;
    }
    std::printf("%s\n", GetProcAddress(library, "kestrune_planted") != nullptr ? "planted" : "system");
    return 0;
}
