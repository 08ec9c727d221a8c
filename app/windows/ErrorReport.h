#pragma once
// The program's one error report: a message box that no user command asked for (the end of a sweep, a
// mail, a background step). It is non-modal and never runs a nested main loop, so the caller, often in
// the middle of the sweep's steps, goes on at once. While it is on screen, further messages join it.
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
};
