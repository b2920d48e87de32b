// Instants named by date texts: date -d and -s, touch -d and -t.
#pragma once
#include <ctime>

// The instant a date text names: the forms of parse_date (numbers.h) and
// ISO 8601 dates and times ("2024-01-01", "2024-01-01T10:00:00",
// "2024-01-01 10:00:00.5", with a zone "Z" or "+hh:mm" or without one for
// local time). Fields the text leaves out come from *base (local time).
// Dies with "invalid date '%s'".
struct timespec parse_date_instant(const char* text, const struct tm* base);

// touch -t's [[CC]YY]MMDDhhmm[.SS] in local time, the year being the
// current one when left out, and YY 69..99 in the 1900s, else the 2000s.
// Dies with "invalid date format '%s'".
struct timespec parse_touch_stamp(const char* text);
