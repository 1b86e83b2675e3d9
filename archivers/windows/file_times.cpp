// Converting file times for ZIP entries.
#include "archivers/windows/file_times.h"

namespace {

// Turns FILETIME values into raw ticks, MS-DOS date and time, and Unix seconds. The exact variants
// first test that nothing would be lost, then leave the conversion to the ordinary functions, so
// both kinds give the same value for a time they accept.
constexpr uint64_t kTicksPerSecond = 10000000;
constexpr uint64_t kUnixEpochTicks = 116444736000000000; // 1970-01-01 in FILETIME ticks

uint64_t Ticks(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

bool LocalTime(const FILETIME& utc, SYSTEMTIME& local) {
    SYSTEMTIME universal;
    if (!FileTimeToSystemTime(&utc, &universal))
        return false;
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local))
        local = universal;
    return true;
}

} // namespace

uint64_t FileTimeTicks(const FILETIME& utc) {
    return Ticks(utc);
}

void DosDateTime(const FILETIME& utc, uint16_t& dosDate, uint16_t& dosTime) {
    // The time zone rules of the file's own date, so a summer file keeps its summer hour.
    SYSTEMTIME universal, local;
    if (!FileTimeToSystemTime(&utc, &universal) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local))
        local = universal;
    if (local.wYear < 1980) {
        // 1980-01-01 at midnight, the earliest date the form holds: year offset 0, month 1, day 1.
        dosDate = (1 << 5) | 1;
        dosTime = 0;
        return;
    }
    if (local.wYear > 2107) {
        // 2107-12-31 23:59:58, the latest: the year offset has seven bits, and 29 stands for 58
        // seconds.
        dosDate = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
        dosTime = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    dosDate = static_cast<uint16_t>(((local.wYear - 1980) << 9) | (local.wMonth << 5) | local.wDay);
    dosTime =
        static_cast<uint16_t>((local.wHour << 11) | (local.wMinute << 5) | (local.wSecond / 2));
}

bool UnixTime(const FILETIME& utc, uint32_t& seconds) {
    uint64_t ticks = Ticks(utc);
    // Tested before the subtraction, which is unsigned and would wrap to a huge value.
    if (ticks < kUnixEpochTicks)
        return false;
    uint64_t value = (ticks - kUnixEpochTicks) / kTicksPerSecond;
    if (value > 0x7fffffff)
        return false;
    seconds = static_cast<uint32_t>(value);
    return true;
}

bool ExactUnixTime(const FILETIME& utc, uint32_t& seconds) {
    return Ticks(utc) % kTicksPerSecond == 0 && UnixTime(utc, seconds);
}

bool ExactDosDateTime(const FILETIME& utc, uint16_t& dosDate, uint16_t& dosTime) {
    SYSTEMTIME local;
    // The tick test rejects fractions and odd seconds; the year limits keep DosDateTime from
    // clamping. So 10:00:03 fails, while 10:00:04 passes and stores 2 as its seconds.
    if (Ticks(utc) % (2 * kTicksPerSecond) != 0 || !LocalTime(utc, local) || local.wYear < 1980 ||
        local.wYear > 2107 || local.wSecond % 2 != 0)
        return false;
    DosDateTime(utc, dosDate, dosTime);
    return true;
}
