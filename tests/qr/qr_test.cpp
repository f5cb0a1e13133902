#include "core/qr_generator.h"
#include "core/qr_icon.h"
#include "platform/folders.h"
#include "tests/fakes/qr_reader.h"

#include <QFile>
#include <QGuiApplication>
#include <QPixmap>

#include <gtest/gtest.h>
#include <qrcodegen/qrcodegen.hpp>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using Mirovant::Core::QrGenerator;
using Mirovant::Core::QrIcon;

namespace {

// "MIROVANT2|" + 32-digit machine identity + "|" + 32-character pairing token.
const QString PairingPayload = QStringLiteral("MIROVANT2|3f9c0a7d51e24b86a0c3d9e8f1b27a45|q3Vt9xZ2LmNc8RbW4kYp7sDf1gHj6aEo");

TEST(QrGenerator, SizesFollowTheModuleCount)
{
    struct Case
    {
        QString text;
        int wanted;
        int side;
    };
    const Case cases[] = {
        {PairingPayload, 340, 333},  // version 5: 37 modules, 9 pixels each
        {QStringLiteral(""), 340, 336},  // version 1: 21 modules, 16 pixels each
        {PairingPayload, 20, 37},  // less than one pixel per module: one each, larger than asked
        {PairingPayload, 37, 37},
        {PairingPayload, 73, 37},
        {PairingPayload, 74, 74},
    };
    for (const Case& c : cases) {
        const QImage image = QrGenerator::MakeQr(c.text, c.wanted);
        EXPECT_EQ(image.width(), c.side) << c.wanted;
        EXPECT_EQ(image.height(), c.side) << c.wanted;
        EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(image.dotsPerMeterX(), 3780);  // 96 dpi
        EXPECT_EQ(image.dotsPerMeterY(), 3780);
    }
}

TEST(QrGenerator, PixelsAreWholeModulesInBlackAndWhiteWithoutBorder)
{
    const QImage image = QrGenerator::MakeQr(PairingPayload, 340);
    ASSERT_EQ(image.width(), 333);
    const int scale = 9;
    // Bytes in memory: blue, green, red, alpha.
    const uchar* corner = image.constScanLine(0);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(corner), 4), QByteArray("\x00\x00\x00\xFF", 4));
    int dark = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            ASSERT_TRUE(pixel == 0xFF000000 || pixel == 0xFFFFFFFF) << x << "," << y;
            ASSERT_EQ(pixel, image.pixel(x / scale * scale, y / scale * scale)) << x << "," << y;
            dark += pixel == 0xFF000000;
        }
    EXPECT_GT(dark, 0);
    // The finder pattern's corner and its white ring, one module in.
    EXPECT_EQ(image.pixel(332, 0), 0xFF000000);
    EXPECT_EQ(image.pixel(0, 332), 0xFF000000);
    EXPECT_EQ(image.pixel(scale + 1, scale + 1), 0xFFFFFFFF);
}

TEST(QrGenerator, AnIndependentDecoderReadsTheText)
{
    const QString texts[] = {
        PairingPayload,
        QStringLiteral("0123456789012345"),                   // numeric mode
        QStringLiteral("HTTPS://MIROVANT.APP/DOWNLOAD"),     // alphanumeric mode
        QString::fromUtf8("Заказ №7 \xF0\x9F\x93\xA6"),      // bytes, UTF-8
        QString::fromUtf16(u"a\0b", 3),                     // a zero inside the text is kept
    };
    for (const QString& text : texts) {
        const std::optional<std::string> decoded = Mirovant::Tests::DecodeQr(QrGenerator::MakeQr(text, 340), 40);
        ASSERT_TRUE(decoded.has_value()) << text.toStdString();
        EXPECT_EQ(*decoded, text.toUtf8().toStdString());
    }
    // The smallest bitmap, one pixel per module, still reads once it is enlarged.
    const QImage small = QrGenerator::MakeQr(PairingPayload, 1);
    ASSERT_EQ(small.width(), 37);
    EXPECT_EQ(Mirovant::Tests::DecodeQr(small.scaled(37 * 4, 37 * 4), 16), PairingPayload.toStdString());
}

TEST(QrGenerator, TextsThatCannotBeEncodedThrow)
{
    EXPECT_THROW(QrGenerator::MakeQr(QString(), 340), std::invalid_argument);
    EXPECT_THROW(QrGenerator::MakeQr(QString(3000, QLatin1Char('a')), 340), qrcodegen::data_too_long);
    EXPECT_NO_THROW(QrGenerator::MakeQr(QString(2331, QLatin1Char('a')), 340));  // the most that version 40-M holds in bytes
}

constexpr QRgb Dark = 0xFF1E1E1E;
constexpr QRgb White = 0xFFFFFFFF;

TEST(QrIcon, GeneratedIcon)
{
    const QImage icon = QrIcon::MakeBitmap(32);
    ASSERT_EQ(icon.size(), QSize(32, 32));
    EXPECT_EQ(icon.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(icon.dotsPerMeterX(), 3780);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(icon.constScanLine(0)), 4), QByteArray("\x1E\x1E\x1E\xFF", 4));

    // Each finder: dark corner, white ring one cell in, dark centre (cells of 32/21 pixels).
    const QPoint finders[] = {{0, 0}, {21, 0}, {0, 21}};
    for (const QPoint& f : finders) {
        EXPECT_EQ(icon.pixel(f.x() + 0, f.y() + 0), Dark) << f.x() << "," << f.y();
        EXPECT_EQ(icon.pixel(f.x() + 1, f.y() + 1), White) << f.x() << "," << f.y();
        EXPECT_EQ(icon.pixel(f.x() + 4, f.y() + 4), Dark) << f.x() << "," << f.y();
    }
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_TRUE(icon.pixel(x, y) == Dark || icon.pixel(x, y) == White) << x << "," << y;

    // At 210 pixels the cells are exactly 10 pixels and never overlap: each is wholly dark or
    // white, the finders are where they belong, and about a quarter of the other 294 are dark.
    const QImage large = QrIcon::MakeBitmap(210);
    int darkCells = 0;
    for (int r = 0; r < 21; ++r)
        for (int c = 0; c < 21; ++c) {
            const QRgb cell = large.pixel(c * 10, r * 10);
            for (int y = r * 10; y < r * 10 + 10; ++y)
                for (int x = c * 10; x < c * 10 + 10; ++x)
                    ASSERT_EQ(large.pixel(x, y), cell) << x << "," << y;
            if (QrIcon::InFinder(r, c)) {
                const int fr = r % 14, fc = c % 14;  // position inside its finder
                const bool ring = std::max(std::abs(fr - 3), std::abs(fc - 3)) == 2;
                EXPECT_EQ(cell, ring ? White : Dark) << r << "," << c;
            } else {
                darkCells += cell == Dark;
            }
        }
    EXPECT_GT(darkCells, 40);
    EXPECT_LT(darkCells, 110);

    EXPECT_EQ(QrIcon::MakeBitmap(32), icon);  // the same picture on every call
    EXPECT_EQ(QrIcon::MakeBitmap(64).size(), QSize(64, 64));
}

TEST(QrIcon, FinderAreas)
{
    const struct
    {
        int r, c;
        bool in;
    } cases[] = {{0, 0, true},  {6, 6, true},   {6, 7, false},  {7, 0, false},  {0, 13, false}, {0, 14, true},
                 {6, 20, true}, {7, 20, false}, {14, 0, true},  {20, 6, true},  {13, 6, false}, {14, 7, false},
                 {14, 14, false}, {20, 20, false}, {10, 10, false}};
    for (const auto& c : cases)
        EXPECT_EQ(QrIcon::InFinder(c.r, c.c), c.in) << c.r << "," << c.c;
}

TEST(QrIcon, FillRoundsOutwardAndClipsToTheBitmap)
{
    QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
    image.fill(0xFF808080);
    // Columns floor(-1.5) .. ceil(3.5) and rows floor(7.2) .. ceil(12.2), clipped: 0-3 x 7-9.
    QrIcon::FillRect(image.bits(), image.bytesPerLine(), 10, -1.5, 7.2, 5.0);
    // Columns 5-7 (5.5 .. 7.9 rounded outward), rows 0-1 (0 .. 1.9).
    QrIcon::FillRectWhite(image.bits(), image.bytesPerLine(), 10, 5.5, 0.0, 1.9 + 0.5);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            QRgb expected = 0xFF808080;
            if (x <= 3 && y >= 7)
                expected = Dark;
            if (x >= 5 && x <= 7 && y <= 2)
                expected = White;
            EXPECT_EQ(image.pixel(x, y), expected) << x << "," << y;
        }
}

class AppIcon : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "qr_test";
        static char* argv[] = {name, nullptr};
        app = new QGuiApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        QFile::remove(IconPath());
        delete app;
        app = nullptr;
    }
    static QString IconPath()
    {
        return QString::fromStdU16String((Mirovant::Platform::ExecutableFolder() / "app.ico").u16string());
    }
    static void Write(const QByteArray& bytes)
    {
        QFile file(IconPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    static inline QGuiApplication* app = nullptr;
};

TEST_F(AppIcon, MissingDamagedThenValidThenCached)
{
    QFile::remove(IconPath());
    EXPECT_TRUE(QrIcon::LoadAppIcon().isNull());
    EXPECT_TRUE(QrIcon::LoadAppIcon().isNull());  // looked for again, still missing

    Write("\x00\x00\x01\x00 this is not an icon");
    EXPECT_TRUE(QrIcon::LoadAppIcon().isNull());
    Write(QByteArray());
    EXPECT_TRUE(QrIcon::LoadAppIcon().isNull());

    QImage red(24, 24, QImage::Format_ARGB32);
    red.fill(0xFFC62828);
    ASSERT_TRUE(red.save(IconPath(), "ICO"));
    const QIcon icon = QrIcon::LoadAppIcon();  // tried again after the damaged file
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.pixmap(24, 24).toImage().pixel(12, 12), 0xFFC62828);

    // Replaced or removed afterwards: the loaded icon stays.
    Write("garbage");
    EXPECT_EQ(QrIcon::LoadAppIcon().cacheKey(), icon.cacheKey());
    QFile::remove(IconPath());
    EXPECT_EQ(QrIcon::LoadAppIcon().cacheKey(), icon.cacheKey());
}

}  // namespace
