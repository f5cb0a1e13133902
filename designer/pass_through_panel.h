#pragma once

#include <QWidget>

namespace Mirovant::Design {

// A panel that draws nothing: the pointer passes through the gaps between its children to
// whatever lies below, as it does through any transparent part of a window.
class PassThroughPanel : public QWidget
{
    Q_OBJECT
public:
    explicit PassThroughPanel(QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    // Only the children take the pointer: the panel is masked to them.
    void UpdateMask();
};

}  // namespace Mirovant::Design
