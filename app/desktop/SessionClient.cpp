#include "app/desktop/SessionClient.h"

#include "core/base/DebugLog.h"

namespace {

const char* const Manager = "org.gnome.SessionManager";
const char* const ManagerPath = "/org/gnome/SessionManager";
const char* const ClientInterface = "org.gnome.SessionManager.ClientPrivate";

}  // namespace

TSessionClient::TSessionClient(std::function<void()> onEnd) : OnEnd(std::move(onEnd)), Cancel(g_cancellable_new()) {}

TSessionClient::~TSessionClient()
{
  // Answers still on their way find the cancellation and never touch this object.
  g_cancellable_cancel(Cancel);
  if (Bus) {
    if (Subscription)
      g_dbus_connection_signal_unsubscribe(Bus, Subscription);
    if (!ClientPath.empty())
      g_dbus_connection_call(Bus, Manager, ManagerPath, Manager, "UnregisterClient",
                             g_variant_new("(o)", ClientPath.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000,
                             nullptr, nullptr, nullptr);
    g_object_unref(Bus);
  }
  g_object_unref(Cancel);
}

void TSessionClient::Start(const std::string& appId)
{
  AppId = appId;
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS") || !*g_getenv("DBUS_SESSION_BUS_ADDRESS"))
    return;  // no bus is started for this
  g_bus_get(G_BUS_TYPE_SESSION, Cancel, &TSessionClient::BusReady, this);
}

void TSessionClient::BusReady(GObject*, GAsyncResult* result, gpointer data)
{
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    g_error_free(error);  // also when cancelled: then data is gone
    return;
  }
  auto* self = static_cast<TSessionClient*>(data);
  self->Bus = bus;
  // Listening before registering: the manager may ask its question as soon as it has answered, and a signal
  // the bus has no match for by then is lost. The bus takes this connection's messages in order, so the
  // match is in place before the manager hears of the client. Signals for other clients are dropped in Signal.
  self->Subscription =
      g_dbus_connection_signal_subscribe(bus, Manager, ClientInterface, nullptr, nullptr, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, &TSessionClient::Signal, self, nullptr);
  const char* startup = g_getenv("DESKTOP_AUTOSTART_ID");
  g_dbus_connection_call(bus, Manager, ManagerPath, Manager, "RegisterClient",
                         g_variant_new("(ss)", self->AppId.c_str(), startup ? startup : ""), G_VARIANT_TYPE("(o)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, self->Cancel, &TSessionClient::RegisterDone, self);
}

void TSessionClient::RegisterDone(GObject* source, GAsyncResult* result, gpointer data)
{
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    g_error_free(error);  // no session manager, or cancelled
    return;
  }
  auto* self = static_cast<TSessionClient*>(data);
  const char* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  self->ClientPath = path;
  g_variant_unref(reply);
  DebugLog("session: registered");
}

void TSessionClient::Signal(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* name,
                            GVariant*, gpointer data)
{
  auto* self = static_cast<TSessionClient*>(data);
  if (self->ClientPath != path)
    return;  // not registered yet, or another client's
  const std::string signal = name;
  DebugLog("session: " + signal);
  if (signal == "QueryEndSession") {
    // Only a question: the program agrees, and stays, since the user may still cancel the logout.
    self->Respond();
  } else if (signal == "EndSession") {
    // The program saves and quits at once, so it agrees to the end and then goes.
    self->Respond();
    self->End();
  } else if (signal == "Stop") {
    self->End();
  }
}

void TSessionClient::Respond()
{
  g_dbus_connection_call(Bus, Manager, ClientPath.c_str(), ClientInterface, "EndSessionResponse",
                         g_variant_new("(bs)", TRUE, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
                         nullptr, nullptr);
}

void TSessionClient::End()
{
  if (Ended)
    return;
  Ended = true;
  if (OnEnd)
    OnEnd();
}
