#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <zlib.h>

#include <cstdint>
#include <optional>

namespace Mirovant::Tests {

// One entry of a ZIP file as its central directory describes it, with the data inflated.
struct ZipEntry
{
    QString name;
    int method = -1;
    int flags = 0;  // general-purpose bit flags; bits 1 and 2 tell the deflate level class
    std::uint32_t crc = 0;
    QByteArray data;
    bool crcMatches = false;
};

// A small reader of our own (zlib only), so that the writer's ZIP library does not check itself.
// Nothing when the file is not a single-disk ZIP file with deflated or stored entries.
inline std::optional<QList<ZipEntry>> ReadZip(const QByteArray& zip)
{
    const auto u16 = [&](qsizetype at) -> std::uint32_t {
        return std::uint8_t(zip[at]) | std::uint32_t(std::uint8_t(zip[at + 1])) << 8;
    };
    const auto u32 = [&](qsizetype at) -> std::uint32_t { return u16(at) | u16(at + 2) << 16; };

    // The end record has no comment in our files, so it is the last 22 bytes.
    const qsizetype end = zip.size() - 22;
    if (end < 0 || u32(end) != 0x06054b50 || u16(end + 20) != 0)
        return std::nullopt;
    const std::uint32_t count = u16(end + 10);
    qsizetype at = u32(end + 16);
    QList<ZipEntry> entries;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (at + 46 > end || u32(at) != 0x02014b50)
            return std::nullopt;
        ZipEntry entry;
        entry.flags = static_cast<int>(u16(at + 8));
        entry.method = static_cast<int>(u16(at + 10));
        entry.crc = u32(at + 16);
        const std::uint32_t packed = u32(at + 20), size = u32(at + 24);
        const std::uint32_t nameLength = u16(at + 28), extraLength = u16(at + 30), commentLength = u16(at + 32);
        const qsizetype local = u32(at + 42);
        entry.name = QString::fromUtf8(zip.mid(at + 46, nameLength));
        at += 46 + nameLength + extraLength + commentLength;

        if (local + 30 > end || u32(local) != 0x04034b50)
            return std::nullopt;
        const qsizetype dataAt = local + 30 + u16(local + 26) + u16(local + 28);
        if (dataAt + packed > end)
            return std::nullopt;
        const QByteArray raw = zip.mid(dataAt, packed);
        if (entry.method == 0) {
            entry.data = raw;
        } else if (entry.method == 8) {
            entry.data.resize(size);
            z_stream z{};
            if (inflateInit2(&z, -15) != Z_OK)
                return std::nullopt;
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.constData()));
            z.avail_in = static_cast<uInt>(raw.size());
            z.next_out = reinterpret_cast<Bytef*>(entry.data.data());
            z.avail_out = static_cast<uInt>(size);
            const int result = inflate(&z, Z_FINISH);
            inflateEnd(&z);
            if (result != Z_STREAM_END || z.total_out != size)
                return std::nullopt;
        } else {
            return std::nullopt;
        }
        entry.crcMatches = crc32(0, reinterpret_cast<const Bytef*>(entry.data.constData()), static_cast<uInt>(entry.data.size())) == entry.crc;
        entries.append(entry);
    }
    return entries;
}

}  // namespace Mirovant::Tests
