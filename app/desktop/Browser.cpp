/*
 * Hands any non-empty address to GIO's default handler without waiting for its outcome.
 */
#include "app/desktop/Browser.h"

#include <gio/gio.h>

void OpenInBrowser(const std::string& address)
{
  if (address.empty())
    return;
  g_app_info_launch_default_for_uri_async(address.c_str(), nullptr, nullptr, nullptr, nullptr);
}
