// A stream buffer that hands every character written to it straight to the debugger output.
#pragma once

#include <streambuf>

// Has no put area, so each character reaches overflow() on its own and goes out at once,
// one OutputDebugStringA call per character; a flush adds one empty output.
class DebugOutputBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override;
    int sync() override;
};
