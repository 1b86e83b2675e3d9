// The process's working directory, read whole whatever its length.
#pragma once

#include <string>

std::string GetWorkingDirectory();
bool SetWorkingDirectory(const std::string& path);
// The same through the wide call, for a folder whose name the ANSI code page cannot hold.
bool SetWorkingDirectory(const std::wstring& path);
