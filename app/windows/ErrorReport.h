#pragma once
// The program's one error report: a message box that no user command asked for (the end of a sweep, a
// mail, a background step). It never runs a nested main loop, so the caller, often in the middle of the
// sweep's steps, goes on at once. While it is on screen, further messages join it.
//
// It must always be answerable. While a modal window is open (the device manager, a dialog) it is
// transient for and modal over the innermost one, whose grab would otherwise take its clicks. With none
// open it is not modal and keeps a window group of its own (or the alert pop-up's, being transient for
// the pop-up while one is shown), where a modal window opened later cannot block it. It stays above the
// pop-up. Pop-up and activity windows keep groups of their own, so even a modal report never blocks them.
#include <gtkmm.h>

#include <string>
#include <vector>

class TErrorReport
{
public:
  // Texts are translated by the caller; they are shown as plain text, never markup.
  static void Show(const std::string& text);
  // The window the report stays above (the main window); null when it goes.
  static void SetParent(Gtk::Window* parent);
  // Every exception that reaches the main loop is shown through the report instead of ending the program.
  static void InstallExceptionHandler();

  // For tests: the report's window (null when none is on screen) and the texts it holds.
  static Gtk::MessageDialog* Dialog();
  static const std::vector<std::string>& Texts();
  static void Close();

private:
  static void Refresh();
  static void Place();
};

// The modal window the user must finish first (the innermost when one opened another), leaving out
// except; null when none is open.
Gtk::Window* InnermostModalWindow(const Gtk::Window* except = nullptr);
