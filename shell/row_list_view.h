#pragma once

#include "shell/row_look.h"

#include <QCache>
#include <QList>
#include <QListView>
#include <QPixmap>
#include <QPersistentModelIndex>

namespace Mirovant {

// A list of painted rows in "phoneRow" frames: no widget per row, so the cost of a change follows
// the visible rows, not the list's length. Buttons are painted too, with their pointer-over and
// pressed looks, tooltips and hand cursor; a click on one is reported with its row.
class RowListView : public QListView
{
    Q_OBJECT
public:
    struct PaintedText {
        QRect rect;
        RowLook::Text look;
        QString text;  // as painted: cut to the rectangle
        int alignment;
    };
    struct PaintedButton {
        QRect rect;
        const QPushButton* look;
    };
    // What a row paints inside its frame, in the viewport's coordinates.
    struct RowContent {
        QRect frame;
        QList<PaintedText> texts;
        QList<PaintedButton> buttons;
    };

    explicit RowListView(QWidget* parent = nullptr);

    RowContent Content(int row) const;
    const RowLook& Look() const { return _look; }

protected:
    // The row's content inside the frame's content rectangle (border and padding taken off).
    virtual void LayOut(const QModelIndex& index, const QRect& content, RowContent& into) const = 0;
    virtual int ContentHeight(const QModelIndex& index) const = 0;
    // What a row shows, as long as the model reports no change of it: its painting is kept.
    virtual const void* RowKey(const QModelIndex& index) const = 0;
    // The button'th button of LayOut's list was clicked.
    virtual void ButtonClicked(const QModelIndex& index, int button) = 0;

    RowLook& EditLook() { return _look; }

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles = QList<int>()) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void reset() override;

private:
    class Delegate;
    struct Hit {
        QPersistentModelIndex row;
        int button = -1;
        bool operator==(const Hit& other) const { return row == other.row && button == other.button; }
    };

    RowContent ContentOf(const QModelIndex& index, const QRect& item) const;
    QSize RowSize(const QModelIndex& index) const;
    void Paint(QPainter* painter, const QRect& item, const QModelIndex& index) const;
    void PaintContent(QPainter* painter, const QRect& item, const QModelIndex& index) const;
    QPixmap Blank(const RowContent& content, const QRect& item) const;
    QPixmap NewPixmap(QSize size) const;
    void Forget(const QModelIndex& first, const QModelIndex& last);
    Hit HitAt(const QPoint& pos) const;
    void SetHover(const Hit& hit);
    void UpdateRow(const QPersistentModelIndex& row);

    RowLook _look;
    // Painted rows, so that a new row at the top repaints one row and moves the others.
    mutable QCache<const void*, QPixmap> _painted;
    // A row's frame and buttons at rest, per row size and button places.
    mutable QCache<QString, QPixmap> _blanks;
    Hit _hover;
    Hit _pressed;
};

}  // namespace Mirovant
