// The start-up steps that can run inside a test: the socket layer's version
// check with its message, and the profile path.
#include "programs/VelmorManager/wendel_app.h"

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "ui/win32/gui_test_support.h"

namespace velmor::programs {
namespace {

// CountCleanup is passed as a plain function pointer and can capture nothing, so its count lives
// here; each case sets it back to zero before it builds its app.
int cleanups = 0;
int WSAAPI Grant22(WORD, LPWSADATA data) {
  // wVersion becomes 0x0202, where version 1.1 would be 0x0101. The call itself reports success,
  // so the version alone has to make InitInstance fail.
  data->wVersion = MAKEWORD(2, 2);
  return 0;
}
int WSAAPI Refuse(WORD, LPWSADATA) { return WSAVERNOTSUPPORTED; }
int WSAAPI CountCleanup() {
  ++cleanups;
  return 0;
}

TEST(CWendelApp, ASocketLayerOtherThanVersion11EndsStartUpWithTheMessage) {
  const struct {
    const char* name;
    int(WSAAPI* startup)(WORD, LPWSADATA);
    // A start-up that returned 0 is owed one cleanup even when its version is turned down; a
    // start-up that failed is owed none.
    int expectedCleanups;
  } cases[] = {{"version 2.2 granted", Grant22, 1}, {"start-up refused", Refuse, 0}};
  for (const auto& c : cases) {
    cleanups = 0;
    ui::gui_test::RecordingPrompts prompts;
    CWendelApp app(GetModuleHandleW(nullptr), {}, prompts, {}, SocketLayer{c.startup, CountCleanup});
    EXPECT_FALSE(app.InitInstance()) << c.name;
    const auto messages = prompts.Messages();
    ASSERT_EQ(messages.size(), 1u) << c.name;
    EXPECT_EQ(messages[0].text, u"Windows ソケットの初期化に失敗しました。") << c.name;
    EXPECT_EQ(messages[0].caption, u"velmor_ui_tests") << c.name;
    EXPECT_EQ(messages[0].owner, nullptr) << c.name;
    EXPECT_EQ(cleanups, c.expectedCleanups) << c.name;
    // Nothing further happened: no mutex, no profile path, no window.
    const HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, L"velmor_ui_tests");
    // OpenMutexW opens a mutex that exists and never makes one, so a null handle shows that
    // InitInstance left none under this name.
    EXPECT_EQ(mutex, nullptr) << c.name;
    if (mutex != nullptr) CloseHandle(mutex);
    EXPECT_TRUE(app.ProfilePath().empty()) << c.name;
    EXPECT_EQ(app.ExitInstance(), 0) << c.name;
    // Checked again after ExitInstance: the cleanup that InitInstance already ran must not run a
    // second time.
    EXPECT_EQ(cleanups, c.expectedCleanups) << c.name;
  }
}

TEST(CWendelApp, ProfilePathInTheWorkingFolderAtAnyLength) {
  // 303 characters, past the 260 of MAX_PATH, so a path cut to a buffer of that size would show.
  const std::u16string deep = u"C:\\" + std::u16string(300, u'd');
  const struct {
    std::u16string folder, path;
  } cases[] = {
      {u"C:\\Work", u"C:\\Work\\Velmor.INI"},
      {u"C:\\", u"C:\\Velmor.INI"},
      {u"\\\\server\\share\\dir", u"\\\\server\\share\\dir\\Velmor.INI"},
      {deep, deep + u"\\Velmor.INI"},
  };
  // A folder that already ends in a separator, such as the root of a drive, gets no second one.
  for (const auto& c : cases) EXPECT_EQ(app::ProfilePathIn(c.folder), c.path);
  EXPECT_EQ(platform::ExecutableBaseName(), u"velmor_ui_tests");
}

}  // namespace
}  // namespace velmor::programs
