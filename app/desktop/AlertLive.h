#pragma once
// The alerts' seams bound to the real things: processes started through GLib spawn, the device store with
// the program database, the mail sender and the main window.
#include "app/rules/SweepAlerts.h"

#include <memory>

class TfmSKWMain;

std::unique_ptr<IAlertLauncher> NewAlertLauncher();
std::unique_ptr<IAlertStore> NewAlertStore();
// The main window's pop-ups, list and error report.
std::unique_ptr<IAlertView> NewMainAlertView(TfmSKWMain& Window);
// The mail sender on its own thread; its completion is dropped once Guard has expired.
std::unique_ptr<IAlertMailer> NewAlertMailer(std::weak_ptr<void> Guard);
