// WebView2.h includes "EventToken.h"; Debian's mingw-w64 headers spell the file in lower case,
// which a case-sensitive file system does not find. This forwards to it.
#pragma once
#include <eventtoken.h>
