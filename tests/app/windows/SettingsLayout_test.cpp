// The settings window's groups carry their captions: without them the edits of the Advanced page (ranges,
// sound, command) sit on the page with nothing that says what they are for.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <map>
#include <string>

namespace {

pugi::xml_document LoadLayout()
{
  pugi::xml_document doc;
  pugi::xml_parse_result result = doc.load_file(SKW_SOURCE_DIR "/resources/ui/Settings.ui");
  EXPECT_TRUE(result) << result.description();
  return doc;
}

}  // namespace

TEST(SettingsLayout, EveryGroupHasItsTranslatableCaption)
{
  const std::map<std::string, std::string> captions = {
      {"gbNetAdapter", "Network adapter"},
      {"gbScanSettings", "Scanning options"},
      {"cgBehaviour", "UI behaviour"},
      {"gbCustomRange", "Custom IP address range (e.g. 10.0.0.1 - 10.0.0.100)"},
      {"gbPlaySound", "Play sound on detection"},
      {"gbExecFile", "Execute command on detection"},
      {"cgScanningOptions", "Scanning options"},
      {"gbDataRetention", "Data retention"},
      {"cgWhitelisting", "Whitelisting"},
      {"gbPartialMatch", "Partial match"},
      {"gbEmail", "E-mail"},
  };
  pugi::xml_document doc = LoadLayout();
  std::map<std::string, std::string> found;
  for (const auto& node : doc.select_nodes("//object[@class='GtkFrame']")) {
    pugi::xml_node frame = node.node();
    std::string id = frame.attribute("id").value();
    pugi::xml_node label = frame.find_child_by_attribute("property", "name", "label");
    ASSERT_TRUE(label) << id << " has no caption";
    EXPECT_STREQ(label.attribute("translatable").value(), "yes") << id;
    found[id] = label.text().get();
  }
  EXPECT_EQ(found, captions);
}
