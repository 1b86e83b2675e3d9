// The trace stream over the debugger-output buffer.
#include "trace/trace_stream.h"

TraceStream::TraceStream() : std::ostream(nullptr) {
    rdbuf(&buffer);
}

void TraceStream::WriteLine(const char* tag, const std::string& text) {
    std::lock_guard<std::mutex> hold(lineLock);
    *this << tag << text << '\n';
    flush();
}
