#include "platform/process.h"

#include <unistd.h>

namespace Mirovant::Platform {

void InitializeUiThreadApartment()
{
    // No COM on Linux.
}

std::vector<std::string> ProcessCommandLine(int argc, char** argv)
{
    std::vector<std::string> args;
    for (int i = 0; i < argc && argv[i]; ++i)
        args.emplace_back(argv[i]);
    return args;
}

std::uint32_t GetCurrentProcessId()
{
    return static_cast<std::uint32_t>(getpid());
}

}  // namespace Mirovant::Platform
