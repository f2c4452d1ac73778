#include "varfile/names.h"

#include <string_view>

#include "bytes/console.h"
#include "bytes/types.h"

namespace varfile {
namespace {

using wire::kGdbType;
using wire::kLockedProgramType;
using wire::kMatrixType;
using wire::kPictureType;
using wire::kProgramType;
using wire::kStringType;
using wire::kYVariableType;

// The first byte of a list's name: L1 ... L6 behind it, or a named list's
// letters.
constexpr std::uint8_t kListToken = 0x5D;
constexpr std::uint8_t kTheta = 0x5B;
constexpr std::string_view kThetaText = "θ";
constexpr std::string_view kThetaWord = "theta";
// The small L in front of a named list's letters.
constexpr std::string_view kSmallL = "ʟ";

// A two-byte token that names a variable, and the type it fixes.
struct Token {
  std::uint8_t first;
  std::uint8_t second;
  std::string shown;
  std::optional<std::uint8_t> type;
};

const std::vector<Token>& Tokens() {
  static const std::vector<Token> tokens = [] {
    std::vector<Token> t;
    // The ten of a kind count 1 ... 9, then 0 (Str1 ... Str9, Str0).
    auto tenth = [](int k) { return std::to_string((k + 1) % 10); };
    auto byte = [](int k) { return static_cast<std::uint8_t>(k); };
    // L1 ... L6 are real or complex lists alike.
    for (int k = 0; k < 6; ++k)
      t.push_back({kListToken, byte(k), "L" + std::to_string(k + 1), {}});
    for (int k = 0; k < 10; ++k)
      t.push_back(
          {0x5C, byte(k), std::string("[") + char('A' + k) + "]", kMatrixType});
    for (int k = 0; k < 10; ++k)
      t.push_back({0x5E, byte(0x10 + k), "Y" + tenth(k), kYVariableType});
    // The parametric pairs: X1T, Y1T, X2T ... Y6T.
    for (int k = 0; k < 12; ++k)
      t.push_back({0x5E, byte(0x20 + k),
                   (k % 2 == 0 ? "X" : "Y") + std::to_string(k / 2 + 1) + "T",
                   kYVariableType});
    for (int k = 0; k < 6; ++k)
      t.push_back(
          {0x5E, byte(0x40 + k), "r" + std::to_string(k + 1), kYVariableType});
    for (int k = 0; k < 3; ++k)
      t.push_back({0x5E, byte(0x80 + k), std::string(1, char('u' + k)),
                   kYVariableType});
    for (int k = 0; k < 10; ++k)
      t.push_back({0xAA, byte(k), "Str" + tenth(k), kStringType});
    for (int k = 0; k < 10; ++k)
      t.push_back({0x60, byte(k), "Pic" + tenth(k), kPictureType});
    for (int k = 0; k < 10; ++k)
      t.push_back({0x61, byte(k), "GDB" + tenth(k), kGdbType});
    return t;
  }();
  return tokens;
}

bool IsLetter(std::uint8_t b) { return (b >= 'A' && b <= 'Z') || b == kTheta; }

// A name a program could have: a letter or θ, then letters, digits, θ.
bool IsProgramName(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty() || !IsLetter(bytes[0])) return false;
  for (std::uint8_t b : bytes)
    if (!IsLetter(b) && !(b >= '0' && b <= '9')) return false;
  return true;
}

// A byte of a name that is no token: θ, printable ASCII as it is, anything
// else as \xHH. A backslash is escaped too, so that a shown name reads
// back to the same bytes.
void AppendByte(std::string& shown, std::uint8_t b) {
  const char c = static_cast<char>(b);
  if (b == kTheta)
    shown += kThetaText;
  else if (c == '\\')
    shown += "\\x5C";
  else
    shown += wire::Printable(std::string_view(&c, 1));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes that `typed` spells as AppendByte shows them, "theta" also
// for θ; false at a character that no shown name has.
bool Spell(std::string_view typed, std::vector<std::uint8_t>& bytes) {
  while (!typed.empty()) {
    std::size_t used = 1;
    const char c = typed[0];
    if (typed.starts_with(kThetaText)) {
      bytes.push_back(kTheta);
      used = kThetaText.size();
    } else if (typed.starts_with(kThetaWord)) {
      bytes.push_back(kTheta);
      used = kThetaWord.size();
    } else if (c == '\\') {
      if (typed.size() < 4 || typed[1] != 'x' || HexDigit(typed[2]) < 0 ||
          HexDigit(typed[3]) < 0)
        return false;
      bytes.push_back(static_cast<std::uint8_t>(HexDigit(typed[2]) * 16 +
                                                HexDigit(typed[3])));
      used = 4;
    } else if (c >= 0x20 && c < 0x7F && c != static_cast<char>(kTheta)) {
      bytes.push_back(static_cast<std::uint8_t>(c));
    } else {
      return false;
    }
    typed.remove_prefix(used);
  }
  return true;
}

TypedName Named(const std::vector<std::uint8_t>& bytes,
                std::optional<std::uint8_t> type = {}) {
  TypedName reading;
  for (std::size_t k = 0; k < bytes.size() && k < kVariableNameSize; ++k)
    reading.name[k] = bytes[k];
  reading.type = type;
  return reading;
}

}  // namespace

std::string ShownName(std::uint8_t type, const std::uint8_t* name) {
  if (!wire::IsNamed(type)) return std::string();
  std::size_t end = kVariableNameSize;
  while (end > 0 && name[end - 1] == 0) --end;
  if (end == 0) return "\\x00";
  std::string shown;
  std::size_t from = 0;
  // A program's name is its letters, whatever they would be as tokens.
  if (type != kProgramType && type != kLockedProgramType) {
    for (const Token& token : Tokens()) {
      if (token.first == name[0] && token.second == name[1]) {
        shown = token.shown;
        from = 2;
        break;
      }
    }
    if (from == 0 && name[0] == kListToken && IsLetter(name[1])) {
      shown = kSmallL;
      from = 1;
    }
  }
  for (std::size_t k = from; k < end; ++k) AppendByte(shown, name[k]);
  return shown;
}

std::vector<TypedName> ReadName(const std::string& typed) {
  std::vector<TypedName> readings;
  for (const Token& token : Tokens()) {
    if (token.shown == typed) {
      readings.push_back(Named({token.first, token.second}, token.type));
      break;
    }
  }
  std::vector<std::uint8_t> bytes;
  const std::string_view text = typed;
  if (text.starts_with(kSmallL)) {
    bytes.push_back(kListToken);
    if (Spell(text.substr(kSmallL.size()), bytes) && bytes.size() > 1 &&
        bytes.size() <= kVariableNameSize && IsLetter(bytes[1]))
      readings.push_back(Named(bytes));
    return readings;
  }
  if (!Spell(text, bytes) || bytes.empty() || bytes.size() > kVariableNameSize)
    return readings;
  // A token's text names another variable only where a program could be
  // called so: "L1" and "GDB1" may be programs, "Str1" and "u" may not.
  if (readings.empty() || IsProgramName(bytes))
    readings.push_back(Named(bytes));
  // A named list's letters follow the list token in its 8 name bytes, and
  // follow a program's rules.
  if (IsProgramName(bytes) && bytes.size() < kVariableNameSize) {
    bytes.insert(bytes.begin(), kListToken);
    readings.push_back(Named(bytes));
  }
  return readings;
}

}  // namespace varfile
