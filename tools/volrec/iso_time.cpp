#include "iso_time.h"

#include <cstdio>
#include <cstring>
#include <regex>

namespace volrec::cli {
namespace {

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

}  // namespace

std::optional<TIME_PARA> parse_iso_time(const std::string& text, std::string* why) {
  static const std::regex kForm(
      R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2}))?)?$)");
  std::smatch m;
  if (!std::regex_match(text, m, kForm)) {
    if (why) {
      *why = std::regex_search(text, std::regex(R"((Z|[+-]\d{2}:?\d{2})$)"))
                 ? "recorder times have no zone; leave out the zone suffix"
                 : "expected YYYY-MM-DDThh:mm:ss";
    }
    return std::nullopt;
  }
  auto num = [&](int i) { return m[i].matched ? std::stoi(m[i].str()) : 0; };
  TIME_PARA t{num(1), num(2), num(3), num(4), num(5), num(6)};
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
  std::string d(digits, strnlen(digits, max_length));
  if (d.size() != 14 || d.find_first_not_of("0123456789") != std::string::npos) return d;
  return d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) + "T" + d.substr(8, 2) +
         ":" + d.substr(10, 2) + ":" + d.substr(12, 2);
}

long long seconds_of(const TIME_PARA& t) {
  // Days from the civil calendar (proleptic Gregorian), so no zone database is involved.
  long long y = t.year - (t.month <= 2 ? 1 : 0);
  long long era = (y >= 0 ? y : y - 399) / 400;
  long long yoe = y - era * 400;
  long long mp = (t.month + 9) % 12;
  long long doy = (153 * mp + 2) / 5 + t.day - 1;
  long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  long long days = era * 146097 + doe - 719468;
  return days * 86400 + t.hour * 3600LL + t.minute * 60LL + t.second;
}

int compare_time(const TIME_PARA& a, const TIME_PARA& b) {
  long long x = seconds_of(a), y = seconds_of(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace volrec::cli
