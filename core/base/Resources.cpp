/*
 * Looks up a named file in the program's GResource bundle and copies its bytes into a string, or
 * gives an empty string when the bundle has no such file.
 */
#include "core/base/Resources.h"

#include <gio/gio.h>

extern "C" GResource* skw_core_res_get_resource(void);

std::string LoadResource(const std::string& name)
{
  GResource* res = skw_core_res_get_resource();  // also keeps the bundle linked in
  GBytes* bytes = g_resource_lookup_data(res, ("/skeldwatch/" + name).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes)
    return {};
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // The bytes are copied into the string before g_bytes_unref, because data points into the GBytes
  // and may not outlive it.
  std::string out(data, size);
  g_bytes_unref(bytes);
  return out;
}
