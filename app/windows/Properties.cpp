/*
 * Fills the properties window of one device from one of two row sets, and wires its Activity
 * button and the comment's Enter key. Both factories load the same layout, remember the MAC, its
 * text and the vendor for the Activity call, and pass caption/value pairs to SetRows. Captions go
 * through the form's text table so that they are translated, while values are shown as given.
 * Hiding the window first closes any visible window that is transient for it.
 */
#include "app/windows/Properties.h"

#include "app/windows/CommonTree.h"
#include "app/rules/MainCommands.h"

TfmProperties::TfmProperties(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder)
    : TfmBaseDialog(object, builder)
{
  for (int i = 0; i < 3; ++i) {
    // Widgets lbText1..lbText3 and lbValue1..lbValue3 map to array indices 0..2.
    builder->get_widget("lbText" + std::to_string(i + 1), lbText[i]);
    builder->get_widget("lbValue" + std::to_string(i + 1), lbValue[i]);
  }
  builder->get_widget("mmComment", mmComment);
  builder->get_widget("cbKnownDevice", cbKnownDevice);
  builder->get_widget("btOK", btOK);
  builder->get_widget("btActivity", btActivity);
  // The value labels and the comment hold data, so they are left out of the recorded captions.
  std::set<const Gtk::Widget*> data;
  for (auto* value : lbValue)
    data.insert(value);
  data.insert(mmComment);
  CollectTexts(data);
  btActivity->signal_clicked().connect(sigc::mem_fun(*this, &TfmProperties::btActivityClick));
  // Enter in the comment accepts the window instead of starting a new line.
  mmComment->signal_key_press_event().connect(sigc::mem_fun(*this, &TfmProperties::mmCommentKeyPress), false);
}

std::unique_ptr<TfmProperties> TfmProperties::CreateForScanResult(Gtk::Window* owner, const THWAddr& mac,
                                                                  const std::string& ipText, const std::string& macText,
                                                                  const std::string& vendorText)
{
  auto w = Load<TfmProperties>("Properties.ui", "fmProperties", owner);
  w->DeviceMAC = mac;
  w->MacText = macText;
  w->VendorText = vendorText;
  // The rule layer's rows are copied into plain caption/value pairs for SetRows.
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& r : ScanResultRows(ipText, macText, vendorText))
    rows.emplace_back(r.Caption, r.Value);
  w->SetRows(rows);
  return w;
}

std::unique_ptr<TfmProperties> TfmProperties::CreateForStoredDevice(Gtk::Window* owner, const THWAddr& mac,
                                                                    const std::string& macText,
                                                                    const std::string& vendorText,
                                                                    const std::string& lastSeenText)
{
  auto w = Load<TfmProperties>("Properties.ui", "fmProperties", owner);
  w->DeviceMAC = mac;
  w->MacText = macText;
  w->VendorText = vendorText;
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& r : StoredDeviceRows(macText, vendorText, lastSeenText))
    rows.emplace_back(r.Caption, r.Value);
  w->SetRows(rows);
  return w;
}

void TfmProperties::SetRows(const std::vector<std::pair<std::string, std::string>>& rows)
{
  // At most three rows are shown and any extras are dropped; with two rows, the third pair of
  // labels keeps its layout text.
  for (size_t i = 0; i < 3 && i < rows.size(); ++i) {
    Texts.Set(*lbText[i], TFormTexts::TKind::Text, rows[i].first);
    lbValue[i]->set_text(ValidUtf8(rows[i].second));  // data: shown as given, never translated
  }
}

void TfmProperties::SetComment(const std::string& comment) { mmComment->get_buffer()->set_text(ValidUtf8(comment)); }

// Returns the whole buffer, line breaks included.
std::string TfmProperties::Comment() const { return mmComment->get_buffer()->get_text(); }

void TfmProperties::btActivityClick()
{
  // Without a handler the button does nothing.
  if (OnActivity)
    OnActivity(*this, DeviceMAC, MacText, VendorText);
}

// Connected ahead of the text view's own handler, so returning true keeps the newline out of the
// buffer.
bool TfmProperties::mmCommentKeyPress(GdkEventKey* event)
{
  // Main Enter, keypad Enter and ISO Enter all count; modifier state is not checked, so
  // Shift+Enter accepts as well.
  if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter || event->keyval == GDK_KEY_ISO_Enter) {
    response(Gtk::RESPONSE_OK);
    return true;
  }
  return false;
}

void TfmProperties::on_hide()
{
  // Every visible toplevel whose transient parent is this window is closed, the activity window
  // among them, before the base class hides this one.
  for (Gtk::Window* w : Gtk::Window::list_toplevels())
    if (w->get_transient_for() == this && w->get_visible())
      w->close();
  TfmBaseDialog::on_hide();
}
