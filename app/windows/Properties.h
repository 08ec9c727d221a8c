#pragma once
// The properties window of one device: three facts, the device's comment and its known flag. It serves the
// main list (a scan result) and the device manager (a stored device); it stores nothing itself: the caller
// reads cbKnownDevice and Comment() back on OK.
#include "app/windows/BaseDialog.h"
#include "net/NetUtil.h"

#include <functional>

class TfmProperties : public TfmBaseDialog
{
public:
  TfmProperties(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);

  static std::unique_ptr<TfmProperties> CreateForScanResult(Gtk::Window* owner, const THWAddr& mac,
                                                            const std::string& ipText, const std::string& macText,
                                                            const std::string& vendorText);
  static std::unique_ptr<TfmProperties> CreateForStoredDevice(Gtk::Window* owner, const THWAddr& mac,
                                                              const std::string& macText, const std::string& vendorText,
                                                              const std::string& lastSeenText);

  THWAddr DeviceMAC{};
  std::string MacText;
  std::string VendorText;

  Gtk::Label* lbText[3] = {};
  Gtk::Label* lbValue[3] = {};
  Gtk::TextView* mmComment = nullptr;
  Gtk::CheckButton* cbKnownDevice = nullptr;
  Gtk::Button* btOK = nullptr;
  Gtk::Button* btActivity = nullptr;

  // The Activity button: opens the device's activity window owned by this one (so it closes with it).
  std::function<void(Gtk::Window& owner, const THWAddr& mac, const std::string& macText, const std::string& vendorText)>
      OnActivity;

  void SetComment(const std::string& comment);
  std::string Comment() const;
  void btActivityClick();

protected:
  // Windows opened from this one (the activity window) close with it.
  void on_hide() override;

private:
  void SetRows(const std::vector<std::pair<std::string, std::string>>& rows);
  bool mmCommentKeyPress(GdkEventKey* event);
};
