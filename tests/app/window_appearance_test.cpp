// The window as Windows 10 and 11 show it: the manifest the program carries, read back from its
// resources; the common controls of version 6, which draw the window's controls themed; and a
// process that is aware of the display's scale.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <shlwapi.h>
#include <uxtheme.h>

#include <string>
#include <vector>

#include "res/resource.h"
#include "tests/support/program_fixture.h"

namespace {

// The manifest of `module` (number 1 of its kind), as text; empty when there is none.
std::string ManifestOf(HMODULE module) {
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), // CREATEPROCESS_MANIFEST_RESOURCE_ID
                                MAKEINTRESOURCEA(24));       // RT_MANIFEST
    if (!found)
        return std::string();
    const char* data = static_cast<const char*>(LockResource(LoadResource(module, found)));
    return std::string(data, SizeofResource(module, found));
}

std::string ProgramFolder() {
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, sizeof self);
    std::string path = self;
    return path.substr(0, path.find_last_of('\\') + 1);
}

// What the manifest must say, each as Windows reads it.
struct ManifestPart {
    const char* what;
    const char* text;
};
const ManifestPart kManifestParts[] = {
    {"common controls", "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""},
    {"their publisher", "publicKeyToken=\"6595b64144ccf1df\""},
    {"runs as the user who starts it", "<requestedExecutionLevel level=\"asInvoker\""},
    {"Windows 7", "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>"},
    {"Windows 8", "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>"},
    {"Windows 8.1", "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>"},
    {"Windows 10 and 11", "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"},
    {"per monitor, else system aware before Windows 10 1607",
     "<dpiAware "
     "xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>"},
    {"per monitor v2, else v1, from Windows 10 1607",
     "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
     "PerMonitorV2, PerMonitor</dpiAwareness>"},
};

TEST(ProgramManifest, SaysWhatWindowsReadsBeforeTheProgramStarts) {
    // The program as built, and this test, which runs the window with the same resources.
    HMODULE program = LoadLibraryExA((ProgramFolder() + "foldcrate.exe").c_str(), nullptr,
                                     LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(program, nullptr);
    const std::string manifest = ManifestOf(program);
    FreeLibrary(program);
    ASSERT_FALSE(manifest.empty()) << "foldcrate.exe carries no manifest";
    EXPECT_EQ(ManifestOf(nullptr), manifest);
    EXPECT_EQ(manifest.compare(0, 5, "<?xml"), 0);
    for (const ManifestPart& part : kManifestParts)
        EXPECT_NE(manifest.find(part.text), std::string::npos) << part.what << ": " << part.text;
    // One dependency, one assembly of the program's own.
    EXPECT_EQ(manifest.find("<dependentAssembly>"), manifest.rfind("<dependentAssembly>"));
}

// The file name of the module that holds `address`.
std::string ModuleHolding(const void* address, HMODULE& module) {
    module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCSTR>(address), &module);
    char path[MAX_PATH] = {};
    GetModuleFileNameA(module, path, sizeof path);
    return path;
}

DWORD MajorVersion(HMODULE module) {
    auto get = reinterpret_cast<DLLGETVERSIONPROC>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetVersion")));
    if (!get)
        return 0;
    DLLVERSIONINFO version = {};
    version.cbSize = sizeof version;
    return SUCCEEDED(get(&version)) ? version.dwMajorVersion : 0;
}

// A control of the window and whether the theme draws it (a static text has no theme part).
struct WindowControl {
    const char* name;
    int id;
    bool themed;
};
const WindowControl kWindowControls[] = {
    {"push button", IDC_COMPRESS, true},           {"default push button", IDC_SELECT_PARENT, true},
    {"parent-path label", IDC_PARENT_PATH, false}, {"status display", IDC_STATUS, true},
    {"level slider", IDC_LEVEL_SLIDER, true},      {"level label", IDC_LEVEL_VALUE, false},
    {"profile list", IDC_FORMAT_LIST, true},
};

using WindowAppearanceTest = ProgramTest;

// The assembly that the process's activation context takes `library` from, as its encoded
// identity (name, version, architecture, publisher); empty when the library is not redirected.
std::wstring AssemblyOfLibrary(const char* library) {
    ACTCTX_SECTION_KEYED_DATA data = {};
    data.cbSize = sizeof data;
    if (!FindActCtxSectionStringA(FIND_ACTCTX_SECTION_KEY_RETURN_HACTCTX, nullptr,
                                  ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION, library, &data))
        return std::wstring();
    DWORD index = data.ulAssemblyRosterIndex;
    SIZE_T needed = 0;
    QueryActCtxW(0, data.hActCtx, &index, AssemblyDetailedInformationInActivationContext, nullptr,
                 0, &needed);
    std::wstring identity;
    if (needed > 0) {
        std::vector<BYTE> buffer(needed);
        if (QueryActCtxW(0, data.hActCtx, &index, AssemblyDetailedInformationInActivationContext,
                         buffer.data(), buffer.size(), &needed)) {
            const auto* info =
                reinterpret_cast<const ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION*>(
                    buffer.data());
            if (info->lpAssemblyEncodedAssemblyIdentity)
                identity = info->lpAssemblyEncodedAssemblyIdentity;
        }
    }
    ReleaseActCtx(data.hActCtx);
    return identity;
}

bool RunningUnderWine() {
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

// The comctl32 the process loaded is the one of the common controls' assembly of version 6, and
// each control's window procedure lies in it: the buttons, group boxes, edit, static texts and
// list are that library's own classes, which only version 6 has (version 5 leaves them to
// user32), as is the trackbar.
TEST_F(WindowAppearanceTest, ControlsComeFromCommonControlsSix) {
    const std::wstring assembly = AssemblyOfLibrary("comctl32.dll");
    EXPECT_NE(assembly.find(L"Microsoft.Windows.Common-Controls"), std::wstring::npos);
    // The manifest asks for 6.0.0.0 or later; the assembly found is of 6.0.
    EXPECT_NE(assembly.find(L"version=\"6.0."), std::wstring::npos)
        << std::string(assembly.begin(), assembly.end());
    HMODULE loaded = GetModuleHandleA("comctl32.dll");
    ASSERT_NE(loaded, nullptr);
    HMODULE ignored = nullptr;
    const std::string loadedPath = ModuleHolding(reinterpret_cast<const void*>(loaded), ignored);
    // Windows' library of version 6 says so; Wine's one comctl32 serves both versions and says
    // 5.81 whichever it acts as.
    EXPECT_EQ(MajorVersion(loaded), RunningUnderWine() ? 5u : 6u) << loadedPath;
    for (const WindowControl& control : kWindowControls) {
        SCOPED_TRACE(control.name);
        HWND child = GetDlgItem(window, control.id);
        ASSERT_NE(child, nullptr);
        const void* procedure =
            reinterpret_cast<const void*>(GetClassLongPtrW(child, GCLP_WNDPROC));
        HMODULE module = nullptr;
        const std::string path = ModuleHolding(procedure, module);
        EXPECT_EQ(module, loaded) << path << ", not " << loadedPath;
    }
}

TEST_F(WindowAppearanceTest, ControlsAreDrawnWithTheTheme) {
    EXPECT_TRUE(IsThemeActive()) << "the session's theme is on";
    EXPECT_TRUE(IsAppThemed());
    for (const WindowControl& control : kWindowControls) {
        if (control.themed) {
            EXPECT_NE(GetWindowTheme(GetDlgItem(window, control.id)), nullptr) << control.name;
        }
    }
}

// Windows 10 1607 and later, and Wine, say how the window scales; Windows 7 and 8 have no such
// call, and their system-aware reading of the manifest is shown by the labels' test.
TEST_F(WindowAppearanceTest, WindowIsAwareOfTheDisplayScale) {
    HMODULE user = GetModuleHandleA("user32.dll");
    using GetContext = HANDLE(WINAPI*)(HWND);
    using GetAwareness = int(WINAPI*)(HANDLE);
    auto windowContext = reinterpret_cast<GetContext>(
        reinterpret_cast<void*>(GetProcAddress(user, "GetWindowDpiAwarenessContext")));
    auto awareness = reinterpret_cast<GetAwareness>(
        reinterpret_cast<void*>(GetProcAddress(user, "GetAwarenessFromDpiAwarenessContext")));
    if (!windowContext || !awareness)
        GTEST_SKIP() << "no DPI awareness contexts on this platform";
    constexpr int kPerMonitorAware = 2; // DPI_AWARENESS_PER_MONITOR_AWARE, of v1 and v2 alike
    EXPECT_EQ(awareness(windowContext(window)), kPerMonitorAware);
}

} // namespace
