/*
 * Builds application-data paths from the platform's configuration folder and hands out one
 * platform object, made on first use. It also keeps a mutex-guarded theme-colour hook:
 * GetThemeColours copies the hook out under the lock and then calls it without the lock held.
 * IsDarkColours compares the weighted luminances of two colours.
 */
#include "net/OSUtil.h"

#include <memory>
#include <mutex>

#include "net/linux/OSUtilLinux.h"

std::string TOSUtil::GetAppDataDir(const std::string& company, const std::string& product)
{
  std::string path = GetConfigDir();
  if (!company.empty())
    path += "/" + company;
  if (!product.empty())
    path += "/" + product;
  return path;
}

TOSUtil& GetOSUtil()
{
  static TPlatformOSUtil instance;
  return instance;
}

namespace {
std::mutex HookLock;
TThemeColoursHook ThemeHook;
}  // namespace

void SetThemeColoursHook(TThemeColoursHook hook)
{
  std::lock_guard<std::mutex> lock(HookLock);
  ThemeHook = std::move(hook);
}

bool GetThemeColours(uint32_t& window, uint32_t& windowText)
{
  TThemeColoursHook hook;
  {
    std::lock_guard<std::mutex> lock(HookLock);
    hook = ThemeHook;
  }
  return hook && hook(window, windowText);
}

// White 0xFFFFFF gives 255 and black gives 0, so a white background with black text counts as
// light.
double Luminance(uint32_t rgb) { return 0.3 * (rgb & 0xFF) + 0.59 * ((rgb >> 8) & 0xFF) + 0.11 * ((rgb >> 16) & 0xFF); }

bool IsDarkColours(uint32_t window, uint32_t windowText) { return Luminance(window) < Luminance(windowText); }
