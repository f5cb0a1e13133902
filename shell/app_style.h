#pragma once

#include <QProxyStyle>
#include <QStringView>

namespace Mirovant {

// The application's style: Fusion, plus what the button classes need beyond the style sheet
// (cursor, alignment, the mini button's size), applied whenever a widget is polished, so every
// window and dialog of the process gets it.
class AppStyle : public QProxyStyle
{
    Q_OBJECT
public:
    AppStyle();

    void polish(QWidget* widget) override;
    using QProxyStyle::polish;

    // The style classes of a widget: its "class" property, blank-separated names.
    static QStringList Classes(const QWidget* widget);
    static bool HasClass(const QWidget* widget, QStringView name);
};

}  // namespace Mirovant
