/*
 * Either runs a registered mode or runs the tests. When the first argument equals a mode's flag,
 * the whole command line goes to that mode. Otherwise every test runs, or only the one named, and
 * a test fails if it raised the shared failure count.
 */
#include "win_test.h"

#include <windows.h>

#include <cstring>

// Runs every test, or the one named as the only argument, or a mode ("--flag ...").
int wmain(int argc, wchar_t** argv)
{
    if (argc >= 2) {
        for (const auto& mode : WinTest::Modes())
            if (std::wcscmp(argv[1], mode.flag) == 0)
                return mode.run(argc, argv);
    }
    const wchar_t* only = argc == 2 ? argv[1] : nullptr;
    int passed = 0, failed = 0;
    for (const auto& c : WinTest::Cases()) {
        if (only) {
            std::wstring name(c.name, c.name + std::strlen(c.name));
            if (name != only)
                continue;
        }
        std::printf("[ RUN  ] %s\n", c.name);
        std::fflush(stdout);
        const int before = WinTest::Failures();
        c.body();
        const bool ok = WinTest::Failures() == before;
        std::printf("[ %s ] %s\n", ok ? " OK " : "FAIL", c.name);
        std::fflush(stdout);
        ok ? ++passed : ++failed;
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    // A name that matches no test runs nothing, and zero passed also exits with 1.
    return failed == 0 && passed > 0 ? 0 : 1;
}
