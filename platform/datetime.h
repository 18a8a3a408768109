// Date-time values: days since 1899-12-30 as a double, the fraction being the time
// of day. Every conversion goes through whole milliseconds.
#pragma once

#include <cstdint>
#include <string>

namespace ruvo::platform {

using TDateTime = double;

inline constexpr int64_t kMillisPerDay = 86'400'000;
// Days from 1899-12-30 to 1970-01-01.
inline constexpr int64_t kUnixEpochDays = 25'569;

struct DateTimeParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Milliseconds since 1899-12-30 00:00 and back, rounding to the nearest millisecond.
int64_t DateTimeToMillis(TDateTime value);
TDateTime MillisToDateTime(int64_t millis);

TDateTime UnixMillisToDateTime(int64_t unixMillis);
int64_t DateTimeToUnixMillis(TDateTime value);

DateTimeParts DecodeDateTime(TDateTime value);
// False when the parts name no real date or time.
bool TryEncodeDateTime(const DateTimeParts& parts, TDateTime& out);
bool IsValidDate(int year, int month, int day);

// The current time as a date-time, read from the current clock.
TDateTime NowUtc();
TDateTime NowLocal();
// Local time minus UTC in days, read once so that both sides come from one instant.
TDateTime LocalOffsetDays();

// "hh:nn:ss.zzz", the time stamp of trace lines and traceback entries.
std::string FormatTimeStamp(TDateTime value);
// "dd/MM/yyyy hh:mm:ss", the library's default date-time text; the time is left out
// when it is exactly midnight, as the run time's default form does.
std::string FormatDefaultDateTime(TDateTime value);
// "dd/MM/yyyy", the short date format.
std::string FormatShortDate(TDateTime value);

}  // namespace ruvo::platform
