#pragma once

#include <QImage>

#include <zbar.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Mirovant::Tests {

// Reads the one QR code of a picture with zbar, after adding a white margin of the given width
// (the bitmaps leave the quiet zone to their layout). The raw bytes of the symbol, or nothing.
inline std::optional<std::string> DecodeQr(const QImage& qr, int margin)
{
    using namespace zbar;  // its C interface, as the C++ header declares it
    const int width = qr.width() + 2 * margin, height = qr.height() + 2 * margin;
    std::vector<std::uint8_t> gray(static_cast<std::size_t>(width) * height, 255);
    for (int y = 0; y < qr.height(); ++y)
        for (int x = 0; x < qr.width(); ++x)
            gray[static_cast<std::size_t>(y + margin) * width + x + margin] = static_cast<std::uint8_t>(qGray(qr.pixel(x, y)));

    zbar_image_scanner_t* scanner = zbar_image_scanner_create();
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
    zbar_image_t* image = zbar_image_create();
    zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image, width, height);
    zbar_image_set_data(image, gray.data(), gray.size(), nullptr);
    std::optional<std::string> result;
    if (zbar_scan_image(scanner, image) == 1) {
        const zbar_symbol_t* symbol = zbar_image_first_symbol(image);
        result = std::string(zbar_symbol_get_data(symbol), zbar_symbol_get_data_length(symbol));
    }
    zbar_image_destroy(image);
    zbar_image_scanner_destroy(scanner);
    return result;
}

}  // namespace Mirovant::Tests
