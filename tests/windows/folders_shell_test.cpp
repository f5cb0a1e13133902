#include "win_test.h"

#include "platform/folders.h"
#include "platform/shell_start.h"

#include <windows.h>

#include <fstream>

using namespace Mirovant::Platform;

// What the shell-start test starts: writes the file and exits.
WIN_TEST_MODE(TouchMode, L"--touch")
{
    if (argc != 3)
        return 2;
    std::ofstream(argv[2]) << "started";
    return 0;
}

TEST(FoldersAreTheWindowsOnes)
{
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    CHECK(ExecutableFolder() == std::filesystem::path(exe).parent_path());

    const auto roaming = RoamingAppDataFolder();
    CHECK(!roaming.empty());
    CHECK(std::filesystem::is_directory(roaming));
    wchar_t appdata[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"APPDATA", appdata, MAX_PATH);
    CHECK(n > 0);
    CHECK(roaming == std::filesystem::path(appdata));

    const auto temp = TempFolder();
    CHECK(std::filesystem::is_directory(temp));
}

TEST(ShellStartsAProgram)
{
    // Start a copy of this program through the shell; it writes a marker file and exits.
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    const auto folder = std::filesystem::temp_directory_path() / L"mirovant shell test";
    std::filesystem::create_directories(folder);
    const auto marker = folder / L"started.txt";
    std::filesystem::remove(marker);
    // A .bat file in a folder with a blank: the shell resolves the association and the path.
    const auto script = folder / L"start me.bat";
    {
        std::ofstream bat(script);
        bat << "@\"" << std::filesystem::path(exe).string() << "\" --touch \"" << marker.string() << "\"\r\n";
    }
    std::string error;
    CHECK(ShellStart(script, error));
    CHECK_EQ(error, std::string());
    bool seen = false;
    for (int i = 0; i < 200 && !seen; ++i) {  // at most 20 s
        seen = std::filesystem::exists(marker);
        if (!seen)
            Sleep(100);
    }
    CHECK(seen);

    std::string missing;
    CHECK(!ShellStart(folder / L"no such file.exe", missing));
    CHECK(!missing.empty());
}
