#pragma once

#include <QLabel>

class QTextLayout;

namespace Mirovant {

// A plain-text label that wraps at word boundaries and, where one word is longer than the line
// (a long scanned code), anywhere inside it; its height follows its width. A line height above
// zero puts the lines that far apart, each centred in its own line box.
class WrapLabel : public QLabel
{
    Q_OBJECT
    Q_PROPERTY(int lineHeight READ lineHeight WRITE setLineHeight)
public:
    explicit WrapLabel(QWidget* parent = nullptr);
    explicit WrapLabel(const QString& text, QWidget* parent = nullptr);

    int lineHeight() const { return _lineHeight; }
    void setLineHeight(int pixels);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lays the text out in lines of the given width; returns the height they take.
    int LayOut(QTextLayout& layout, int width) const;

    int _lineHeight = 0;
};

}  // namespace Mirovant
