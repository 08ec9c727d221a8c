#include "app/desktop/Secrets.h"

#include "core/base/DebugLog.h"
#include "net/Deadline.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {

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

// One call in flight; freed by its answer.
struct TCall
{
  std::shared_ptr<int> Pending;
  TSecretStore::TLookupDone LookupDone;
  TSecretStore::TStoreDone StoreDone;
  const char* Name;

  TCall(std::shared_ptr<int> pending, const char* name) : Pending(std::move(pending)), Name(name)
  {
    ++*Pending;
    DebugLog(std::string("keyring: ") + Name + " asked");
  }
  ~TCall() { --*Pending; }
  void Answered(bool ok) const { DebugLog(std::string("keyring: ") + Name + (ok ? " answered" : " failed")); }
};

void LookupFinished(GObject*, GAsyncResult* result, gpointer data)
{
  std::unique_ptr<TCall> call(static_cast<TCall*>(data));
  GError* error = nullptr;
  gchar* found = secret_password_lookup_finish(result, &error);
  const bool ok = error == nullptr;
  std::string value;
  if (found) {
    value = found;
    secret_password_free(found);
  }
  if (error)
    g_error_free(error);
  call->Answered(ok);
  if (call->LookupDone)
    call->LookupDone(ok, value);
}

void StoreFinished(GObject*, GAsyncResult* result, gpointer data)
{
  std::unique_ptr<TCall> call(static_cast<TCall*>(data));
  GError* error = nullptr;
  secret_password_store_finish(result, &error);
  const bool ok = error == nullptr;
  if (error)
    g_error_free(error);
  call->Answered(ok);
  if (call->StoreDone)
    call->StoreDone(ok);
}

void ClearFinished(GObject*, GAsyncResult* result, gpointer data)
{
  std::unique_ptr<TCall> call(static_cast<TCall*>(data));
  GError* error = nullptr;
  secret_password_clear_finish(result, &error);  // false without an error: there was nothing to remove
  const bool ok = error == nullptr;
  if (error)
    g_error_free(error);
  call->Answered(ok);
  if (call->StoreDone)
    call->StoreDone(ok);
}

}  // namespace

TLibSecretStore::TLibSecretStore() : FCancel(g_cancellable_new()) {}

TLibSecretStore::~TLibSecretStore()
{
  g_cancellable_cancel(FCancel);
  // A cancelled call answers on a later turn of the main context; turn it briefly so that it does.
  GMainContext* context = g_main_context_default();
  if (*FPending > 0 && g_main_context_acquire(context)) {
    const TDeadline until(2000);
    while (*FPending > 0 && !until.Passed())
      if (!g_main_context_iteration(context, FALSE))
        g_usleep(1000);
    g_main_context_release(context);
  }
  g_object_unref(FCancel);
}

void TLibSecretStore::Lookup(TLookupDone done)
{
  if (!SessionBusKnown()) {
    done(false, {});
    return;
  }
  auto* call = new TCall(FPending, "lookup");
  call->LookupDone = std::move(done);
  secret_password_lookup(PasswordSchema(), FCancel, LookupFinished, call, "setting", SettingName, nullptr);
}

void TLibSecretStore::Store(const std::string& value, TStoreDone done)
{
  if (!SessionBusKnown()) {
    if (done)
      done(false);
    return;
  }
  auto* call = new TCall(FPending, value.empty() ? "removal" : "store");
  call->StoreDone = std::move(done);
  if (value.empty())
    secret_password_clear(PasswordSchema(), FCancel, ClearFinished, call, "setting", SettingName, nullptr);
  else
    secret_password_store(PasswordSchema(), SECRET_COLLECTION_DEFAULT, "Skeldwatch mail password", value.c_str(),
                          FCancel, StoreFinished, call, "setting", SettingName, nullptr);
}
