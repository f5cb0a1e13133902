#pragma once

#include <QFontMetrics>
#include <QMargins>
#include <QString>

class QFrame;
class QLabel;
class QPainter;
class QPushButton;
class QRect;
class QSize;
class QWidget;

namespace Mirovant {

// The look of a painted list row, taken from hidden template widgets that carry the rows' style
// classes: the window's style sheet decides a painted row as it would decide a row of widgets.
class RowLook
{
public:
    enum class Text { Id, Name };  // the "devId" and "devName" classes

    // The templates become hidden children of the host, inside the style sheets it gets.
    explicit RowLook(QWidget* host);

    // A hidden template button: its classes, caption and tooltip are those of the painted one.
    QPushButton* AddButton(const QString& classes, const QString& caption, const QString& toolTip);

    // Border and padding of the "phoneRow" frame.
    QMargins FrameMargins() const;
    void PaintFrame(QPainter* painter, const QRect& frame) const;

    QFontMetrics Metrics(Text text) const;
    int LineHeight(Text text) const;
    const QLabel* Template(Text text) const;
    // One line of plain text, already cut to the rectangle (Elide).
    void PaintText(QPainter* painter, const QRect& rect, Text text, const QString& shown, int alignment) const;

    // The size a layout would give the button: its size hint within its own bounds.
    static QSize ButtonSize(const QPushButton* button);
    static void PaintButton(QPainter* painter, const QRect& rect, const QPushButton* button, bool hover, bool down);

    // The text as it shows in the given width. A code can be tens of thousands of units long:
    // only as many units as pixels can show are measured.
    static QString Elide(const QFontMetrics& metrics, const QString& text, int width);

private:
    QWidget* _host;
    QFrame* _frame;
    QLabel* _id;
    QLabel* _name;
};

}  // namespace Mirovant
