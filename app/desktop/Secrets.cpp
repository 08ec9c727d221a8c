/*
 * Each request allocates a TCall, which raises the shared pending counter (and, for a store or
 * removal, the write counter) and travels to libsecret as callback data. The matching Finished
 * callback takes ownership back, logs the outcome, reports it and frees the call, which lowers the
 * counters again. Close reads those counters to decide how long to turn the main context. Lookups
 * and writes use separate cancellables, so writes can be allowed to finish while lookups are cut
 * off at once. Without a known session bus, a request fails at once and libsecret is never called.
 */
#include "app/desktop/Secrets.h"

#include "core/base/DebugLog.h"
#include "net/Deadline.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {

// A single string attribute, "setting", which lookup, store and clear all match on the same value,
// so the schema holds one password; the static is built on first use.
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
  // The bus counts as known only if the standard per-user socket exists at that place.
  return stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// One call in flight; freed by its answer.
struct TCall
{
  // Shared with the store so the counter stays valid even if a callback runs after the store is
  // freed.
  std::shared_ptr<int> Pending;
  std::shared_ptr<int> Writes;  // null for a lookup
  TSecretStore::TLookupDone LookupDone;
  TSecretStore::TStoreDone StoreDone;
  const char* Name;

  TCall(std::shared_ptr<int> pending, std::shared_ptr<int> writes, const char* name)
      : Pending(std::move(pending)), Writes(std::move(writes)), Name(name)
  {
    // Raised here and lowered in the destructor, so the counts equal the TCall objects alive.
    ++*Pending;
    if (Writes)
      ++*Writes;
    DebugLog(std::string("keyring: ") + Name + " asked");
  }
  ~TCall()
  {
    --*Pending;
    if (Writes)
      --*Writes;
  }
  void Answered(bool ok) const { DebugLog(std::string("keyring: ") + Name + (ok ? " answered" : " failed")); }
};

void LookupFinished(GObject*, GAsyncResult* result, gpointer data)
{
  // Taking ownership first frees the call on every path, a cancelled call included, whose error
  // makes ok false.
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
  // A failed or cancelled lookup still reports, with ok false and an empty value.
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

TLibSecretStore::TLibSecretStore() : FCancelLookups(g_cancellable_new()), FCancelWrites(g_cancellable_new()) {}

TLibSecretStore::~TLibSecretStore()
{
  Close();
  g_object_unref(FCancelLookups);
  g_object_unref(FCancelWrites);
}

void TLibSecretStore::Close()
{
  // Lookups are cancelled before any wait.
  g_cancellable_cancel(FCancelLookups);
  // Answers come on later turns of the main context; turn it while they are awaited.
  GMainContext* context = g_main_context_default();
  // With nothing pending, or with the main context owned by another thread, there is no waiting:
  // writes are cancelled at once.
  if (*FPending == 0 || !g_main_context_acquire(context)) {
    g_cancellable_cancel(FCancelWrites);
    return;
  }
  const TDeadline until(CloseBoundMs);
  // A non-blocking iteration with a 1 ms sleep when nothing was dispatched keeps the loop from
  // spinning. Both waits share one deadline: if writes take 1500 ms, the remaining calls get about
  // 500 ms.
  const auto turnWhile = [&](const std::shared_ptr<int>& count) {
    while (*count > 0 && !until.Passed())
      if (!g_main_context_iteration(context, FALSE))
        g_usleep(1000);
  };
  turnWhile(FWrites);
  if (*FWrites > 0)
    DebugLog("keyring: a write did not end in time: cancelled");
  g_cancellable_cancel(FCancelWrites);
  turnWhile(FPending);
  g_main_context_release(context);
}

void TLibSecretStore::Lookup(TLookupDone done)
{
  if (!SessionBusKnown()) {
    done(false, {});
    return;
  }
  // A null write counter means a lookup raises only Pending.
  auto* call = new TCall(FPending, nullptr, "lookup");
  call->LookupDone = std::move(done);
  secret_password_lookup(PasswordSchema(), FCancelLookups, LookupFinished, call, "setting", SettingName, nullptr);
}

void TLibSecretStore::Store(const std::string& value, TStoreDone done)
{
  if (!SessionBusKnown()) {
    if (done)
      done(false);
    return;
  }
  // An empty value removes the stored password instead of saving it.
  auto* call = new TCall(FPending, FWrites, value.empty() ? "removal" : "store");
  call->StoreDone = std::move(done);
  if (value.empty())
    secret_password_clear(PasswordSchema(), FCancelWrites, ClearFinished, call, "setting", SettingName, nullptr);
  else
    secret_password_store(PasswordSchema(), SECRET_COLLECTION_DEFAULT, "Skeldwatch mail password", value.c_str(),
                          FCancelWrites, StoreFinished, call, "setting", SettingName, nullptr);
}
