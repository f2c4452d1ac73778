// Text for the console: bytes that could move the cursor or rewrite the
// console are shown as \xHH, and columns are padded by the characters the
// console shows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace wire {

// The length of the valid UTF-8 sequence that `text` begins with, 0 if it
// begins with none (a stray continuation byte, an overlong form, a
// surrogate, a code point above U+10FFFF, a sequence cut short).
inline std::size_t Utf8Length(std::string_view text) {
  auto at = [&text](std::size_t k) {
    return static_cast<unsigned char>(text[k]);
  };
  const unsigned char lead = at(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || at(1) < low || at(1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if (at(k) < 0x80 || at(k) > 0xBF) return 0;
  return length;
}

// Which bytes of a text reach the console as they are.
enum class Keep : std::uint8_t {
  // Printable ASCII: for a calculator's bytes and the names made of them,
  // whose other bytes are no characters on the computer.
  kAscii,
  // Valid UTF-8 but the C0 and C1 controls and DEL: for names and messages
  // of the computer's own (file names, paths, arguments).
  kUtf8,
};

// `text` for the console: the bytes that `keep` names as they are, every
// other byte as \xHH.
inline std::string Escaped(std::string_view text, Keep keep) {
  std::string shown;
  for (std::size_t a = 0; a < text.size();) {
    const auto lead = static_cast<unsigned char>(text[a]);
    std::size_t length = 1;
    bool raw = lead >= 0x20 && lead < 0x7F;
    if (keep == Keep::kUtf8 && lead >= 0x80) {
      length = Utf8Length(text.substr(a));
      // U+0080 to U+009F are control characters too; some terminals take
      // U+009B as the start of a command.
      raw = length > 1 &&
            !(lead == 0xC2 && static_cast<unsigned char>(text[a + 1]) <= 0x9F);
      if (length == 0) length = 1;
    }
    if (raw) {
      shown.append(text.substr(a, length));
    } else {
      for (std::size_t k = 0; k < length; ++k) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X",
                      static_cast<unsigned char>(text[a + k]));
        shown += hex;
      }
    }
    a += length;
  }
  return shown;
}

// A calculator's bytes, or a name made of them, for the console.
inline std::string Printable(std::string_view bytes) {
  return Escaped(bytes, Keep::kAscii);
}

// `text` and spaces up to `width` characters as the console shows them: a
// UTF-8 sequence is one, and so is any other byte. Text of `width`
// characters or more comes back as it is.
inline std::string Padded(std::string_view text, std::size_t width) {
  std::size_t shown = 0;
  for (std::size_t at = 0; at < text.size(); ++shown)
    at += std::max<std::size_t>(1, Utf8Length(text.substr(at)));
  std::string padded(text);
  if (shown < width) padded.append(width - shown, ' ');
  return padded;
}

}  // namespace wire
