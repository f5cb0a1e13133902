#pragma once

#include <QImage>

#include <zbar.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Mirovant::Tests {

// Reads every QR code of a picture with zbar, after adding a white margin of the given width
// (the bitmaps leave the quiet zone to their layout). The raw bytes of each symbol.
inline std::vector<std::string> DecodeQrCodes(const QImage& picture, int margin = 0)
{
    using namespace zbar;  // its C interface, as the C++ header declares it
    const int width = picture.width() + 2 * margin, height = picture.height() + 2 * margin;
    std::vector<std::uint8_t> gray(static_cast<std::size_t>(width) * height, 255);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            gray[static_cast<std::size_t>(y + margin) * width + x + margin] = static_cast<std::uint8_t>(qGray(picture.pixel(x, y)));

    zbar_image_scanner_t* scanner = zbar_image_scanner_create();
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
    zbar_image_t* image = zbar_image_create();
    zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image, width, height);
    zbar_image_set_data(image, gray.data(), gray.size(), nullptr);
    std::vector<std::string> codes;
    if (zbar_scan_image(scanner, image) > 0)
        for (const zbar_symbol_t* symbol = zbar_image_first_symbol(image); symbol; symbol = zbar_symbol_next(symbol))
            codes.emplace_back(zbar_symbol_get_data(symbol), zbar_symbol_get_data_length(symbol));
    zbar_image_destroy(image);
    zbar_image_scanner_destroy(scanner);
    return codes;
}

// The one QR code of a picture, or nothing when there is none or more than one.
inline std::optional<std::string> DecodeQr(const QImage& qr, int margin)
{
    std::vector<std::string> codes = DecodeQrCodes(qr, margin);
    if (codes.size() != 1)
        return std::nullopt;
    return codes.front();
}

}  // namespace Mirovant::Tests
