#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The process entry's own needs. Plain C++ so that every backend builds without Qt.
namespace Mirovant::Platform {

// Puts the calling (main) thread into a single-threaded COM apartment before any UI code runs.
// Windows only; elsewhere there is no apartment and nothing to do.
void InitializeUiThreadApartment();

// The process's whole command line as UTF-8 arguments, the program path first. Windows reads the
// system's copy (GetCommandLineW); elsewhere argv is that copy. Call it before the UI toolkit
// removes the options it knows from argv.
std::vector<std::string> ProcessCommandLine(int argc, char** argv);

// The id of the running process, as the keyboard's window owners report it.
std::uint32_t GetCurrentProcessId();

}  // namespace Mirovant::Platform
