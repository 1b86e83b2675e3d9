// What the native form of the code-page conversions offers beyond the interface.
#pragma once

// The code page (an iconv name) that FromAnsi and ToAnsi take; UTF-8 unless set.
void UseAnsiCodePage(const char* codePage);
