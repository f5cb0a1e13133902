#include "core/qr_generator.h"

#include "core/qr_icon.h"
#include "core/utf8.h"

#include <qrcodegen/qrcodegen.hpp>

#include <algorithm>
#include <cstdint>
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
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            row[x] = qr.getModule(x / scale, y / scale) ? Dark : Light;
    }
    return image;
}

}  // namespace Mirovant::Core
