#pragma once
// The desktop session's end reaches the program through the session manager on the session bus. The
// toolkit's own registration waits for the manager's answer on the GUI thread without a time limit; this
// client registers, answers and listens without ever blocking.
#include <gio/gio.h>

#include <functional>
#include <string>

class TSessionClient
{
public:
  // OnEnd runs on the GUI thread, once, when the session ends (its end is announced, or the manager says
  // stop); a question whether it may end is answered yes and changes nothing.
  explicit TSessionClient(std::function<void()> onEnd);
  ~TSessionClient();
  TSessionClient(const TSessionClient&) = delete;
  TSessionClient& operator=(const TSessionClient&) = delete;

  // Registers as appId; without a session bus or manager nothing happens.
  void Start(const std::string& appId);

  // Registered with a manager.
  bool Registered() const { return !ClientPath.empty(); }

private:
  std::function<void()> OnEnd;
  GCancellable* Cancel;
  GDBusConnection* Bus = nullptr;
  std::string AppId;
  std::string ClientPath;
  guint Subscription = 0;
  bool Ended = false;

  static void BusReady(GObject* source, GAsyncResult* result, gpointer self);
  static void RegisterDone(GObject* source, GAsyncResult* result, gpointer self);
  static void Signal(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* iface,
                     const gchar* name, GVariant* params, gpointer self);
  void Respond();
  void End();
};
