// The program's trace stream: one line per notable step, written to the debugger output.
#pragma once

#include <mutex>
#include <ostream>
#include <string>

#include "trace/debug_output_buffer.h"

class TraceStream : public std::ostream {
public:
    TraceStream();
    TraceStream(const TraceStream&) = delete;
    TraceStream& operator=(const TraceStream&) = delete;

    // Writes tag, text and a line feed, then flushes. Both threads trace; the lock keeps the
    // characters of one line together on the debugger output.
    void WriteLine(const char* tag, const std::string& text);

private:
    DebugOutputBuffer buffer;
    std::mutex lineLock;
};
