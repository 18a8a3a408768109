/*
 * Converts day-count doubles to and from whole milliseconds, Unix time, calendar parts and text.
 * An int64 millisecond count is the meeting point: decoding rounds to it before splitting off days
 * and time, and encoding builds it from checked parts. The two civil-date helpers count from 1970,
 * so their callers shift by kUnixEpochDays. The formatters all start from DecodeDateTime, and the
 * current-time functions read the clock and then take the same path.
 */
#include "platform/datetime.h"

#include <cmath>
#include <cstdio>

#include "platform/clock.h"

namespace ruvo::platform {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February count as the end of the previous year, which puts the leap day last.
    // 1970-01-01 becomes year 1969, day 306 of a year starting in March, and comes out as day 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    // The bias before dividing turns truncation into floor for negative counts, so doe stays
    // within 0 to 146096.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

// Plain division truncates towards zero; this takes one off when there is a remainder and the
// signs differ, so -1 over a day's milliseconds gives -1, not 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

int64_t DateTimeToMillis(TDateTime value) {
    // llround has no usable result for NaN or infinity, so these become 0, which is 1899-12-30
    // 00:00.
    if (!std::isfinite(value)) return 0;
    return std::llround(value * static_cast<double>(kMillisPerDay));
}

TDateTime MillisToDateTime(int64_t millis) {
    return static_cast<double>(millis) / static_cast<double>(kMillisPerDay);
}

TDateTime UnixMillisToDateTime(int64_t unixMillis) {
    return MillisToDateTime(unixMillis + kUnixEpochDays * kMillisPerDay);
}

int64_t DateTimeToUnixMillis(TDateTime value) {
    return DateTimeToMillis(value) - kUnixEpochDays * kMillisPerDay;
}

DateTimeParts DecodeDateTime(TDateTime value) {
    const int64_t millis = DateTimeToMillis(value);
    // Flooring keeps the time of day non-negative before the epoch: -0.25 is -21,600,000 ms,
    // giving day -1 and 64,800,000 ms, so 1899-12-29 18:00.
    const int64_t days = FloorDiv(millis, kMillisPerDay);
    int64_t ofDay = millis - days * kMillisPerDay;
    DateTimeParts parts;
    CivilFromDays(days - kUnixEpochDays, parts.year, parts.month, parts.day);
    parts.millisecond = static_cast<int>(ofDay % 1000);
    ofDay /= 1000;
    parts.second = static_cast<int>(ofDay % 60);
    ofDay /= 60;
    parts.minute = static_cast<int>(ofDay % 60);
    parts.hour = static_cast<int>(ofDay / 60);
    return parts;
}

bool IsValidDate(int year, int month, int day) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + ((month == 2 && leap) ? 1 : 0);
}

bool TryEncodeDateTime(const DateTimeParts& p, TDateTime& out) {
    // Checked before the casts to unsigned below; on failure `out` is left untouched.
    if (!IsValidDate(p.year, p.month, p.day)) return false;
    if (p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 || p.second < 0 ||
        p.second > 59 || p.millisecond < 0 || p.millisecond > 999) {
        return false;
    }
    const int64_t days = DaysFromCivil(p.year, static_cast<unsigned>(p.month),
                                       static_cast<unsigned>(p.day)) + kUnixEpochDays;
    const int64_t ofDay =
        ((static_cast<int64_t>(p.hour) * 60 + p.minute) * 60 + p.second) * 1000 + p.millisecond;
    out = MillisToDateTime(days * kMillisPerDay + ofDay);
    return true;
}

TDateTime NowUtc() { return UnixMillisToDateTime(CurrentClock().UtcMillis()); }

TDateTime NowLocal() {
    const Clock& clock = CurrentClock();
    // One UTC reading serves both the sum and the offset lookup, so the two can't straddle an
    // offset change.
    const int64_t utc = clock.UtcMillis();
    return UnixMillisToDateTime(utc + clock.LocalOffsetMillis(utc));
}

TDateTime LocalOffsetDays() {
    const Clock& clock = CurrentClock();
    return MillisToDateTime(clock.LocalOffsetMillis(clock.UtcMillis()));
}

std::string FormatTimeStamp(TDateTime value) {
    const DateTimeParts p = DecodeDateTime(value);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", p.hour, p.minute, p.second,
                  p.millisecond);
    return text;
}

std::string FormatShortDate(TDateTime value) {
    const DateTimeParts p = DecodeDateTime(value);
    char text[24];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", p.day, p.month, p.year);
    return text;
}

std::string FormatDefaultDateTime(TDateTime value) {
    const DateTimeParts p = DecodeDateTime(value);
    std::string text = FormatShortDate(value);
    // Milliseconds count here although they aren't printed: half a second past midnight still
    // shows " 00:00:00".
    if (p.hour != 0 || p.minute != 0 || p.second != 0 || p.millisecond != 0) {
        char time[16];
        std::snprintf(time, sizeof time, " %02d:%02d:%02d", p.hour, p.minute, p.second);
        text += time;
    }
    return text;
}

}  // namespace ruvo::platform
