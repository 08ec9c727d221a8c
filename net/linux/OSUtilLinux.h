// Linux form of the OS services.
#pragma once

#include "net/OSUtil.h"

class TPlatformOSUtil : public TOSUtil
{
public:
  bool IsElevated() override;
  // The colour rule applied to the colours the desktop layer reports.
  bool IsDarkTheme() override;
  std::string GetUserName() override;
  // uname's node name; empty when uname fails.
  std::string GetComputerName() override;
  // "$HOME/.config"; "/.config" when HOME is unset or empty.
  std::string GetConfigDir() override;
  // Throws ENotImplemented("Unsupported platform").
  void UnsupportedOperation() override;
  TSize GetTrayIconSize() override { return {16, 16}; }
  bool ConstantTrue() override { return true; }
  bool GetDiskSpace(const std::string& path, int64_t& freeBytes, int64_t& totalBytes) override;
  bool IsDirectoryWritable(const std::string& folder) override;
  // "$NAME" and "${NAME}" become the variable's value (empty when unset).
  std::string ExpandEnvironmentVars(const std::string& text) override;
  bool GetFileInfo(const std::string& path, double& changed, double& modified, int64_t& size) override;
};
