/*
 * Keeps the mail password in the desktop Secret Service, in one item found by the attribute
 * "setting" equal to SettingName. Lookup returns true when the service answered, with value left
 * empty if nothing is stored. Storing an empty value clears the item instead. Both calls give up
 * with false when no session bus can be found.
 */
#include "app/Secrets.h"

#include "core/DebugLog.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {

// A static schema with one string attribute, terminated by a null name.
const SecretSchema* PasswordSchema()
{
  static const SecretSchema schema = {
      "org.skeldwatch.MailPassword",
      SECRET_SCHEMA_NONE,
      {{"setting", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

const char* const SettingName = "AdvMailPassword";

// Without a session bus GLib would try to autolaunch one that outlives the program; no bus means no keyring.
bool SessionBusKnown()
{
  // A bus address in the environment is taken as it stands; otherwise a socket named "bus" in the
  // runtime directory must exist.
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (addr && *addr)
    return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime)
    return false;
  struct stat st
  {};
  return stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

bool TLibSecretStore::Lookup(std::string& value)
{
  value.clear();
  if (!SessionBusKnown())
    return false;
  TDebugStep step("keyring: lookup");
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(PasswordSchema(), nullptr, &error, "setting", SettingName, nullptr);
  if (error) {
    g_error_free(error);
    return false;
  }
  if (found) {
    value = found;
    secret_password_free(found);
  }
  // True also when no password was stored; value then stays empty.
  return true;
}

bool TLibSecretStore::Store(const std::string& value)
{
  if (!SessionBusKnown())
    return false;
  TDebugStep step("keyring: store");
  GError* error = nullptr;
  gboolean ok;
  // An empty password removes the item rather than storing an empty secret.
  if (value.empty()) {
    secret_password_clear_sync(PasswordSchema(), nullptr, &error, "setting", SettingName, nullptr);
    ok = error == nullptr;
  } else {
    ok = secret_password_store_sync(PasswordSchema(), SECRET_COLLECTION_DEFAULT, "Skeldwatch mail password",
                                    value.c_str(), nullptr, &error, "setting", SettingName, nullptr);
  }
  if (error)
    g_error_free(error);
  return ok;
}
