#pragma once

#include <QLabel>

namespace Mirovant {

// A one-line plain-text label that cuts its text with an ellipsis when it is too narrow, and that
// never asks for more width than its row gives it.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The text as painted at the current width.
    QString DisplayedText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace Mirovant
