/*
 * Checks a date-time text in one pass from left to right. Small readers consume fixed-width
 * numbers and separators through one shared position, and the validator range-checks each number
 * as soon as it is read. The text must end exactly where the offset ends, so trailing characters
 * make it fail.
 */
#include "update/rfc3339.h"

namespace kavelo::update {
namespace {

// Reads exactly `digits` decimal digits at `pos`, advancing it; -1 when they are not there.
int read_number(std::string_view text, std::size_t& pos, int digits) {
  if (pos + digits > text.size()) return -1;
  int value = 0;
  for (int i = 0; i < digits; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  pos += digits;
  return value;
}

// Consumes one character if it is among `choices`. On a mismatch or at the end `pos` stays put,
// which lets the caller try "Zz" and then "+-" at the same place.
bool expect(std::string_view text, std::size_t& pos, std::string_view choices) {
  if (pos >= text.size() || choices.find(text[pos]) == std::string_view::npos) return false;
  ++pos;
  return true;
}

// `month` must already be 1 to 12, since it indexes the table. February has 28 days in 1900 and 29
// in 2000.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

bool is_rfc3339_date_time(std::string_view text) {
  std::size_t pos = 0;
  int year = read_number(text, pos, 4);
  if (year < 0 || !expect(text, pos, "-")) return false;
  int month = read_number(text, pos, 2);
  if (month < 1 || month > 12 || !expect(text, pos, "-")) return false;
  int day = read_number(text, pos, 2);
  if (day < 1 || day > days_in_month(year, month) || !expect(text, pos, "Tt")) return false;
  int hour = read_number(text, pos, 2);
  if (hour < 0 || hour > 23 || !expect(text, pos, ":")) return false;
  int minute = read_number(text, pos, 2);
  if (minute < 0 || minute > 59 || !expect(text, pos, ":")) return false;
  int second = read_number(text, pos, 2);
  if (second < 0 || second > 60) return false;
  if (pos < text.size() && text[pos] == '.') {
    std::size_t start = ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    // A dot needs at least one digit after it: "12:30:00.Z" is refused.
    if (pos == start) return false;
  }
  if (expect(text, pos, "Zz")) return pos == text.size();
  if (!expect(text, pos, "+-")) return false;
  int offset_hour = read_number(text, pos, 2);
  if (offset_hour < 0 || offset_hour > 23 || !expect(text, pos, ":")) return false;
  int offset_minute = read_number(text, pos, 2);
  return offset_minute >= 0 && offset_minute <= 59 && pos == text.size();
}

}  // namespace kavelo::update
