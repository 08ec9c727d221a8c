// Copying and saving a real list on a headless display: the clipboard read back by another program
// (xclip), the saved file by python's readers.
#include "app/windows/CommonTree.h"
#include "app/windows/SaveFile.h"
#include "tests/app/GuiFixture.h"
#include "tests/lab/Peers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace {

struct TRow : TNodeObject
{
  std::vector<std::string> Cells;
  explicit TRow(std::vector<std::string> cells) : Cells(std::move(cells)) {}
};

// What another program reads from the clipboard; the main loop runs meanwhile, since this process serves it.
std::string ReadClipboardWithXclip()
{
  std::vector<std::string> argv = {"xclip", "-o", "-selection", "clipboard"};
  std::vector<char*> args;
  for (auto& a : argv)
    args.push_back(a.data());
  args.push_back(nullptr);
  GPid pid = 0;
  int out = -1;
  if (!g_spawn_async_with_pipes(nullptr, args.data(), nullptr,
                                GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid,
                                nullptr, &out, nullptr, nullptr))
    return "<xclip did not start>";
  bool done = false;
  g_child_watch_add(
      pid, [](GPid p, gint, gpointer d) { *static_cast<bool*>(d) = true, g_spawn_close_pid(p); }, &done);
  if (!PumpUntil("xclip to end", [&] { return done; }))
    return "<xclip did not end>";
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(out, buf, sizeof buf)) > 0)
    text.append(buf, static_cast<size_t>(n));
  close(out);
  return text;
}

class ListCopy : public TGuiTest
{
protected:
  static void SetUpTestSuite() { StartDesktop("org.skeldwatch.ListCopyTest", TGuiKind::Toolkit); }
  static void TearDownTestSuite()
  {
    // The file dialog joined the test desktop's session bus; its end must not end this process.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(bus, FALSE);
      g_object_unref(bus);
    }
    StopDesktop();
  }

  std::unique_ptr<Gtk::Window> Window;
  TLazVirtualStringTree* Tree = nullptr;
  TPeerDir Dir{"listcopy"};

  void SetUp() override
  {
    SKW_DESKTOP_OR_SKIP();
    Window = std::make_unique<Gtk::Window>();
    Window->set_title("All devices ever seen on the network");
    auto* scroll = Gtk::manage(new Gtk::ScrolledWindow());
    Tree = Gtk::manage(new TLazVirtualStringTree());
    for (const char* c : {"IP address", "MAC address", "Name", "Comment"})
      Tree->AddColumn(c, 100);
    Tree->Setup(0x37);
    Tree->OnGetText = [this](PVirtualNode n, int col) { return Tree->GetNodeObjectAs<TRow>(n)->Cells.at(col); };
    scroll->add(*Tree);
    Window->add(*scroll);
    Window->set_default_size(600, 300);
    Window->show_all();
    Add({"10.0.0.10", "00:11:22:33:44:55", "", ""});
    Add({"10.0.0.2", "00:11:22:33:44:66", "printer", "two\nlines"});
    Add({"", "", "", "only\ta comment"});
    Add({"10.0.0.3", "001122334477", "x10", "007"});
    Tree->SetSort(0, false);
    ASSERT_TRUE(PumpUntil("the list window to show", [this] { return Window->get_mapped(); }));
  }
  void Add(std::vector<std::string> cells) { Tree->AddChild(std::make_unique<TRow>(std::move(cells))); }
  // "Save to File" as the user goes through it: the file type (the filter's place), the name typed.
  void SaveAs(int filter, const std::string& typed)
  {
    Tree->ExportToFile();
    ASSERT_TRUE(AnswerFileDialog(filter, Dir.Path(), typed));
  }
  void Select(std::initializer_list<int> displayRows)
  {
    auto rows = Tree->VisibleNodes();
    Tree->get_selection()->unselect_all();
    for (int r : displayRows)
      Tree->SelectNode(rows.at(r), false);
  }
};

TEST_F(ListCopy, SelectedRowsAndColumnsReachOtherProgramsInDisplayOrder)
{
  // Sorted by address: the row without an address first, then 10.0.0.2, 10.0.0.3, 10.0.0.10.
  Select({3, 0, 1});
  Tree->CopySelected(-1);
  EXPECT_EQ(ReadClipboardWithXclip(),
            "\t\t\tonly a comment\n"
            "10.0.0.2\t00:11:22:33:44:66\tprinter\ttwo lines\n"
            "10.0.0.10\t00:11:22:33:44:55");
  Select({1, 2, 3});
  Tree->CopySelected(0);
  EXPECT_EQ(ReadClipboardWithXclip(), "10.0.0.2\n10.0.0.3\n10.0.0.10");
  // A column whose selected cells are empty still gives one line per row.
  Select({0, 3});
  Tree->CopySelected(2);
  EXPECT_EQ(ReadClipboardWithXclip(), "\n");
}

TEST_F(ListCopy, CopyAllTakesTheRowsTheFindFilterShows)
{
  Tree->FilterRows("00:11:22");
  Tree->CopyAll();
  EXPECT_EQ(ReadClipboardWithXclip(),
            "10.0.0.2\t00:11:22:33:44:66\tprinter\ttwo lines\n"
            "10.0.0.10\t00:11:22:33:44:55");
  // The same text through the toolkit's own clipboard reader.
  EXPECT_EQ(std::string(Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD)->wait_for_text()),
            "10.0.0.2\t00:11:22:33:44:66\tprinter\ttwo lines\n10.0.0.10\t00:11:22:33:44:55");
}

TEST_F(ListCopy, SaveToFileWritesTheShownRowsAndVisibleColumnsUnderTheWindowCaption)
{
  Tree->get_column(1)->set_visible(false);
  Tree->FilterRows("10.0.0");
  Tree->SetSort(0, true);
  std::string file = Dir.File("devices.JSON");
  Tree->SaveToFile(file);
  std::string out;
  ASSERT_EQ(RunProgram({"python3", "-c",
                        "import json,sys\n"
                        "t=json.load(open(sys.argv[1]))['tables'][0]\n"
                        "print(t['caption'])\n"
                        "for r in t['records']: print(sorted(r.keys()), list(r.values()))\n",
                        file},
                       &out),
            0)
      << out;
  EXPECT_EQ(out,
            "All devices ever seen on the network\n"
            "['comment', 'ip-address', 'name'] ['10.0.0.10', '', '']\n"
            "['comment', 'ip-address', 'name'] ['10.0.0.3', 'x10', '007']\n"
            "['comment', 'ip-address', 'name'] ['10.0.0.2', 'printer', 'two\\nlines']\n");
}

// A name from the network shows without its control and direction characters and a comment of megabytes
// (a hand-edited database) shows cut, as a label's data is: laid out whole, it took seconds at every
// repaint. A saved list keeps both as they are stored.
TEST_F(ListCopy, CellsShowNetworkNamesSafelyAndHugeTextsCutWhileSavedFilesKeepThemAsStored)
{
  const std::string name =
      "gnp\xE2\x80\xAE"
      "exe.png\x1B[0m\r\n";
  const std::string comment(5 << 20, 'x');
  Tree->Clear();
  Add({"10.0.0.4", "00:11:22:33:44:88", name, comment});
  auto shown = [this](int col) {
    auto* column = Tree->get_column(col);
    auto* text = dynamic_cast<Gtk::CellRendererText*>(column->get_cells().back());
    column->cell_set_cell_data(Tree->get_model(), Tree->get_model()->children().begin(), false, false);
    return text ? text->property_text().get_value() : Glib::ustring("<no text cell>");
  };
  EXPECT_EQ(shown(2), "gnpexe.png [0m  ");
  EXPECT_EQ(shown(3), std::string(255, 'x') + "\xE2\x80\xA6");

  std::string file = Dir.File("devices.csv");
  Tree->SaveToFile(file);
  const std::string saved = ReadTextFile(file);
  EXPECT_NE(saved.find(name), std::string::npos) << saved.substr(0, 200);
  EXPECT_NE(saved.find(comment), std::string::npos);
}

// Each cell is asked by its column's index: a column moved on screen takes its own cells along.
TEST_F(ListCopy, SaveToFileReadsEachCellByItsColumnsIndex)
{
  Tree->move_column_to_start(*Tree->get_column(2));  // "Name" first
  std::string file = Dir.File("moved.csv");
  Tree->SaveToFile(file);
  std::string out;
  ASSERT_EQ(RunProgram(
                {"python3", "-c", "import csv,sys\nfor r in list(csv.reader(open(sys.argv[1])))[1:-1]: print(r)", file},
                &out),
            0)
      << out;
  EXPECT_EQ(out,
            "['Name', 'IP address', 'MAC address', 'Comment']\n"
            "['', '', '', 'only\\ta comment']\n"
            "['printer', '10.0.0.2', '00:11:22:33:44:66', 'two\\nlines']\n"
            "['x10', '10.0.0.3', '001122334477', '007']\n"
            "['', '10.0.0.10', '00:11:22:33:44:55', '']\n");
}

TEST_F(ListCopy, AFailedSaveRaisesAndWritesNothing)
{
  EXPECT_THROW(Tree->SaveToFile(Dir.File("no/such/folder/list.txt")), std::exception);
  EXPECT_TRUE(ReadTextFile(Dir.File("no/such/folder/list.txt")).empty());
}

TEST_F(ListCopy, SaveToFileAsksForTheNameAndWritesTheFormatItPicks)
{
  Tree->ExportToFile();
  GtkFileChooser* dialog = OpenFileDialog();
  ASSERT_NE(dialog, nullptr);
  // The program asks before replacing a file itself, about the name it completes.
  EXPECT_FALSE(gtk_file_chooser_get_do_overwrite_confirmation(dialog));
  // The formats on offer, text first.
  GSList* filters = gtk_file_chooser_list_filters(dialog);
  std::vector<std::string> names;
  for (GSList* f = filters; f; f = f->next)
    names.push_back(gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)));
  g_slist_free(filters);
  EXPECT_EQ(names, (std::vector<std::string>{"TXT", "CSV", "HTML", "XML", "JSON"}));
  ASSERT_TRUE(AnswerFileDialog(-1, Dir.Path(), "devices.HTM"));
  ASSERT_TRUE(PumpUntil("devices.HTM to be written", [&] { return !ReadTextFile(Dir.File("devices.HTM")).empty(); }));
  std::string html = ReadTextFile(Dir.File("devices.HTM"));
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u) << html.substr(0, 80);
  EXPECT_NE(html.find("<caption>All devices ever seen on the network</caption>"), std::string::npos);

  // Cancelling writes nothing.
  Tree->ExportToFile();
  dialog = OpenFileDialog();
  ASSERT_NE(dialog, nullptr);
  gtk_file_chooser_set_current_folder(dialog, Dir.Path().c_str());
  gtk_file_chooser_set_current_name(dialog, "cancelled.txt");
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(PumpUntil("the file dialog to close", [] { return VisibleFileDialog() == nullptr; }));
  EXPECT_TRUE(ReadTextFile(Dir.File("cancelled.txt")).empty());
}

// A name typed without an extension gets the one of the file type chosen; the question before a file is
// replaced concerns that completed name.
TEST_F(ListCopy, ANameWithoutExtensionTakesTheChosenTypesAndTheQuestionConcernsIt)
{
  // Which writer made a file, by what it holds.
  auto format = [](const std::string& text) -> std::string {
    if (text.empty())
      return "none";
    if (text.rfind("<!DOCTYPE html>", 0) == 0)
      return "html";
    if (text.rfind("<?xml", 0) == 0)
      return "xml";
    if (text.rfind("{", 0) == 0)
      return "json";
    return text.find("\"IP address\",\"MAC address\"") != std::string::npos ? "csv" : "text";
  };
  struct
  {
    int Filter;
    const char* Typed;
    const char* Written;
    const char* Format;
  } cases[] = {
      {0, "backup", "backup.txt", "text"}, {1, "backup", "backup.csv", "csv"}, {2, "page", "page.htm", "html"},
      {3, "list", "list.xml", "xml"},      {4, "list", "list.json", "json"},   {4, "named.txt", "named.txt", "text"},
  };
  for (const auto& c : cases) {
    SaveAs(c.Filter, c.Typed);
    ASSERT_TRUE(PumpUntil(std::string(c.Written) + " to be written",
                          [&] { return !ReadTextFile(Dir.File(c.Written)).empty(); }));
    EXPECT_EQ(format(ReadTextFile(Dir.File(c.Written))), c.Format) << c.Written;
  }
  EXPECT_FALSE(std::filesystem::exists(Dir.File("backup")));
  EXPECT_FALSE(std::filesystem::exists(Dir.File("list")));

  // "old" completes to old.csv, which exists: the question names it, and Cancel keeps it.
  std::ofstream(Dir.File("old.csv")) << "keep";
  for (Gtk::ResponseType answer : {Gtk::RESPONSE_CANCEL, Gtk::RESPONSE_OK}) {
    SaveAs(1, "old");
    Gtk::MessageDialog* question = nullptr;
    ASSERT_TRUE(PumpUntil("the replace question", [&] { return (question = ReplaceQuestion()) != nullptr; }));
    EXPECT_EQ(std::string(question->property_text().get_value()),
              Dir.File("old.csv") + " already exists. Do you want to replace it?");
    question->response(answer);
    // The answer is taken at once; only OK goes on to write.
    ASSERT_TRUE(PumpUntil("the replace question to close", [] { return ReplaceQuestion() == nullptr; }));
    if (answer == Gtk::RESPONSE_OK) {
      ASSERT_TRUE(PumpUntil("old.csv to be replaced", [&] { return ReadTextFile(Dir.File("old.csv")) != "keep"; }));
    }
    EXPECT_EQ(ReadTextFile(Dir.File("old.csv")) == "keep", answer == Gtk::RESPONSE_CANCEL);
  }
  // A file named as typed is not the one written, and nobody is asked about it.
  std::ofstream(Dir.File("plain")) << "keep";
  SaveAs(0, "plain");
  // A question would come before the file is written.
  ASSERT_TRUE(PumpUntil("plain.txt to be written", [&] { return !ReadTextFile(Dir.File("plain.txt")).empty(); }));
  EXPECT_EQ(ReplaceQuestion(), nullptr);
  EXPECT_EQ(ReadTextFile(Dir.File("plain")), "keep");
  EXPECT_EQ(format(ReadTextFile(Dir.File("plain.txt"))), "text");
}

}  // namespace
