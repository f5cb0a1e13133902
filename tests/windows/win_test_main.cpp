#include "win_test.h"

#include <windows.h>

#include <cstring>
#include <fstream>

// "--touch <file>": write the file and exit (a program for the shell-start test to start).
int wmain(int argc, wchar_t** argv)
{
    if (argc == 3 && std::wcscmp(argv[1], L"--touch") == 0) {
        std::ofstream(argv[2]) << "started";
        return 0;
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
    return failed == 0 && passed > 0 ? 0 : 1;
}
