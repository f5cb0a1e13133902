#pragma once

#include <QImage>
#include <QString>

namespace Mirovant::Core {

// Renders a text as a QR Code bitmap, without a quiet zone.
class QrGenerator
{
public:
    // Error-correction level M (raised where the version has room), whole pixels per module:
    // side / modules, at least 1. A null text throws std::invalid_argument; a text too long for
    // any version throws the encoder's qrcodegen::data_too_long.
    static QImage MakeQr(const QString& text, int side);
};

}  // namespace Mirovant::Core
