// The profile (INI) file that holds the last parent directory.
#include "parent/settings_file.h"

#include <windows.h>

#include "app/app_state.h"
#include "compress/working_directory.h"
#include "compress/path_text.h"

namespace {

constexpr char kSection[] = "option";
constexpr char kKey[] = "dir";
constexpr char kFileName[] = "foldcrate.ini";

// Until start-up has fixed it, the file is the one in the working directory of the moment.
std::string SettingsFile() {
    if (appState.settingsFile.empty())
        return std::string(".\\") + kFileName;
    return appState.settingsFile;
}

} // namespace

void ResolveSettingsFile() {
    // A bare file name would send the profile functions to the Windows directory.
    const std::string startDir = GetWorkingDirectory();
    if (!startDir.empty())
        appState.settingsFile = JoinPath(startDir, kFileName);
}

void SaveParent(const std::string& path) {
    WritePrivateProfileStringA(kSection, kKey, path.c_str(), SettingsFile().c_str());
}

void LoadSavedParent(char* buffer) {
    GetPrivateProfileStringA(kSection, kKey, "C:\\", buffer, kSavedParentSize,
                             SettingsFile().c_str());
}
