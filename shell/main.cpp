#include "platform/process.h"
#include "shell/program.h"

int main(int argc, char** argv)
{
    // Before any UI code: the main thread's COM apartment (Windows).
    Mirovant::Platform::InitializeUiThreadApartment();
    return Mirovant::Program::Main(argc, argv);
}
