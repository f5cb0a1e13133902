#include "core/file_write.h"

#include <QFileDevice>

namespace Mirovant::Core {

bool WriteWhole(QFileDevice& file, QByteArrayView bytes, QString& reason)
{
    // Buffered, a short write would surface only at the flush, with its cause lost.
    Q_ASSERT(file.openMode() & QIODevice::Unbuffered);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            reason = file.errorString();
            return false;
        }
        done += n;
    }
    return true;
}

}  // namespace Mirovant::Core
