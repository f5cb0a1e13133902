/*
 * Draws the generated QR-like icon and loads the application's window icon. Fill paints clipped,
 * rounded-outward squares straight into the bitmap's rows, and MakeBitmap builds the picture from
 * finders and a seeded scatter using those squares. LoadAppIcon reads "app.ico" beside the
 * executable into a process-wide cached QIcon, decoding every image the file holds. The cache is
 * written only after a non-null icon has been built.
 */
#include "core/qr_icon.h"

#include "platform/folders.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>

namespace Mirovant::Core {

namespace {

constexpr QRgb IconDark = 0xFF1E1E1E;  // (30, 30, 30)
constexpr QRgb IconWhite = 0xFFFFFFFF;
constexpr int Grid = 21;
constexpr int DotsPerMeterAt96Dpi = 3780;

void Fill(uchar* pixels, qsizetype stride, int side, double x, double y, double s, QRgb colour)
{
    // Edges round outward, so fractional cells overlap by at most a pixel instead of leaving gaps.
    // For example, with side 32 and m ≈ 1.524, the cell at column 14 starts at floor(21.33) = 21.
    const int left = std::max(0, static_cast<int>(std::floor(x)));
    const int right = std::min(side, static_cast<int>(std::ceil(x + s)));
    const int top = std::max(0, static_cast<int>(std::floor(y)));
    const int bottom = std::min(side, static_cast<int>(std::ceil(y + s)));
    for (int row = top; row < bottom; ++row) {
        auto* line = reinterpret_cast<QRgb*>(pixels + row * stride);
        // A square wholly off one side gives right < left, for example x = -10 and s = 3 give left
        // 0 and right -7. The max turns this into an empty range instead of a reversed one.
        std::fill(line + left, line + std::max(left, right), colour);
    }
}

}  // namespace

QImage QrIcon::NewBitmap(int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.setDotsPerMeterX(DotsPerMeterAt96Dpi);
    image.setDotsPerMeterY(DotsPerMeterAt96Dpi);
    return image;
}

void QrIcon::FillRect(uchar* pixels, qsizetype stride, int side, double x, double y, double s)
{
    Fill(pixels, stride, side, x, y, s, IconDark);
}

void QrIcon::FillRectWhite(uchar* pixels, qsizetype stride, int side, double x, double y, double s)
{
    Fill(pixels, stride, side, x, y, s, IconWhite);
}

void QrIcon::DrawFinder(uchar* pixels, qsizetype stride, int side, double x, double y, double m)
{
    FillRect(pixels, stride, side, x, y, 7 * m);
    FillRectWhite(pixels, stride, side, x + m, y + m, 5 * m);
    FillRect(pixels, stride, side, x + 2 * m, y + 2 * m, 3 * m);
}

bool QrIcon::InFinder(int row, int column)
{
    // The three corners are rows and columns 0–6 at the top left, columns 14–20 at the top right
    // and rows 14–20 at the bottom left. The bottom-right corner carries no finder.
    return (row < 7 && column < 7) || (row < 7 && column >= 14) || (row >= 14 && column < 7);
}

QImage QrIcon::MakeBitmap(int side)
{
    QImage image = NewBitmap(side);
    // A failed allocation, such as a side too large, comes back null and undrawn.
    if (image.isNull())
        return image;
    image.fill(IconWhite);
    uchar* pixels = image.bits();
    const qsizetype stride = image.bytesPerLine();
    // Cells are fractional pixels, so the picture spans the whole side for any side, not just
    // multiples of 21.
    const double m = side / static_cast<double>(Grid);
    DrawFinder(pixels, stride, side, 0, 0, m);
    DrawFinder(pixels, stride, side, 14 * m, 0, m);
    DrawFinder(pixels, stride, side, 0, 14 * m, m);

    std::mt19937 random(2026);
    for (int r = 0; r < Grid; ++r)
        for (int c = 0; c < Grid; ++c) {
            if (InFinder(r, c))
                continue;
            // std::mt19937 yields 32-bit values, so the shift leaves only the top two bits, and a
            // cell is dark one time in four.
            if ((random() >> 30) == 0)  // 0 to 3, each equally likely
                FillRect(pixels, stride, side, c * m, r * m, m);
        }
    return image;
}

QIcon QrIcon::LoadAppIcon()
{
    // Never destroyed: its pixmaps must not outlive the application object at exit.
    static QIcon* cache = new QIcon;
    // A null cache means nothing has loaded yet, because every failure path below returns before
    // storing anything.
    if (!cache->isNull())
        return *cache;
    try {
        // Pixmaps, and so icons, exist only under a GUI application.
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            return {};
        const std::filesystem::path path = Platform::ExecutableFolder() / "app.ico";
        std::error_code ec;
        // The error_code overload makes a failing check return false instead of throwing.
        if (!std::filesystem::exists(path, ec))
            return {};
        QFile file(QString::fromStdU16String(path.u16string()));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QByteArray bytes = file.readAll();
        file.close();

        // Decoded here, every size the file holds: an icon made from a path is never null,
        // not even for a damaged file.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        QIcon icon;
        // Reading stops at the first image in the file that fails to decode.
        do {
            const QImage image = reader.read();
            if (image.isNull())
                break;
            icon.addPixmap(QPixmap::fromImage(image));
        } while (reader.jumpToNextImage());
        if (icon.isNull())
            return {};
        *cache = icon;
        return icon;
    } catch (...) {
        // Any exception from the steps above gives a null icon and leaves the cache empty.
        return {};
    }
}

}  // namespace Mirovant::Core
