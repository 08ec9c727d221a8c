#pragma once
// The tree-list control behind every list of the program: a virtual list on Gtk::TreeView. Rows hold one
// object each and no texts; the owning window supplies every cell text through OnGetText. The class adds
// set-up by a feature byte, natural-order sorting by header click, a find filter, column fitting, a
// context menu built from the columns and typed access to each row's object.
#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

// Base of the objects that rows own.
class TNodeObject
{
public:
  virtual ~TNodeObject() = default;
};

struct TVirtualNode;
using PVirtualNode = TVirtualNode*;

// The object of a row is of another class than the caller requires.
class EInvalidNodeObject : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

// What the feature byte of Setup switches on.
struct TTreeFeatures
{
  bool HeaderSort = false;     // bit 0: header visible, click sorts
  bool CopyMenu = false;       // bit 1: "Copy..." and "Copy All"
  bool SaveMenu = false;       // bit 2: "Save to File"
  bool CheckBoxes = false;     // bit 3
  bool MultiSelect = false;    // bit 4: several rows; a right click keeps a selection
  bool HeaderVisible = false;  // bit 0 or bit 5
  bool ShowRoot = false;       // bit 6: expanders from the root instead of tree lines
  static TTreeFeatures FromByte(uint8_t options);
};

// Empty texts first; otherwise natural order.
int CompareCellTexts(const std::string& text1, const std::string& text2);

// The find filter's test: does any text contain needle, ignoring letter case by the locale's rules.
bool AnyTextContains(const std::vector<std::string>& texts, const std::string& needle);
// The same test for one needle against many texts.
class TTextMatcher
{
public:
  explicit TTextMatcher(const std::string& needle);
  bool Matches(const std::string& text) const;

private:
  std::string Upper;
  bool AsciiNeedle;
};

// Column fitting: spreads delta (positive or negative) evenly over the visible columns within their
// minimum and maximum widths, handing what one column cannot take to the others.
struct TColumnFit
{
  int Width = 0;
  int MinWidth = 0;
  int MaxWidth = 10000;
  bool Visible = true;
};
std::vector<int> FitColumnWidths(const std::vector<TColumnFit>& columns, int delta);

// Network texts and stored texts may hold invalid UTF-8; cells get a valid copy, shown as plain text.
std::string ValidUtf8(const std::string& text);

class TLazVirtualStringTree : public Gtk::TreeView
{
public:
  TLazVirtualStringTree();
  // From a window layout (Gtk::Builder::get_widget_derived); the layout's columns are kept.
  TLazVirtualStringTree(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);
  ~TLazVirtualStringTree() override;

  bool MenuBuilt = false;
  uint8_t SetupOptions = 0;
  // The menu the window's layout gives the list; the copy and save entries are added to it.
  Gtk::Menu* PopupMenu = nullptr;

  // The window's events.
  std::function<std::string(PVirtualNode node, int column)> OnGetText;
  std::function<std::string(PVirtualNode node, int column)> OnGetImage;  // icon name, empty for none
  std::function<int(PVirtualNode a, PVirtualNode b, int column)> OnCompareNodes;
  std::function<void(PVirtualNode node, int column)> OnNodeDblClick;
  std::function<void(PVirtualNode node)> OnFreeNode;  // before the row's object is freed

  void Setup(uint8_t options);
  void BuildPopupMenu(Gtk::Menu& menu);
  // The menu of a right click: the layout's, else the tree's own when it has copy or save entries, else null.
  Gtk::Menu* GetPopupMenu();
  // Runs the enabling rules of the tree's own entries.
  void UpdateMenuEntries();
  Gtk::MenuItem* AddMenuItem(Gtk::Menu& menu, const std::string& english, const std::function<void()>& effect);

  // Adds a column (lists without a layout); returns its index.
  int AddColumn(const std::string& english, int width);
  int ColumnCount();
  std::string ColumnText(int column);
  // A column's index: its place when it was made, kept when the columns are moved; -1 for another column.
  int IndexOf(const Gtk::TreeViewColumn* column) const;

  // Many rows at once: between BeginUpdate and EndUpdate the list shows nothing and adding a row costs no
  // sorting; EndUpdate sorts once. Selection and the on-screen rows are not kept.
  void BeginUpdate();
  void EndUpdate();

  // Rows. AddChild takes ownership of obj; the row frees it when it goes.
  PVirtualNode AddChild(std::unique_ptr<TNodeObject> obj);
  void DeleteNode(PVirtualNode node);
  void Clear();
  TNodeObject* GetNodeObject(PVirtualNode node) const;
  void SetNodeObject(PVirtualNode node, std::unique_ptr<TNodeObject> obj);
  template <class T>
  T* GetNodeObjectAs(PVirtualNode node) const
  {
    T* obj = dynamic_cast<T*>(GetNodeObject(node));
    if (!obj)
      throw EInvalidNodeObject(std::string("Invalid type cast: row object is not ") + typeid(T).name());
    return obj;
  }
  bool GetChecked(PVirtualNode node) const;
  void SetChecked(PVirtualNode node, bool checked);

  size_t RootNodeCount() const { return Nodes.size(); }
  size_t SelectedCount();
  std::vector<PVirtualNode> AllNodes() const;                      // in insertion order, filtered rows included
  std::vector<PVirtualNode> VisibleNodes();                        // in display order
  std::vector<PVirtualNode> SortedNodes() const { return Order; }  // in display order, filtered rows included
  std::vector<PVirtualNode> SelectedNodes();                       // in display order
  PVirtualNode FirstSelected();
  void SelectNode(PVirtualNode node, bool exclusive = true);
  bool IsFiltered(PVirtualNode node) const;

  // After the rows' texts changed: tells the model each row changed (so accessibility and sorting read
  // the new texts) and repaints.
  void InvalidateNode(PVirtualNode node);
  void Invalidate();
  // The row's place on screen (bin-window coordinates), for tests and pop-ups; false when not shown.
  bool GetNodeRect(PVirtualNode node, int column, Gdk::Rectangle& rect);

  void FilterRows(const std::string& text);
  // The order in which the find filter asks the columns (every column once): cheap texts first spare the
  // costly ones for the rows that match early. Empty: left to right.
  std::vector<int> FilterColumnOrder;
  void FitColumns();

  int SortColumn();  // -1 when not sorted
  bool SortDescending();
  void SetSort(int column, bool descending);

  // Re-applies the translation of the column headers and the tree's own menu entries.
  void TranslateTexts();

  // Enabling rules of the menu entries.
  bool CopyUpdate() { return SelectedCount() > 0; }
  bool CopyAllUpdate() const { return RootNodeCount() > 0; }
  bool ExportUpdate() const { return RootNodeCount() > 0; }

  // Copying and saving read the cells through OnGetText, so they hold what the list shows. Row order is the
  // display order; all rows means the rows the find filter shows.
  // One line per row: the selected rows or all rows; column -1 whole rows, else that column alone.
  void GetLinesText(bool selectedOnly, std::vector<std::string>& lines, int column);
  // The clipboard text of those lines.
  std::string ClipboardText(bool selectedOnly, int column);
  // Effects of the menu entries: the selected rows (whole, or one column) and all rows to the clipboard.
  void CopySelected(int column);
  void CopyAll();
  // "Save to File": asks for a file name (without blocking other windows), then SaveToFile; a failure is
  // shown in the error report.
  void ExportToFile();
  // Writes the visible columns of all rows in the format the file name picks; raises on failure, leaving an
  // existing file as it was.
  void SaveToFile(const std::string& fileName);
  // The caption of the window that holds the list; empty when it is in none.
  std::string ParentFormCaption();

protected:
  bool on_button_press_event(GdkEventButton* event) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

private:
  struct TMenuEntry
  {
    Gtk::MenuItem* Item;
    std::string English;
    int Kind;  // 0 copy selected, 1 copy all, 2 export
    bool ColumnCaption;
    int Column;
  };

  Gtk::TreeModelColumn<void*> NodeColumn;
  Gtk::TreeModel::ColumnRecord Record;
  Glib::RefPtr<Gtk::ListStore> Store;
  bool Attached = false;            // the view shows the store
  std::vector<PVirtualNode> Order;  // every row in display order, filtered rows included: the store's order
  std::list<std::unique_ptr<TVirtualNode>> Nodes;
  std::vector<std::string> ColumnEnglish;
  std::vector<Gtk::TreeViewColumn*> IndexedColumns;  // by index
  std::unique_ptr<Gtk::Menu> OwnPopupMenu;
  Glib::RefPtr<Gtk::FileChooserNative> SaveDialog;
  std::vector<TMenuEntry> MenuEntries;
  std::vector<std::unique_ptr<Gtk::Widget>> OwnedMenuWidgets;
  Gtk::CellRendererToggle* CheckRenderer = nullptr;
  int FittedWidth = -1;
  int UpdateCount = 0;
  int SortCol = -1;
  bool SortDesc = false;
  bool PositionsStale = false;
  std::string FilterText;  // the last find text, while the rows are as they were then
  bool FilterTextValid = false;
  std::vector<bool> HeaderConnected;
  bool FitPending = false;
  bool Fitting = false;

  void Init();
  void DetachModels();
  void AttachModels();
  bool RowLess(PVirtualNode a, PVirtualNode b, int column, bool descending) const;
  void Renumber();
  void SortRows();
  Gtk::TreeModel::iterator StoreIterAt(size_t place) const;
  size_t SortedPlace(PVirtualNode node) const;
  void ShowSortIndicators();
  void HeaderClick(int column);
  void ConnectHeader(int index);
  void PrepareColumn(Gtk::TreeViewColumn* column, int index);
  // Keeps the column at least as wide as its header's natural width; true when the column had to grow.
  bool FitHeader(Gtk::TreeViewColumn& column);
  PVirtualNode NodeOf(const Gtk::TreeModel::iterator& sortedIter) const;
  Gtk::TreeModel::iterator SortedIterOf(PVirtualNode node);
  void FreeNode(TVirtualNode& node);
};
