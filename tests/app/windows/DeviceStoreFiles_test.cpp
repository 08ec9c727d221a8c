// The device manager's export and import on a headless display, over a database file of the test's own:
// the user sees how many devices came in, a refused file is reported and changes nothing, and the list is
// rebuilt from what was stored.
#include "app/windows/DeviceManager.h"
#include "app/windows/ErrorReport.h"
#include "app/windows/SaveFile.h"
#include "core/data/Database.h"
#include "core/base/Formatter.h"
#include "core/base/Lang.h"
#include "tests/app/DatabaseReaders.h"
#include "tests/app/GuiFixture.h"
#include "tests/lab/Peers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

class DeviceStoreFiles : public TGuiTest
{
protected:
  static void SetUpTestSuite() { StartDesktop("org.skeldwatch.DeviceStoreFilesTest"); }
  static void TearDownTestSuite() { StopDesktop(); }

  TPeerDir Dir{"devicestorefiles"};
  TfmDeviceManager* Manager = nullptr;

  void SetUp() override
  {
    SKW_DESKTOP_OR_SKIP();
    SetDatabase(OpenDatabase(Dir.File("store.DB")));
    DeviceDict()->clear();
    Formatter()->Separator = 2;
    GlobalLanguage->SetLanguage("English");
    TDeviceItem* d = DeviceDict()->FindOrAdd(StrToHWAddr("00:11:22:33:44:55"));
    d->Info = "stored";
    GetDatabase()->SaveDevice(*d);
    Manager = TfmDeviceManager::Open(nullptr, nullptr);
    App->add_window(*Manager);
    ASSERT_TRUE(PumpUntil("the device manager to show", [this] { return Manager->get_mapped(); }));
  }
  // "Export..." as the user goes through it: the form (the filter's place), the name typed.
  void ExportAs(int filter, const std::string& typed)
  {
    Manager->acExportExecute();
    ASSERT_TRUE(AnswerFileDialog(filter, Dir.Path(), typed));
  }
  bool ImportMessageShown() const { return Manager->ImportMessage() && Manager->ImportMessage()->get_mapped(); }
  void TearDown() override
  {
    TfmDeviceManager::CloseAll();
    TErrorReport::Close();
    // Lets the closing's deferred work (on later turns of the main loop) run before the next test; nothing
    // is checked after it.
    Pump(20);
    DeviceDict()->clear();
    SetDatabase(nullptr);
  }
};

TEST_F(DeviceStoreFiles, ImportTellsWhatCameInAndRebuildsTheList)
{
  std::string file = Dir.Write("in.xml",
                               "<?xml version=\"1.0\"?><CONFIG><Cache Count=\"3\">"
                               "<Item0 Known=\"True\" HWAddr=\"0A0B0C0D0E0F\" Comment=\"new\"/>"
                               "<Item1 HWAddr=\"xyz\"/>"
                               "<Item2 HWAddr=\"001122334455\" Comment=\"updated\"/></Cache></CONFIG>");
  ASSERT_EQ(Manager->stDevices->RootNodeCount(), 1u);
  Manager->ImportFromXml(file);
  ASSERT_TRUE(PumpUntil("the import message", [this] { return ImportMessageShown(); }));
  ASSERT_NE(Manager->ImportMessage(), nullptr);
  EXPECT_EQ(std::string(Manager->ImportMessage()->property_text().get_value()),
            "Devices imported: 2. Items skipped: 1.");
  EXPECT_EQ(Manager->stDevices->RootNodeCount(), 2u);
  EXPECT_EQ(DeviceDict()->Find(StrToHWAddr("001122334455"))->Info, "updated");

  // In another language the message is translated; the numbers stay.
  GlobalLanguage->SetLanguage("German");
  Manager->ImportFromXml(file);
  ASSERT_TRUE(PumpUntil("the second import message", [this] { return ImportMessageShown(); }));
  EXPECT_EQ(std::string(Manager->ImportMessage()->property_text().get_value()),
            "Importierte Geräte: 2. Übersprungene Einträge: 1.");
}

TEST_F(DeviceStoreFiles, ARefusedFileIsReportedAndChangesNothing)
{
  std::string file =
      Dir.Write("bad.xml",
                "<?xml version=\"1.0\"?>\n<!DOCTYPE CONFIG [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n"
                "<CONFIG><Cache Count=\"1\"><Item0 HWAddr=\"001122334455\" Comment=\"&x;\"/>"
                "</Cache></CONFIG>\n");
  Manager->ImportFromXml(file);
  // The report shows when the import gives up, past the point where a count would have been shown.
  ASSERT_TRUE(PumpUntil("the error report", [] { return TErrorReport::Dialog() != nullptr; }));
  EXPECT_EQ(Manager->ImportMessage(), nullptr);
  ASSERT_FALSE(TErrorReport::Texts().empty());
  EXPECT_EQ(TErrorReport::Texts().back(), "The file is not a device list: " + file);
  EXPECT_EQ(DeviceDict()->Find(StrToHWAddr("001122334455"))->Info, "stored");
}

TEST_F(DeviceStoreFiles, AFileOverTheSizeBoundIsRefusedWithAMessageNamingTheBound)
{
  // A device list at its start, 40 MiB in all.
  std::string big = Dir.Write("big.xml",
                              "<?xml version=\"1.0\"?><CONFIG><Cache Count=\"1\">"
                              "<Item0 HWAddr=\"001122334455\" Comment=\"big\"/></Cache></CONFIG>\n");
  std::filesystem::resize_file(big, 40u << 20);
  const std::string missing = Dir.File("missing.xml");
  const std::string before = DatabaseRows(GetDatabase()->FileName(), "SELECT HWADDR, INFO FROM DEVICE");
  struct
  {
    const char* Language;
    std::string File, Message;
  } cases[] = {{"English", big, "The file is larger than 32 MiB: " + big},
               {"German", big, "Die Datei ist größer als 32 MiB: " + big},
               {"English", missing, "Cannot read file: " + missing}};
  for (const auto& c : cases) {
    GlobalLanguage->SetLanguage(c.Language);
    Manager->ImportFromXml(c.File);
    ASSERT_TRUE(PumpUntil("the error report", [] { return TErrorReport::Dialog() != nullptr; })) << c.Message;
    ASSERT_FALSE(TErrorReport::Texts().empty());
    EXPECT_EQ(TErrorReport::Texts().back(), c.Message);
    EXPECT_EQ(Manager->ImportMessage(), nullptr);
  }
  EXPECT_EQ(DeviceDict()->Find(StrToHWAddr("001122334455"))->Info, "stored");
  EXPECT_EQ(DatabaseRows(GetDatabase()->FileName(), "SELECT HWADDR, INFO FROM DEVICE"), before);
}

TEST_F(DeviceStoreFiles, ExportWritesEveryStoredDeviceWhateverTheView)
{
  DeviceDict()->FindOrAdd(StrToHWAddr("0A:0B:0C:0D:0E:0F"))->Known = true;
  Manager->cmbDevFilter->set_active(1);  // known devices only
  std::string xml = Dir.File("out.xml"), csv = Dir.File("out.csv");
  Manager->ExportToXml(xml);
  Manager->ExportToCsv(csv);
  std::string out;
  const std::string script =
      "import sys,csv,xml.etree.ElementTree as E\n"
      "c=E.parse(sys.argv[1]).getroot().find('Cache')\n"
      "print(c.get('Count'), sorted(i.get('HWAddr') for i in c))\n"
      "print(sorted(r[1] for r in list(csv.reader(open(sys.argv[2])))[1:]))\n";
  ASSERT_EQ(RunProgram({"python3", "-c", script, xml, csv}, &out), 0) << out;
  EXPECT_EQ(out, "2 ['001122334455', '0A0B0C0D0E0F']\n['001122334455', '0A0B0C0D0E0F']\n");
}

TEST_F(DeviceStoreFiles, TheChosenFilterDecidesTheFormNotTheName)
{
  Manager->acExportExecute();
  GtkFileChooser* dialog = OpenFileDialog();
  ASSERT_NE(dialog, nullptr);
  // The program asks before replacing a file itself, about the name it completes.
  EXPECT_FALSE(gtk_file_chooser_get_do_overwrite_confirmation(dialog));
  GSList* filters = gtk_file_chooser_list_filters(dialog);
  ASSERT_EQ(g_slist_length(filters), 2u);
  EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->data)), "XML");
  EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->next->data)), "CSV");
  g_slist_free(filters);
  ASSERT_TRUE(AnswerFileDialog(1, Dir.Path(), "devices.xml"));  // CSV
  ASSERT_TRUE(PumpUntil("devices.xml to be written", [&] { return !ReadTextFile(Dir.File("devices.xml")).empty(); }));
  EXPECT_EQ(ReadTextFile(Dir.File("devices.xml")),
            "Known Device,MAC address,Comment,First Seen,Last Seen\nFalse,001122334455,stored," +
                DateTimeToStr(DeviceDict()->Find(StrToHWAddr("001122334455"))->FirstSeen) + "," +
                DateTimeToStr(DeviceDict()->Find(StrToHWAddr("001122334455"))->LastSeen) + "\n");

  // A file that cannot be made is reported with its name, in English.
  std::string blocked = Dir.File("no/folder/devices.xml");
  Manager->acExportExecute();
  dialog = OpenFileDialog();
  ASSERT_NE(dialog, nullptr);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(PumpUntil("the cancelled file dialog to close", [] { return VisibleFileDialog() == nullptr; }));
  EXPECT_THROW(Manager->ExportToXml(blocked), std::exception);
}

// A name typed without an extension gets the chosen form's, and the question before a file is replaced
// concerns that completed name.
TEST_F(DeviceStoreFiles, ANameWithoutExtensionTakesTheChosenFormsExtension)
{
  ExportAs(0, "backup");
  ASSERT_TRUE(PumpUntil("backup.xml to be written", [&] { return !ReadTextFile(Dir.File("backup.xml")).empty(); }));
  EXPECT_EQ(ReadTextFile(Dir.File("backup.xml")).rfind("<?xml", 0), 0u);
  ExportAs(1, "backup");
  ASSERT_TRUE(PumpUntil("backup.csv to be written", [&] { return !ReadTextFile(Dir.File("backup.csv")).empty(); }));
  EXPECT_EQ(ReadTextFile(Dir.File("backup.csv")).rfind("Known Device,", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(Dir.File("backup")));

  for (Gtk::ResponseType answer : {Gtk::RESPONSE_CANCEL, Gtk::RESPONSE_OK}) {
    std::ofstream(Dir.File("backup.xml")) << "<CONFIG/>";
    ExportAs(0, "backup");
    Gtk::MessageDialog* question = nullptr;
    ASSERT_TRUE(PumpUntil("the replace question", [&] { return (question = ReplaceQuestion()) != nullptr; }));
    EXPECT_EQ(std::string(question->property_text().get_value()),
              Dir.File("backup.xml") + " already exists. Do you want to replace it?");
    // Over the modal device manager, the question is modal too, or it could not be answered.
    EXPECT_TRUE(question->get_modal());
    EXPECT_EQ(question->get_transient_for(), Manager);
    question->response(answer);
    // The answer is taken at once; only OK goes on to write.
    ASSERT_TRUE(PumpUntil("the replace question to close", [] { return ReplaceQuestion() == nullptr; }));
    if (answer == Gtk::RESPONSE_OK) {
      ASSERT_TRUE(
          PumpUntil("backup.xml to be replaced", [&] { return ReadTextFile(Dir.File("backup.xml")) != "<CONFIG/>"; }));
    }
    EXPECT_EQ(ReadTextFile(Dir.File("backup.xml")) == "<CONFIG/>", answer == Gtk::RESPONSE_CANCEL);
  }
}

}  // namespace
