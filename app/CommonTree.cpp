/*
 * Wraps a Gtk::TreeView as a flat list whose rows hold only a pointer to a TVirtualNode, and asks
 * for every text, picture, comparison and double-click through callback members such as OnGetText,
 * OnGetImage and OnCompareNodes whenever GTK needs them. Rows live in a list store, pass through a
 * filter model that hides nodes marked Filtered, and then through a sort model that the view
 * shows. Iterators from the view therefore go through NodeOf, and store rows reach the view
 * through SortedIterOf. Setup stores an option byte that later also drives the headers, the check
 * box column and the copy/save pop-up menu. Free helpers fit column widths, compare and search
 * cell texts and repair invalid UTF-8.
 */
#include "app/CommonTree.h"

#include "app/ErrorReport.h"
#include "app/ListExport.h"
#include "core/Lang.h"
#include "reports/NaturalCompare.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <glib.h>

// Per-row record owned by the tree's Nodes list; the store row keeps only its raw address.
struct TVirtualNode
{
  // Caller's payload, destroyed by FreeNode after OnFreeNode has seen it.
  std::unique_ptr<TNodeObject> Object;
  Gtk::TreeModel::iterator StoreIter;  // list-store iterators stay valid while the row exists
  // Position of this node in Nodes, so DeleteNode can erase it without searching.
  std::list<std::unique_ptr<TVirtualNode>>::iterator Self;
  // True hides the row through the filter model's visible function; set by FilterRows.
  bool Filtered = false;
  bool Checked = false;
};

TTreeFeatures TTreeFeatures::FromByte(uint8_t o)
{
  // Bits: 1 header sort, 2 copy menu, 4 save menu, 8 check boxes, 16 multi-select, 32 header
  // visible, 64 show root; e.g. 0x09 gives sortable, visible headers with check boxes.
  TTreeFeatures f;
  f.HeaderSort = o & 1;
  f.CopyMenu = o & 2;
  f.SaveMenu = o & 4;
  f.CheckBoxes = o & 8;
  f.MultiSelect = o & 16;
  // A sortable header is always shown, even without bit 32.
  f.HeaderVisible = (o & 1) || (o & 32);
  f.ShowRoot = o & 64;
  return f;
}

int CompareCellTexts(const std::string& text1, const std::string& text2)
{
  // Empty cells sort before any text: "" against "a" gives -1, and two empty cells are equal.
  if (text1.empty())
    return text2.empty() ? 0 : -1;
  if (text2.empty())
    return 1;
  int r = NaturalCompare(text1, text2);
  // Folds the natural comparison to -1, 0 or 1.
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

bool AnyTextContains(const std::vector<std::string>& texts, const std::string& needle)
{
  // Both sides are made valid UTF-8 and upper-cased, so the search ignores case, including
  // non-ASCII letters.
  Glib::ustring upperNeedle = Glib::ustring(ValidUtf8(needle)).uppercase();
  for (const auto& t : texts)
    if (Glib::ustring(ValidUtf8(t)).uppercase().find(upperNeedle) != Glib::ustring::npos)
      return true;
  return false;
}

std::vector<int> FitColumnWidths(const std::vector<TColumnFit>& columns, int delta)
{
  std::vector<int> widths;
  for (const auto& c : columns)
    widths.push_back(c.Width);
  // Hand out the difference in rounds: each round splits what is left evenly over the columns that can
  // still move, so a column held by its limit passes its share on.
  for (int round = 0; round < 64 && delta != 0; ++round) {
    std::vector<size_t> movable;
    for (size_t i = 0; i < columns.size(); ++i) {
      const auto& c = columns[i];
      // Hidden columns keep their width and take no share.
      if (!c.Visible)
        continue;
      if ((delta > 0 && widths[i] < c.MaxWidth) || (delta < 0 && widths[i] > c.MinWidth))
        movable.push_back(i);
    }
    if (movable.empty())
      break;
    // Example: delta 10 over three columns gives share 3 and rest 1, so the widths grow by 4, 3
    // and 3. With delta -10, C++ truncation gives share -3 and rest -1, so the first column
    // shrinks by 4.
    int n = static_cast<int>(movable.size());
    int share = delta / n;
    int rest = delta % n;  // single pixels go to the first columns
    int given = 0;
    for (int k = 0; k < n; ++k) {
      size_t i = movable[k];
      int want = share + (k < std::abs(rest) ? (rest > 0 ? 1 : -1) : 0);
      // Clamping can give a column less than it asked for; given counts what was really moved.
      int next = std::clamp(widths[i] + want, columns[i].MinWidth, columns[i].MaxWidth);
      given += next - widths[i];
      widths[i] = next;
    }
    // No column moved in this round, so further rounds would change nothing.
    if (given == 0)
      break;
    delta -= given;
  }
  return widths;
}

std::string ValidUtf8(const std::string& text)
{
  // Valid text is returned unchanged; otherwise GLib replaces the bad bytes and the copy it
  // returns is freed here.
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return text;
  gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out = fixed;
  g_free(fixed);
  return out;
}

namespace {

// Pairs of a label and a pattern; text first.
const char* const ExportFilter = "TXT|*.txt|CSV|*.csv|HTML|*.htm|XML|*.xml|JSON|*.json";

}  // namespace

// Both constructors build the same model chain; the second is used when the view comes from a
// Gtk::Builder file.
TLazVirtualStringTree::TLazVirtualStringTree() { Init(); }

TLazVirtualStringTree::TLazVirtualStringTree(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>&)
    : Gtk::TreeView(object)
{
  Init();
}

TLazVirtualStringTree::~TLazVirtualStringTree()
{
  // OnFreeNode runs for each remaining node before Nodes releases them.
  for (auto& n : Nodes)
    FreeNode(*n);
}

void TLazVirtualStringTree::Init()
{
  // The only model column is the node pointer; all visible content is computed by the cell data
  // functions.
  Record.add(NodeColumn);
  Store = Gtk::ListStore::create(Record);
  Filter = Gtk::TreeModelFilter::create(Store);
  // A row whose node pointer is still null counts as hidden, as does a node marked Filtered.
  Filter->set_visible_func([this](const Gtk::TreeModel::const_iterator& it) {
    auto* node = static_cast<TVirtualNode*>((*it).get_value(NodeColumn));
    return node && !node->Filtered;
  });
  Sorted = Gtk::TreeModelSort::create(Filter);
  set_model(Sorted);
  // Columns already defined in a Builder file get the same renderers and sort functions as columns
  // added later.
  auto columns = get_columns();
  for (size_t i = 0; i < columns.size(); ++i)
    PrepareColumn(columns[i], static_cast<int>(i));
}

void TLazVirtualStringTree::PrepareColumn(Gtk::TreeViewColumn* column, int index)
{
  // Grows the list to hold index; the current title is kept as the English text that
  // TranslateTexts translates.
  ColumnEnglish.resize(std::max<size_t>(ColumnEnglish.size(), index + 1));
  ColumnEnglish[index] = column->get_title();
  // Drops any renderers the column had so it holds only the icon and text renderers packed below.
  column->clear();
  auto* image = Gtk::manage(new Gtk::CellRendererPixbuf());
  auto* text = Gtk::manage(new Gtk::CellRendererText());
  text->property_ellipsize() = Pango::ELLIPSIZE_END;
  column->pack_start(*image, false);
  column->pack_start(*text, true);
  column->set_cell_data_func(*image, [this, index, image](Gtk::CellRenderer*, const Gtk::TreeModel::iterator& it) {
    // An empty icon name hides the picture so the text starts at the cell's left edge.
    std::string icon = OnGetImage ? OnGetImage(NodeOf(it), index) : std::string();
    image->property_icon_name() = icon;
    image->property_visible() = !icon.empty();
  });
  // Cell texts are set as plain text, never as markup.
  column->set_cell_data_func(*text, [this, index, text](Gtk::CellRenderer*, const Gtk::TreeModel::iterator& it) {
    PVirtualNode node = NodeOf(it);
    text->property_text() = node && OnGetText ? ValidUtf8(OnGetText(node, index)) : std::string();
  });
  // Every column uses fixed sizing, and one without a width gets 100 pixels, so FitColumns can
  // work from get_fixed_width.
  if (column->get_sizing() != Gtk::TREE_VIEW_COLUMN_FIXED)
    column->set_sizing(Gtk::TREE_VIEW_COLUMN_FIXED);
  if (column->get_fixed_width() <= 0)
    column->set_fixed_width(100);
  column->set_resizable(true);
  // The sort id equals the column index. Missing nodes compare equal; OnCompareNodes overrides the
  // text comparison.
  Sorted->set_sort_func(index, [this, index](const Gtk::TreeModel::iterator& a, const Gtk::TreeModel::iterator& b) {
    PVirtualNode na = NodeOf(a), nb = NodeOf(b);
    if (!na || !nb)
      return 0;
    if (OnCompareNodes)
      return OnCompareNodes(na, nb, index);
    if (!OnGetText)
      return 0;
    return CompareCellTexts(OnGetText(na, index), OnGetText(nb, index));
  });
}

int TLazVirtualStringTree::AddColumn(const std::string& english, int width)
{
  // The header shows the translated title, while ColumnEnglish keeps the English one so a language
  // change can re-translate it.
  auto* column = Gtk::manage(new Gtk::TreeViewColumn(Tr(english)));
  column->set_sizing(Gtk::TREE_VIEW_COLUMN_FIXED);
  column->set_fixed_width(width);
  // append_column returns the new column count, so the new index is one less.
  int index = append_column(*column) - 1;
  PrepareColumn(column, index);
  ColumnEnglish[index] = english;
  // Sorting by header is enabled only if Setup has already run with the header-sort bit.
  if (TTreeFeatures::FromByte(SetupOptions).HeaderSort)
    column->set_sort_column(index);
  return index;
}

int TLazVirtualStringTree::ColumnCount() { return static_cast<int>(get_columns().size()); }

std::string TLazVirtualStringTree::ColumnText(int column)
{
  auto* c = get_column(column);
  // Returns an empty string for an index with no column.
  return c ? std::string(c->get_title()) : std::string();
}

void TLazVirtualStringTree::Setup(uint8_t options)
{
  // Kept so AddColumn, the menu builder, GetPopupMenu and the button handler can read the same
  // features later.
  SetupOptions = options;
  TTreeFeatures f = TTreeFeatures::FromByte(options);

  // Whole rows are selected and the selection stays visible without the focus.
  get_selection()->set_mode(f.MultiSelect ? Gtk::SELECTION_MULTIPLE : Gtk::SELECTION_SINGLE);
  // The toggle is added only once, and only when column 0 exists, as that column's first renderer.
  if (f.CheckBoxes && !CheckRenderer && get_column(0)) {
    CheckRenderer = Gtk::manage(new Gtk::CellRendererToggle());
    get_column(0)->pack_start(*CheckRenderer, false);
    get_column(0)->reorder(*CheckRenderer, 0);
    get_column(0)->set_cell_data_func(*CheckRenderer, [this](Gtk::CellRenderer*, const Gtk::TreeModel::iterator& it) {
      PVirtualNode node = NodeOf(it);
      CheckRenderer->property_active() = node && node->Checked;
    });
    CheckRenderer->signal_toggled().connect([this](const Glib::ustring& path) {
      // The path comes from the view, so it is a path in the sort model, not in the store.
      auto it = Sorted->get_iter(path);
      if (PVirtualNode node = NodeOf(it)) {
        node->Checked = !node->Checked;
        // Emits a row change so the toggle is redrawn with the new state.
        InvalidateNode(node);
      }
    });
  }
  set_show_expanders(f.ShowRoot);
  set_enable_tree_lines(!f.ShowRoot);
  set_headers_visible(f.HeaderVisible);
  set_headers_clickable(f.HeaderSort);
  // When header sort is set, each column sorts by its own index, matching the sort function
  // registered in PrepareColumn.
  auto columns = get_columns();
  for (size_t i = 0; i < columns.size(); ++i)
    if (f.HeaderSort)
      columns[i]->set_sort_column(static_cast<int>(i));
  // A menu assigned from outside gets the copy/save entries appended once.
  if (PopupMenu)
    BuildPopupMenu(*PopupMenu);
}

void TLazVirtualStringTree::BuildPopupMenu(Gtk::Menu& menu)
{
  // MenuBuilt makes this run once per tree, whichever menu it is called for first.
  if (MenuBuilt)
    return;
  TTreeFeatures f = TTreeFeatures::FromByte(SetupOptions);
  if (f.CopyMenu || f.SaveMenu) {
    // Adds a separator only if the menu already shows an item of its own.
    for (auto* child : menu.get_children())
      if (child->get_visible()) {
        auto* sep = Gtk::manage(new Gtk::SeparatorMenuItem());
        sep->show();
        menu.append(*sep);
        break;
      }
  }
  if (f.CopyMenu) {
    // Kind selects the enable check in UpdateMenuEntries: 0 copy, 1 copy all, 2 save.
    auto* copy = AddMenuItem(menu, "Copy...", nullptr);
    MenuEntries.back().Kind = 0;
    auto* sub = Gtk::manage(new Gtk::Menu());
    copy->set_submenu(*sub);
    AddMenuItem(*sub, "Copy", [this] { CopySelected(-1); });
    MenuEntries.back().Kind = 0;
    auto* sep = Gtk::manage(new Gtk::SeparatorMenuItem());
    sep->show();
    sub->append(*sep);
    // One entry per column copies just that column. ColumnCaption marks these entries so
    // TranslateTexts relabels them from the column titles.
    for (int i = 0; i < ColumnCount(); ++i) {
      auto* item = Gtk::manage(new Gtk::MenuItem(ColumnText(i)));
      item->signal_activate().connect([this, i] { CopySelected(i); });
      item->show();
      sub->append(*item);
      MenuEntries.push_back({item, {}, 0, true, i});
    }
    AddMenuItem(menu, "Copy All", [this] { CopyAll(); });
    MenuEntries.back().Kind = 1;
  }
  if (f.SaveMenu) {
    AddMenuItem(menu, "Save to File", [this] { ExportToFile(); });
    MenuEntries.back().Kind = 2;
  }
  MenuBuilt = true;
}

Gtk::MenuItem* TLazVirtualStringTree::AddMenuItem(Gtk::Menu& menu, const std::string& english,
                                                  const std::function<void()>& effect)
{
  auto* item = Gtk::manage(new Gtk::MenuItem(Tr(english)));
  if (effect)
    item->signal_activate().connect(effect);
  item->show();
  menu.append(*item);
  // Entries record their English caption so TranslateTexts can translate them again.
  MenuEntries.push_back({item, english, 0, false, -1});
  return item;
}

void TLazVirtualStringTree::UpdateMenuEntries()
{
  for (auto& e : MenuEntries)
    e.Item->set_sensitive(e.Kind == 0 ? CopyUpdate() : e.Kind == 1 ? CopyAllUpdate() : ExportUpdate());
}

void TLazVirtualStringTree::TranslateTexts()
{
  auto columns = get_columns();
  for (size_t i = 0; i < columns.size() && i < ColumnEnglish.size(); ++i)
    columns[i]->set_title(Tr(ColumnEnglish[i]));
  for (auto& e : MenuEntries)
    e.Item->set_label(e.ColumnCaption ? ColumnText(e.Column) : Tr(e.English));
}

Gtk::Menu* TLazVirtualStringTree::GetPopupMenu()
{
  // An assigned menu always takes precedence over the tree's own menu.
  if (PopupMenu)
    return PopupMenu;
  TTreeFeatures f = TTreeFeatures::FromByte(SetupOptions);
  // Without copy or save features the tree shows no pop-up at all.
  if (!f.CopyMenu && !f.SaveMenu)
    return nullptr;
  // The own menu is created lazily, once, and attached to this view.
  if (!OwnPopupMenu) {
    OwnPopupMenu = std::make_unique<Gtk::Menu>();
    OwnPopupMenu->attach_to_widget(*this);
  }
  BuildPopupMenu(*OwnPopupMenu);
  return OwnPopupMenu.get();
}

void TLazVirtualStringTree::GetLinesText(bool selectedOnly, std::vector<std::string>& lines, int column)
{
  // Without a text callback no lines are added. Lines are appended to whatever the vector already
  // holds.
  if (!OnGetText)
    return;
  // At least one column is read, so a view without columns still yields column 0.
  int columns = std::max(1, ColumnCount());
  std::vector<std::string> cells;
  // Rows follow the displayed order, after sorting and filtering.
  for (PVirtualNode node : selectedOnly ? SelectedNodes() : VisibleNodes()) {
    if (!node)
      continue;
    // A column of 0 or more copies only that cell per row; -1 copies whole rows.
    if (column >= 0) {
      lines.push_back(ClipboardColumn(ValidUtf8(OnGetText(node, column))));
      continue;
    }
    cells.clear();
    for (int c = 0; c < columns; ++c)
      cells.push_back(ValidUtf8(OnGetText(node, c)));
    // The program's lists are flat: every row is on level 0.
    lines.push_back(ClipboardRow(cells, 0));
  }
}

std::string TLazVirtualStringTree::ClipboardText(bool selectedOnly, int column)
{
  std::vector<std::string> lines;
  GetLinesText(selectedOnly, lines, column);
  return JoinClipboardLines(lines);
}

void TLazVirtualStringTree::CopySelected(int column)
{
  Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD)->set_text(ClipboardText(true, column));
}

void TLazVirtualStringTree::CopyAll()
{
  Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD)->set_text(ClipboardText(false, -1));
}

std::string TLazVirtualStringTree::ParentFormCaption()
{
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  // Returns the window title only when the top-level is a real window, otherwise empty.
  return window && window->get_is_toplevel() ? std::string(window->get_title()) : std::string();
}

void TLazVirtualStringTree::SaveToFile(const std::string& fileName)
{
  TExportTable table;
  table.Caption = ParentFormCaption();
  std::vector<int> columns;
  auto all = get_columns();
  // Exports only visible columns; columns maps export column k to view column columns[k].
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i]->get_visible()) {
      columns.push_back(static_cast<int>(i));
      table.Header.push_back(ValidUtf8(all[i]->get_title()));
    }
  std::vector<PVirtualNode> rows = VisibleNodes();
  table.RowCount = rows.size();
  // The lambda captures rows and columns by reference, so it is only valid during SaveExportTable
  // below.
  table.Cell = [&](size_t row, size_t column) {
    return OnGetText ? ValidUtf8(OnGetText(rows[row], columns[column])) : std::string();
  };
  // Errors thrown here reach the caller; ExportToFile reports them.
  SaveExportTable(fileName, table);
}

void TLazVirtualStringTree::ExportToFile()
{
  auto* parent = dynamic_cast<Gtk::Window*>(get_toplevel());
  // Modal only above a modal window (which would take its input otherwise): the other windows stay usable.
  SaveDialog = Gtk::FileChooserNative::create("", Gtk::FILE_CHOOSER_ACTION_SAVE);
  bool toplevel = parent && parent->get_is_toplevel();
  if (toplevel)
    SaveDialog->set_transient_for(*parent);
  SaveDialog->set_modal(toplevel && parent->get_modal());
  SaveDialog->set_do_overwrite_confirmation(true);
  // The filter string is translated with its delimiters kept, then split on '|'.
  std::string filter = GlobalLanguage ? GlobalLanguage->TranslateDelimited(ExportFilter, '|') : ExportFilter;
  std::vector<std::string> parts;
  // Example: "TXT|*.txt|CSV|*.csv" splits into TXT, *.txt, CSV and *.csv.
  for (size_t start = 0;;) {
    size_t bar = filter.find('|', start);
    parts.push_back(filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos)
      break;
    start = bar + 1;
  }
  // Parts are taken in label/pattern pairs; an unpaired last part is ignored.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    auto f = Gtk::FileFilter::create();
    f->set_name(parts[i]);
    f->add_pattern(parts[i + 1]);
    // Patterns match case-insensitively, as the writer choice does.
    std::string upper = parts[i + 1];
    for (char& c : upper)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    f->add_pattern(upper);
    SaveDialog->add_filter(f);
  }
  SaveDialog->signal_response().connect([this](int response) {
    // A copy of the dialog reference keeps it alive while the file is written.
    auto dialog = SaveDialog;
    if (response != Gtk::RESPONSE_ACCEPT || !dialog)
      return;
    std::string fileName = dialog->get_filename();
    if (fileName.empty())
      return;
    try {
      SaveToFile(fileName);
    } catch (const std::exception& e) {
      TErrorReport::Show(e.what());
    }
  });
  SaveDialog->show();
}

PVirtualNode TLazVirtualStringTree::AddChild(std::unique_ptr<TNodeObject> obj)
{
  auto node = std::make_unique<TVirtualNode>();
  node->Object = std::move(obj);
  TVirtualNode* raw = node.get();
  // Nodes owns the node; the returned raw pointer stays valid until DeleteNode or Clear.
  Nodes.push_back(std::move(node));
  raw->Self = std::prev(Nodes.end());
  // Appending adds the row first and stores the pointer afterwards; the visible function hides the
  // row until the pointer is set.
  raw->StoreIter = Store->append();
  (*raw->StoreIter)[NodeColumn] = raw;
  return raw;
}

void TLazVirtualStringTree::FreeNode(TVirtualNode& node)
{
  // The callback runs while the object is still present, so it can read it.
  if (OnFreeNode)
    OnFreeNode(&node);
  node.Object.reset();
}

void TLazVirtualStringTree::DeleteNode(PVirtualNode node)
{
  if (!node)
    return;
  // The store row goes first so no cell callback can reach the node after it is freed; erasing
  // from Nodes then destroys it.
  Store->erase(node->StoreIter);
  FreeNode(*node);
  Nodes.erase(node->Self);
}

void TLazVirtualStringTree::Clear()
{
  // Detach the models while emptying, so that a large list is not re-sorted row by row.
  unset_model();
  // Store rows are removed before the nodes they point to are freed.
  Store->clear();
  for (auto& n : Nodes)
    FreeNode(*n);
  Nodes.clear();
  set_model(Sorted);
}

TNodeObject* TLazVirtualStringTree::GetNodeObject(PVirtualNode node) const
{
  return node ? node->Object.get() : nullptr;
}

void TLazVirtualStringTree::SetNodeObject(PVirtualNode node, std::unique_ptr<TNodeObject> obj)
{
  // The previous object is destroyed by the assignment, without OnFreeNode.
  if (node)
    node->Object = std::move(obj);
}

bool TLazVirtualStringTree::GetChecked(PVirtualNode node) const { return node && node->Checked; }

void TLazVirtualStringTree::SetChecked(PVirtualNode node, bool checked)
{
  if (node) {
    node->Checked = checked;
    InvalidateNode(node);
  }
}

bool TLazVirtualStringTree::IsFiltered(PVirtualNode node) const { return node && node->Filtered; }

PVirtualNode TLazVirtualStringTree::NodeOf(const Gtk::TreeModel::iterator& it) const
{
  if (!it)
    return nullptr;
  // Works on sort-model iterators because the sort and filter models pass the stored pointer
  // through.
  return static_cast<TVirtualNode*>((*it).get_value(NodeColumn));
}

Gtk::TreeModel::iterator TLazVirtualStringTree::SortedIterOf(PVirtualNode node)
{
  // A filtered node has no row in the filter model, so it has no row in the view either.
  if (!node || node->Filtered)
    return {};
  auto filterIter = Filter->convert_child_iter_to_iter(node->StoreIter);
  if (!filterIter)
    return {};
  // Converts store to filter, then filter to sort, because each model layer has its own iterators.
  return Sorted->convert_child_iter_to_iter(filterIter);
}

size_t TLazVirtualStringTree::SelectedCount() { return static_cast<size_t>(get_selection()->count_selected_rows()); }

std::vector<PVirtualNode> TLazVirtualStringTree::AllNodes() const
{
  std::vector<PVirtualNode> out;
  for (auto& n : Nodes)
    out.push_back(n.get());
  return out;
}

std::vector<PVirtualNode> TLazVirtualStringTree::VisibleNodes()
{
  std::vector<PVirtualNode> out;
  // Only rows that pass the filter, in sorted order.
  for (auto& row : Sorted->children())
    out.push_back(NodeOf(row));
  return out;
}

std::vector<PVirtualNode> TLazVirtualStringTree::SelectedNodes()
{
  std::vector<PVirtualNode> out;
  for (auto& path : get_selection()->get_selected_rows())
    out.push_back(NodeOf(Sorted->get_iter(path)));
  return out;
}

PVirtualNode TLazVirtualStringTree::FirstSelected()
{
  auto rows = get_selection()->get_selected_rows();
  return rows.empty() ? nullptr : NodeOf(Sorted->get_iter(rows.front()));
}

void TLazVirtualStringTree::SelectNode(PVirtualNode node, bool exclusive)
{
  // A hidden node cannot be selected; the call then does nothing.
  auto it = SortedIterOf(node);
  if (!it)
    return;
  // With exclusive set, any other selection is dropped first.
  if (exclusive)
    get_selection()->unselect_all();
  get_selection()->select(it);
  scroll_to_row(Sorted->get_path(it));
}

void TLazVirtualStringTree::InvalidateNode(PVirtualNode node)
{
  if (node)
    Store->row_changed(Store->get_path(node->StoreIter), node->StoreIter);
}

void TLazVirtualStringTree::Invalidate()
{
  // Cells hold no texts: only a change notice per row makes the readers of the model (accessibility,
  // the sort order) ask for the new texts; a repaint alone would leave them with the old ones.
  Gtk::TreeModel::Path path;
  path.push_back(0);
  // The path and the iterator advance together over the flat store: paths 0, 1, 2 and so on.
  for (auto it = Store->children().begin(); it; ++it) {
    Store->row_changed(path, it);
    path.next();
  }
  queue_draw();
}

bool TLazVirtualStringTree::GetNodeRect(PVirtualNode node, int column, Gdk::Rectangle& rect)
{
  auto it = SortedIterOf(node);
  auto* c = get_column(column);
  if (!it || !c)
    return false;
  get_cell_area(Sorted->get_path(it), *c, rect);
  // A zero height means no cell area was found for the row, and false is returned.
  return rect.get_height() > 0;
}

void TLazVirtualStringTree::FilterRows(const std::string& text)
{
  // One pass with the models detached, so the list is rebuilt and repainted once.
  unset_model();
  int columns = std::max(1, ColumnCount());
  for (auto& n : Nodes) {
    // An empty search text, or no text callback, shows every row again.
    if (text.empty() || !OnGetText) {
      n->Filtered = false;
      continue;
    }
    bool match = false;
    // Stops at the first column that contains the text; the row is hidden only if no column does.
    for (int c = 0; c < columns && !match; ++c)
      match = AnyTextContains({OnGetText(n.get(), c)}, text);
    n->Filtered = !match;
  }
  // Re-evaluates the visible function once for all rows before the view is reattached.
  Filter->refilter();
  set_model(Sorted);
}

void TLazVirtualStringTree::FitColumns()
{
  auto columns = get_columns();
  if (columns.empty())
    return;
  std::vector<TColumnFit> fit;
  int sum = 0;
  for (auto* c : columns) {
    TColumnFit f;
    f.Width = c->get_fixed_width();
    // Columns never shrink below 16 pixels; an unset maximum (0 or less) is treated as 10000.
    f.MinWidth = std::max(c->get_min_width(), 16);
    f.MaxWidth = c->get_max_width() > 0 ? c->get_max_width() : 10000;
    f.Visible = c->get_visible();
    if (f.Visible)
      sum += f.Width;
    fit.push_back(f);
  }
  int scrollBar = 0;
  // Reserves the vertical scroll bar's natural width when the view sits in a scrolled window,
  // whether or not the bar is shown.
  if (auto* sw = dynamic_cast<Gtk::ScrolledWindow*>(get_parent()))
    if (auto* bar = sw->get_vscrollbar()) {
      int min = 0, nat = 0;
      bar->get_preferred_width(min, nat);
      scrollBar = nat;
    }
  // Example: 500 allocated, 15 for the bar and 400 in visible columns gives delta 85 to hand out.
  int delta = get_allocated_width() - scrollBar - sum;
  if (delta == 0)
    return;
  auto widths = FitColumnWidths(fit, delta);
  // Fitting is true only while the new widths are being applied.
  Fitting = true;
  for (size_t i = 0; i < columns.size(); ++i)
    if (widths[i] != fit[i].Width)
      columns[i]->set_fixed_width(widths[i]);
  Fitting = false;
}

void TLazVirtualStringTree::on_size_allocate(Gtk::Allocation& allocation)
{
  Gtk::TreeView::on_size_allocate(allocation);
  // Fit after the allocation, from the main loop: changing widths inside it would ask for a new layout.
  if (allocation.get_width() != FittedWidth && !FitPending) {
    FitPending = true;
    Glib::signal_idle().connect_once([this] {
      FitPending = false;
      FittedWidth = get_allocated_width();
      FitColumns();
    });
  }
}

int TLazVirtualStringTree::SortColumn()
{
  int id = 0;
  Gtk::SortType order;
  // Returns -1 when the model is unsorted or uses a special sort id below 0.
  if (!Sorted->get_sort_column_id(id, order) || id < 0)
    return -1;
  return id;
}

bool TLazVirtualStringTree::SortDescending()
{
  int id = 0;
  // When no column is sorted, the order stays ascending.
  Gtk::SortType order = Gtk::SORT_ASCENDING;
  Sorted->get_sort_column_id(id, order);
  return order == Gtk::SORT_DESCENDING;
}

void TLazVirtualStringTree::SetSort(int column, bool descending)
{
  // Out-of-range columns are ignored, keeping the sort id a valid column index.
  if (column < 0 || column >= ColumnCount())
    return;
  Sorted->set_sort_column(column, descending ? Gtk::SORT_DESCENDING : Gtk::SORT_ASCENDING);
}

bool TLazVirtualStringTree::on_button_press_event(GdkEventButton* event)
{
  TTreeFeatures f = TTreeFeatures::FromByte(SetupOptions);
  // Only clicks in the rows area are handled here; header clicks go to the base class.
  if (event->window != get_bin_window()->gobj())
    return Gtk::TreeView::on_button_press_event(event);
  Gtk::TreeModel::Path path;
  Gtk::TreeViewColumn* column = nullptr;
  int cellX = 0, cellY = 0;
  bool onRow = get_path_at_pos(static_cast<int>(event->x), static_cast<int>(event->y), path, column, cellX, cellY);

  if (event->type == GDK_BUTTON_PRESS && event->button == 3) {
    // A single-select list selects the row under the pointer; a multi-select list keeps its selection.
    if (onRow && !f.MultiSelect) {
      get_selection()->unselect_all();
      get_selection()->select(path);
      set_cursor(path);
    }
    if (Gtk::Menu* menu = GetPopupMenu()) {
      UpdateMenuEntries();
      if (!menu->get_attach_widget())
        menu->attach_to_widget(*this);
      menu->popup_at_pointer(reinterpret_cast<GdkEvent*>(event));
    }
    // The press is consumed, so the base class does not change a multi-select selection.
    return true;
  }

  if (event->type == GDK_2BUTTON_PRESS && event->button == 1) {
    bool onCheck = false;
    // A double click on the check box only toggles it and does not open the row.
    if (onRow && CheckRenderer && column == get_column(0)) {
      int start = 0, width = 0;
      if (column->get_cell_position(*CheckRenderer, start, width))
        onCheck = cellX >= start && cellX < start + width;
    }
    if (onRow && !onCheck && OnNodeDblClick) {
      // The callback gets -1 as the column if the click was not inside a column.
      int index = -1;
      auto columns = get_columns();
      for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i] == column)
          index = static_cast<int>(i);
      OnNodeDblClick(NodeOf(Sorted->get_iter(path)), index);
    }
    // Double clicks are consumed even when no handler is set.
    return true;
  }
  return Gtk::TreeView::on_button_press_event(event);
}
