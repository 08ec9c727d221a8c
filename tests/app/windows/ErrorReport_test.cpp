// The one error report: non-modal, returns at once, gathers repeated failures into one window, and turns
// an exception that reaches the main loop into a message instead of the end of the program.
#include "app/windows/ErrorReport.h"
#include "core/base/Lang.h"
#include "tests/app/GuiFixture.h"

#include <gtest/gtest.h>

namespace {

class ErrorReport : public TGuiTest
{
protected:
  static void SetUpTestSuite()
  {
    if (StartDesktop("org.skeldwatch.ErrorReportTest"))
      TErrorReport::InstallExceptionHandler();
  }
  static void TearDownTestSuite()
  {
    TErrorReport::Close();
    StopDesktop();
  }
  void SetUp() override
  {
    SKW_DESKTOP_OR_SKIP();
    TErrorReport::Close();
  }
};

}  // namespace

TEST_F(ErrorReport, IsNonModalReturnsAtOnceAndGathersMessages)
{
  Gtk::Window parent;
  TErrorReport::SetParent(&parent);
  long long start = MonotonicMs();
  TErrorReport::Show("Disk is full");
  TErrorReport::Show("Disk is full");  // a repeat adds nothing
  TErrorReport::Show("E-mail sending failed");
  EXPECT_LT(MonotonicMs() - start, 500);  // no nested main loop waited for the user
  Pump();
  auto* box = TErrorReport::Dialog();
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->get_modal());
  EXPECT_TRUE(box->get_visible());
  EXPECT_EQ(box->get_transient_for(), &parent);
  EXPECT_EQ(TErrorReport::Texts(), (std::vector<std::string>{"Disk is full", "E-mail sending failed"}));

  box->response(Gtk::RESPONSE_OK);
  Pump();
  EXPECT_EQ(TErrorReport::Dialog(), nullptr);
  EXPECT_TRUE(TErrorReport::Texts().empty());
  TErrorReport::SetParent(nullptr);
}

TEST_F(ErrorReport, NetworkTextIsPlainAndValid)
{
  TErrorReport::Show(std::string("<b>bad\xff</b>"));
  auto* box = TErrorReport::Dialog();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(g_utf8_validate(TErrorReport::Texts()[0].c_str(), -1, nullptr));
  EXPECT_EQ(TErrorReport::Texts()[0].substr(0, 6), "<b>bad");  // shown as typed, never as markup
  EXPECT_FALSE(box->property_use_markup().get_value());
}

// Data is cut to 256 characters; a word that long still fits on the screen with the box's OK button.
TEST_F(ErrorReport, ALongWordOfDataStaysOnTheScreen)
{
  TErrorReport::Show("Selected network adapter is unavailable: " + std::string(255, 'x') + "\xE2\x80\xA6");
  Pump(200);
  auto* box = TErrorReport::Dialog();
  ASSERT_NE(box, nullptr);
  int width = 0, height = 0;
  box->get_size(width, height);
  EXPECT_LE(width, box->get_screen()->get_width());
}

TEST_F(ErrorReport, ExceptionInMainLoopIsShownNotFatal)
{
  Glib::signal_idle().connect_once([] { throw std::runtime_error("Database is locked"); });
  Pump();
  ASSERT_NE(TErrorReport::Dialog(), nullptr);
  EXPECT_EQ(TErrorReport::Texts(), std::vector<std::string>{"Database is locked"});
}
