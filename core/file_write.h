#pragma once

#include <QByteArrayView>
#include <QString>

class QFileDevice;

namespace Mirovant::Core {

// Writes all of `bytes` to a file opened with QIODevice::Unbuffered. A write that the disk cuts
// short (it filled up in the middle) comes back with no error of its own, so the rest is written
// again, and that write fails with the system's reason ("No space left on device"), not Qt's
// "Unknown error". False, with that reason, when not everything was written.
bool WriteWhole(QFileDevice& file, QByteArrayView bytes, QString& reason);

}  // namespace Mirovant::Core
