// The archiver command line for one target.
#pragma once

#include <string>

// The command line of profile `row` that archives the working directory's contents into
// "..\<name>.zip" at `level` (0-9).
std::string ComposeCommandLine(int row, int level, const std::string& name);
