#pragma once

// A small test harness for the Windows test program (GoogleTest is not available for mingw-w64
// here). Each TEST registers itself; CHECK records a failure and goes on; main prints
// "N passed, N failed" and returns non-zero on any failure.

#include <cstdio>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace WinTest {

struct Case {
    const char* name;
    std::function<void()> body;
};

inline std::vector<Case>& Cases()
{
    static std::vector<Case> cases;
    return cases;
}

inline int& Failures()
{
    static int failures = 0;
    return failures;
}

struct Registrar {
    Registrar(const char* name, std::function<void()> body) { Cases().push_back({name, std::move(body)}); }
};

// A command-line mode of the test program ("--flag args..."), run instead of the tests: a program
// for the shell to start, or a helper that the registry fixture asks for values.
struct Mode {
    const wchar_t* flag;
    std::function<int(int argc, wchar_t** argv)> run;
};

inline std::vector<Mode>& Modes()
{
    static std::vector<Mode> modes;
    return modes;
}

struct ModeRegistrar {
    ModeRegistrar(const wchar_t* flag, std::function<int(int, wchar_t**)> run) { Modes().push_back({flag, std::move(run)}); }
};

inline void Fail(const char* file, int line, const std::string& what)
{
    ++Failures();
    std::printf("  %s:%d: %s\n", file, line, what.c_str());
    std::fflush(stdout);
}

}  // namespace WinTest

#define WIN_TEST_CAT2(a, b) a##b
#define WIN_TEST_CAT(a, b) WIN_TEST_CAT2(a, b)
#define TEST(name)                                                                        \
    static void name();                                                                   \
    static WinTest::Registrar WIN_TEST_CAT(registrar_, name)(#name, name);                \
    static void name()

#define WIN_TEST_MODE(name, flag)                                                         \
    static int name(int argc, wchar_t** argv);                                            \
    static WinTest::ModeRegistrar WIN_TEST_CAT(mode_, name)(flag, name);                  \
    static int name(int argc, wchar_t** argv)

#define CHECK(cond)                                                                       \
    do {                                                                                  \
        if (!(cond))                                                                      \
            WinTest::Fail(__FILE__, __LINE__, "CHECK(" #cond ") failed");                 \
    } while (0)

#define CHECK_EQ(a, b)                                                                    \
    do {                                                                                  \
        const auto& va_ = (a);                                                            \
        const auto& vb_ = (b);                                                            \
        if (!(va_ == vb_))                                                                \
            WinTest::Fail(__FILE__, __LINE__, "CHECK_EQ(" #a ", " #b ") failed: " +      \
                                                  WinTest::Show(va_) + " vs " + WinTest::Show(vb_)); \
    } while (0)

namespace WinTest {
inline std::string Show(const std::string& s) { return "\"" + s + "\""; }
inline std::string Show(const char* s) { return s ? Show(std::string(s)) : "null"; }
inline std::string Show(const std::wstring& s)
{
    std::string out = "L\"";
    for (wchar_t c : s) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
            out += buf;
        }
    }
    return out + "\"";
}
inline std::string Show(const std::u16string& s) { return Show(std::wstring(s.begin(), s.end())); }
template <class T>
std::string Show(const T& v)
{
    if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
        return std::to_string(static_cast<long long>(v));
    else if constexpr (std::is_pointer_v<T>)
        return v ? "ptr" : "null";
    else
        return "?";
}
}  // namespace WinTest
