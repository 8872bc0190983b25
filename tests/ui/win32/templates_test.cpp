// The resources as built into the program: each dialog made from its
// template and measured control by control, the tray menu, the string, the
// icon and the manifest.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/text.h"
#include "platform/win32/wide.h"
#include "ui/win32/window_text.h"

namespace velmor::ui {
namespace {

// Positions and sizes are in dialog units, not pixels. An id of -1 marks a control that the
// program does not address.
struct ExpectedControl {
  const wchar_t* className;
  int id;
  const char16_t* text;
  int x, y, cx, cy;
  DWORD styleMask;  // the bits of the style that this control's row decides
  DWORD style;
};

// The low style bits mean different things for each window class, so every class has its own mask.
// This one leaves out WS_TABSTOP: a changed tab stop on an edit field goes unnoticed here, while
// the button mask does compare it.
constexpr DWORD kEditBits = ES_READONLY | ES_PASSWORD | ES_NUMBER | ES_AUTOHSCROLL;
constexpr DWORD kButtonBits = BS_TYPEMASK | WS_TABSTOP;
constexpr DWORD kStaticBits = SS_TYPEMASK;

// Sizes are dialog units of the client area. The list's order is compared too, so moving a control
// in the template means moving its row here.
struct ExpectedDialog {
  int templateId;
  const char16_t* caption;
  int cx, cy;
  const wchar_t* fontFace;
  int fontPoints;
  DWORD style;
  DWORD exStyle;
  std::vector<ExpectedControl> controls;  // in template (tab) order
};

// WS_VISIBLE is part of this dialog's style but not of the settings dialog's. Id 1 is IDOK and
// belongs to the default button, so Enter activates the Close button.
const ExpectedDialog kMainWindow{
    102,
    u"Sorelポータブルマネージャ",
    247,
    147,
    L"MS UI Gothic",
    9,
    DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU,
    WS_EX_APPWINDOW,
    {
        {L"Button", 1, u"閉じる(&C)", 188, 118, 50, 20, kButtonBits, BS_DEFPUSHBUTTON | WS_TABSTOP},
        {L"Button", 1030, u"設定(&S)", 128, 118, 50, 20, kButtonBits, BS_PUSHBUTTON | WS_TABSTOP},
        {L"SysListView32", 1031, u"", 7, 25, 231, 83, LVS_TYPEMASK | LVS_ALIGNMASK | WS_BORDER | WS_TABSTOP,
         LVS_REPORT | LVS_ALIGNLEFT | WS_BORDER | WS_TABSTOP},
        {L"Static", -1, u"接続履歴", 7, 11, 28, 8, kStaticBits, SS_LEFT},
    }};

// Group boxes are compared by button type alone, without the tab stop bit. The second and third
// rows' fields sit one unit above their buttons (59 against 60, 78 against 79); lining them up in
// the template would fail the test.
const ExpectedDialog kSettings{
    130,
    u"設定",
    316,
    226,
    L"MS Shell Dlg",
    8,
    DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU,
    0,
    {
        {L"Button", 1032, u"コンピュータへのログオン時に「Sorelポータブルマネージャ」を起動する。(&R)", 7, 7, 233, 10,
         kButtonBits, BS_AUTOCHECKBOX | WS_TABSTOP},
        {L"Button", -1, u"リンクフォルダの設定 ※パーソナル版のみ必要", 7, 24, 302, 101, BS_TYPEMASK, BS_GROUPBOX},
        {L"Edit", 1022, u"", 15, 40, 202, 14, kEditBits, ES_READONLY | ES_AUTOHSCROLL},
        {L"Button", 1023, u"参照…", 227, 40, 33, 14, kButtonBits, BS_PUSHBUTTON | WS_TABSTOP},
        {L"Button", 1025, u"削除", 266, 40, 33, 14, kButtonBits, BS_PUSHBUTTON | WS_TABSTOP},
        {L"Edit", 1011, u"", 15, 59, 202, 14, kEditBits, ES_READONLY | ES_AUTOHSCROLL},
        {L"Button", 1024, u"参照…", 227, 60, 33, 14, kButtonBits, BS_PUSHBUTTON | WS_TABSTOP},
        {L"Button", 1026, u"削除", 266, 60, 33, 14, kButtonBits, BS_PUSHBUTTON | WS_TABSTOP},
        {L"Edit", 1012, u"", 15, 78, 202, 14, kEditBits, ES_READONLY | ES_AUTOHSCROLL},
        {L"Button", 1002, u"参照…", 227, 79, 33, 14, kButtonBits, BS_PUSHBUTTON | WS_TABSTOP},
        {L"Button", 1003, u"削除", 266, 79, 33, 14, kButtonBits, BS_PUSHBUTTON | WS_TABSTOP},
        {L"Button", 1033, u"自動取得", 15, 100, 71, 14, kButtonBits, BS_PUSHBUTTON | WS_TABSTOP},
        {L"Static", -1, u"Sorelライブラリ パーソナルからリンクフォルダの設定を取得します。", 89, 103, 212, 13,
         kStaticBits, SS_LEFT},
        {L"Button", -1, u"パスワードの設定", 7, 132, 158, 64, BS_TYPEMASK, BS_GROUPBOX},
        {L"Static", -1, u"パスワード(&P)", 15, 151, 46, 8, kStaticBits, SS_LEFT},
        {L"Edit", 1027, u"", 72, 148, 83, 14, kEditBits, ES_PASSWORD | ES_AUTOHSCROLL},
        {L"Static", -1, u"確認用(&Q)", 15, 173, 36, 8, kStaticBits, SS_LEFT},
        {L"Edit", 1030, u"", 72, 170, 83, 14, kEditBits, ES_PASSWORD | ES_AUTOHSCROLL},
        {L"Button", -1, u"ネットワーク設定", 173, 132, 136, 64, BS_TYPEMASK, BS_GROUPBOX},
        {L"Static", -1, u"ポート番号(&N)", 181, 151, 46, 8, kStaticBits, SS_LEFT},
        {L"Edit", 1028, u"", 231, 148, 68, 14, kEditBits, ES_NUMBER | ES_AUTOHSCROLL},
        {L"Static", -1, u"IPアドレス", 181, 173, 32, 8, kStaticBits, SS_LEFT},
        {L"Edit", 1029, u"", 231, 170, 68, 14, kEditBits, ES_READONLY | ES_AUTOHSCROLL},
        {L"Button", 1, u"OK", 205, 205, 50, 14, kButtonBits, BS_DEFPUSHBUTTON | WS_TABSTOP},
        {L"Button", 2, u"キャンセル", 259, 205, 50, 14, kButtonBits, BS_PUSHBUTTON | WS_TABSTOP},
    }};

// Handles nothing and leaves every message to the dialog manager, so the controls keep the texts
// and places the template gave them.
INT_PTR CALLBACK PlainDialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// The dialog manager converts a control's position and its size each on
// their own, so the right edge is not the mapped x + cx.
RECT DialogUnits(HWND dialog, int x, int y, int cx, int cy) {
  // An empty rectangle carries the position and one starting at zero the size, so each is rounded
  // by itself. At 6 pixels to 4 units, x 227 becomes 341 and cx 33 becomes 50, a right edge of
  // 391; mapping 227 + 33 = 260 in one go would give 390.
  RECT position{x, y, x, y};
  RECT size{0, 0, cx, cy};
  MapDialogRect(dialog, &position);
  MapDialogRect(dialog, &size);
  return {position.left, position.top, position.left + size.right, position.top + size.bottom};
}

// Turns the edges into position and size, so a failed comparison can be read at once: left 23, top
// 60, right 73, bottom 81 gives "23,60 50x21".
std::string Describe(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" +
         std::to_string(r.bottom - r.top);
}

// The parameter is a pointer, which lets the naming function below tell the dialogs apart by
// address.
class TemplateTest : public ::testing::TestWithParam<const ExpectedDialog*> {};

TEST_P(TemplateTest, DialogAndEveryControlAsTheTemplateGivesThem) {
  const ExpectedDialog& expected = *GetParam();
  // Made without a modal loop, so the test can measure the dialog and destroy it itself.
  const HWND dialog =
      CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(expected.templateId), nullptr, PlainDialogProc, 0);
  ASSERT_NE(dialog, nullptr);

  EXPECT_EQ(WindowText(dialog), expected.caption);
  // The minimize, maximize and sizing bits are in the mask although neither dialog expects them: a
  // template that gains one of them fails.
  const DWORD styleBits =
      DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME;
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(dialog, GWL_STYLE)) & styleBits, expected.style);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(dialog, GWL_EXSTYLE)) & WS_EX_APPWINDOW, expected.exStyle);
  RECT client{};
  GetClientRect(dialog, &client);
  // A template's size describes the client area, so the frame and caption are left out of the
  // comparison.
  EXPECT_EQ(Describe(client), Describe(DialogUnits(dialog, 0, 0, expected.cx, expected.cy)));

  LOGFONTW font{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0)), sizeof font, &font);
  EXPECT_STREQ(font.lfFaceName, expected.fontFace);
  const HDC screen = GetDC(nullptr);
  // A negative height asks for the character height without internal leading. At 96 dots per inch,
  // 9 points give -12 and 8 points give -11, rounded from 10.67.
  EXPECT_EQ(font.lfHeight, -MulDiv(expected.fontPoints, GetDeviceCaps(screen, LOGPIXELSY), 72));
  ReleaseDC(nullptr, screen);

  std::size_t index = 0;
  // Walks the children in z-order, which for a newly made dialog is the order of the template.
  for (HWND control = GetWindow(dialog, GW_CHILD); control != nullptr; control = GetWindow(control, GW_HWNDNEXT)) {
    // Stops before the index runs past the list; too few controls are caught by the count after
    // the loop.
    ASSERT_LT(index, expected.controls.size()) << "more controls than the template has";
    const ExpectedControl& c = expected.controls[index++];
    // The index has already moved on, so messages count controls from 1.
    const std::string where = "control " + std::to_string(index) + " (" + std::to_string(c.id) + ")";
    wchar_t className[64] = {};
    GetClassNameW(control, className, 64);
    EXPECT_STREQ(className, c.className) << where;
    // An id of -1 is stored in 16 bits and can come back as 65535; the cast turns it into -1
    // again.
    EXPECT_EQ(static_cast<std::int16_t>(GetDlgCtrlID(control)), c.id) << where;
    EXPECT_EQ(WindowText(control), c.text) << where;
    // A border asked for in an extended template may come as the client edge.
    DWORD style = static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE));
    if (GetWindowLongW(control, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) style |= WS_BORDER;
    EXPECT_EQ(style & c.styleMask, c.style) << where;
    RECT rect{};
    GetWindowRect(control, &rect);
    // Treats the rectangle as two points and moves both from screen to client coordinates, the
    // system that DialogUnits uses.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    EXPECT_EQ(Describe(rect), Describe(DialogUnits(dialog, c.x, c.y, c.cx, c.cy))) << where;
  }
  EXPECT_EQ(index, expected.controls.size());
  DestroyWindow(dialog);
}

// The names end up in the test names, so a failure says which dialog it concerns.
INSTANTIATE_TEST_SUITE_P(Resources, TemplateTest, ::testing::Values(&kMainWindow, &kSettings), [](const auto& dialog) {
  return std::string(dialog.param == &kMainWindow ? "Main" : "Settings");
});

std::u16string MenuText(HMENU menu, UINT position) {
  wchar_t text[64] = {};
  GetMenuStringW(menu, position, text, 64, MF_BYPOSITION);
  return platform::FromWide(text);
}

// The bar holds a single entry because a menu resource cannot be shown as a popup directly: the
// submenu below it is what can be tracked. The item ids are the command values a choice produces,
// so they must match the code that handles them.
TEST(Resources, TrayMenuHasOnePopupWithSettingsSeparatorAndExit) {
  const HMENU menu = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(135));
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(GetMenuItemCount(menu), 1);
  EXPECT_EQ(MenuText(menu, 0), u"メニュー");
  const HMENU popup = GetSubMenu(menu, 0);
  ASSERT_NE(popup, nullptr);
  ASSERT_EQ(GetMenuItemCount(popup), 3);
  EXPECT_EQ(GetMenuItemID(popup, 0), 32777u);
  EXPECT_EQ(MenuText(popup, 0), u"設定(&S)");
  EXPECT_EQ(GetMenuState(popup, 1, MF_BYPOSITION) & MF_SEPARATOR, static_cast<UINT>(MF_SEPARATOR));
  EXPECT_EQ(GetMenuItemID(popup, 2), 32775u);
  EXPECT_EQ(MenuText(popup, 2), u"終了(&X)");
  // Destroys the submenu along with it.
  DestroyMenu(menu);
}

TEST(Resources, SocketMessageStringAndIcon) {
  wchar_t text[128] = {};
  LoadStringW(GetModuleHandleW(nullptr), 103, text, 128);
  EXPECT_EQ(platform::FromWide(text), u"Windows ソケットの初期化に失敗しました。");
  // The icon holds drawn small and large images, not one scaled.
  for (const int size : {16, 32, 48}) {
    // LoadImageW scales the nearest image when the size is lacking, so a handle alone proves only
    // that the icon exists.
    const HICON icon = static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(128), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
    ASSERT_NE(icon, nullptr) << size;
    // Picks the best match from the icon's directory and gives the resource id of that single
    // image. Were there only a 32 pixel image, asking for 16 would find it, and the width check
    // below would see 32.
    const int found = LookupIconIdFromDirectoryEx(
        static_cast<PBYTE>(
            LockResource(LoadResource(GetModuleHandleW(nullptr),
                                      FindResourceW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(128), RT_GROUP_ICON)))),
        TRUE, size, size, LR_DEFAULTCOLOR);
    const HRSRC image = FindResourceW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(found), RT_ICON);
    ASSERT_NE(image, nullptr) << size;
    // Reads the image as a bitmap header, so this check holds for images stored as bitmaps and not
    // for ones stored as PNG.
    const auto* header =
        static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(GetModuleHandleW(nullptr), image)));
    EXPECT_EQ(header->biWidth, size);
    DestroyIcon(icon);
  }
}

// The program itself carries the manifest (resource 1 of type RT_MANIFEST):
// common controls 6, per-monitor DPI awareness (system awareness where the
// system knows no more), and the user's own rights as the execution
// level (asInvoker: never elevated, since the program's folder is the user's).
TEST(Resources, TheProgramCarriesItsManifest) {
  // Keeps the trailing backslash, so the file name can be appended directly.
  const std::u16string folder = platform::ExecutablePath().substr(0, platform::ExecutablePath().rfind(u'\\') + 1);
  // Maps the program as data: its resources can be read, but none of its code runs.
  const HMODULE program = LoadLibraryExW(platform::Wide(folder + u"VelmorManager.exe"), nullptr,
                                         LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(program, nullptr);
  // Id 1 is where the system looks for the manifest of an executable when it starts one.
  const HRSRC resource = FindResourceW(program, MAKEINTRESOURCEW(1), RT_MANIFEST);
  ASSERT_NE(resource, nullptr);
  // Resource data has no terminating null, so the length must come from SizeofResource.
  const std::string manifest(static_cast<const char*>(LockResource(LoadResource(program, resource))),
                             SizeofResource(program, resource));
  // These are compared as plain text, so reordered attributes or other spacing in the manifest
  // fail even where the XML means the same.
  for (const char* expected :
       {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"", "level=\"asInvoker\" uiAccess=\"false\"",
        ">true</dpiAware>", ">PerMonitorV2, System</dpiAwareness>"}) {
    EXPECT_NE(manifest.find(expected), std::string::npos) << expected;
  }
  // And the same dialogs as this test program.
  EXPECT_NE(FindResourceW(program, MAKEINTRESOURCEW(102), RT_DIALOG), nullptr);
  // Shows only that the dialog is present in the program; its contents are measured on this test
  // program's copy.
  EXPECT_NE(FindResourceW(program, MAKEINTRESOURCEW(130), RT_DIALOG), nullptr);
  FreeLibrary(program);
}

}  // namespace
}  // namespace velmor::ui
