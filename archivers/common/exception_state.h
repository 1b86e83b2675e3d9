// Making sure a thread of the archivers can raise and catch std::bad_alloc once memory has run
// out, so that running out is a result and never the end of the caller's process.
#pragma once

// The C++ runtime of MinGW keeps each thread's exception state in emulated thread-local
// storage, allocated the first time the thread throws, and aborts the process when that
// allocation fails. Called first thing on every thread that may throw, it puts the state in
// place while memory is still there; false (nothing thrown) when there is no room even for
// that: the thread must then report running out of memory without raising anything.
bool PrepareExceptionState();
