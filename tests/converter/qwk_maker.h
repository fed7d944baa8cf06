// Small QWK message files built in code for the tests: headers by offset,
// texts padded to whole blocks, and the expected REP bytes by the same
// plain rules, independent of the converter's code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velk::test_support {

inline constexpr char kCr = static_cast<char>(227);  // QWK line end

/// One message of a test packet.
struct QwkMessage {
  char status = ' ';
  std::string number = "1";  ///< offsets 1 to 7, as text
  int conference = 1;        ///< offsets 123 and 124, unreduced 16 bits
  std::string to = "ALL";
  std::string from = "SOMEONE";
  std::string text;   ///< padded with blanks to whole blocks
  std::string count;  ///< offsets 116 to 121; empty: the true count
  char tag = ' ';
};

/// `text` cut or blank-filled to `width`.
inline std::string Fit(const std::string& text, size_t width) {
  std::string s = text.substr(0, width);
  s.resize(width, ' ');
  return s;
}

/// `text` padded with blanks to a whole number of 128-byte blocks.
inline std::string PadBlocks(std::string text) {
  if (text.size() % 128 != 0) text.append(128 - text.size() % 128, ' ');
  return text;
}

/// A 128-byte header.
inline std::string QwkHeader(const QwkMessage& m) {
  std::string h(128, ' ');
  h[0] = m.status;
  h.replace(1, 7, Fit(m.number, 7));
  h.replace(8, 8, "03-07-26");
  h.replace(16, 5, "09:05");
  h.replace(21, 25, Fit(m.to, 25));
  h.replace(46, 25, Fit(m.from, 25));
  h.replace(71, 25, Fit("SUBJECT", 25));
  std::string count =
      m.count.empty() ? std::to_string(1 + PadBlocks(m.text).size() / 128) : m.count;
  h.replace(116, 6, Fit(count, 6));
  h[122] = static_cast<char>(0xE1);
  h[123] = static_cast<char>(m.conference & 0xFF);
  h[124] = static_cast<char>((m.conference >> 8) & 0xFF);
  h[127] = m.tag;
  return h;
}

/// Header and padded text.
inline std::string QwkBlocks(const QwkMessage& m) { return QwkHeader(m) + PadBlocks(m.text); }

/// Block 1, then the messages, then the trailer bytes.
inline std::string MessagesDat(const std::vector<QwkMessage>& messages,
                               const std::string& trailer = "") {
  std::string out = Fit("Produced by a test", 128);
  for (const QwkMessage& m : messages) out += QwkBlocks(m);
  return out + trailer;
}

/// What the converter writes for a message: the header with the changed
/// fields, then `body` (text and tail) padded to whole blocks.
struct RepExpect {
  std::string header;  ///< the input header
  int target = 0;
  char status = 0;       ///< 0: unchanged
  std::string to, from;  ///< empty: unchanged
  char tag = 0;          ///< 0: unchanged
  std::string body;
};

/// A numeric text field: blanks skipped, a sign, the digits.
inline long ParseField(const std::string& f) {
  size_t i = f.find_first_not_of(' ');
  if (i == std::string::npos) return 0;
  bool neg = f[i] == '-';
  if (f[i] == '-' || f[i] == '+') ++i;
  long v = 0;
  while (i < f.size() && f[i] >= '0' && f[i] <= '9') v = v * 10 + (f[i++] - '0');
  return neg ? -v : v;
}

inline std::string RepBlocks(const RepExpect& e) {
  std::string h = e.header;
  std::string body = PadBlocks(e.body);
  long blocks = static_cast<long>(1 + body.size() / 128);
  if (e.status) h[0] = e.status;
  h.replace(1, 7, Fit(std::to_string(e.target), 7));
  if (!e.to.empty()) h.replace(21, 25, Fit(e.to, 25));
  if (!e.from.empty()) h.replace(46, 25, Fit(e.from, 25));
  // A count field that already reads right is left as it came.
  if (ParseField(h.substr(116, 6)) != blocks) h.replace(116, 6, Fit(std::to_string(blocks), 6));
  h[123] = static_cast<char>(e.target & 0xFF);
  h[124] = static_cast<char>((e.target >> 8) & 0xFF);
  if (e.tag) h[127] = e.tag;
  return h + body;
}

/// The tail "--- VELK 2.10" with optional tagline, or the form that
/// follows an existing tear line.
inline std::string Tail(bool existingTear, const std::string& tagline) {
  const std::string mark = " \xFE ";
  std::string t = existingTear ? mark + "VELK 2.10" : "--- VELK 2.10";
  if (!tagline.empty()) t += (existingTear ? "" : std::string(1, kCr)) + mark + tagline;
  return t + kCr;
}

}  // namespace velk::test_support
