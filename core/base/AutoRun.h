#pragma once
// Start at desktop log-in through a desktop-entry file in the user's autostart folder. Autostart is on
// exactly while that file exists; every call looks at the file system again.
#include <string>

class TAutoRunStatus
{
public:
  // True when the desktop file exists (a symbolic link counts when its target exists).
  bool IsEnabled() const;
  // true: creates the folder and writes the file (replacing any), raising std::runtime_error when the file
  // cannot be written; does nothing when the folder cannot be created. false: deletes the file; never fails.
  void SetEnabled(bool value);
  // "HOME" joined with ".config/autostart" ("XDG_CONFIG_HOME" is not consulted).
  std::string AutostartDir() const;
  // The folder joined with the application name and ".desktop".
  std::string DesktopFile() const;

  // The eight lines of the file for a program path.
  static std::string DesktopFileText(const std::string& programPath);
  // The path as one Exec argument: unchanged when it holds no reserved character, else double-quoted with
  // the Desktop Entry escapes; "%" is always doubled.
  static std::string ExecArgument(const std::string& programPath);
};

// The process-wide switch, null outside the module's start-up and closing steps.
extern TAutoRunStatus* AutoRunStatus;
void AutoRunInitialize();
void AutoRunFinalize();
