/*
 * Keeps each window's English texts so they can be re-translated from source, and gives accessible
 * names to controls that lack them. Collect walks the widget tree once after the layout loads and
 * records one slot per widget, kind and index; Set adds texts that code assigns later. Translate
 * passes each recorded English text through Tr and writes it back through Apply, so a translated
 * string is never translated again. Controls found unnamed during the walk are listed and named
 * again after every Translate or NameControls, because the labels they take their names from may
 * have changed.
 */
#include "app/windows/FormTexts.h"

#include "core/base/Lang.h"

#include <algorithm>

void NameAfterLabel(Gtk::Widget& control)
{
  // The relation set is a new reference and is released below. Names of all labelled-by targets
  // are joined with single blanks, and empty ones are skipped; for example, two labels "Port" and
  // "Range" give "Port Range".
  AtkObject* accessible = gtk_widget_get_accessible(control.gobj());
  std::string name;
  AtkRelationSet* relations = atk_object_ref_relation_set(accessible);
  if (AtkRelation* labelledBy = atk_relation_set_get_relation_by_type(relations, ATK_RELATION_LABELLED_BY)) {
    GPtrArray* labels = atk_relation_get_target(labelledBy);
    for (guint i = 0; i < labels->len; ++i) {
      const char* text = atk_object_get_name(ATK_OBJECT(g_ptr_array_index(labels, i)));
      if (text && *text)
        name += (name.empty() ? "" : " ") + std::string(text);
    }
  }
  g_object_unref(relations);
  // With no label text, the tooltip is the fallback. If that is empty too, the existing name is
  // left alone.
  if (name.empty())
    name = control.get_tooltip_text();
  if (!name.empty())
    atk_object_set_name(accessible, name.c_str());
}

void SetLabelledBy(Gtk::Widget& control, Gtk::Widget& label)
{
  AtkObject* controlObject = gtk_widget_get_accessible(control.gobj());
  AtkObject* labelObject = gtk_widget_get_accessible(label.gobj());
  // Both directions are added so that the label also reports the control it labels.
  atk_object_add_relationship(controlObject, ATK_RELATION_LABELLED_BY, labelObject);
  atk_object_add_relationship(labelObject, ATK_RELATION_LABEL_FOR, controlObject);
}

void AddStockButtons(Gtk::Dialog& dialog, Gtk::ButtonsType buttons)
{
  // Cancel is added before OK, so OK comes last. Any other buttons type adds nothing.
  if (buttons == Gtk::BUTTONS_OK_CANCEL)
    dialog.add_button(Tr("Cancel"), Gtk::RESPONSE_CANCEL);
  if (buttons == Gtk::BUTTONS_OK || buttons == Gtk::BUTTONS_OK_CANCEL)
    dialog.add_button(Tr("OK"), Gtk::RESPONSE_OK);
}

void TFormTexts::Record(Gtk::Widget& widget, TKind kind, const std::string& english, int index)
{
  // An empty text is never recorded, so data widgets left empty in the layout get no slot.
  if (english.empty())
    return;
  // A widget, kind and index that is already recorded gets its English updated in place, so
  // collecting twice or calling Set again does not duplicate slots.
  for (auto& slot : Slots)
    if (slot.Widget == &widget && slot.Kind == kind && slot.Index == index) {
      slot.English = english;
      return;
    }
  Slots.push_back({&widget, kind, english, index});
}

void TFormTexts::Collect(Gtk::Widget& root, const std::set<const Gtk::Widget*>& skip)
{
  if (auto* window = dynamic_cast<Gtk::Window*>(&root))
    Record(root, TKind::Title, window->get_title());
  Walk(root, skip);
}

void TFormTexts::Walk(Gtk::Widget& widget, const std::set<const Gtk::Widget*>& skip)
{
  // A label is named by its own text, even an empty one.
  if (widget.get_can_focus() && !dynamic_cast<Gtk::Label*>(&widget) &&
      std::find(Unnamed.begin(), Unnamed.end(), &widget) == Unnamed.end()) {
    const char* name = atk_object_get_name(gtk_widget_get_accessible(widget.gobj()));
    if (!name || !*name)
      Unnamed.push_back(&widget);
  }
  if (skip.count(&widget))
    return;
  Record(widget, TKind::Tooltip, widget.get_tooltip_text());
  if (auto* tool = dynamic_cast<Gtk::ToolButton*>(&widget)) {
    Record(widget, TKind::Text, tool->get_label());
  } else if (auto* item = dynamic_cast<Gtk::MenuItem*>(&widget)) {
    Record(widget, TKind::Text, item->get_label());
    if (auto* sub = item->get_submenu())
      Walk(*sub, skip);
    // Returning here means the item's label child is never recorded as a separate Label slot.
    return;  // the item's own label child is covered by the item
  } else if (auto* button = dynamic_cast<Gtk::Button*>(&widget)) {
    // A button made from a label keeps it as its own text; one with other content is walked below.
    if (!button->get_label().empty()) {
      Record(widget, TKind::Text, button->get_label());
      // Returning here leaves the button's internal label unwalked, so the text is not recorded
      // twice.
      return;
    }
  } else if (auto* frame = dynamic_cast<Gtk::Frame*>(&widget)) {
    // Setting a frame's label replaces its label widget: only the frame itself is recorded.
    Record(widget, TKind::Text, frame->get_label());
    if (auto* child = frame->get_child())
      Walk(*child, skip);
    return;
  } else if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) {
    Record(widget, TKind::Text, label->get_label());
  } else if (auto* tree = dynamic_cast<Gtk::TreeView*>(&widget)) {
    auto columns = tree->get_columns();
    for (size_t i = 0; i < columns.size(); ++i)
      Record(widget, TKind::ColumnTitle, columns[i]->get_title(), static_cast<int>(i));
  }
  if (auto* notebook = dynamic_cast<Gtk::Notebook*>(&widget)) {
    for (int i = 0; i < notebook->get_n_pages(); ++i) {
      auto* page = notebook->get_nth_page(i);
      // A skipped page keeps its data tab text, but its page is still walked so that its focusable
      // controls are checked for names.
      if (page && !skip.count(page))
        Record(widget, TKind::TabLabel, notebook->get_tab_label_text(*page), i);
      if (page)
        Walk(*page, skip);
    }
    // Pages have already been walked here, so the generic container walk below is skipped for
    // notebooks.
    return;
  }
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
    for (auto* child : container->get_children())
      Walk(*child, skip);
  }
}

void TFormTexts::Set(Gtk::Widget& widget, TKind kind, const std::string& english)
{
  Record(widget, kind, english);
  // Only slots with index -1 are applied now, so tab labels and column titles, which carry an
  // index, are not applied by Set.
  for (const auto& slot : Slots)
    if (slot.Widget == &widget && slot.Kind == kind && slot.Index == -1)
      Apply(slot, Tr(english));
}

void TFormTexts::Translate() const
{
  for (const auto& slot : Slots)
    Apply(slot, Tr(slot.English));
  NameControls();
}

void TFormTexts::NameControls() const
{
  for (auto* control : Unnamed)
    NameAfterLabel(*control);
}

std::string TFormTexts::English(const Gtk::Widget& widget, TKind kind) const
{
  // Returns the first matching slot of any index. For columns or tabs, this is the one with the
  // lowest recorded position.
  for (const auto& slot : Slots)
    if (slot.Widget == &widget && slot.Kind == kind)
      return slot.English;
  return {};
}

void TFormTexts::Apply(const TSlot& slot, const std::string& text)
{
  Gtk::Widget* w = slot.Widget;
  // Tab and column slots find their target by the index recorded at Collect. If that page or
  // column no longer exists, nothing is set.
  switch (slot.Kind) {
    case TKind::Tooltip:
      w->set_tooltip_text(text);
      break;
    case TKind::Title:
      if (auto* window = dynamic_cast<Gtk::Window*>(w))
        window->set_title(text);
      break;
    case TKind::TabLabel:
      if (auto* notebook = dynamic_cast<Gtk::Notebook*>(w))
        if (auto* page = notebook->get_nth_page(slot.Index))
          notebook->set_tab_label_text(*page, text);
      break;
    case TKind::ColumnTitle:
      if (auto* tree = dynamic_cast<Gtk::TreeView*>(w))
        if (auto* column = tree->get_column(slot.Index))
          column->set_title(text);
      break;
    case TKind::Text:
      // These cases are tested in the same order as in Walk, so each widget gets its text back
      // through the same setter its text was read from.
      if (auto* tool = dynamic_cast<Gtk::ToolButton*>(w))
        tool->set_label(text);
      else if (auto* item = dynamic_cast<Gtk::MenuItem*>(w))
        item->set_label(text);
      else if (auto* button = dynamic_cast<Gtk::Button*>(w))
        button->set_label(text);
      else if (auto* frame = dynamic_cast<Gtk::Frame*>(w))
        frame->set_label(text);
      else if (auto* label = dynamic_cast<Gtk::Label*>(w))
        label->set_text(text);  // plain text: never markup
      break;
  }
}
