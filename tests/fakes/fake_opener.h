#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace Mirovant::Tests {

// A stand-in for the desktop's file opener (xdg-open): a script in a folder of its own that
// appends each path it is given, one per line, to a file there. Put the folder first on PATH.
// The folder is made from the pattern (QTemporaryDir's), by default in the temporary folder.
class FakeOpener
{
public:
    explicit FakeOpener(const QString& folderPattern = QDir::tempPath() + QStringLiteral("/opener-XXXXXX"))
        : _dir(folderPattern)
    {
        const QString script = _dir.filePath(QStringLiteral("xdg-open"));
        QFile file(script);
        if (file.open(QIODevice::WriteOnly)) {
            // One short append per call: a reader sees a whole line or none.
            file.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened\"\n");
            file.close();
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                | QFileDevice::ExeOther);
        }
    }

    QString Folder() const { return _dir.path(); }
    // PATH with this folder first.
    QString Path() const { return Folder() + u':' + qEnvironmentVariable("PATH"); }

    // The paths it was given so far, oldest first.
    QStringList Opened() const
    {
        QFile file(_dir.filePath(QStringLiteral("opened")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir _dir;
};

}  // namespace Mirovant::Tests
