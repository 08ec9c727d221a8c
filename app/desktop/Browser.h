#pragma once
// Opens an address in the desktop's browser through GIO's URI launcher: no shell ever sees the address,
// and the launch runs asynchronously, so a slow desktop never holds up the window. The result is ignored:
// a browser that cannot be started shows no message.
#include <string>

void OpenInBrowser(const std::string& address);
