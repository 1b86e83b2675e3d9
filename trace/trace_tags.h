// The tags that open the trace lines, in the order a typical use of the program writes them.
#pragma once

constexpr char kTraceSet[] = "set:";
constexpr char kTraceDropped[] = "dropped:";
constexpr char kTraceDirectory[] = "directory:";
constexpr char kTraceDir[] = "dir:";
constexpr char kTraceCurrentDir[] = "currentdir:";
constexpr char kTraceCmdline[] = "cmdline:";
constexpr char kTraceFailed[] = "failed:";
