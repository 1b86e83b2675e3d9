// The process's working directory, read whole whatever its length.
#pragma once

#include <string>

std::string GetWorkingDirectory();
bool SetWorkingDirectory(const std::string& path);
