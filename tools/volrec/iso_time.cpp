/*
 * Reads, checks, prints and compares recorder times, which are calendar readings without a zone.
 * parse_iso_time works in three steps, each relying on the one before: read_form checks the shape,
 * then the fields are checked against the calendar, then the reading is compared with the allowed
 * span. Comparison goes through seconds_of, which uses integer arithmetic alone and so does not
 * depend on the machine's time zone.
 */
#include "iso_time.h"

#include <cstdio>
#include <cstring>

namespace volrec::cli {
namespace {

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be 1 to 12, as it indexes the table; parse_iso_time tests that first.
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Reads exactly n digits at *pos into *value and moves past them.
bool digits(const std::string& text, size_t* pos, size_t n, int* value) {
  // The position never passes the end of the text, so the subtraction cannot wrap.
  if (text.size() - *pos < n) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[*pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *pos += n;
  *value = v;
  return true;
}

bool literal(const std::string& text, size_t* pos, const char* choices) {
  if (*pos >= text.size() || std::strchr(choices, text[*pos]) == nullptr) return false;
  ++*pos;
  return true;
}

// YYYY-MM-DD, then optionally [T ]hh:mm and :ss, and nothing after.
bool read_form(const std::string& text, TIME_PARA* t) {
  size_t p = 0;
  *t = TIME_PARA{0, 0, 0, 0, 0, 0};
  if (!digits(text, &p, 4, &t->year) || !literal(text, &p, "-") ||
      !digits(text, &p, 2, &t->month) || !literal(text, &p, "-") ||
      !digits(text, &p, 2, &t->day))
    return false;
  // A date alone is complete; the time fields keep the zeros set above, which is midnight.
  if (p == text.size()) return true;
  if (!literal(text, &p, "T ") || !digits(text, &p, 2, &t->hour) || !literal(text, &p, ":") ||
      !digits(text, &p, 2, &t->minute))
    return false;
  if (p == text.size()) return true;
  // The last test refuses anything after the seconds, such as a fraction or a zone.
  return literal(text, &p, ":") && digits(text, &p, 2, &t->second) && p == text.size();
}

// Ends in "Z", "+hh:mm", "+hhmm" (or with "-"): a zone suffix.
bool has_zone_suffix(const std::string& text) {
  if (!text.empty() && text.back() == 'Z') return true;
  // Tries "+hh:mm" and then "+hhmm", reading from that many characters before the end. This only
  // selects the message, since read_form has already refused the text.
  for (size_t len : {6u, 5u}) {
    if (text.size() < len) continue;
    size_t p = text.size() - len;
    int v = 0;
    if (literal(text, &p, "+-") && digits(text, &p, 2, &v) && (len == 5 || literal(text, &p, ":")) &&
        digits(text, &p, 2, &v))
      return true;
  }
  return false;
}

}  // namespace

std::optional<TIME_PARA> parse_iso_time(const std::string& text, std::string* why) {
  TIME_PARA t{};
  if (!read_form(text, &t)) {
    if (why) {
      *why = has_zone_suffix(text) ? "recorder times have no zone; leave out the zone suffix"
                                   : "expected YYYY-MM-DDThh:mm:ss";
    }
    return std::nullopt;
  }
  // The order matters: the month is tested before days_in_month uses it. 2011-02-29 fails here
  // because that month has 28 days.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > days_in_month(t.year, t.month) ||
      t.hour > 23 || t.minute > 59 || t.second > 59) {
    if (why) *why = "no such date or time of day";
    return std::nullopt;
  }
  if (compare_time(t, kEarliest) < 0 || compare_time(t, kLatest) > 0) {
    if (why) *why = "recorder times lie between 2000-01-01T00:00:00 and 2037-12-31T23:59:59";
    return std::nullopt;
  }
  return t;
}

std::string format_iso_time(const TIME_PARA& t) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

std::string iso_from_digits(const char* digits, size_t max_length) {
  // strnlen stops at max_length, so a field that fills its whole width needs no terminating zero.
  std::string d(digits, strnlen(digits, max_length));
  if (d.size() != 14 || d.find_first_not_of("0123456789") != std::string::npos) return d;
  return d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) + "T" + d.substr(8, 2) +
         ":" + d.substr(10, 2) + ":" + d.substr(12, 2);
}

long long seconds_of(const TIME_PARA& t) {
  // Days from the civil calendar (proleptic Gregorian), so no zone database is involved.
  long long y = t.year - (t.month <= 2 ? 1 : 0);
  // Years are counted from March, which puts the leap day last, and grouped in eras of 400 years.
  // Rounding down for negative years keeps yoe within 0 to 399.
  long long era = (y >= 0 ? y : y - 399) / 400;
  long long yoe = y - era * 400;
  // March becomes 0 and February 11; the next line turns that into days since 1 March, so 1 April
  // gives (153 + 2) / 5 = 31.
  long long mp = (t.month + 9) % 12;
  long long doy = (153 * mp + 2) / 5 + t.day - 1;
  long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 2000-03-01 the era is 5 and doe is 0, so 5 * 146097 - 719468 gives 11017 days since
  // 1970-01-01.
  long long days = era * 146097 + doe - 719468;
  return days * 86400 + t.hour * 3600LL + t.minute * 60LL + t.second;
}

int compare_time(const TIME_PARA& a, const TIME_PARA& b) {
  long long x = seconds_of(a), y = seconds_of(b);
  // Returns the sign by comparing, as the difference of two long long values might not fit the int
  // result.
  return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace volrec::cli
