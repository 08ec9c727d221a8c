#include "app/windows/About.h"

#include "app/desktop/Browser.h"
#include "app/rules/MainCommands.h"
#include "core/base/Lang.h"

TfmAbout::TfmAbout(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder) : TfmBaseDialog(object, builder)
{
  builder->get_widget("imLogo", imLogo);
  builder->get_widget("lbVersion", lbVersion);
  builder->get_widget("lbInfo", lbInfo);
  builder->get_widget("evVersion", evVersion);
  CollectTexts({lbVersion});
  evVersion->add_events(Gdk::BUTTON_PRESS_MASK);
  evVersion->signal_button_press_event().connect([this](GdkEventButton* event) {
    if (event->button == 1)
      lbVersionClick();
    return true;
  });
}

// SiteUrl is set before FormCreate, because FormCreate reads it for the shown text and for the
// cursor.
std::unique_ptr<TfmAbout> TfmAbout::Create(Gtk::Window* owner, const std::string& siteUrl)
{
  auto w = Load<TfmAbout>("About.ui", "fmAbout", owner);
  w->SiteUrl = siteUrl;
  w->FormCreate();
  return w;
}

void TfmAbout::FormCreate()
{
  std::string text = AboutVersionLine("Skeldwatch", GetProductVersion(), BuildArchitecture()) + "\n" +
                     FormatTr("Copyright © %d %s", AboutYear(), "Brannoquist");
  // Without a configured site there is no address to show or open.
  if (!SiteUrl.empty())
    text += "\n" + SiteUrl.substr(SiteUrl.find("://") + 3);
  lbVersion->set_text(text);
  try {
    imLogo->set(Gdk::Pixbuf::create_from_resource("/skeldwatch/app/MAIN_ICON_WINDOWS", 64, 64, true));
  } catch (const Glib::Error&) {
    // Without an SVG loader the window shows no logo.
  }
  // The event box has a window only once it is realized, so the pointer cursor can be set only
  // then.
  evVersion->signal_realize().connect([this] {
    if (!SiteUrl.empty())
      evVersion->get_window()->set_cursor(Gdk::Cursor::create(get_display(), "pointer"));
  });
}

void TfmAbout::lbVersionClick()
{
  if (!SiteUrl.empty())
    OpenInBrowser(SiteUrl + "/");
}

std::string TfmAbout::GetProductVersion() { return ProgramVersion(); }
