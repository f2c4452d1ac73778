// A stand-in for the part of GoogleTest that the unit tests use, for the
// DOS build: GoogleTest itself wants threads, POSIX regular expressions and
// wide strings, which a DJGPP build lacks or has only in part. Standard C++
// only, with dup and dup2 for capturing the console. The same test sources
// compile against this header and against GoogleTest's.
//
// What it has: TEST, TEST_F, TEST_P with INSTANTIATE_TEST_SUITE_P (Values,
// ValuesIn, a name generator), fixtures with SetUp and TearDown, the
// EXPECT_ and ASSERT_ comparisons with messages streamed into them,
// EXPECT_STREQ, GTEST_SKIP, SCOPED_TRACE, FAIL, ADD_FAILURE, PrintTo for
// parameters, PrintToString, and the capture of standard output and
// standard error.
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace testing {

// Gathers what a test streams after a check; Reporter's assignment then reads it as one string.
class Message {
 public:
  template <typename T>
  Message& operator<<(const T& value) {
    out_ << value;
    return *this;
  }
  // std::endl and its like are function templates, from which the generic overload cannot deduce
  // T; this signature picks the right instance.
  Message& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    out_ << manipulator;
    return *this;
  }
  std::string str() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

class Test {
 public:
  // Virtual because the runner deletes each test through a Test pointer.
  virtual ~Test() = default;
  // SetUp, the body unless SetUp failed fatally or skipped, TearDown.
  void Run();

 protected:
  virtual void SetUp() {}
  virtual void TearDown() {}
  virtual void TestBody() = 0;
};

template <typename T>
class WithParamInterface {
 public:
  using ParamType = T;
  virtual ~WithParamInterface() = default;
  // Valid only once current is set. The factory built in ParamSuite::Expands sets it before it
  // constructs the test, so a fixture's constructor may call this too. The pointer is shared by
  // all suites with the same T, which works because tests run one after another.
  static const T& GetParam() { return *current; }
  // The parameter of the test that runs.
  static inline const T* current = nullptr;
};

template <typename T>
class TestWithParam : public Test, public WithParamInterface<T> {};

// What a name generator receives: the value and its position in the instantiation, counted from 0.
template <typename T>
struct TestParamInfo {
  T param;
  std::size_t index;
};

namespace internal {

// A value as a failure message shows it.
template <typename T>
void PrintValue(const T& value, std::ostream& os);

// True when a call of PrintTo compiles for the type; the overload is found through the namespace
// of the argument, so a test can declare it beside its own type.
template <typename T>
concept HasPrintTo = requires(const T& v, std::ostream* os) {
  PrintTo(v, os);
};
template <typename T>
concept Streamable = requires(const T& v, std::ostream& os) {
  os << v;
};
// Asked last in PrintValue, since a type may have begin and end and yet print better by PrintTo or
// by streaming.
template <typename T>
concept Range = requires(const T& v) {
  v.begin();
  v.end();
};

// The first branch that fits decides, so the order matters: strings are quoted before the general
// streaming case could print them bare, and an enum prints as its number even if it has a PrintTo.
// The branches are if constexpr, so a type needs to support only the one chosen for it.
template <typename T>
void PrintValue(const T& value, std::ostream& os) {
  if constexpr (std::is_same_v<T, std::string>) {
    os << '"' << value << '"';
  } else if constexpr (std::is_same_v<T, bool>) {
    os << (value ? "true" : "false");
  } else if constexpr (std::is_same_v<T, char> ||
                       std::is_same_v<T, signed char> ||
                       std::is_same_v<T, unsigned char>) {
    // Character types print as numbers, since tests compare bytes: an unsigned char of 0xFF shows
    // as 255, not as a raw character.
    os << static_cast<int>(value);
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    os << "(nullptr)";
  } else if constexpr (std::is_same_v<T, const char*> ||
                       std::is_same_v<T, char*>) {
    // Streaming a null char pointer is undefined, so null gets a text of its own.
    if (value == nullptr)
      os << "NULL";
    else
      os << '"' << value << '"';
  } else if constexpr (std::is_enum_v<T>) {
    os << static_cast<long long>(value);
  } else if constexpr (HasPrintTo<T>) {
    PrintTo(value, &os);
  } else if constexpr (Streamable<T>) {
    os << value;
  } else if constexpr (Range<T>) {
    // Elements go through PrintValue again, so nested containers work. A vector of 1 and 2 prints
    // "{ 1, 2 }", an empty one "{ }".
    os << '{';
    bool first = true;
    for (const auto& item : value) {
      os << (first ? " " : ", ");
      PrintValue(item, os);
      first = false;
    }
    os << " }";
  } else {
    // The last resort, so that a comparison compiles even for a type that has no way to print.
    os << "(a value of " << sizeof(T) << " bytes)";
  }
}

template <typename T>
std::string Printed(const T& value) {
  std::ostringstream os;
  PrintValue(value, os);
  return os.str();
}

// The outcome of one check: ok, or the message that says why not.
struct Result {
  // A default Result means success; the failing paths set ok to false and fill in the message.
  bool ok = true;
  std::string message;
  explicit operator bool() const { return ok; }
};

Result Compared(bool ok, const char* op, const char* a_text, const char* b_text,
                const std::string& a, const std::string& b);
Result Checked(bool ok, const char* text, const char* expected);
Result StringsCompared(bool equal_wanted, const char* a_text,
                       const char* b_text, const char* a, const char* b);

// Each function takes both operands by reference, so the macro's arguments are evaluated once even
// though they are compared and then printed. The texts are built only on failure. The operator is
// applied to the operands' own types, with no conversion beforehand.
#define GTEST_STANDIN_COMPARISON_(name, op)                              \
  template <typename A, typename B>                                      \
  Result name(const char* a_text, const char* b_text, const A& a,        \
              const B& b) {                                              \
    if (a op b) return Result{};                                         \
    return Compared(false, #op, a_text, b_text, Printed(a), Printed(b)); \
  }
GTEST_STANDIN_COMPARISON_(Eq, ==)
GTEST_STANDIN_COMPARISON_(Ne, !=)
GTEST_STANDIN_COMPARISON_(Lt, <)
GTEST_STANDIN_COMPARISON_(Le, <=)
GTEST_STANDIN_COMPARISON_(Gt, >)
GTEST_STANDIN_COMPARISON_(Ge, >=)
#undef GTEST_STANDIN_COMPARISON_

// Records a failure (or a skip) with the message streamed into it.
class Reporter {
 public:
  // The kind only marks the outcome. Leaving the test function is done by the return that the
  // fatal and skip macros put before the Reporter.
  enum class Kind { kNonFatal, kFatal, kSkip };
  Reporter(const char* file, int line, std::string message, Kind kind)
      : file_(file), line_(line), message_(std::move(message)), kind_(kind) {}
  // Assignment binds more loosely than <<, so everything streamed after the macro is in the
  // Message before this runs. It returns void, which lets the macros write "return Reporter(...) =
  // Message() << ..." in a void function.
  void operator=(const Message& message) const;

 private:
  const char* file_;
  int line_;
  std::string message_;
  Kind kind_;
};

// Adds a line to every failure reported while the object lives; the constructor pushes it and the
// destructor pops it.
class ScopedTrace {
 public:
  template <typename T>
  ScopedTrace(const char* file, int line, const T& what) {
    Message message;
    message << what;
    Push(file, line, message.str());
  }
  ~ScopedTrace();
  // A copy would pop a second time in its destructor and take away a trace it never pushed.
  ScopedTrace(const ScopedTrace&) = delete;
  ScopedTrace& operator=(const ScopedTrace&) = delete;

 private:
  void Push(const char* file, int line, const std::string& what);
};

// The registry of tests, filled while the program starts.
using Factory = std::function<Test*()>;
struct TestInfo {
  std::string name;  // "Suite.Name", "Prefix/Suite.Name/0"
  // Returns a newly allocated test, which the caller owns.
  Factory make;
  std::string param;  // the parameter as PrintTo shows it
};
bool Register(const char* suite, const char* name, Factory make);
// Parameterized suites add their tests once every instantiation is known.
bool RegisterExpansion(std::function<void(std::vector<TestInfo>&)> expand);

// Holds the two halves of a parameterized suite, the TEST_P bodies and the value lists, in static
// lists kept separately for each Suite type. Expands later crosses them: 2 bodies with 3 values
// give 6 tests.
template <typename Suite>
struct ParamSuite {
  using Param = typename Suite::ParamType;
  struct Pattern {
    std::string name;
    std::function<Suite*()> make;
  };
  struct Instantiation {
    std::string prefix;
    std::vector<Param> values;
    // Empty when no name generator was given; the value's index then serves as the label.
    std::function<std::string(const TestParamInfo<Param>&)> name;
  };
  // As the lists fill from static initializers, each is a function's static, built at its first
  // use.
  static std::vector<Pattern>& Patterns() {
    static std::vector<Pattern> patterns;
    return patterns;
  }
  static std::vector<Instantiation>& Instantiations() {
    static std::vector<Instantiation> instantiations;
    return instantiations;
  }
  // Called after every pattern and every instantiation, but the static registers the expansion
  // once per Suite type, so tests are not doubled. The lambda reads the lists only when
  // RunAllTests calls it, after static initialization, so TEST_P and INSTANTIATE_TEST_SUITE_P may
  // stand in either order.
  static bool Expands(const char* suite) {
    static const bool registered = RegisterExpansion(
        [suite = std::string(suite)](std::vector<TestInfo>& tests) {
          for (const Instantiation& in : Instantiations()) {
            for (std::size_t k = 0; k < in.values.size(); ++k) {
              // With prefix Sizes, suite CutCable and a body named Ends, the first value gives
              // "Sizes/CutCable.Ends/0", or the generator's text in place of the 0.
              const std::string label =
                  in.name ? in.name(TestParamInfo<Param>{in.values[k], k})
                          : std::to_string(k);
              // Bodies are the inner loop: with bodies P and Q and two values the order is P/0,
              // Q/0, P/1, Q/1.
              for (const Pattern& pattern : Patterns()) {
                // Points into the static list, which outlives the tests. It must not grow after
                // expansion, or the pointers could dangle.
                const Param* value = &in.values[k];
                auto make = pattern.make;
                tests.push_back(TestInfo{
                    in.prefix + "/" + suite + "." + pattern.name + "/" + label,
                    [value, make]() -> Test* {
                      // Set before the test is made, so that GetParam already works in its
                      // constructor.
                      WithParamInterface<Param>::current = value;
                      return make();
                    },
                    Printed(*value)});
              }
            }
          }
        });
    return registered;
  }
  static bool AddPattern(const char* suite, const char* name,
                         std::function<Suite*()> make) {
    Patterns().push_back({name, std::move(make)});
    return Expands(suite);
  }
  template <typename Generator>
  static bool Instantiate(const char* prefix, const char* suite,
                          const Generator& generator) {
    // Get<Param> turns the generator's items into the suite's parameter type here, as only the
    // suite knows that type.
    Instantiations().push_back(
        {prefix, generator.template Get<Param>(), nullptr});
    return Expands(suite);
  }
  template <typename Generator, typename Namer>
  static bool Instantiate(const char* prefix, const char* suite,
                          const Generator& generator, Namer namer) {
    // The explicit std::string lets a generator return anything a string can be built from, such
    // as a const char*.
    Instantiations().push_back({prefix, generator.template Get<Param>(),
                                [namer](const TestParamInfo<Param>& info) {
                                  return std::string(namer(info));
                                }});
    return Expands(suite);
  }
};

// Keeps each value in its own type until the suite's parameter type is known, so Values(1, 2u) can
// feed a suite of long.
template <typename... Ts>
struct ValueList {
  std::tuple<Ts...> values;
  template <typename T>
  std::vector<T> Get() const {
    // std::apply unpacks the tuple into the lambda's arguments, and each is cast as the vector is
    // built, in the order given.
    return std::apply(
        [](const auto&... v) { return std::vector<T>{static_cast<T>(v)...}; },
        values);
  }
};

// The counterpart for ValuesIn: the items share one type and their number is known only at run
// time.
template <typename Item>
struct ValueRange {
  std::vector<Item> items;
  template <typename T>
  std::vector<T> Get() const {
    std::vector<T> values;
    for (const Item& item : items) values.push_back(static_cast<T>(item));
    return values;
  }
};

void CaptureStdout();
void CaptureStderr();
std::string GetCapturedStdout();
std::string GetCapturedStderr();

}  // namespace internal

// A value as the checks show it.
template <typename T>
std::string PrintToString(const T& value) {
  return internal::Printed(value);
}

// The arguments are taken by value, so string literals arrive as const char* and can later be cast
// to std::string.
template <typename... Ts>
internal::ValueList<Ts...> Values(Ts... values) {
  return {std::tuple<Ts...>(values...)};
}

// std::begin and std::end accept plain arrays as well as containers. The items are copied, so the
// container need not outlive the call.
template <typename Container>
auto ValuesIn(const Container& container) {
  using Item = std::decay_t<decltype(*std::begin(container))>;
  return internal::ValueRange<Item>{
      std::vector<Item>(std::begin(container), std::end(container))};
}

// Runs every registered test; 0 if none failed.
int RunAllTests();

}  // namespace testing

#define GTEST_STANDIN_CONCAT_(a, b) GTEST_STANDIN_CONCAT2_(a, b)
#define GTEST_STANDIN_CONCAT2_(a, b) a##b
// TEST(StatusForTest, Lines) defines the class StatusForTest_Lines_Test, so a suite and name pair
// can be used once in a namespace.
#define GTEST_STANDIN_CLASS_(suite, name) suite##_##name##_Test

// Declares the class, registers a factory for it through the initializer of a static variable,
// which runs before main, and ends with the head of TestBody, so that the braces after the macro
// become the test's body.
#define GTEST_STANDIN_TEST_(suite, name, parent)                              \
  class GTEST_STANDIN_CLASS_(suite, name) : public parent {                   \
   protected:                                                                 \
    void TestBody() override;                                                 \
  };                                                                          \
  [[maybe_unused]] static const bool GTEST_STANDIN_CONCAT_(                   \
      gtest_standin_registered_, __LINE__) =                                  \
      ::testing::internal::Register(#suite, #name, []() -> ::testing::Test* { \
        return new GTEST_STANDIN_CLASS_(suite, name);                         \
      });                                                                     \
  void GTEST_STANDIN_CLASS_(suite, name)::TestBody()

#define TEST(suite, name) GTEST_STANDIN_TEST_(suite, name, ::testing::Test)
// The fixture serves both as the suite's name in the report and as the base class.
#define TEST_F(fixture, name) GTEST_STANDIN_TEST_(fixture, name, fixture)

// Differs from TEST_F in what it registers: a pattern with ParamSuite, not a test. Without an
// instantiation of the suite, the expansion finds no values and the body never runs.
#define TEST_P(suite, name)                                                  \
  class GTEST_STANDIN_CLASS_(suite, name) : public suite {                   \
   protected:                                                                \
    void TestBody() override;                                                \
  };                                                                         \
  [[maybe_unused]] static const bool GTEST_STANDIN_CONCAT_(                  \
      gtest_standin_pattern_, __LINE__) =                                    \
      ::testing::internal::ParamSuite<suite>::AddPattern(                    \
          #suite, #name,                                                     \
          []() -> suite* { return new GTEST_STANDIN_CLASS_(suite, name); }); \
  void GTEST_STANDIN_CLASS_(suite, name)::TestBody()

// Variadic because the generator, the optional name generator and any commas inside a lambda must
// all pass through as they are.
#define INSTANTIATE_TEST_SUITE_P(prefix, suite, ...)                       \
  [[maybe_unused]] static const bool GTEST_STANDIN_CONCAT_(                \
      gtest_standin_instantiated_, __LINE__) =                             \
      ::testing::internal::ParamSuite<suite>::Instantiate(#prefix, #suite, \
                                                          __VA_ARGS__)

// As in GoogleTest: the switch keeps an `else` that follows the macro from
// binding to the macro's own `if`.
#define GTEST_STANDIN_CHECK_(result, kind, action)                         \
  switch (0)                                                               \
  case 0:                                                                  \
  default:                                                                 \
    if (const ::testing::internal::Result gtest_standin_result = (result)) \
      ;                                                                    \
    else                                                                   \
      action ::testing::internal::Reporter(                                \
          __FILE__, __LINE__, gtest_standin_result.message,                \
          ::testing::internal::Reporter::Kind::kind) = ::testing::Message()

// The empty action leaves the Reporter expression standing alone, so the test goes on after the
// failure.
#define GTEST_STANDIN_NONFATAL_(result) \
  GTEST_STANDIN_CHECK_(result, kNonFatal, )
// The action is a bare return, so the ASSERT_ macros fit only in functions that return void. They
// leave that function alone: a helper's caller goes on.
#define GTEST_STANDIN_FATAL_(result) \
  GTEST_STANDIN_CHECK_(result, kFatal, return )

// The operands are passed twice, as source text for the message and as values for the comparison.
#define GTEST_STANDIN_CMP_(how, a, b) ::testing::internal::how(#a, #b, a, b)

#define EXPECT_EQ(a, b) GTEST_STANDIN_NONFATAL_(GTEST_STANDIN_CMP_(Eq, a, b))
#define EXPECT_NE(a, b) GTEST_STANDIN_NONFATAL_(GTEST_STANDIN_CMP_(Ne, a, b))
#define EXPECT_LT(a, b) GTEST_STANDIN_NONFATAL_(GTEST_STANDIN_CMP_(Lt, a, b))
#define EXPECT_LE(a, b) GTEST_STANDIN_NONFATAL_(GTEST_STANDIN_CMP_(Le, a, b))
#define EXPECT_GT(a, b) GTEST_STANDIN_NONFATAL_(GTEST_STANDIN_CMP_(Gt, a, b))
#define EXPECT_GE(a, b) GTEST_STANDIN_NONFATAL_(GTEST_STANDIN_CMP_(Ge, a, b))
#define ASSERT_EQ(a, b) GTEST_STANDIN_FATAL_(GTEST_STANDIN_CMP_(Eq, a, b))
#define ASSERT_NE(a, b) GTEST_STANDIN_FATAL_(GTEST_STANDIN_CMP_(Ne, a, b))
#define ASSERT_LT(a, b) GTEST_STANDIN_FATAL_(GTEST_STANDIN_CMP_(Lt, a, b))
#define ASSERT_LE(a, b) GTEST_STANDIN_FATAL_(GTEST_STANDIN_CMP_(Le, a, b))
#define ASSERT_GT(a, b) GTEST_STANDIN_FATAL_(GTEST_STANDIN_CMP_(Gt, a, b))
#define ASSERT_GE(a, b) GTEST_STANDIN_FATAL_(GTEST_STANDIN_CMP_(Ge, a, b))

// The cast lets types with an explicit conversion to bool, such as std::unique_ptr, be checked
// directly.
#define GTEST_STANDIN_BOOL_(condition, expected)                         \
  ::testing::internal::Checked(static_cast<bool>(condition), #condition, \
                               expected)
#define EXPECT_TRUE(c) GTEST_STANDIN_NONFATAL_(GTEST_STANDIN_BOOL_(c, "true"))
#define EXPECT_FALSE(c) \
  GTEST_STANDIN_NONFATAL_(GTEST_STANDIN_BOOL_(!(c), "false"))
#define ASSERT_TRUE(c) GTEST_STANDIN_FATAL_(GTEST_STANDIN_BOOL_(c, "true"))
#define ASSERT_FALSE(c) GTEST_STANDIN_FATAL_(GTEST_STANDIN_BOOL_(!(c), "false"))

// Compares contents, where EXPECT_EQ on two char pointers would compare addresses.
#define GTEST_STANDIN_STR_(equal, a, b) \
  ::testing::internal::StringsCompared(equal, #a, #b, a, b)
#define EXPECT_STREQ(a, b) \
  GTEST_STANDIN_NONFATAL_(GTEST_STANDIN_STR_(true, a, b))
#define EXPECT_STRNE(a, b) \
  GTEST_STANDIN_NONFATAL_(GTEST_STANDIN_STR_(false, a, b))
#define ASSERT_STREQ(a, b) GTEST_STANDIN_FATAL_(GTEST_STANDIN_STR_(true, a, b))

// Reports without a condition. It ends in a Message, so that text can be streamed after the macro.
#define GTEST_STANDIN_ALWAYS_(message, kind)                                 \
  ::testing::internal::Reporter(__FILE__, __LINE__, message,                 \
                                ::testing::internal::Reporter::Kind::kind) = \
      ::testing::Message()
#define FAIL() return GTEST_STANDIN_ALWAYS_("Failed", kFatal)
#define ADD_FAILURE() GTEST_STANDIN_ALWAYS_("Failed", kNonFatal)
// The return leaves only the current function. Called in SetUp, it still keeps the body from
// running, since Test::Run looks at the skipped mark.
#define GTEST_SKIP() return GTEST_STANDIN_ALWAYS_("Skipped", kSkip)
#define SUCCEED() static_cast<void>(0)

// The line number in the variable's name lets one scope hold several traces, provided they stand
// on different lines. The trace lasts to the end of the enclosing block.
#define SCOPED_TRACE(what)                                      \
  const ::testing::internal::ScopedTrace GTEST_STANDIN_CONCAT_( \
      gtest_standin_trace_, __LINE__)(__FILE__, __LINE__, (what))

#define RUN_ALL_TESTS() ::testing::RunAllTests()
