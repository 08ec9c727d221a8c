#include "app/desktop/TrayIcon.h"

#include "core/base/DebugLog.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <system_error>

namespace {

const char* const AppName = "Skeldwatch";
const char* const WatcherName = "org.kde.StatusNotifierWatcher";
const char* const WatcherPath = "/StatusNotifierWatcher";
const char* const FolderName = "skeldwatch-tray";
// Hosts own a bus name with one of these beginnings; the namespaces narrow the bus's name changes to them.
constexpr const char* HostNamePrefixes[] = {"org.kde.StatusNotifierHost-", "org.freedesktop.StatusNotifierHost-"};
constexpr const char* HostNameSpaces[] = {"org.kde", "org.freedesktop"};
// A host that does not answer within this time counts as absent.
const int HostAnswerMs = 5000;
// The library registers our item by itself; when the watcher does not list it this long after the indicator or
// the watcher came, the item is made again, and each further try waits twice as long, up to the last bound.
const int ItemRetryFirstMs = 1500;
const int ItemRetryLastMs = 60000;
// A host not known by then counts as absent, and an item not listed by then as not shown, counted from a turn of
// the main loop.
const int FirstAnswerMs = HostAnswerMs + 1000;

const char* const LibraryNames[] = {"libappindicator3.so.1", "libayatana-appindicator3.so.1"};
// Every one must resolve, or the library is not used.
const char* const FunctionNames[] = {
    "app_indicator_get_type",           "app_indicator_new",
    "app_indicator_new_with_path",      "app_indicator_set_status",
    "app_indicator_set_attention_icon", "app_indicator_set_menu",
    "app_indicator_set_icon",           "app_indicator_set_title",
    "app_indicator_set_label",          "app_indicator_set_icon_theme_path",
    "app_indicator_set_ordering_index", "app_indicator_get_id",
    "app_indicator_get_category",       "app_indicator_get_status",
    "app_indicator_get_icon",           "app_indicator_get_icon_theme_path",
    "app_indicator_get_attention_icon", "app_indicator_get_menu",
    "app_indicator_get_label",          "app_indicator_get_label_guide",
    "app_indicator_get_ordering_index",
};

using TNewWithPath = void* (*)(const char*, const char*, int, const char*);
using TSetMenu = void (*)(void*, GtkMenu*);
using TSetText = void (*)(void*, const char*);
using TSetStatus = void (*)(void*, int);

struct TLibrary
{
  void* Handle = nullptr;
  bool Available = false;
  TNewWithPath NewWithPath = nullptr;
  TSetMenu SetMenu = nullptr;
  TSetText SetTitle = nullptr;
  TSetText SetIcon = nullptr;
  TSetStatus SetStatus = nullptr;
};
TLibrary Lib;

// The host watch: one per process, on the GUI thread's main context.
struct THostWatch
{
  guint WatchId = 0;
  guint SignalId = 0;
  guint HostNameIds[std::size(HostNameSpaces)] = {};
  guint TimeoutId = 0;
  GDBusConnection* Connection = nullptr;
  GCancellable* Cancel = nullptr;
  TTrayIcon::THost State = TTrayIcon::THost::Absent;  // no watch, no host
  unsigned Generation = 0;                            // answers to older questions are dropped
  bool WatcherUp = false;                             // a watcher owns its name
};
THostWatch Host;

void DropSource(guint& Id)
{
  if (Id)
    g_source_remove(Id);
  Id = 0;
}

// A timer of Ms from the next turn of the main loop, so that a slow start-up does not use it up before
// anything could answer; Id is cleared when it runs.
void StartTimer(guint& Id, int Ms, void (*Run)())
{
  struct TArgs
  {
    guint* Id;
    int Ms;
    void (*Run)();
  };
  Id = g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer Data) -> gboolean {
        auto* A = static_cast<TArgs*>(Data);
        *A->Id = g_timeout_add_full(
            G_PRIORITY_DEFAULT, A->Ms,
            [](gpointer Data) -> gboolean {
              auto* A = static_cast<TArgs*>(Data);
              *A->Id = 0;
              A->Run();
              return G_SOURCE_REMOVE;
            },
            new TArgs(*A), [](gpointer Data) { delete static_cast<TArgs*>(Data); });
        return G_SOURCE_REMOVE;
      },
      new TArgs{&Id, Ms, Run}, [](gpointer Data) { delete static_cast<TArgs*>(Data); });
}

sigc::signal<void()>& Changed()
{
  static sigc::signal<void()> Signal;
  return Signal;
}

void SetHost(TTrayIcon::THost State)
{
  if (State != TTrayIcon::THost::Unknown)
    DropSource(Host.TimeoutId);
  if (Host.State == State)
    return;
  Host.State = State;
  DebugLog(std::string("tray: host ") + (State == TTrayIcon::THost::Present  ? "present"
                                         : State == TTrayIcon::THost::Absent ? "absent"
                                                                             : "unknown"));
  Changed().emit();
}

// Our own item in the watcher's list. One indicator is made per process; the icon that holds it is known here so
// that an item the watcher does not list can be made again.
enum class TItemState
{
  Unknown,  // not listed yet, within FirstAnswerMs
  Listed,
  Missing  // not listed within FirstAnswerMs, or dropped by the watcher: made again until it is listed
};
struct TItemWatch
{
  TTrayIcon* Icon = nullptr;
  std::function<void()> Remake;
  TItemState State = TItemState::Unknown;
  guint RetryId = 0;
  guint AnswerId = 0;
  int RetryMs = ItemRetryFirstMs;
  bool AtRetry = false;  // the question asked when a retry was due: its answer decides
  unsigned Generation = 0;
};
TItemWatch Item;

void AskHost();
void AskItems();

// One property of the watcher, answered within HostAnswerMs to Answer with the asking generation.
void AskWatcher(const char* Property, GAsyncReadyCallback Answer, unsigned Generation)
{
  g_dbus_connection_call(Host.Connection, WatcherName, WatcherPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", WatcherName, Property), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
                         HostAnswerMs, Host.Cancel, Answer, GUINT_TO_POINTER(Generation));
}

const char* ItemStateName(TItemState State)
{
  return State == TItemState::Listed ? "listed" : State == TItemState::Missing ? "missing" : "unknown";
}

void SetItem(TItemState State)
{
  if (Item.State == State)
    return;
  Item.State = State;
  DebugLog(std::string("tray: item ") + ItemStateName(State));
  Changed().emit();
}

void StopItemTimers()
{
  DropSource(Item.RetryId);
  DropSource(Item.AnswerId);
  Item.AtRetry = false;
}

// Forgets the item's timers, the answers on their way and the retries' growing wait.
void ResetItemWatch()
{
  ++Item.Generation;
  StopItemTimers();
  Item.RetryMs = ItemRetryFirstMs;
}

// Waits for the item to be listed: a retry when it is not, and the bound after which it counts as not shown.
void StartItemTimers()
{
  if (!Item.Icon || !Host.WatcherUp || Item.State == TItemState::Listed)
    return;
  if (!Item.RetryId)
    StartTimer(Item.RetryId, Item.RetryMs, [] {
      // The list is asked once more rather than trusting the last answer: a registration may have come without
      // its signal reaching us yet.
      Item.AtRetry = true;
      AskItems();
    });
  if (!Item.AnswerId && Item.State == TItemState::Unknown)
    StartTimer(Item.AnswerId, FirstAnswerMs, [] {
      if (Item.State == TItemState::Unknown)
        SetItem(TItemState::Missing);
    });
}

// The item is not in the watcher's list: the indicator is made again, which registers it anew.
void RemakeItem()
{
  DropSource(Item.RetryId);
  Item.AtRetry = false;
  if (!Item.Icon || !Item.Remake)
    return;
  DebugLog("tray: item made again");
  Item.Remake();
  StartItemTimers();
  // The next try waits longer, so that a slow desktop is not kept busy with new items.
  Item.RetryMs = std::min(Item.RetryMs * 2, ItemRetryLastMs);
}

// Whether Entry names an item of our connection: watchers list "BUSNAME/PATH" or the bus name alone. The process
// has one item, so its bus name is enough.
bool OurEntry(const char* Entry, const char* Ours)
{
  size_t N = std::strlen(Ours);
  return N > 0 && std::strncmp(Entry, Ours, N) == 0 && (Entry[N] == '\0' || Entry[N] == '/');
}

void OnItemsAnswer(GObject* Source, GAsyncResult* Result, gpointer Data)
{
  GError* Error = nullptr;
  GVariant* Reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(Source), Result, &Error);
  bool Cancelled = !Reply && g_error_matches(Error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_clear_error(&Error);
  // A watcher that does not answer does not list the item.
  bool Listed = false;
  if (Reply) {
    const char* Ours = g_dbus_connection_get_unique_name(G_DBUS_CONNECTION(Source));
    GVariant* Value = nullptr;
    g_variant_get(Reply, "(v)", &Value);
    if (Value && Ours && g_variant_is_of_type(Value, G_VARIANT_TYPE_STRING_ARRAY)) {
      GVariantIter Iter;
      const char* Entry = nullptr;
      g_variant_iter_init(&Iter, Value);
      while (!Listed && g_variant_iter_next(&Iter, "&s", &Entry))
        Listed = OurEntry(Entry, Ours);
    }
    if (Value)
      g_variant_unref(Value);
    g_variant_unref(Reply);
  }
  if (Cancelled || static_cast<unsigned>(GPOINTER_TO_UINT(Data)) != Item.Generation || !Item.Icon)
    return;
  if (Listed) {
    StopItemTimers();
    Item.RetryMs = ItemRetryFirstMs;
    SetItem(TItemState::Listed);
  } else if (Item.State == TItemState::Listed) {
    // Dropped by the watcher: not shown from now on, and registered anew.
    SetItem(TItemState::Missing);
    RemakeItem();
  } else if (Item.AtRetry) {
    // Refused, or lost by the library.
    RemakeItem();
  } else {
    StartItemTimers();
  }
}

// Asynchronously: does the watcher list our item?
void AskItems()
{
  if (!Host.Connection || !Host.WatcherUp || !Item.Icon)
    return;
  AskWatcher("RegisteredStatusNotifierItems", OnItemsAnswer, ++Item.Generation);
}

// Waiting starts afresh for the item of a new indicator, or with a new watcher, which the library registers the
// item with by itself.
void StartItemWatch()
{
  ResetItemWatch();
  SetItem(TItemState::Unknown);
  if (Host.WatcherUp) {
    StartItemTimers();
    AskItems();
  }
}

void WatcherChanged(bool Up)
{
  Host.WatcherUp = Up;
  StartItemWatch();
}

void OnHostAnswer(GObject* Source, GAsyncResult* Result, gpointer Data)
{
  GError* Error = nullptr;
  GVariant* Reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(Source), Result, &Error);
  auto Generation = static_cast<unsigned>(GPOINTER_TO_UINT(Data));
  if (!Reply) {
    bool Cancelled = g_error_matches(Error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&Error);
    if (!Cancelled && Generation == Host.Generation)
      SetHost(TTrayIcon::THost::Absent);
    return;
  }
  bool Registered = false;
  GVariant* Value = nullptr;
  g_variant_get(Reply, "(v)", &Value);
  if (Value && g_variant_is_of_type(Value, G_VARIANT_TYPE_BOOLEAN))
    Registered = g_variant_get_boolean(Value);
  if (Value)
    g_variant_unref(Value);
  g_variant_unref(Reply);
  if (Generation == Host.Generation)
    SetHost(Registered ? TTrayIcon::THost::Present : TTrayIcon::THost::Absent);
}

// Asynchronously: is a host registered with the watcher?
void AskHost()
{
  if (!Host.Connection)
    return;
  AskWatcher("IsStatusNotifierHostRegistered", OnHostAnswer, ++Host.Generation);
}

void OnWatcherSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer)
{
  AskHost();
  AskItems();
}

// A host's bus name came or went. Some watchers let a host that ended drop out of their list without a
// signal, so its name going is the only sign that the tray may be gone.
void OnHostNameChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* Parameters,
                       gpointer)
{
  const gchar* Name = nullptr;
  g_variant_get(Parameters, "(&s&s&s)", &Name, nullptr, nullptr);
  for (const char* Prefix : HostNamePrefixes)
    if (g_str_has_prefix(Name, Prefix)) {
      AskHost();
      return;
    }
}

void Unsubscribe()
{
  if (!Host.Connection)
    return;
  auto Drop = [](guint& Id) {
    if (Id)
      g_dbus_connection_signal_unsubscribe(Host.Connection, Id);
    Id = 0;
  };
  Drop(Host.SignalId);
  for (guint& Id : Host.HostNameIds)
    Drop(Id);
}

void OnWatcherAppeared(GDBusConnection* Connection, const gchar*, const gchar*, gpointer)
{
  if (Host.Connection != Connection) {
    Unsubscribe();
    g_clear_object(&Host.Connection);
    Host.Connection = G_DBUS_CONNECTION(g_object_ref(Connection));
    // Hosts registering or leaving, and property changes, all lead to asking again.
    Host.SignalId = g_dbus_connection_signal_subscribe(Connection, WatcherName, nullptr, nullptr, WatcherPath, nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, OnWatcherSignal, nullptr, nullptr);
    for (size_t I = 0; I < std::size(HostNameSpaces); ++I)
      Host.HostNameIds[I] = g_dbus_connection_signal_subscribe(
          Connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
          HostNameSpaces[I], G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE, OnHostNameChanged, nullptr, nullptr);
  }
  // A watcher that has just come has not said yet whether a host is registered with it.
  SetHost(TTrayIcon::THost::Unknown);
  AskHost();
  WatcherChanged(true);
}

void OnWatcherVanished(GDBusConnection*, const gchar*, gpointer)
{
  ++Host.Generation;
  SetHost(TTrayIcon::THost::Absent);
  WatcherChanged(false);
}

void StartHostWatch()
{
  if (Host.WatchId)
    return;
  Host.Cancel = g_cancellable_new();
  Host.State = TTrayIcon::THost::Unknown;
  Host.WatchId = g_bus_watch_name(G_BUS_TYPE_SESSION, WatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, OnWatcherAppeared,
                                  OnWatcherVanished, nullptr, nullptr);
  // A bus that never answers must not leave the window waiting.
  StartTimer(Host.TimeoutId, FirstAnswerMs, [] {
    if (Host.State == TTrayIcon::THost::Unknown)
      SetHost(TTrayIcon::THost::Absent);
  });
}

void StopHostWatch()
{
  if (Host.Cancel) {
    g_cancellable_cancel(Host.Cancel);
    g_clear_object(&Host.Cancel);
  }
  if (Host.WatchId)
    g_bus_unwatch_name(Host.WatchId);
  DropSource(Host.TimeoutId);
  Unsubscribe();
  g_clear_object(&Host.Connection);
  Host = THostWatch{};
  ResetItemWatch();
  Item.State = TItemState::Unknown;
}

bool UsableFolder(const std::string& Path)
{
  struct stat St;
  if (lstat(Path.c_str(), &St) != 0 || !S_ISDIR(St.st_mode) || St.st_uid != geteuid())
    return false;
  if ((St.st_mode & 077) != 0 && chmod(Path.c_str(), 0700) != 0)
    return false;
  return true;
}

// The library's own icon (used while no tray host shows the indicator) looks for the picture folder in
// the default icon theme's search path and, when the folder is missing, reads past the end of that list
// before it adds the folder itself. Putting the folder there first keeps it from reading freed memory.
void AddToIconSearchPath(const std::string& Dir)
{
  GtkIconTheme* Theme = gtk_icon_theme_get_default();
  if (!Theme)
    return;
  gchar** Paths = nullptr;
  gint Count = 0;
  gtk_icon_theme_get_search_path(Theme, &Paths, &Count);
  bool Found = false;
  for (gint I = 0; I < Count && !Found; ++I)
    Found = g_strcmp0(Paths[I], Dir.c_str()) == 0;
  g_strfreev(Paths);
  if (!Found)
    gtk_icon_theme_append_search_path(Theme, Dir.c_str());
}

// Lets go of an indicator, and makes sure that its objects leave the bus: the library keeps a reference of its own
// to an indicator whose registration it lost, and the objects it exported would hold the path that the next
// indicator needs.
void DropIndicator(void*& Indicator)
{
  if (!Indicator)
    return;
  void* Old = Indicator;
  Indicator = nullptr;
  g_object_add_weak_pointer(G_OBJECT(Old), &Old);
  g_object_unref(Old);
  if (!Old)
    return;
  g_object_remove_weak_pointer(G_OBJECT(Old), &Old);
  DebugLog("tray: old indicator still held elsewhere: disposed");
  // The library's dispose does not bear a second run (it unrefs a member it leaves set), and one would come
  // with the last reference, when a call still on its way lets go of it: the disposed object is kept, inert,
  // so that it never does.
  g_object_ref(Old);
  g_object_run_dispose(G_OBJECT(Old));
}

}  // namespace

int TrayIconSide(double Dpi)
{
  if (Dpi <= 0)
    Dpi = 96;
  return static_cast<int>(std::nearbyint(22.0 * Dpi / 96.0));  // the default rounding mode: halves to even
}

std::string TrayPictureFolder(const std::string& RuntimeDir, const std::string& TempDir, bool& Temporary,
                              std::string& Error)
{
  Temporary = false;
  if (!RuntimeDir.empty() && RuntimeDir[0] == '/') {
    std::string Path = RuntimeDir + "/" + FolderName;
    if (mkdir(Path.c_str(), 0700) != 0 && errno != EEXIST)
      Error = Path + ": " + std::generic_category().message(errno);
    else if (UsableFolder(Path))
      return Path;
    else
      Error = Path + ": not a private folder of ours";
  }
  std::string Template = (TempDir.empty() ? std::string("/tmp") : TempDir) + "/skeldwatch-tray-XXXXXX";
  if (!mkdtemp(Template.data())) {
    Error = Template + ": " + std::generic_category().message(errno);
    return "";
  }
  Temporary = true;
  Error.clear();
  return Template;
}

// ---------------------------------------------------------------------------------------------
// The library

void TTrayIcon::LoadIndicatorLibrary()
{
  if (!Lib.Handle) {
    // Never unmapped, also when closed: calls the library started (its bus proxies) may still answer while the
    // process ends, and their answers run its code.
    for (const char* Name : LibraryNames)
      if ((Lib.Handle = dlopen(Name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)))
        break;
    if (Lib.Handle) {
      bool All = true;
      for (const char* Name : FunctionNames)
        All = All && dlsym(Lib.Handle, Name) != nullptr;
      Lib.NewWithPath = reinterpret_cast<TNewWithPath>(dlsym(Lib.Handle, "app_indicator_new_with_path"));
      Lib.SetMenu = reinterpret_cast<TSetMenu>(dlsym(Lib.Handle, "app_indicator_set_menu"));
      Lib.SetTitle = reinterpret_cast<TSetText>(dlsym(Lib.Handle, "app_indicator_set_title"));
      Lib.SetIcon = reinterpret_cast<TSetText>(dlsym(Lib.Handle, "app_indicator_set_icon"));
      Lib.SetStatus = reinterpret_cast<TSetStatus>(dlsym(Lib.Handle, "app_indicator_set_status"));
      Lib.Available = All;
    }
  }
  if (Lib.Available)
    StartHostWatch();
}

void TTrayIcon::UnloadIndicatorLibrary()
{
  StopHostWatch();
  if (Lib.Handle)
    dlclose(Lib.Handle);
  Lib = TLibrary{};
}

bool TTrayIcon::LibraryAvailable() { return Lib.Available; }

TTrayIcon::THost TTrayIcon::HostState() { return Host.State; }

bool TTrayIcon::IsAvailable()
{
  return Lib.Available && Host.State == THost::Present && (!Item.Icon || Item.State == TItemState::Listed);
}

sigc::signal<void()>& TTrayIcon::SignalAvailabilityChanged() { return Changed(); }

// ---------------------------------------------------------------------------------------------
// The icon

TTrayIcon::TTrayIcon() = default;

TTrayIcon::~TTrayIcon()
{
  SetVisible(false);
  if (Item.Icon == this) {
    ResetItemWatch();
    Item.Icon = nullptr;
    Item.Remake = nullptr;
    Item.State = TItemState::Unknown;
  }
  DropIndicator(FIndicator);
  if (!FIconName.empty())
    std::remove(IconFileName().c_str());
  if (FOwnTempDir)
    rmdir(FIconDir.c_str());
}

int TTrayIcon::Width() const
{
  auto Screen = Gdk::Screen::get_default();
  return TrayIconSide(Screen ? Screen->get_resolution() : 96);
}

std::string TTrayIcon::IconFileName() const { return FIconName.empty() ? "" : FIconDir + "/" + FIconName + ".png"; }

bool TTrayIcon::EnsureFolder()
{
  if (!FIconDir.empty())
    return true;
  const char* Runtime = g_getenv("XDG_RUNTIME_DIR");
  std::string Error;
  FIconDir = TrayPictureFolder(Runtime ? Runtime : "", g_get_tmp_dir(), FOwnTempDir, Error);
  if (FIconDir.empty()) {
    if (OnError)
      OnError(Error);
    return false;
  }
  // Pictures left by a run that ended without its closing steps; one copy runs per computer.
  std::error_code Ec;
  for (const auto& Entry : std::filesystem::directory_iterator(FIconDir, Ec)) {
    std::string Ext = Entry.path().extension();
    if (Entry.is_regular_file(Ec) && (Ext == ".png" || Ext == ".tmp"))
      std::filesystem::remove(Entry.path(), Ec);
  }
  return true;
}

void TTrayIcon::SetVisible(bool Value)
{
  // The indicator itself needs only the library: a host that comes later still finds it.
  if (Value == FVisible || !Lib.Available)
    return;
  if (Value) {
    // Visible before the indicator is made: its making announces a change that asks Shown().
    FVisible = true;
    if (!FIndicator && EnsureFolder())
      MakeIndicator();
    IconChanged();
    if (FIndicator)
      Lib.SetStatus(FIndicator, 1);
  } else {
    if (FIndicator)
      Lib.SetStatus(FIndicator, 0);
    FVisible = false;
  }
}

TTrayIcon::TShown TTrayIcon::Shown() const
{
  if (!Lib.Available || !FVisible || !FIndicator || Host.State == THost::Absent)
    return TShown::No;
  if (Host.State == THost::Unknown)
    return TShown::Unknown;
  if (Item.Icon != this || Item.State == TItemState::Missing)
    return TShown::No;
  return Item.State == TItemState::Listed ? TShown::Yes : TShown::Unknown;
}

void TTrayIcon::MakeIndicator()
{
  DropIndicator(FIndicator);
  AddToIconSearchPath(FIconDir);
  FIndicator = Lib.NewWithPath(AppName, AppName, 0, FIconDir.c_str());
  if (!FIndicator)
    return;
  if (PopupMenu) {
    // Each indicator holds the menu while it lives; the window deletes the menu before the icon goes.
    if (!FMenuHeld)
      g_object_ref(PopupMenu->gobj());
    FMenuHeld = true;
    Lib.SetMenu(FIndicator, PopupMenu->gobj());
  }
  Lib.SetTitle(FIndicator, AppName);
  if (!FIconName.empty())
    Lib.SetIcon(FIndicator, FIconName.c_str());
  Lib.SetStatus(FIndicator, FVisible ? 1 : 0);
  if (Item.Icon != this) {
    Item.Icon = this;
    Item.Remake = [this] { MakeIndicator(); };
    StartItemWatch();
    // The tray no longer counts as available on the host alone.
    Changed().emit();
  }
}

void TTrayIcon::SetPicture(const Glib::RefPtr<Gdk::Pixbuf>& Picture)
{
  FPicture = Picture;
  IconChanged();
}

void TTrayIcon::IconChanged()
{
  if (!FIndicator || !FPicture)
    return;
  gchar* Uuid = g_uuid_string_random();
  std::string Name = Uuid;
  g_free(Uuid);
  std::string Final = FIconDir + "/" + Name + ".png";
  std::string Temp = FIconDir + "/." + Name + ".tmp";
  try {
    FPicture->save(Temp, "png");
    if (rename(Temp.c_str(), Final.c_str()) != 0)
      throw std::runtime_error(Final + ": " + std::generic_category().message(errno));
  } catch (const Glib::Error& E) {
    std::remove(Temp.c_str());
    if (OnError)
      OnError(E.what());
    return;
  } catch (const std::exception& E) {
    std::remove(Temp.c_str());
    if (OnError)
      OnError(E.what());
    return;
  }
  // The new picture is in place before the old one goes, so the indicator never points at nothing.
  std::string Old = IconFileName();
  FIconName = Name;
  Lib.SetIcon(FIndicator, FIconName.c_str());
  if (!Old.empty())
    std::remove(Old.c_str());
}
