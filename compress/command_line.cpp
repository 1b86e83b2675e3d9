// Command lines of the two archiver profiles.
#include "compress/command_line.h"

#include <sstream>

std::string ComposeCommandLine(int row, int level, const std::string& name) {
    // The archive lands in the parent folder because the target is the working directory.
    // A name with spaces stays one argument: it only occurs inside the quoted archive path.
    std::ostringstream line;
    if (row == 0)
        line << "-Dqr -" << level << " \"..\\" << name << ".zip\" \"*.*\"";
    else
        line << "u -tzip -mx=" << level << " -r0 \"..\\" << name << ".zip\" \"*\"";
    return line.str();
}
