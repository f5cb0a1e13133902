#include "core/qr_generator.h"

#include "core/qr_icon.h"
#include "core/utf8.h"

#include <qrcodegen/qrcodegen.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

namespace Mirovant::Core {

namespace {
constexpr QRgb Dark = 0xFF000000;
constexpr QRgb Light = 0xFFFFFFFF;
}  // namespace

QImage QrGenerator::MakeQr(const QString& text, int side)
{
    if (text.isNull())
        throw std::invalid_argument("text is null");
    const QByteArray utf8 = Utf8::Encode(text);
    // The text entry takes a C string; a text with U+0000 in it goes in as the same byte segment.
    const qrcodegen::QrCode qr = utf8.contains('\0')
        ? qrcodegen::QrCode::encodeBinary(std::vector<std::uint8_t>(utf8.begin(), utf8.end()), qrcodegen::QrCode::Ecc::MEDIUM)
        : qrcodegen::QrCode::encodeText(utf8.constData(), qrcodegen::QrCode::Ecc::MEDIUM);

    const int modules = qr.getSize();
    const int scale = std::max(side / modules, 1);
    QImage image = QrIcon::NewBitmap(modules * scale);
    if (image.isNull())
        throw std::bad_alloc();  // a side too large for a bitmap
    // Pixel (x, y) shows module (x / scale, y / scale): each module row is painted once and
    // copied to the scale pixel rows that show it.
    const qsizetype rowBytes = static_cast<qsizetype>(image.width()) * sizeof(QRgb);
    for (int my = 0; my < modules; ++my) {
        auto* first = reinterpret_cast<QRgb*>(image.scanLine(my * scale));
        for (int mx = 0; mx < modules; ++mx)
            std::fill_n(first + mx * scale, scale, qr.getModule(mx, my) ? Dark : Light);
        for (int k = 1; k < scale; ++k)
            std::memcpy(image.scanLine(my * scale + k), first, rowBytes);
    }
    return image;
}

}  // namespace Mirovant::Core
