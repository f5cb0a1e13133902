#pragma once

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

// What this machine's identity must be, worked out straight from /sys by path shape alone:
// interfaces whose device lies under a PCI root (or an ACPI-described platform device) and not
// behind USB, with a 6-byte address.
namespace Mirovant::Test {

inline QStringList HostBuiltInMacs()
{
    QStringList macs;
    const QDir net(QStringLiteral("/sys/class/net"));
    for (const QString& name : net.entryList(QDir::Dirs | QDir::System | QDir::NoDotAndDotDot)) {
        const QString device = QFileInfo(net.filePath(name)).canonicalFilePath();
        if (device.contains(QLatin1String("/usb")))
            continue;
        bool builtIn = device.startsWith(QLatin1String("/sys/devices/pci"));
        if (!builtIn && device.startsWith(QLatin1String("/sys/devices/platform/"))) {
            for (QString dir = QFileInfo(device).path(); dir.size() > 21; dir = QFileInfo(dir).path())
                builtIn = builtIn || QFileInfo::exists(dir + QStringLiteral("/firmware_node/hid"));
        }
        QFile address(net.filePath(name) + QStringLiteral("/address"));
        if (!builtIn || !address.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromLatin1(address.readAll()).trimmed();
        if (text.size() != 17)
            continue;
        const QString mac = QString(text).remove(u':').toLower();
        if (!macs.contains(mac))
            macs.append(mac);
    }
    std::sort(macs.begin(), macs.end());
    return macs;
}

inline QString IdentityOf(const QStringList& sortedMacs)
{
    if (sortedMacs.isEmpty())
        return QString();
    return QString::fromLatin1(
        QCryptographicHash::hash(sortedMacs.join(u',').toUtf8(), QCryptographicHash::Sha256).left(16).toHex());
}

}  // namespace Mirovant::Test
