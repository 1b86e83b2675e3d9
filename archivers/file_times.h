// File times in the forms a ZIP entry stores them.
#pragma once

#include <windows.h>

#include <cstdint>

// The local date and time in MS-DOS form (2-second steps), clamped to the years 1980-2107.
void DosDateTime(const FILETIME& utc, uint16_t& dosDate, uint16_t& dosTime);
// Whole seconds since 1970 (UTC), for the extended timestamp field; false outside its range.
bool UnixTime(const FILETIME& utc, uint32_t& seconds);
