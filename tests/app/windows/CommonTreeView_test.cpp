// The tree-list control on a real (headless) display.
#include "app/windows/CommonTree.h"
#include "tests/app/GuiFixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct TRow : TNodeObject
{
  std::vector<std::string> Cells;
  int* Freed;
  TRow(std::vector<std::string> cells, int* freed) : Cells(std::move(cells)), Freed(freed) {}
  ~TRow() override
  {
    if (Freed)
      ++*Freed;
  }
};
struct TOther : TNodeObject
{};

class TreeView : public TGuiTest
{
protected:
  static void SetUpTestSuite() { StartDesktop("org.skeldwatch.TreeTest", TGuiKind::Toolkit); }
  static void TearDownTestSuite() { StopDesktop(); }

  std::unique_ptr<Gtk::Window> Window;
  TLazVirtualStringTree* Tree = nullptr;
  int Freed = 0;

  void SetUp() override { SKW_DESKTOP_OR_SKIP(); }

  // A window holding a tree with the given columns, shown.
  void Make(uint8_t options, const std::vector<std::string>& columns, Gtk::Menu* menu = nullptr, int width = 600)
  {
    Window = std::make_unique<Gtk::Window>();
    auto* scroll = Gtk::manage(new Gtk::ScrolledWindow());
    Tree = Gtk::manage(new TLazVirtualStringTree());
    for (const auto& c : columns)
      Tree->AddColumn(c, 100);
    Tree->PopupMenu = menu;
    Tree->Setup(options);
    Tree->OnGetText = [this](PVirtualNode n, int col) {
      auto* row = Tree->GetNodeObjectAs<TRow>(n);
      return col < static_cast<int>(row->Cells.size()) ? row->Cells[col] : std::string();
    };
    scroll->add(*Tree);
    Window->add(*scroll);
    Window->set_default_size(width, 300);
    Window->show_all();
    EXPECT_TRUE(PumpUntil("the list window to show", [this] { return Window->get_mapped(); }));
  }
  // Waits until the rows are laid out on screen, where their cells have a place and a height.
  ::testing::AssertionResult RowsLaidOut(std::initializer_list<PVirtualNode> rows)
  {
    return PumpUntil("the rows to be laid out", [&] {
      Gdk::Rectangle r;
      if (Tree->get_allocated_width() <= 1)
        return false;
      for (PVirtualNode n : rows)
        for (int c = 0; c < Tree->ColumnCount(); ++c)
          if (!Tree->GetNodeRect(n, c, r))
            return false;
      return true;
    });
  }
  // The sum of the visible columns' widths.
  int ColumnsWidth()
  {
    int sum = 0;
    for (auto* c : Tree->get_columns())
      if (c->get_visible())
        sum += c->get_fixed_width();
    return sum;
  }
  PVirtualNode Add(std::vector<std::string> cells)
  {
    return Tree->AddChild(std::make_unique<TRow>(std::move(cells), &Freed));
  }
  std::vector<std::string> Column(int col)
  {
    std::vector<std::string> out;
    for (auto* n : Tree->VisibleNodes())
      out.push_back(Tree->GetNodeObjectAs<TRow>(n)->Cells[col]);
    return out;
  }
  // A synthetic mouse press on the rows' window.
  void Press(GdkEventType type, guint button, double x, double y)
  {
    GdkEvent* ev = gdk_event_new(type);
    ev->button.window = GDK_WINDOW(g_object_ref(Tree->get_bin_window()->gobj()));
    ev->button.x = x;
    ev->button.y = y;
    ev->button.button = button;
    ev->button.time = GDK_CURRENT_TIME;
    gdk_event_set_device(ev, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(GTK_WIDGET(Tree->gobj()), ev);
    gdk_event_free(ev);
  }
  static std::vector<std::string> Labels(Gtk::Menu& menu)
  {
    std::vector<std::string> out;
    for (auto* w : menu.get_children()) {
      if (dynamic_cast<Gtk::SeparatorMenuItem*>(w))
        out.push_back("-");
      else if (auto* item = dynamic_cast<Gtk::MenuItem*>(w))
        out.push_back(item->get_label());
    }
    return out;
  }
};

}  // namespace

TEST_F(TreeView, HeaderSortingIsNaturalWithEmptyCellsFirst)
{
  Make(0x27, {"IP address", "Name"});
  for (const char* name : {"host10", "", "host2", "Host1"})
    Add({"10.0.0.1", name});
  Tree->SetSort(1, false);
  EXPECT_EQ(Column(1), (std::vector<std::string>{"", "Host1", "host2", "host10"}));
  Tree->SetSort(1, true);
  EXPECT_EQ(Column(1), (std::vector<std::string>{"host10", "host2", "Host1", ""}));

  // A click on another header sorts it ascending; a second click reverses.
  Tree->get_column(0)->clicked();
  EXPECT_EQ(Tree->SortColumn(), 0);
  EXPECT_FALSE(Tree->SortDescending());
  Tree->get_column(0)->clicked();
  EXPECT_TRUE(Tree->SortDescending());
}

TEST_F(TreeView, FindFilterMatchesAnyColumnIgnoringCase)
{
  Make(0x37, {"MAC address", "Comment", "Hidden"});
  Tree->get_column(2)->set_visible(false);
  Add({"00:11", "lab AB", ""});
  Add({"00:22", "none", "aB in a hidden column"});
  Add({"00:33", "nothing", ""});
  Tree->FilterRows("ab");
  EXPECT_EQ(Column(0), (std::vector<std::string>{"00:11", "00:22"}));
  Tree->FilterRows("zz");
  EXPECT_TRUE(Tree->VisibleNodes().empty());
  // Rows hidden by the filter still enable the whole-list entries.
  EXPECT_TRUE(Tree->CopyAllUpdate());
  EXPECT_TRUE(Tree->ExportUpdate());
  EXPECT_FALSE(Tree->CopyUpdate());
  Tree->FilterRows("");
  EXPECT_EQ(Tree->VisibleNodes().size(), 3u);
}

TEST_F(TreeView, ContextMenuIsBuiltFromTheColumnsOnce)
{
  auto* layoutMenu = Gtk::manage(new Gtk::Menu());
  for (const char* l : {"Web-page", "Properties", "Activity"}) {
    auto* item = Gtk::manage(new Gtk::MenuItem(l));
    item->show();
    layoutMenu->append(*item);
  }
  Make(0x27, {"IP address", "MAC address"}, layoutMenu);
  EXPECT_EQ(Labels(*layoutMenu), (std::vector<std::string>{"Web-page", "Properties", "Activity", "-", "Copy...",
                                                           "Copy All", "Save to File"}));
  auto* copy = dynamic_cast<Gtk::MenuItem*>(layoutMenu->get_children()[4]);
  ASSERT_NE(copy->get_submenu(), nullptr);
  EXPECT_EQ(Labels(*copy->get_submenu()), (std::vector<std::string>{"Copy", "-", "IP address", "MAC address"}));
  Tree->BuildPopupMenu(*layoutMenu);
  EXPECT_EQ(layoutMenu->get_children().size(), 7u) << "entries are added once";

  // With no row the whole-list entries are off; with rows but no selection only the copy entries are.
  Tree->UpdateMenuEntries();
  EXPECT_FALSE(layoutMenu->get_children()[5]->get_sensitive());
  Add({"10.0.0.1", "aa"});
  Tree->UpdateMenuEntries();
  EXPECT_FALSE(copy->get_sensitive());
  EXPECT_TRUE(layoutMenu->get_children()[5]->get_sensitive());
  EXPECT_TRUE(layoutMenu->get_children()[6]->get_sensitive());

  // A list without a layout menu gets its own, without a separator; one without copy or save bits none.
  Make(0x26, {"Time", "IP address"});
  Gtk::Menu* own = Tree->GetPopupMenu();
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(Labels(*own), (std::vector<std::string>{"Copy...", "Copy All", "Save to File"}));
  Make(0x21, {"Time"});
  EXPECT_EQ(Tree->GetPopupMenu(), nullptr);
}

TEST_F(TreeView, DoubleClickReachesTheWindowOnlyOnARow)
{
  Make(0x2f, {"IP address", "Name"});
  auto* first = Add({"10.0.0.1", "a"});
  auto* second = Add({"10.0.0.2", "b"});
  ASSERT_TRUE(RowsLaidOut({first, second}));
  std::vector<std::pair<PVirtualNode, int>> clicks;
  Tree->OnNodeDblClick = [&](PVirtualNode n, int col) { clicks.push_back({n, col}); };

  Gdk::Rectangle name, check;
  ASSERT_TRUE(Tree->GetNodeRect(first, 1, name));
  ASSERT_TRUE(Tree->GetNodeRect(first, 0, check));
  Press(GDK_2BUTTON_PRESS, 1, name.get_x() + 5, name.get_y() + name.get_height() / 2);
  Press(GDK_2BUTTON_PRESS, 1, name.get_x() + 5, 280);                                      // below the last row
  Press(GDK_2BUTTON_PRESS, 1, check.get_x() + 4, check.get_y() + check.get_height() / 2);  // on the check box
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].first, first);
  EXPECT_EQ(clicks[0].second, 1);
}

TEST_F(TreeView, RightClickSelectsInSingleModeAndKeepsSelectionInMultiMode)
{
  for (uint8_t options : {uint8_t(0x27), uint8_t(0x37)}) {
    Make(options, {"IP address"});
    auto* a = Add({"a"});
    auto* b = Add({"b"});
    ASSERT_TRUE(RowsLaidOut({a, b})) << int(options);
    Tree->SelectNode(a);
    Gdk::Rectangle r;
    ASSERT_TRUE(Tree->GetNodeRect(b, 0, r));
    Press(GDK_BUTTON_PRESS, 3, r.get_x() + 5, r.get_y() + r.get_height() / 2);
    if (auto* menu = Tree->GetPopupMenu())
      menu->popdown();
    EXPECT_EQ(Tree->FirstSelected(), (options & 16) ? a : b) << int(options);
  }
}

TEST_F(TreeView, ColumnsFillTheWidthAndGrowByEqualShares)
{
  Make(0x27, {"A", "B", "C"}, nullptr, 600);
  // The columns are fitted on a turn of the main loop after the list has taken its width: then they fill
  // it but for room for a scroll bar.
  auto filled = [&] {
    int width = Tree->get_allocated_width();
    return width > 1 && ColumnsWidth() <= width && ColumnsWidth() > width - 40;
  };
  ASSERT_TRUE(PumpUntil("the columns to fill the list's width", filled));
  auto widths = [&] {
    std::vector<int> w;
    for (auto* c : Tree->get_columns())
      w.push_back(c->get_fixed_width());
    return w;
  };
  auto before = widths();
  int sum = before[0] + before[1] + before[2];
  EXPECT_LE(sum, Tree->get_allocated_width());
  EXPECT_GT(sum, Tree->get_allocated_width() - 40) << "room for a scroll bar only";

  // The display answers the resize; the list takes the new width, and its columns are fitted to it.
  const int listBefore = Tree->get_allocated_width();
  Window->resize(900, 300);
  ASSERT_TRUE(PumpUntil("the list to grow with its window and its columns to fill it",
                        [&] { return Tree->get_allocated_width() == listBefore + 300 && filled(); }));
  auto after = widths();
  int grown0 = after[0] - before[0];
  EXPECT_GT(grown0, 50);
  for (int i = 1; i < 3; ++i)
    EXPECT_NEAR(after[i] - before[i], grown0, 1);
}

TEST_F(TreeView, RowsOwnTheirObjects)
{
  Make(0x27, {"A"});
  auto* a = Add({"x"});
  Add({"y"});
  EXPECT_THROW(Tree->GetNodeObjectAs<TOther>(a), EInvalidNodeObject);
  Tree->DeleteNode(a);
  EXPECT_EQ(Freed, 1);
  Tree->Clear();
  EXPECT_EQ(Freed, 2);
  EXPECT_EQ(Tree->RootNodeCount(), 0u);
  Add({"z"});
  Window.reset();  // the window takes the tree and its rows with it
  EXPECT_EQ(Freed, 3);
}

// Names come from the network: they are shown as plain, valid text, never read as markup.
TEST_F(TreeView, NetworkTextIsShownAsPlainValidText)
{
  Make(0x27, {"Name"});
  Add({std::string("<b>router</b> &amp;\xff")});
  auto* column = Tree->get_column(0);
  auto row = Tree->get_model()->children().begin();
  column->cell_set_cell_data(Tree->get_model(), row, false, false);
  Gtk::CellRendererText* text = nullptr;
  for (auto* cell : column->get_cells())
    if (auto* t = dynamic_cast<Gtk::CellRendererText*>(cell))
      text = t;
  ASSERT_NE(text, nullptr);
  std::string shown = text->property_text().get_value();
  EXPECT_EQ(shown.rfind("<b>router</b> &amp;", 0), 0u) << shown;
  EXPECT_TRUE(g_utf8_validate(shown.data(), shown.size(), nullptr));
}

TEST_F(TreeView, SortedListKeepsItsOrderAsRowsComeChangeAndGo)
{
  Make(0x37, {"Name", "Comment"});
  Tree->SetSort(0, false);
  for (const char* name : {"host3", "host1", "host20", "host2"})
    Add({name, ""});
  EXPECT_EQ(Column(0), (std::vector<std::string>{"host1", "host2", "host3", "host20"}));
  // The rows on screen follow the same order.
  ASSERT_TRUE(RowsLaidOut({Tree->VisibleNodes()[0], Tree->VisibleNodes()[1]}));
  Gdk::Rectangle r1, r2;
  ASSERT_TRUE(Tree->GetNodeRect(Tree->VisibleNodes()[0], 0, r1) && Tree->GetNodeRect(Tree->VisibleNodes()[1], 0, r2));
  EXPECT_LT(r1.get_y(), r2.get_y());

  // A row whose text changes moves to its place when it is repainted.
  PVirtualNode first = Tree->VisibleNodes().front();
  Tree->SelectNode(first);
  Tree->GetNodeObjectAs<TRow>(first)->Cells[0] = "host9";
  Tree->InvalidateNode(first);
  EXPECT_EQ(Column(0), (std::vector<std::string>{"host2", "host3", "host9", "host20"}));
  EXPECT_EQ(Tree->FirstSelected(), first) << "the selection follows the row";

  Tree->SetSort(0, true);
  EXPECT_EQ(Column(0), (std::vector<std::string>{"host20", "host9", "host3", "host2"}));
  Tree->DeleteNode(Tree->VisibleNodes()[1]);
  Add({"host10", ""});
  EXPECT_EQ(Column(0), (std::vector<std::string>{"host20", "host10", "host3", "host2"}));

  // Many rows at once are sorted once, at the end of the update.
  Tree->BeginUpdate();
  for (int i = 0; i < 500; ++i)
    Add({"bulk" + std::to_string(i), ""});
  EXPECT_TRUE(Tree->VisibleNodes().size() == 504);
  Tree->EndUpdate();
  auto names = Column(0);
  EXPECT_EQ(names.front(), "host20");
  EXPECT_EQ(names[4], "bulk499");
  EXPECT_EQ(names.back(), "bulk0");
  EXPECT_EQ(Tree->get_model()->children().size(), 504u);
}

TEST_F(TreeView, FindFilterNarrowsAsTheUserTypesAndSeesChangedRows)
{
  Make(0x37, {"Name", "Comment"});
  Tree->SetSort(0, false);
  // Enough rows that a wide change is made with the view let go, and a narrow one in place.
  for (int i = 0; i < 600; ++i)
    Add({"host" + std::to_string(i), i % 100 == 7 ? "Printer" : "desk"});
  auto shownRows = [&] { return Tree->get_model()->children().size(); };
  struct
  {
    const char* Text;
    size_t Rows;
  } steps[] = {{"p", 6},  {"pr", 6},      {"PRI", 6},     {"print", 6},   {"printers", 0}, {"print", 6},
               {"", 600}, {"host1", 111}, {"host10", 11}, {"host107", 1}, {"host10", 11},  {"desk", 594}};
  for (auto& s : steps) {
    Tree->FilterRows(s.Text);
    EXPECT_EQ(Tree->VisibleNodes().size(), s.Rows) << s.Text;
    EXPECT_EQ(shownRows(), s.Rows) << s.Text;
  }
  // A row that changed since the last filter is tested again when the user types on.
  Tree->FilterRows("pri");
  PVirtualNode desk = nullptr;
  for (PVirtualNode n : Tree->AllNodes())
    if (Tree->GetNodeObjectAs<TRow>(n)->Cells[0] == "host8")
      desk = n;
  ASSERT_NE(desk, nullptr);
  ASSERT_TRUE(Tree->IsFiltered(desk));
  Tree->GetNodeObjectAs<TRow>(desk)->Cells[1] = "Printer too";
  Tree->InvalidateNode(desk);
  Tree->FilterRows("print");
  EXPECT_FALSE(Tree->IsFiltered(desk));
  EXPECT_EQ(Column(0),
            (std::vector<std::string>{"host7", "host8", "host107", "host207", "host307", "host407", "host507"}));
  // A row added while a filter is on shows, in its sorted place.
  Add({"host0", "no match"});
  EXPECT_EQ(Column(0).front(), "host0");
}
