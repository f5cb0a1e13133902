#include "shell/app.h"

#include "core/log_writer.h"

namespace Mirovant {

void App::Log(const QString& message)
{
    Core::LogWriter::Log(message);
}

QString App::LogPath()
{
    return Core::LogWriter::LogPath();
}

}  // namespace Mirovant
