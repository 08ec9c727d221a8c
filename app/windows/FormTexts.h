#pragma once
// The English source of every text a window shows, recorded once when its layout is loaded, so that the
// window can be translated into any language and back without ever translating a translation. Layouts
// hold English texts only; widgets that show data are left empty in the layout (or excluded here) and
// their texts are never passed through the translation table.
#include <gtkmm.h>

#include <set>
#include <string>
#include <vector>

// Assistive technology reads a control by its accessible name, which the toolkit leaves empty for a control
// without a text of its own (an entry, a spin button, a picture button, a list). Gives control the name of
// what labels it on screen: its labelled-by relations (a label whose mnemonic widget it is, a frame, its
// window), else its tooltip. A control that nothing labels keeps its name.
void NameAfterLabel(Gtk::Widget& control);
// The labelled-by relation of a control built in code, as a layout gives it.
void SetLabelledBy(Gtk::Widget& control, Gtk::Widget& label);
// The toolkit's stock buttons are captioned in the desktop's language, not the program's: a dialog of the
// program is made with none (Gtk::BUTTONS_NONE) and gets them here, translated, in the toolkit's order.
// Gtk::BUTTONS_OK and Gtk::BUTTONS_OK_CANCEL.
void AddStockButtons(Gtk::Dialog& dialog, Gtk::ButtonsType buttons);

class TFormTexts
{
public:
  enum class TKind
  {
    Text,
    Tooltip,
    Title,
    TabLabel,
    ColumnTitle
  };

  // Records every non-empty text below root: labels, buttons and check boxes, frame labels, menu items,
  // tool buttons, notebook tab labels, tree column titles, tooltips, and the title when root is a window.
  // Widgets listed in skip (and everything below them) are data and are left alone; their names, which
  // come from their labels, are still given.
  void Collect(Gtk::Widget& root, const std::set<const Gtk::Widget*>& skip = {});
  // A text set by code: its English source, applied translated now and on every Translate.
  void Set(Gtk::Widget& widget, TKind kind, const std::string& english);
  // Applies the current language to every recorded text, and names the controls that had no name of their
  // own when collected after what labels them now.
  void Translate() const;
  // Names those controls again, after code changed a text that labels one.
  void NameControls() const;
  // The recorded English source of a widget's text, or "" when none is recorded.
  std::string English(const Gtk::Widget& widget, TKind kind = TKind::Text) const;

private:
  struct TSlot
  {
    Gtk::Widget* Widget;
    TKind Kind;
    std::string English;
    int Index;  // the column of a tree view, the page of a notebook
  };
  std::vector<TSlot> Slots;
  std::vector<Gtk::Widget*> Unnamed;

  void Walk(Gtk::Widget& widget, const std::set<const Gtk::Widget*>& skip);
  void Record(Gtk::Widget& widget, TKind kind, const std::string& english, int index = -1);
  static void Apply(const TSlot& slot, const std::string& text);
};
