// The resources the program carries, read back from its own image: the main dialog's
// template field by field and control by control in template order, and the icon group.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <cstring>
#include <string>
#include <vector>

#include "res/resource.h"

namespace {

// Reads the dialog, icon and version resources back from the running image and compares them with
// values written out here. ReadMainDialog finds the Japanese template, walks it once from front to
// back with a TemplateReader and returns a Dialog, which the dialog tests check against literals
// and kExpectedControls. The template holds no offsets, so the order and width of the reads must
// match DLGTEMPLATEEX exactly: one wrong read shifts everything after it. The icon and version
// tests go straight to the Win32 calls.
constexpr WORD kJapanese = MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT);

// A walk over a DLGTEMPLATEEX as the dialog manager reads it.
class TemplateReader {
public:
    // The bytes are borrowed and no length is kept, so the caller ends the walk by the control
    // count in the header.
    explicit TemplateReader(const BYTE* data) : at(data) {}

    WORD Word() { return Take<WORD>(); }
    DWORD Dword() { return Take<DWORD>(); }
    short Short() { return Take<short>(); }
    BYTE Byte() { return Take<BYTE>(); }
    // A string, or an ordinal (0xFFFF then its number) written as "#number".
    std::string NameOrOrdinal() {
        // Peeks without moving, because a word other than 0xFFFF is already the first character
        // and Text() has to read it again. The words 0xFFFF, 0x0080 give "#128"; a lone zero word
        // gives an empty string.
        if (*reinterpret_cast<const WORD*>(at) == 0xFFFF) {
            Word();
            return "#" + std::to_string(Word());
        }
        return Text();
    }
    // A zero-terminated UTF-16 string, in the ANSI code page as the program reads it.
    std::string Text() {
        std::wstring wide;
        for (WORD c; (c = Word()) != 0;)
            wide += static_cast<wchar_t>(c);
        // WideCharToMultiByte treats a source length of 0 as an error, so an empty string is
        // settled before the call.
        if (wide.empty())
            return std::string();
        // Two bytes for each UTF-16 unit is room enough in a double-byte code page; the returned
        // byte count then trims the rest. In code page 932 "圧   縮" has 5 units, so 10 bytes are
        // set aside and 7 kept.
        std::string text(wide.size() * 2, '\0');
        text.resize(WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()),
                                        &text[0], static_cast<int>(text.size()), nullptr, nullptr));
        return text;
    }
    // Padding is counted from the start of the template, not from the address in memory: offset 62
    // moves to 64, and offset 64 stays.
    void AlignToDword(const BYTE* base) {
        while ((at - base) % 4)
            ++at;
    }
    void Skip(size_t bytes) { at += bytes; }
    const BYTE* Position() const { return at; }

private:
    // Copying the bytes means a field need not be aligned for its type. Moving on by the size
    // leaves the next read at the following field.
    template <typename T> T Take() {
        T value;
        std::memcpy(&value, at, sizeof value);
        at += sizeof value;
        return value;
    }
    const BYTE* at;
};

std::string CharUpper(std::string text) {
    CharUpperA(&text[0]);
    return text;
}

// Used both for the expected rows and for what is read back. The rows are initialised by position,
// so the members must keep this order.
struct Control {
    int id;
    std::string windowClass; // a predefined class as its ordinal, "#128" and up
    std::string text;
    short x, y, cx, cy;
    DWORD style;
    DWORD exStyle;
};

// What the standard resource statements give each control: children that are visible, a
// static text starting a group.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kStatic = kChild | WS_GROUP | SS_LEFT;
const char kButton[] = "#128";
const char kEdit[] = "#129";
const char kStaticClass[] = "#130";
const char kComboBox[] = "#133";

// One row per control, as the texts read; not rewrapped, so each stays whole.
// clang-format off
const Control kExpectedControls[] = {
    {IDC_COMPRESS, kButton, "圧   縮", 365, 297, 50, 14, kChild | WS_TABSTOP | BS_PUSHBUTTON, 0},
    {IDCANCEL, kButton, "終   了", 425, 297, 50, 14, kChild | WS_TABSTOP | BS_PUSHBUTTON, 0},
    {IDC_SELECT_PARENT, kButton, "ディレクトリ指定", 301, 297, 56, 14,
     kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
    // A path may hold "&", which must show as itself.
    {IDC_PARENT_PATH, kStaticClass, "", 17, 278, 458, 11, kStatic | SS_NOPREFIX, WS_EX_CLIENTEDGE},
    {IDC_STATUS, kEdit, "", 164, 28, 311, 229,
     kChild | ES_LEFT | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_BORDER |
         WS_TABSTOP,
     0},
    {IDC_STATIC, kButton, "操作方法", 17, 17, 125, 100, kChild | BS_GROUPBOX, 0},
    {IDC_STATIC, kStaticClass,
     "1.ディレクトリ指定ボタンを押し、圧縮したい圧縮したいディレクトリの親ディレクトリを指定して下さい",
     23, 30, 112, 37, kStatic, 0},
    {IDC_STATIC, kStaticClass, "状態表示画面", 164, 17, 65, 11, kStatic, 0},
    {IDC_STATIC, kStaticClass,
     "2.状態表示画面にて圧縮したいディレクトリが対象として表示されている事を確認して下さい。", 23,
     61, 114, 27, kStatic, 0},
    {IDC_STATIC, kStaticClass, "3.圧縮ボタンを押して下さい。自動的に圧縮が開始されます。", 23,
     92, 111, 18, kStatic, 0},
    {IDC_STATIC, kStaticClass, "無圧縮0\n低圧縮率1\n高圧縮率9", 23, 243, 45, 27, kStatic, 0},
    {IDC_STATIC, kButton, "圧縮率(デフォルト推奨)", 17, 209, 125, 66, kChild | BS_GROUPBOX, 0},
    {IDC_LEVEL_SLIDER, TRACKBAR_CLASSA, "", 17, 222, 120, 19,
     kChild | TBS_HORZ | TBS_AUTOTICKS | TBS_BOTH | WS_TABSTOP, 0},
    {IDC_LEVEL_VALUE, kStaticClass, "現在値0", 82, 251, 31, 10, kStatic, 0},
    {IDC_STATIC, kButton, "圧縮率(デフォルト推奨)", 17, 128, 125, 74, kChild | BS_GROUPBOX, 0},
    {IDC_FORMAT_LIST, kComboBox, "", 23, 158, 99, 53,
     kChild | CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0},
};
// clang-format on

struct Dialog {
    DWORD exStyle, style;
    short x, y, cx, cy;
    std::string menu, windowClass, caption;
    // This and the typeface stay zero and empty when the style lacks DS_SETFONT.
    WORD pointSize;
    std::string typeface;
    std::vector<Control> controls;
};

// A missing template gives a zeroed Dialog, so the callers fail on their comparisons instead of
// reading through a null pointer.
Dialog ReadMainDialog() {
    Dialog dialog = {};
    HRSRC found = FindResourceExA(nullptr, RT_DIALOG, MAKEINTRESOURCEA(IDD_MAIN), kJapanese);
    if (!found)
        return dialog;
    // The memory belongs to the loaded module, so nothing is freed here.
    const BYTE* base = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, found)));
    TemplateReader read(base);
    EXPECT_EQ(read.Word(), 1) << "DLGTEMPLATEEX version";
    EXPECT_EQ(read.Word(), 0xFFFF) << "DLGTEMPLATEEX signature";
    read.Dword(); // help id
    dialog.exStyle = read.Dword();
    dialog.style = read.Dword();
    const WORD count = read.Word();
    dialog.x = read.Short();
    dialog.y = read.Short();
    dialog.cx = read.Short();
    dialog.cy = read.Short();
    dialog.menu = read.NameOrOrdinal();
    dialog.windowClass = read.NameOrOrdinal();
    dialog.caption = read.Text();
    // The font fields are present only with this style; reading them without it would eat into the
    // first control.
    if (dialog.style & DS_SETFONT) {
        dialog.pointSize = read.Word();
        read.Word(); // weight
        read.Byte(); // italic
        read.Byte(); // character set
        dialog.typeface = read.Text();
    }
    for (WORD i = 0; i < count; ++i) {
        // Strings and creation data can end between DWORD boundaries, while each control's record
        // starts on one.
        read.AlignToDword(base);
        Control control = {};
        read.Dword(); // help id
        control.exStyle = read.Dword();
        control.style = read.Dword();
        control.x = read.Short();
        control.y = read.Short();
        control.cx = read.Short();
        control.cy = read.Short();
        control.id = static_cast<int>(read.Dword());
        control.windowClass = read.NameOrOrdinal();
        control.text = read.NameOrOrdinal();
        // The inner call runs first and steps over the size word itself, then Skip passes the
        // bytes it counted; a size of 0 moves no further.
        read.Skip(read.Word()); // creation data
        dialog.controls.push_back(control);
    }
    return dialog;
}

// The last argument carries the caller's vector. Returning TRUE keeps the enumeration going, so
// further languages are collected too.
BOOL CALLBACK AddLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR found) {
    reinterpret_cast<std::vector<WORD>*>(found)->push_back(language);
    return TRUE;
}

TEST(MainDialogTemplate, IsJapaneseAndTheOnlyLanguageOfIt) {
    std::vector<WORD> languages;
    EnumResourceLanguagesA(nullptr, RT_DIALOG, MAKEINTRESOURCEA(IDD_MAIN), AddLanguage,
                           reinterpret_cast<LONG_PTR>(&languages));
    // Comparing the whole list fails for a missing template as well as for a second language.
    EXPECT_EQ(languages, std::vector<WORD>{kJapanese});
    EXPECT_EQ(IDD_MAIN, 9);
}

TEST(MainDialogTemplate, CentredModalPopupWithCaptionAndFont) {
    Dialog dialog = ReadMainDialog();
    // The style is compared whole, so an extra bit fails just as a missing one does.
    EXPECT_EQ(dialog.style,
              static_cast<DWORD>(DS_SETFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION |
                                 WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
    EXPECT_EQ(dialog.exStyle, 0u);
    EXPECT_EQ(dialog.cx, 482);
    EXPECT_EQ(dialog.cy, 318);
    EXPECT_EQ(dialog.menu, "");
    EXPECT_EQ(dialog.windowClass, "");
    EXPECT_EQ(dialog.caption, "Foldcrate");
    EXPECT_EQ(dialog.pointSize, 8);
    EXPECT_EQ(dialog.typeface, "MS Shell Dlg");
}

// Template order is also the tab order, so a control out of place is a fault of its own.
TEST(MainDialogTemplate, EveryControlInTemplateOrder) {
    Dialog dialog = ReadMainDialog();
    const size_t expected = sizeof kExpectedControls / sizeof kExpectedControls[0];
    // Stops the test here on a mismatch, since the loop indexes both lists up to the expected
    // count.
    ASSERT_EQ(dialog.controls.size(), expected);
    for (size_t i = 0; i < expected; ++i) {
        const Control& want = kExpectedControls[i];
        const Control& got = dialog.controls[i];
        SCOPED_TRACE("control " + std::to_string(i) + " " + want.text);
        // The template stores the id as a DWORD, and a static's -1 may be there as 0xFFFF or
        // 0xFFFFFFFF. Cut to a short, both become -1.
        EXPECT_EQ(static_cast<short>(got.id), want.id);
        // Class names compare without regard to case; some resource compilers write them in
        // capitals.
        EXPECT_EQ(CharUpper(got.windowClass), CharUpper(want.windowClass));
        EXPECT_EQ(got.text, want.text);
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.cx, want.cx);
        EXPECT_EQ(got.cy, want.cy);
        // The exclusive or leaves just the bits that differ, printed in hex.
        EXPECT_EQ(got.style, want.style) << std::hex << (got.style ^ want.style) << " differ";
        EXPECT_EQ(got.exStyle, want.exStyle);
    }
}

TEST(ProgramResources, IconGroupFiveForTheShell) {
    HRSRC group = FindResourceA(nullptr, MAKEINTRESOURCEA(IDI_FOLDCRATE), RT_GROUP_ICON);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(IDI_FOLDCRATE, 5);
    for (int size : {16, 32, 48}) {
        HICON icon = static_cast<HICON>(LoadImageA(
            GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_FOLDCRATE), IMAGE_ICON, size, size, 0));
        EXPECT_NE(icon, nullptr) << size << " pixels";
        ICONINFO info = {};
        // A null icon fails here and ends the test before the bitmaps are used.
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP bitmap = {};
        // A monochrome icon has no colour bitmap, so its mask is measured instead.
        GetObjectA(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
        EXPECT_EQ(bitmap.bmWidth, size);
        // GetIconInfo hands over copies of both bitmaps, which the caller must delete apart from
        // the icon.
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
}

TEST(ProgramResources, VersionNamesTheProgram) {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    DWORD ignored = 0;
    std::vector<char> block(GetFileVersionInfoSizeA(self, &ignored));
    ASSERT_FALSE(block.empty());
    ASSERT_TRUE(GetFileVersionInfoA(self, 0, static_cast<DWORD>(block.size()), block.data()));
    char* name = nullptr;
    UINT length = 0;
    // The key is language then code page in hex: 0411 is kJapanese and 03A4 is 932. The pointer
    // returned leads into block, which must outlive its use.
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\041103A4\\ProductName",
                               reinterpret_cast<void**>(&name), &length));
    EXPECT_STREQ(name, "Foldcrate");
    VS_FIXEDFILEINFO* fixed = nullptr;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

} // namespace
