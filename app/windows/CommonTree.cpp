#include "app/windows/CommonTree.h"

#include "app/windows/ErrorReport.h"
#include "app/windows/SaveFile.h"
#include "app/rules/ListExport.h"
#include "core/base/Lang.h"
#include "core/base/ShownText.h"
#include "reports/NaturalCompare.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <glib.h>

struct TVirtualNode
{
  std::unique_ptr<TNodeObject> Object;
  Gtk::TreeModel::iterator StoreIter;  // list-store iterators stay valid while the row exists
  std::list<std::unique_ptr<TVirtualNode>>::iterator Self;
  bool Filtered = false;
  bool Checked = false;
  size_t Pos = 0;  // place in the display order; valid while the tree's positions are not stale
};

TTreeFeatures TTreeFeatures::FromByte(uint8_t o)
{
  TTreeFeatures f;
  f.HeaderSort = o & 1;
  f.CopyMenu = o & 2;
  f.SaveMenu = o & 4;
  f.CheckBoxes = o & 8;
  f.MultiSelect = o & 16;
  f.HeaderVisible = (o & 1) || (o & 32);
  f.ShowRoot = o & 64;
  return f;
}

int CompareCellTexts(const std::string& text1, const std::string& text2)
{
  if (text1.empty())
    return text2.empty() ? 0 : -1;
  if (text2.empty())
    return 1;
  int r = NaturalCompare(text1, text2);
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

namespace {

bool IsAscii(const std::string& text)
{
  for (unsigned char c : text)
    if (c >= 0x80)
      return false;
  return true;
}

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

TTextMatcher::TTextMatcher(const std::string& needle)
    : Upper(Glib::ustring(ValidUtf8(needle)).uppercase()), AsciiNeedle(IsAscii(Upper))
{}

bool TTextMatcher::Matches(const std::string& text) const
{
  // The common case, ASCII on both sides, without converting the text.
  if (AsciiNeedle && IsAscii(text)) {
    auto it = std::search(text.begin(), text.end(), Upper.begin(), Upper.end(),
                          [](char a, char b) { return AsciiUpper(a) == b; });
    return it != text.end() || Upper.empty();
  }
  return Glib::ustring(ValidUtf8(text)).uppercase().find(Upper) != std::string::npos;
}

bool AnyTextContains(const std::vector<std::string>& texts, const std::string& needle)
{
  TTextMatcher matcher(needle);
  for (const auto& t : texts)
    if (matcher.Matches(t))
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
      if (!c.Visible)
        continue;
      if ((delta > 0 && widths[i] < c.MaxWidth) || (delta < 0 && widths[i] > c.MinWidth))
        movable.push_back(i);
    }
    if (movable.empty())
      break;
    int n = static_cast<int>(movable.size());
    int share = delta / n;
    int rest = delta % n;  // single pixels go to the first columns
    int given = 0;
    for (int k = 0; k < n; ++k) {
      size_t i = movable[k];
      int want = share + (k < std::abs(rest) ? (rest > 0 ? 1 : -1) : 0);
      int next = std::clamp(widths[i] + want, columns[i].MinWidth, columns[i].MaxWidth);
      given += next - widths[i];
      widths[i] = next;
    }
    if (given == 0)
      break;
    delta -= given;
  }
  return widths;
}

std::string ValidUtf8(const std::string& text)
{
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

TLazVirtualStringTree::TLazVirtualStringTree() { Init(); }

TLazVirtualStringTree::TLazVirtualStringTree(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>&)
    : Gtk::TreeView(object)
{
  Init();
}

TLazVirtualStringTree::~TLazVirtualStringTree()
{
  for (auto& n : Nodes)
    FreeNode(*n);
}

void TLazVirtualStringTree::Init()
{
  Record.add(NodeColumn);
  Store = Gtk::ListStore::create(Record);
  auto columns = get_columns();
  for (size_t i = 0; i < columns.size(); ++i)
    PrepareColumn(columns[i], static_cast<int>(i));
  AttachModels();
}

// The store holds the rows the find filter shows, in display order; every row, shown or not, is in Order.
// For many changes at once the view lets go of the store, so that it follows no single step.
void TLazVirtualStringTree::DetachModels()
{
  if (!Attached)
    return;
  unset_model();
  Attached = false;
}

void TLazVirtualStringTree::AttachModels()
{
  if (Attached || UpdateCount > 0)
    return;
  set_model(Store);
  Attached = true;
  // Letting go of a model takes the sort arrows down with it.
  ShowSortIndicators();
}

// The store row before which a row at place in Order goes: the next shown row's, or the end.
Gtk::TreeModel::iterator TLazVirtualStringTree::StoreIterAt(size_t place) const
{
  for (size_t i = place; i < Order.size(); ++i)
    if (!Order[i]->Filtered)
      return Order[i]->StoreIter;
  return Store->children().end();
}

void TLazVirtualStringTree::BeginUpdate()
{
  ++UpdateCount;
  DetachModels();
}

void TLazVirtualStringTree::EndUpdate()
{
  if (UpdateCount > 0 && --UpdateCount == 0) {
    SortRows();
    AttachModels();
  }
}

// Sorting is done here, over the rows' objects, and handed to the list store as one reordering: the
// toolkit's sort model reaches each row through several iterator conversions per comparison, which makes
// a list of many thousand rows take seconds.
bool TLazVirtualStringTree::RowLess(PVirtualNode a, PVirtualNode b, int column, bool descending) const
{
  if (descending)
    std::swap(a, b);
  if (OnCompareNodes)
    return OnCompareNodes(a, b, column) < 0;
  if (!OnGetText)
    return false;
  return CompareCellTexts(OnGetText(a, column), OnGetText(b, column)) < 0;
}

void TLazVirtualStringTree::Renumber()
{
  for (size_t i = 0; i < Order.size(); ++i)
    Order[i]->Pos = i;
  PositionsStale = false;
}

void TLazVirtualStringTree::SortRows()
{
  if (SortCol < 0 || SortCol >= ColumnCount() || Order.size() < 2)
    return;
  if (PositionsStale)
    Renumber();
  std::vector<PVirtualNode> sorted = Order;
  if (OnCompareNodes || !OnGetText) {
    std::stable_sort(sorted.begin(), sorted.end(),
                     [this](PVirtualNode a, PVirtualNode b) { return RowLess(a, b, SortCol, SortDesc); });
  } else {
    // Each row's text once, not once per comparison.
    std::vector<std::pair<std::string, PVirtualNode>> keyed;
    keyed.reserve(sorted.size());
    for (PVirtualNode n : sorted)
      keyed.emplace_back(OnGetText(n, SortCol), n);
    std::stable_sort(keyed.begin(), keyed.end(), [this](const auto& a, const auto& b) {
      return SortDesc ? CompareCellTexts(b.first, a.first) < 0 : CompareCellTexts(a.first, b.first) < 0;
    });
    for (size_t i = 0; i < keyed.size(); ++i)
      sorted[i] = keyed[i].second;
  }
  // The store holds the shown rows only: their old places among themselves, in the new order.
  size_t shown = 0;
  for (PVirtualNode n : Order)
    if (!n->Filtered)
      n->Pos = shown++;
  std::vector<int> newOrder;
  newOrder.reserve(shown);
  bool changed = false;
  for (PVirtualNode n : sorted)
    if (!n->Filtered) {
      changed = changed || n->Pos != newOrder.size();
      newOrder.push_back(static_cast<int>(n->Pos));
    }
  Order = std::move(sorted);
  Renumber();
  if (changed)
    Store->reorder(newOrder);
}

// Where a row belongs in the sorted order (after its equals), ignoring the row itself.
size_t TLazVirtualStringTree::SortedPlace(PVirtualNode node) const
{
  auto it = std::upper_bound(Order.begin(), Order.end(), node,
                             [this](PVirtualNode a, PVirtualNode b) { return RowLess(a, b, SortCol, SortDesc); });
  return static_cast<size_t>(it - Order.begin());
}

void TLazVirtualStringTree::ShowSortIndicators()
{
  for (Gtk::TreeViewColumn* c : get_columns()) {
    c->set_sort_indicator(SortCol >= 0 && IndexOf(c) == SortCol);
    c->set_sort_order(SortDesc ? Gtk::SORT_DESCENDING : Gtk::SORT_ASCENDING);
  }
}

void TLazVirtualStringTree::HeaderClick(int column)
{
  if (!TTreeFeatures::FromByte(SetupOptions).HeaderSort)
    return;
  // Another column sorts ascending; the sorted column reverses.
  SetSort(column, column == SortCol ? !SortDesc : false);
}

void TLazVirtualStringTree::ConnectHeader(int index)
{
  if (static_cast<int>(HeaderConnected.size()) <= index)
    HeaderConnected.resize(index + 1, false);
  if (HeaderConnected[index])
    return;
  HeaderConnected[index] = true;
  auto* column = get_column(index);
  column->set_clickable(true);
  column->signal_clicked().connect([this, index] { HeaderClick(index); });
}

void TLazVirtualStringTree::PrepareColumn(Gtk::TreeViewColumn* column, int index)
{
  ColumnEnglish.resize(std::max<size_t>(ColumnEnglish.size(), index + 1));
  ColumnEnglish[index] = column->get_title();
  IndexedColumns.resize(ColumnEnglish.size(), nullptr);
  IndexedColumns[index] = column;
  column->clear();
  auto* image = Gtk::manage(new Gtk::CellRendererPixbuf());
  auto* text = Gtk::manage(new Gtk::CellRendererText());
  text->property_ellipsize() = Pango::ELLIPSIZE_END;
  column->pack_start(*image, false);
  column->pack_start(*text, true);
  column->set_cell_data_func(*image, [this, index, image](Gtk::CellRenderer*, const Gtk::TreeModel::iterator& it) {
    std::string icon = OnGetImage ? OnGetImage(NodeOf(it), index) : std::string();
    image->property_icon_name() = icon;
    image->property_visible() = !icon.empty();
  });
  // Cell texts are set as plain text, never as markup, without the control and direction characters a name
  // from the network may carry, and cut as a label's data is (a comment of megabytes would take seconds at
  // every repaint); copies and exports take the texts as they are.
  column->set_cell_data_func(*text, [this, index, text](Gtk::CellRenderer*, const Gtk::TreeModel::iterator& it) {
    PVirtualNode node = NodeOf(it);
    text->property_text() = node && OnGetText ? DisplayText(ShortText(OnGetText(node, index))) : std::string();
  });
  if (column->get_sizing() != Gtk::TREE_VIEW_COLUMN_FIXED)
    column->set_sizing(Gtk::TREE_VIEW_COLUMN_FIXED);
  if (column->get_fixed_width() <= 0)
    column->set_fixed_width(100);
  column->set_resizable(true);
  // Translated captions are often longer than the English ones: the column grows to show its caption
  // whole, now and after each later change of the caption or of the sort arrow beside it.
  auto refit = [this, column] {
    if (FitHeader(*column))
      FittedWidth = -1;  // the other columns give the room back at the next fitting
  };
  column->property_title().signal_changed().connect(refit);
  column->property_sort_indicator().signal_changed().connect(refit);
  FitHeader(*column);
}

bool TLazVirtualStringTree::FitHeader(Gtk::TreeViewColumn& column)
{
  GtkWidget* header = gtk_tree_view_column_get_button(column.gobj());
  if (!header)
    return false;
  int minimum = 0, natural = 0;
  gtk_widget_get_preferred_width(header, &minimum, &natural);
  if (natural <= 0)
    return false;
  if (column.get_min_width() != natural)
    column.set_min_width(natural);
  if (column.get_fixed_width() >= natural)
    return false;
  column.set_fixed_width(natural);
  return true;
}

int TLazVirtualStringTree::AddColumn(const std::string& english, int width)
{
  auto* column = Gtk::manage(new Gtk::TreeViewColumn(Tr(english)));
  column->set_sizing(Gtk::TREE_VIEW_COLUMN_FIXED);
  column->set_fixed_width(width);
  int index = append_column(*column) - 1;
  PrepareColumn(column, index);
  ColumnEnglish[index] = english;
  if (TTreeFeatures::FromByte(SetupOptions).HeaderSort)
    ConnectHeader(index);
  return index;
}

int TLazVirtualStringTree::ColumnCount() { return static_cast<int>(get_columns().size()); }

int TLazVirtualStringTree::IndexOf(const Gtk::TreeViewColumn* column) const
{
  auto it = std::find(IndexedColumns.begin(), IndexedColumns.end(), column);
  return it == IndexedColumns.end() ? -1 : static_cast<int>(it - IndexedColumns.begin());
}

std::string TLazVirtualStringTree::ColumnText(int column)
{
  auto* c = get_column(column);
  return c ? std::string(c->get_title()) : std::string();
}

void TLazVirtualStringTree::Setup(uint8_t options)
{
  SetupOptions = options;
  TTreeFeatures f = TTreeFeatures::FromByte(options);

  // Whole rows are selected and the selection stays visible without the focus.
  get_selection()->set_mode(f.MultiSelect ? Gtk::SELECTION_MULTIPLE : Gtk::SELECTION_SINGLE);
  if (f.CheckBoxes && !CheckRenderer && get_column(0)) {
    CheckRenderer = Gtk::manage(new Gtk::CellRendererToggle());
    get_column(0)->pack_start(*CheckRenderer, false);
    get_column(0)->reorder(*CheckRenderer, 0);
    get_column(0)->set_cell_data_func(*CheckRenderer, [this](Gtk::CellRenderer*, const Gtk::TreeModel::iterator& it) {
      PVirtualNode node = NodeOf(it);
      CheckRenderer->property_active() = node && node->Checked;
    });
    CheckRenderer->signal_toggled().connect([this](const Glib::ustring& path) {
      PVirtualNode node = NodeOf(Store->get_iter(path));
      if (node) {
        node->Checked = !node->Checked;
        InvalidateNode(node);
      }
    });
  }
  set_show_expanders(f.ShowRoot);
  set_enable_tree_lines(!f.ShowRoot);
  set_headers_visible(f.HeaderVisible);
  set_headers_clickable(f.HeaderSort);
  if (f.HeaderSort)
    for (int i = 0; i < ColumnCount(); ++i)
      ConnectHeader(i);
  if (PopupMenu)
    BuildPopupMenu(*PopupMenu);
}

void TLazVirtualStringTree::BuildPopupMenu(Gtk::Menu& menu)
{
  if (MenuBuilt)
    return;
  TTreeFeatures f = TTreeFeatures::FromByte(SetupOptions);
  if (f.CopyMenu || f.SaveMenu) {
    for (auto* child : menu.get_children())
      if (child->get_visible()) {
        auto* sep = Gtk::manage(new Gtk::SeparatorMenuItem());
        sep->show();
        menu.append(*sep);
        break;
      }
  }
  if (f.CopyMenu) {
    auto* copy = AddMenuItem(menu, "Copy...", nullptr);
    MenuEntries.back().Kind = 0;
    auto* sub = Gtk::manage(new Gtk::Menu());
    copy->set_submenu(*sub);
    AddMenuItem(*sub, "Copy", [this] { CopySelected(-1); });
    MenuEntries.back().Kind = 0;
    auto* sep = Gtk::manage(new Gtk::SeparatorMenuItem());
    sep->show();
    sub->append(*sep);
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
  if (PopupMenu)
    return PopupMenu;
  TTreeFeatures f = TTreeFeatures::FromByte(SetupOptions);
  if (!f.CopyMenu && !f.SaveMenu)
    return nullptr;
  if (!OwnPopupMenu) {
    OwnPopupMenu = std::make_unique<Gtk::Menu>();
    OwnPopupMenu->attach_to_widget(*this);
  }
  BuildPopupMenu(*OwnPopupMenu);
  return OwnPopupMenu.get();
}

void TLazVirtualStringTree::GetLinesText(bool selectedOnly, std::vector<std::string>& lines, int column)
{
  if (!OnGetText)
    return;
  int columns = std::max(1, ColumnCount());
  std::vector<std::string> cells;
  for (PVirtualNode node : selectedOnly ? SelectedNodes() : VisibleNodes()) {
    if (!node)
      continue;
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
  return window && window->get_is_toplevel() ? std::string(window->get_title()) : std::string();
}

void TLazVirtualStringTree::SaveToFile(const std::string& fileName)
{
  TExportTable table;
  table.Caption = ParentFormCaption();
  // The visible columns in display order; their cells are asked by each column's index, which stays
  // what it was when the column was made however the columns are moved.
  std::vector<int> columns;
  for (Gtk::TreeViewColumn* c : get_columns())
    if (c->get_visible()) {
      columns.push_back(IndexOf(c));
      table.Header.push_back(ValidUtf8(c->get_title()));
    }
  std::vector<PVirtualNode> rows = VisibleNodes();
  table.RowCount = rows.size();
  table.Cell = [&](size_t row, size_t column) {
    return OnGetText ? ValidUtf8(OnGetText(rows[row], columns[column])) : std::string();
  };
  SaveExportTable(fileName, table);
}

void TLazVirtualStringTree::ExportToFile()
{
  auto* parent = dynamic_cast<Gtk::Window*>(get_toplevel());
  // Modal only above a modal window (which would take its input otherwise): the other windows stay usable.
  SaveDialog = Gtk::FileChooserNative::create("", Gtk::FILE_CHOOSER_ACTION_SAVE, Tr("Save"), Tr("Cancel"));
  bool toplevel = parent && parent->get_is_toplevel();
  if (toplevel)
    SaveDialog->set_transient_for(*parent);
  SaveDialog->set_modal(toplevel && parent->get_modal());
  std::string filter = GlobalLanguage ? GlobalLanguage->TranslateDelimited(ExportFilter, '|') : ExportFilter;
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    size_t bar = filter.find('|', start);
    parts.push_back(filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos)
      break;
    start = bar + 1;
  }
  std::vector<std::string> extensions;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    extensions.push_back(parts[i + 1].substr(std::min<size_t>(2, parts[i + 1].size())));  // "*.txt": "txt"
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
  SaveDialog->signal_response().connect([this, extensions, parent = toplevel ? parent : nullptr](int response) {
    auto dialog = SaveDialog;
    if (response != Gtk::RESPONSE_ACCEPT || !dialog || dialog->get_filename().empty())
      return;
    std::string fileName = ChosenSaveName(dialog, extensions);
    SaveUnlessRefused(parent, fileName, [this, fileName] {
      try {
        SaveToFile(fileName);
      } catch (const std::exception& e) {
        TErrorReport::Show(e.what());
      }
    });
  });
  SaveDialog->show();
}

PVirtualNode TLazVirtualStringTree::AddChild(std::unique_ptr<TNodeObject> obj)
{
  FilterTextValid = false;
  auto node = std::make_unique<TVirtualNode>();
  node->Object = std::move(obj);
  TVirtualNode* raw = node.get();
  Nodes.push_back(std::move(node));
  raw->Self = std::prev(Nodes.end());
  // A sorted list takes a new row at its place; during an update the rows are sorted once at the end.
  size_t place = Order.size();
  if (SortCol >= 0 && UpdateCount == 0 && !Order.empty())
    place = SortedPlace(raw);
  if (place >= Order.size()) {
    raw->StoreIter = Store->append();
    raw->Pos = Order.size();
    Order.push_back(raw);
  } else {
    raw->StoreIter = Store->insert(StoreIterAt(place));
    Order.insert(Order.begin() + static_cast<long>(place), raw);
    PositionsStale = true;
  }
  (*raw->StoreIter)[NodeColumn] = raw;
  return raw;
}

void TLazVirtualStringTree::FreeNode(TVirtualNode& node)
{
  if (OnFreeNode)
    OnFreeNode(&node);
  node.Object.reset();
}

void TLazVirtualStringTree::DeleteNode(PVirtualNode node)
{
  if (!node)
    return;
  if (!node->Filtered)
    Store->erase(node->StoreIter);
  auto it = std::find(Order.begin(), Order.end(), node);
  if (it != Order.end())
    Order.erase(it);
  PositionsStale = true;
  FreeNode(*node);
  Nodes.erase(node->Self);
}

void TLazVirtualStringTree::Clear()
{
  // Detach the models while emptying, so that a large list is not re-sorted row by row.
  DetachModels();
  Store->clear();
  Order.clear();
  for (auto& n : Nodes)
    FreeNode(*n);
  Nodes.clear();
  AttachModels();
}

TNodeObject* TLazVirtualStringTree::GetNodeObject(PVirtualNode node) const
{
  return node ? node->Object.get() : nullptr;
}

void TLazVirtualStringTree::SetNodeObject(PVirtualNode node, std::unique_ptr<TNodeObject> obj)
{
  if (node)
    node->Object = std::move(obj);
  FilterTextValid = false;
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
  return static_cast<TVirtualNode*>((*it).get_value(NodeColumn));
}

Gtk::TreeModel::iterator TLazVirtualStringTree::SortedIterOf(PVirtualNode node)
{
  if (!node || node->Filtered || !Attached)
    return {};
  return node->StoreIter;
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
  for (PVirtualNode n : Order)
    if (!n->Filtered)
      out.push_back(n);
  return out;
}

std::vector<PVirtualNode> TLazVirtualStringTree::SelectedNodes()
{
  std::vector<PVirtualNode> out;
  if (!Attached)
    return out;
  for (auto& path : get_selection()->get_selected_rows())
    out.push_back(NodeOf(Store->get_iter(path)));
  return out;
}

PVirtualNode TLazVirtualStringTree::FirstSelected()
{
  auto rows = get_selection()->get_selected_rows();
  return rows.empty() || !Attached ? nullptr : NodeOf(Store->get_iter(rows.front()));
}

void TLazVirtualStringTree::SelectNode(PVirtualNode node, bool exclusive)
{
  auto it = SortedIterOf(node);
  if (!it)
    return;
  if (exclusive)
    get_selection()->unselect_all();
  get_selection()->select(it);
  scroll_to_row(Store->get_path(it));
}

void TLazVirtualStringTree::InvalidateNode(PVirtualNode node)
{
  if (!node)
    return;
  FilterTextValid = false;
  if (!node->Filtered)
    Store->row_changed(Store->get_path(node->StoreIter), node->StoreIter);
  // A row whose texts changed moves to its place in a sorted list.
  if (SortCol < 0 || UpdateCount > 0 || Order.size() < 2)
    return;
  if (PositionsStale)
    Renumber();
  size_t pos = node->Pos;
  bool inPlace = (pos == 0 || !RowLess(node, Order[pos - 1], SortCol, SortDesc)) &&
                 (pos + 1 >= Order.size() || !RowLess(Order[pos + 1], node, SortCol, SortDesc));
  if (inPlace)
    return;
  Order.erase(Order.begin() + static_cast<long>(pos));
  size_t place = SortedPlace(node);
  if (!node->Filtered)
    Store->move(node->StoreIter, StoreIterAt(place));
  Order.insert(Order.begin() + static_cast<long>(place), node);
  PositionsStale = true;
}

void TLazVirtualStringTree::Invalidate()
{
  FilterTextValid = false;
  // Cells hold no texts: only a change notice per row makes the readers of the model (accessibility)
  // ask for the new texts; a repaint alone would leave them with the old ones.
  Gtk::TreeModel::Path path;
  path.push_back(0);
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
  get_cell_area(Store->get_path(it), *c, rect);
  return rect.get_height() > 0;
}

void TLazVirtualStringTree::FilterRows(const std::string& text)
{
  int columns = std::max(1, ColumnCount());
  TTextMatcher matcher(text);
  // Typing on narrows the last result: a row without the shorter text cannot hold the longer one. Any
  // change of the rows since then makes every row count again.
  bool narrowing = FilterTextValid && !FilterText.empty() && text.find(FilterText) != std::string::npos;
  std::vector<bool> hide(Order.size());
  size_t changes = 0;
  for (size_t i = 0; i < Order.size(); ++i) {
    PVirtualNode n = Order[i];
    bool h = false;
    if (text.empty() || !OnGetText) {
      h = false;
    } else if (narrowing && n->Filtered) {
      h = true;
    } else {
      bool match = false;
      for (int k = 0; k < columns && !match; ++k) {
        int c = k < static_cast<int>(FilterColumnOrder.size()) ? FilterColumnOrder[k] : k;
        match = matcher.Matches(OnGetText(n, c));
      }
      h = !match;
    }
    hide[i] = h;
    changes += h != n->Filtered;
  }
  FilterText = text;
  FilterTextValid = true;
  if (changes == 0)
    return;
  // Many changes are made with the view let go of the store, so it is rebuilt and repainted once; a few are
  // made in place, keeping the view as it is.
  bool detach = changes > 256;
  if (detach)
    DetachModels();
  GtkListStore* store = Store->gobj();
  GtkTreeIter next{};
  bool hasNext = false;  // the store row of the nearest shown row after i
  for (size_t k = Order.size(); k-- > 0;) {
    PVirtualNode n = Order[k];
    if (hide[k] && !n->Filtered) {
      Store->erase(n->StoreIter);
    } else if (!hide[k] && n->Filtered) {
      GtkTreeIter it;
      gtk_list_store_insert_before(store, &it, hasNext ? &next : nullptr);
      gtk_list_store_set(store, &it, 0, static_cast<gpointer>(n), -1);
      n->StoreIter = Gtk::TreeModel::iterator(GTK_TREE_MODEL(store), &it);
    }
    n->Filtered = hide[k];
    if (!n->Filtered) {
      next = *n->StoreIter.gobj();
      hasNext = true;
    }
  }
  if (detach)
    AttachModels();
}

void TLazVirtualStringTree::FitColumns()
{
  auto columns = get_columns();
  if (columns.empty())
    return;
  std::vector<TColumnFit> fit;
  int sum = 0;
  for (auto* c : columns) {
    FitHeader(*c);  // measured again now that the list has its window's font
    TColumnFit f;
    f.Width = c->get_fixed_width();
    f.MinWidth = std::max(c->get_min_width(), 16);
    f.MaxWidth = c->get_max_width() > 0 ? c->get_max_width() : 10000;
    f.Visible = c->get_visible();
    if (f.Visible)
      sum += f.Width;
    fit.push_back(f);
  }
  int scrollBar = 0;
  if (auto* sw = dynamic_cast<Gtk::ScrolledWindow*>(get_parent()))
    if (auto* bar = sw->get_vscrollbar()) {
      int min = 0, nat = 0;
      bar->get_preferred_width(min, nat);
      scrollBar = nat;
    }
  int delta = get_allocated_width() - scrollBar - sum;
  if (delta == 0)
    return;
  auto widths = FitColumnWidths(fit, delta);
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

int TLazVirtualStringTree::SortColumn() { return SortCol; }

bool TLazVirtualStringTree::SortDescending() { return SortDesc; }

void TLazVirtualStringTree::SetSort(int column, bool descending)
{
  if (column < 0 || column >= ColumnCount())
    return;
  SortCol = column;
  SortDesc = descending;
  ShowSortIndicators();
  // One reordering of the store, which the filter model and the view follow keeping the selection.
  if (UpdateCount == 0)
    SortRows();
}

bool TLazVirtualStringTree::on_button_press_event(GdkEventButton* event)
{
  TTreeFeatures f = TTreeFeatures::FromByte(SetupOptions);
  if (event->window != get_bin_window()->gobj())
    return Gtk::TreeView::on_button_press_event(event);
  Gtk::TreeModel::Path path;
  Gtk::TreeViewColumn* column = nullptr;
  int cellX = 0, cellY = 0;
  bool onRow = get_path_at_pos(static_cast<int>(event->x), static_cast<int>(event->y), path, column, cellX, cellY);

  if (event->type == GDK_BUTTON_PRESS && event->button == 3) {
    // A single-select list selects the row under the pointer; a multi-select list keeps its selection, and
    // without one takes the row under the pointer too, so that the copy entries have a row to copy.
    if (onRow && (!f.MultiSelect || SelectedCount() == 0)) {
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
    return true;
  }

  if (event->type == GDK_2BUTTON_PRESS && event->button == 1) {
    bool onCheck = false;
    if (onRow && CheckRenderer && column == get_column(0)) {
      int start = 0, width = 0;
      if (column->get_cell_position(*CheckRenderer, start, width))
        onCheck = cellX >= start && cellX < start + width;
    }
    if (onRow && !onCheck && OnNodeDblClick) {
      int index = -1;
      auto columns = get_columns();
      for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i] == column)
          index = static_cast<int>(i);
      OnNodeDblClick(NodeOf(Store->get_iter(path)), index);
    }
    return true;
  }
  return Gtk::TreeView::on_button_press_event(event);
}
