#pragma once
// The version check at start-up.
// TODO(version check): ask the maker's site when due and offer the download. Until then CheckIfDue does
// nothing; the settings that belong to it are kept and saved all the same.
#include <string>

class TOnlineUpdate
{
public:
  TOnlineUpdate(std::string versionUrl, std::string downloadPage)
      : VersionUrl(std::move(versionUrl)), DownloadPage(std::move(downloadPage))
  {}
  bool AutoCheck = true;
  double LastCheck = 0;  // day number of the last automatic check
  std::string VersionUrl;
  std::string DownloadPage;
  void CheckIfDue() {}
};
