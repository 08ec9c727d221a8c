// Operating-system and desktop services outside networking, behind one process-wide object.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

class ENotImplemented : public std::logic_error
{
public:
  using std::logic_error::logic_error;
};

struct TSize
{
  int Width = 0;
  int Height = 0;
};

class TOSUtil
{
public:
  virtual ~TOSUtil() = default;
  virtual bool IsElevated() = 0;
  virtual bool IsDarkTheme() = 0;
  virtual std::string GetUserName() = 0;
  virtual std::string GetComputerName() = 0;
  // The per-user configuration base folder.
  virtual std::string GetConfigDir() = 0;
  virtual void UnsupportedOperation() = 0;
  virtual TSize GetTrayIconSize() = 0;
  virtual bool ConstantTrue() = 0;
  virtual bool GetDiskSpace(const std::string& path, int64_t& freeBytes, int64_t& totalBytes) = 0;
  virtual bool IsDirectoryWritable(const std::string& folder) = 0;
  virtual std::string ExpandEnvironmentVars(const std::string& text) = 0;
  // Date-times count days from 1899-12-30 00:00 local time, the time of day as the fraction.
  virtual bool GetFileInfo(const std::string& path, double& changed, double& modified, int64_t& size) = 0;

  // GetConfigDir, then "/company" and "/product" for the names that are not empty; creates nothing.
  std::string GetAppDataDir(const std::string& company, const std::string& product);
};

// The process's object, created on the first call. Callers are on the GUI thread.
TOSUtil& GetOSUtil();

// The desktop layer supplies the theme's colours: the window background and the window text as
// RGB values (red in the lowest byte, then green, then blue). It returns false when it cannot tell.
// Without a hook the theme counts as light.
using TThemeColoursHook = std::function<bool(uint32_t& window, uint32_t& windowText)>;
void SetThemeColoursHook(TThemeColoursHook hook);
// Asks the hook; false when there is none or it cannot tell.
bool GetThemeColours(uint32_t& window, uint32_t& windowText);

// 0.3 R + 0.59 G + 0.11 B.
double Luminance(uint32_t rgb);
// Dark when the background is strictly darker than the text.
bool IsDarkColours(uint32_t window, uint32_t windowText);
