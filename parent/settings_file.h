// The settings file: remembers the parent directory taken last for the next folder browser.
#pragma once

#include <string>

// Fixes the settings file as foldcrate.ini in the current working directory. Called once at
// start-up, before the worker can move the working directory.
void ResolveSettingsFile();

// Writes `path` as the value of "dir" in section "option".
void SaveParent(const std::string& path);

// Fills a 520-byte buffer with the saved parent directory, or "C:\" when there is none.
void LoadSavedParent(char* buffer);

constexpr int kSavedParentSize = 520;
