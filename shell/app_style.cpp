/*
 * Wraps Fusion in a proxy style. Whenever a widget is polished, push buttons that carry the style
 * class btnAction or btnMini get a hand cursor and a fixed horizontal size policy. A btnMini with
 * no size of its own becomes 26 by 22.
 */
#include "shell/app_style.h"

#include <QPushButton>
#include <QStyleFactory>
#include <QVariant>

namespace Mirovant {

AppStyle::AppStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

QStringList AppStyle::Classes(const QWidget* widget)
{
    const QVariant value = widget->property("class");
    // The "class" property may hold a string list or one string. For example, "btnMini  wide"
    // splits into ["btnMini", "wide"], and a missing property gives an empty list.
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList();
    return value.toString().split(u' ', Qt::SkipEmptyParts);
}

bool AppStyle::HasClass(const QWidget* widget, QStringView name)
{
    return Classes(widget).contains(name);
}

void AppStyle::polish(QWidget* widget)
{
    // Fusion's polish runs first, so the settings below override it and are not overwritten by it.
    QProxyStyle::polish(widget);
    auto* button = qobject_cast<QPushButton*>(widget);
    if (!button)
        return;
    const bool action = HasClass(button, u"btnAction");
    const bool mini = HasClass(button, u"btnMini");
    if (!action && !mini)
        return;
    button->setCursor(Qt::PointingHandCursor);
    // Natural width, centred by the layout rather than stretched.
    button->setSizePolicy(QSizePolicy::Fixed, button->sizePolicy().verticalPolicy());
    // 26 by 22 unless the button was given a size of its own.
    if (mini && button->minimumSize() == QSize(0, 0) && button->maximumSize() == QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX))
        button->setFixedSize(26, 22);
}

}  // namespace Mirovant
