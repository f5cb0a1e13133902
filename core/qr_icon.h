#pragma once

#include <QIcon>
#include <QImage>

namespace Mirovant::Core {

// The application icon: "app.ico" beside the executable when there is one, otherwise a fixed
// QR-like picture drawn here.
class QrIcon
{
public:
    // The icon file as a window icon, or a null icon. Loaded once, then served from the cache;
    // a missing or unreadable file is looked at again on the next call. UI thread only.
    static QIcon LoadAppIcon();

    // The generated icon: three finder patterns and a fixed scatter of dark cells on a 21 x 21
    // grid. The scatter comes from std::mt19937 seeded with 2026, one draw per cell outside the
    // finders in row-major order, a cell dark when the draw's top two bits are 0 (so the same
    // picture on every platform).
    static QImage MakeBitmap(int side);

    // Drawing on the pixels of a side x side bitmap with the given row stride in bytes.
    // A square from floor(x), floor(y) up to ceil(x + s), ceil(y + s), clipped to the bitmap.
    static void FillRect(uchar* pixels, qsizetype stride, int side, double x, double y, double s);
    static void FillRectWhite(uchar* pixels, qsizetype stride, int side, double x, double y, double s);
    // A 7-cell finder pattern with its top left at (x, y) and cells of m pixels.
    static void DrawFinder(uchar* pixels, qsizetype stride, int side, double x, double y, double m);
    // Whether a cell of the 21 x 21 grid lies in one of the three finder areas.
    static bool InFinder(int row, int column);

    // A new opaque-ready bitmap of the given side: BGRA, alpha premultiplied, 96 dots per inch.
    static QImage NewBitmap(int side);
};

}  // namespace Mirovant::Core
