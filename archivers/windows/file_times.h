// File times in the forms a ZIP entry stores them.
#pragma once

#include <windows.h>

#include <cstdint>

// 100 ns ticks since 1601 (UTC), as the NTFS time field holds them.
uint64_t FileTimeTicks(const FILETIME& utc);
// The local date and time in MS-DOS form (2-second steps), clamped to the years 1980-2107.
void DosDateTime(const FILETIME& utc, uint16_t& dosDate, uint16_t& dosTime);
// Whole seconds since 1970 (UTC), for the extended timestamp field; false outside its range.
bool UnixTime(const FILETIME& utc, uint32_t& seconds);
// The same, only when the form holds the time exactly: whole seconds in range for the Unix
// time, even seconds in 1980-2107 for the MS-DOS form. An update keeps an entry as unchanged
// only by a time that its entry holds exactly; a clamped or rounded one may hide a change.
bool ExactUnixTime(const FILETIME& utc, uint32_t& seconds);
bool ExactDosDateTime(const FILETIME& utc, uint16_t& dosDate, uint16_t& dosTime);
