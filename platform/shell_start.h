#pragma once

#include <filesystem>
#include <string>

namespace Mirovant::Platform {

// Opens a file the way the desktop does when the user opens it in the file manager (a program
// is started). Does not wait for the program and keeps no handle; it waits a moment (at most
// 1.5 s) for the desktop's answer. When nothing opens the file, returns false and sets error to
// a readable reason.
bool ShellStart(const std::filesystem::path& file, std::string& error);

}  // namespace Mirovant::Platform
