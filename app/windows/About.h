#pragma once
// The About window: the program's logo, name, version and processor architecture, the maker's notice and,
// when the maker's site is configured, its address, which opens in the browser when clicked.
#include "app/windows/BaseDialog.h"

class TfmAbout : public TfmBaseDialog
{
public:
  TfmAbout(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);

  // siteUrl: the checked address of the maker's site, or empty when none is configured.
  static std::unique_ptr<TfmAbout> Create(Gtk::Window* owner, const std::string& siteUrl);

  Gtk::Image* imLogo = nullptr;
  Gtk::Label* lbVersion = nullptr;
  Gtk::Label* lbInfo = nullptr;
  std::string SiteUrl;

  void FormCreate();
  void lbVersionClick();
  static std::string GetProductVersion();

private:
  Gtk::EventBox* evVersion = nullptr;
};
