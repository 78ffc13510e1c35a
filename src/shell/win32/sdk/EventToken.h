// WebView2.h includes the Windows SDK's EventToken.h; mingw-w64 ships the same declaration
// under a lower-case name.
#pragma once
#include <eventtoken.h>
