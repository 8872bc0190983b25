// velmor-settings takes a port as the settings dialog does and stores the
// text as typed.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "app/settings_store.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace velmor {
namespace {

TEST(VelmorSettingsTest, SetPortTakesWhatTheSettingsDialogTakes) {
  // "80x" reads as 80; "000080" too, but the dialog's field holds five
  // characters.
  const struct {
    std::string port;
    bool accepted;
  } cases[] = {{"50080", true}, {"08080", true}, {"80x", true}, {"65536", false}, {"99999", false}, {"000080", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    const test::TempFolder folder;
    const test::TempFolder config;
    test::ChildProcess tool(VELMOR_SETTINGS_PATH, {"set-port", c.port}, folder.Path().string(),
                            {{"XDG_CONFIG_HOME", config.Path().string()}});
    // The limit only bounds a broken run.
    ASSERT_EQ(tool.WaitForExit(std::chrono::seconds(60)), std::optional<int>(c.accepted ? 0 : 1));
    EXPECT_EQ(platform::ReadProfileString(folder.Text(u"Velmor.INI"), app::kSectionNetwork, app::kKeyPortNo,
                                          u"<absent>", 200),
              c.accepted ? platform::FromUtf8(c.port) : u"<absent>");
  }
}

}  // namespace
}  // namespace velmor
