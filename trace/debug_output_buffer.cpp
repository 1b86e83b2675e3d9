// Character-at-a-time debugger output for the trace stream.
#include "trace/debug_output_buffer.h"

#include <windows.h>

DebugOutputBuffer::int_type DebugOutputBuffer::overflow(int_type c) {
    char text[2] = {};
    int length = 0;
    if (!traits_type::eq_int_type(c, traits_type::eof()))
        text[length++] = traits_type::to_char_type(c);
    OutputDebugStringA(text);
    // The length is never the end-of-file value, so writing never fails.
    return length;
}

int DebugOutputBuffer::sync() {
    OutputDebugStringA("");
    return 0;
}
