// The options of a command line, read by one table: each option's name, how
// it takes its value, and what reading it does. Every program reads its
// options through it, so an unknown option, a missing value and an option
// in the place of an argument get the same words in each.
#pragma once

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace cli {

// How an option takes its value.
enum class Takes {
  kNothing,   // --png; "--png=x" is no such option
  kAttached,  // --directory=DIR: the value only after "="; alone, null
  kNext,      // --get NAME: the next argument
  kEither,    // --cable PATH or --cable=PATH
};

struct Option {
  const char* name;
  Takes takes;
  // Reads the option: `arg` as the command line gives it, `value` its value
  // (null where it has none). False, with the reason in `error`, for a value
  // that is no good.
  std::function<bool(const char* arg, const char* value, std::string& error)>
      read;
  // Reading this option ends the reading of the command line (--help).
  bool ends = false;
};

// The words every program uses for a command line it cannot take.
inline std::string UnknownOption(const std::string& arg) {
  return "unknown option \"" + arg + "\"";
}

inline bool IsUnknownOption(const std::string& error) {
  return error.rfind("unknown option \"", 0) == 0;
}

inline std::string NeedsValue(const std::string& name) {
  return "the option \"" + name + "\" needs a value";
}

// An option after an argument: `before` is the argument it belongs before
// ("the port"), `synopsis` the command line it belongs in.
inline std::string Misplaced(const std::string& arg, const char* before,
                             const std::string& synopsis) {
  return "the option \"" + arg + "\" comes before " + before + ": " + synopsis;
}

// Says on standard error, after what standard output holds, why `program`
// cannot take its command line: `shown`, the reason as the console may show
// it, and after an unknown option the program's `usage`.
inline void CommandLineError(const char* program, const std::string& shown,
                             const char* usage) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", program, shown.c_str());
  if (IsUnknownOption(shown)) std::fprintf(stderr, "\n%s", usage);
}

// True if `arg` is written as an option: "--" and a name.
inline bool IsOption(const char* arg) {
  return std::strncmp(arg, "--", 2) == 0 && arg[2] != '\0';
}

// Reads the options at argv[first] on through the table `options`. Without
// `argument` the options end at the first argument that is none (or at
// "--"), where `first` is left. With `argument` options and arguments may
// mix: `argument` reads each argument (false, with `error`, for one the
// program does not take), and "--" makes every later one an argument.
// False with `error` set for an unknown option, a missing value or a value
// that an option refuses.
inline bool ReadOptions(
    int argc, char** argv, int& first, const std::vector<Option>& options,
    std::string& error,
    const std::function<bool(const char* arg, std::string& error)>& argument =
        nullptr) {
  bool only_arguments = false;
  for (; first < argc; ++first) {
    const char* arg = argv[first];
    if (only_arguments || !IsOption(arg)) {
      if (std::strcmp(arg, "--") == 0 && !only_arguments) {
        only_arguments = true;
        if (argument) continue;
        ++first;
        return true;
      }
      if (!argument) return true;
      if (!argument(arg, error)) return false;
      continue;
    }
    const Option* found = nullptr;
    const char* value = nullptr;
    for (const Option& option : options) {
      const std::size_t n = std::strlen(option.name);
      if (std::strncmp(arg, option.name, n) != 0) continue;
      if (arg[n] == '\0') {
        found = &option;
      } else if (arg[n] == '=' && (option.takes == Takes::kAttached ||
                                   option.takes == Takes::kEither)) {
        found = &option;
        value = arg + n + 1;
      } else {
        continue;
      }
      break;
    }
    if (found == nullptr) {
      error = UnknownOption(arg);
      return false;
    }
    if (value == nullptr &&
        (found->takes == Takes::kNext || found->takes == Takes::kEither)) {
      if (first + 1 >= argc) {
        error = NeedsValue(found->name);
        return false;
      }
      value = argv[++first];
    }
    if (!found->read(arg, value, error)) return false;
    if (found->ends) {
      ++first;
      return true;
    }
  }
  return true;
}

// The first option among argv[from] and after, or null: an option after an
// argument is a mistake, not an argument.
inline const char* OptionAfter(int argc, char** argv, int from) {
  for (int k = from; k < argc; ++k)
    if (std::strncmp(argv[k], "--", 2) == 0) return argv[k];
  return nullptr;
}

}  // namespace cli
