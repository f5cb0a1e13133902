#pragma once

#include <filesystem>

// Special folders the program uses. Plain C++ so that every backend builds without Qt.
namespace Mirovant::Platform {

// Folder of the running executable (where "mirovant.log" and the optional "app.ico" live).
std::filesystem::path ExecutableFolder();

// Per-user roaming application data: %APPDATA% on Windows, $XDG_CONFIG_HOME or ~/.config on Linux.
std::filesystem::path RoamingAppDataFolder();

// The user's temporary folder.
std::filesystem::path TempFolder();

}  // namespace Mirovant::Platform
