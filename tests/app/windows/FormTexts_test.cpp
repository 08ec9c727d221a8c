// Window texts are translated from their recorded English source: any number of language changes ends in
// the same English, and data widgets are never touched.
#include "app/windows/FormTexts.h"
#include "core/base/Lang.h"
#include "tests/app/GuiFixture.h"

#include <gtest/gtest.h>

namespace {

// The layout holds one of each text kind the test checks: a window title, a frame label, a check
// button's label and tooltip, and a notebook tab label, beside the "data" label and an entry that
// starts empty.
const char* const Layout = R"(<interface>
  <object class="GtkWindow" id="win">
    <property name="title">Settings</property>
    <child>
      <object class="GtkNotebook" id="book">
        <child>
          <object class="GtkBox" id="page">
            <property name="orientation">vertical</property>
            <child>
              <object class="GtkFrame" id="frame">
                <property name="label">File</property>
                <child>
                  <object class="GtkCheckButton" id="check">
                    <property name="label">Quit</property>
                    <property name="tooltip_text">Change settings</property>
                  </object>
                </child>
              </object>
            </child>
            <child>
              <object class="GtkLabel" id="data">
                <property name="label">Save</property>
              </object>
            </child>
            <child>
              <object class="GtkEntry" id="typed"/>
            </child>
          </object>
        </child>
        <child type="tab">
          <object class="GtkLabel" id="tab">
            <property name="label">Help</property>
          </object>
        </child>
      </object>
    </child>
  </object>
</interface>)";

// The desktop is started once for the whole suite and stopped after it, and each test first checks
// it through SKW_DESKTOP_OR_SKIP.
class FormTexts : public TGuiTest
{
protected:
  static void SetUpTestSuite() { StartDesktop("org.skeldwatch.FormTextsTest"); }
  static void TearDownTestSuite() { StopDesktop(); }
  void SetUp() override { SKW_DESKTOP_OR_SKIP(); }
};

template <class T>
T* Get(const Glib::RefPtr<Gtk::Builder>& b, const char* id)
{
  // w starts null, so a caller gets null when get_widget fills nothing in.
  T* w = nullptr;
  b->get_widget(id, w);
  return w;
}

}  // namespace

TEST_F(FormTexts, RoundTripThroughLanguagesLeavesDataAlone)
{
  auto b = Gtk::Builder::create_from_string(Layout);
  auto* win = Get<Gtk::Window>(b, "win");
  auto* check = Get<Gtk::CheckButton>(b, "check");
  auto* frame = Get<Gtk::Frame>(b, "frame");
  auto* data = Get<Gtk::Label>(b, "data");
  auto* typed = Get<Gtk::Entry>(b, "typed");
  auto* book = Get<Gtk::Notebook>(b, "book");

  TFormTexts texts;
  // The label passed as the second argument is left out of collecting, so its text counts as data;
  // the checks on data below rely on this.
  texts.Collect(*win, {data});
  typed->set_text("Settings");  // a typed value that happens to be an interface text
  Gtk::Label status;
  // status is not in the built window; Set records its English source so that Translate covers it
  // too.
  texts.Set(status, TFormTexts::TKind::Text, "Scan Now");

  // After German, each recorded text must differ from its English source, while data and typed
  // keep theirs.
  GlobalLanguage->SetLanguage("German");
  texts.Translate();
  EXPECT_NE(win->get_title(), "Settings");
  EXPECT_NE(check->get_label(), "Quit");
  EXPECT_NE(check->get_tooltip_text(), "Change settings");
  EXPECT_NE(frame->get_label(), "File");
  EXPECT_NE(book->get_tab_label_text(*book->get_nth_page(0)), "Help");
  EXPECT_NE(status.get_text(), "Scan Now");
  EXPECT_EQ(data->get_text(), "Save");
  EXPECT_EQ(typed->get_text(), "Settings");

  // Going through French before English shows that each translation starts from the recorded
  // English and not from the text last shown.
  GlobalLanguage->SetLanguage("French");
  texts.Translate();
  GlobalLanguage->SetLanguage("English");
  texts.Translate();
  EXPECT_EQ(win->get_title(), "Settings");
  EXPECT_EQ(check->get_label(), "Quit");
  EXPECT_EQ(check->get_tooltip_text(), "Change settings");
  EXPECT_EQ(frame->get_label(), "File");
  EXPECT_EQ(book->get_tab_label_text(*book->get_nth_page(0)), "Help");
  EXPECT_EQ(status.get_text(), "Scan Now");
  EXPECT_EQ(texts.English(*check), "Quit");
  // data was left out of collecting, so no English source was recorded for it.
  EXPECT_EQ(texts.English(*data), "");
  // In gtkmm, a top-level window taken from a builder belongs to the caller, who must delete it.
  delete win;
}
