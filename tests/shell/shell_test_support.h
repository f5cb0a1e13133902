#pragma once

#include "core/update_checker.h"
#include "shell/app.h"
#include "tests/fakes/log_tail.h"

#include <QCheckBox>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionButton>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>

inline void PrintTo(const QColor& colour, std::ostream* out)
{
    *out << colour.name(QColor::HexArgb).toStdString();
}
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace ShellTest {

// A relay endpoint where nothing listens, so that a window under test never reaches a relay
// that another test runs on the program's port.
inline QUrl NoRelay()
{
    return QUrl(QStringLiteral("ws://127.0.0.1:1/ws"));
}

// A download host where nothing listens: the window's update check finds nothing at once.
inline Mirovant::Core::UpdateSource NoUpdates()
{
    return {QUrl(QStringLiteral("http://127.0.0.1:1")), std::nullopt};
}

// The test process's application object: the real App, with a switch that makes window creation
// fail so that the start-up failure path can be seen.
class TestApp : public Mirovant::App
{
public:
    using App::App;
    bool FailCreate = false;

protected:
    std::unique_ptr<QWidget> CreateMainWindow(bool design) override
    {
        if (FailCreate)
            throw std::runtime_error("window creation failed");
        return App::CreateMainWindow(design);
    }
};

using LogTail = Mirovant::Tests::LogTail;

inline int PixelsOf(const QImage& image, QColor colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixelColor(x, y) == colour;
    return count;
}

// A shown check box tells plainly whether it is checked: white when off, the dark button fill
// with a white mark when on. Its checked state is the same afterwards, and no signal is sent.
inline void ExpectCheckStatesPlain(QCheckBox* box)
{
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    ASSERT_GE(indicator.width() * indicator.height(), 100);
    const int area = indicator.width() * indicator.height();
    const QColor white(255, 255, 255), dark(0x1F, 0x1F, 0x1F);

    const QSignalBlocker quiet(box);  // the look only
    const bool was = box->isChecked();
    box->setChecked(false);
    const QImage off = box->grab(indicator).toImage();
    EXPECT_GT(PixelsOf(off, white), area / 2);
    EXPECT_EQ(PixelsOf(off, dark), 0);

    box->setChecked(true);
    const QImage on = box->grab(indicator).toImage();
    EXPECT_GT(PixelsOf(on, dark), area / 3);  // the filled box
    EXPECT_GE(PixelsOf(on, white), 12);       // and the mark on it
    box->setChecked(was);
}

}  // namespace ShellTest
