#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace Mirovant::Tests {

// A tmpfs of a few kilobytes mounted on a folder of its own for as long as the object lives: a
// disk that fills up, which root cannot write past. Mounting needs root (CAP_SYS_ADMIN); where it
// is not permitted, NotPermitted() says so and the test skips.
class SmallTmpfs
{
public:
    explicit SmallTmpfs(const char* size = "64k")
    {
        const QString options = QStringLiteral("size=") + QString::fromLatin1(size);
        if (::mount("tmpfs", QFile::encodeName(_dir.path()).constData(), "tmpfs", 0, options.toLatin1().constData()) == 0) {
            _mounted = true;
        } else {
            _errno = errno;
            _error = QString::fromLocal8Bit(std::strerror(errno));
        }
    }
    ~SmallTmpfs()
    {
        if (_mounted)
            ::umount2(QFile::encodeName(_dir.path()).constData(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool Mounted() const { return _mounted; }
    bool NotPermitted() const { return _errno == EPERM || _errno == EACCES; }
    QString Error() const { return _error; }
    QString Path() const { return _dir.path(); }
    QString FilePath(const QString& name) const { return QDir(_dir.path()).filePath(name); }

private:
    QTemporaryDir _dir;
    bool _mounted = false;
    int _errno = 0;
    QString _error;
};

}  // namespace Mirovant::Tests

// In a test body: `disk`, a SmallTmpfs of `size`, mounted; the test skips where mounting is not
// permitted and fails where it is refused for any other reason.
#define MIROVANT_MOUNT_SMALL_TMPFS(disk, size)                                                           \
    Mirovant::Tests::SmallTmpfs disk(size);                                                            \
    if (!disk.Mounted()) {                                                                             \
        if (disk.NotPermitted())                                                                       \
            GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << disk.Error().toStdString(); \
        FAIL() << "tmpfs: " << disk.Error().toStdString();                                             \
    }
