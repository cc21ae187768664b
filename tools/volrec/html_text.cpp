/*
 * Prepares strings and numbers for the HTML report; the functions share no state and each returns
 * a new string.
 */
#include "html_text.h"

#include <cmath>
#include <cstdio>

namespace volrec::cli {

std::string html_escape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  // Read as unsigned, so UTF-8 bytes from 0x80 up are not taken for control characters and pass
  // through unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        if (c < 0x20 && c != '\n' && c != '\t') out += "\xEF\xBF\xBD";
        else out += static_cast<char>(c);
    }
  }
  return out;
}

std::string svg_number(double v) {
  // Infinity and NaN would print as words, which are no coordinates, so they become 0.
  if (!std::isfinite(v)) v = 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  std::string s = buf;
  // 12.04 prints as "12.0" and is cut to "12"; -0.04 prints as "-0.0", is cut to "-0" and ends as
  // "0".
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s == "-0" ? "0" : s;
}

std::string grouped(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever a multiple of three digits is left: for 1048576 that is before the
    // digits at 1 and 4.
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace volrec::cli
