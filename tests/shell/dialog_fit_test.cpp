// The dialogs of the common look fit their content: a long phone name or id, or a long path in a
// message, wraps to more lines and the dialog grows to show every one of them.
#include "window_test_support.h"

#include "relay_double.h"
#include "shell/phone_list_view.h"

#include <QLayout>

#include <gtest/gtest.h>

#include <functional>

using Mirovant::CommonDialog;
using Mirovant::Testing::RegisterScript;
using Mirovant::Testing::RelayDouble;
using Mirovant::Testing::WaitUntil;

namespace {

// A phone that was never renamed shows its id, 36 characters.
const QString BareId = QStringLiteral("3f2b8c1e-9d4a-4e7b-a6c5-0b1d2e3f4a5b");
const QString LongNamedId = QStringLiteral("long-named-phone");
const QString LongName = QStringLiteral("Сканер приёмки товара на втором складе у ворот номер четыре (Иванов)");
// What "Ошибка выгрузки" shows when the chosen folder cannot be written.
const QString WriteFailure =
    QStringLiteral("/home/operator/Документы/Выгрузки для УПД/Склад на Промышленной/только для чтения/"
                   "chestniy-znak-20261217-1105.xlsx: Permission denied");

std::string Describe(const QWidget* w)
{
    const QRect g = w->geometry();
    return (w->objectName().isEmpty() ? std::string(w->metaObject()->className()) : w->objectName().toStdString()) + " at "
           + std::to_string(g.x()) + "," + std::to_string(g.y()) + " " + std::to_string(g.width()) + "x"
           + std::to_string(g.height());
}

// Every element of the dialog lies inside its padding of 16, no two overlap, and every wrapping
// text is as tall as its lines at the width it was given.
void ExpectContentFits(const CommonDialog* d)
{
    const QRect inner = d->rect().marginsRemoved(QMargins(16, 16, 16, 16));
    QList<const QWidget*> placed;
    for (const QWidget* child : d->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!child->isVisibleTo(d))
            continue;
        EXPECT_TRUE(inner.contains(child->geometry())) << Describe(child) << " outside " << d->width() << "x" << d->height();
        if (child->hasHeightForWidth()) {
            EXPECT_GE(child->height(), child->heightForWidth(child->width())) << Describe(child);
        }
        for (const QWidget* other : placed)
            EXPECT_FALSE(other->geometry().intersects(child->geometry())) << Describe(other) << " overlaps " << Describe(child);
        placed.append(child);
    }
}

class DialogFitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(relay.Listen());
        const QByteArray phones =
            QStringLiteral(R"([{"id":"%1","name":"%1"},{"id":"%2","name":"%3"}])").arg(BareId, LongNamedId, LongName).toUtf8();
        relay.SetRegisterScripts({{{RelayDouble::Registered(phones)}, RegisterScript::Then::Stay}});
        w = std::make_unique<ShellTest::TrayWindow>(true, relay.Url());
        w->show();
        // The list may start with phones that earlier tests left in the state file.
        ASSERT_TRUE(WaitUntil([&] { return Phone(BareId) && Phone(LongNamedId); }, 5000));
    }
    void TearDown() override
    {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<CommonDialog*>(top); d && d->isVisible())
                d->close();
        QApplication::processEvents();
        w.reset();
    }

    Mirovant::Core::PhoneEntryPtr Phone(const QString& id) const { return ShellTest::PhoneOf(*w, id); }

    RelayDouble relay;
    std::unique_ptr<ShellTest::TrayWindow> w;
};

TEST_F(DialogFitTest, EveryDialogShowsAllOfItsContent)
{
    const struct {
        const char* what;
        QString title;
        int width;
        std::function<void()> open;
    } cases[] = {
        {"remove, a phone never renamed", QStringLiteral("Удалить устройство?"), 380,
         [&] { emit w->PhoneList->RemoveClicked(Phone(BareId)); }},
        {"remove, a long name", QStringLiteral("Удалить устройство?"), 380,
         [&] { emit w->PhoneList->RemoveClicked(Phone(LongNamedId)); }},
        {"rename, a phone never renamed", QStringLiteral("Переименовать устройство"), 380,
         [&] { emit w->PhoneList->RenameClicked(Phone(BareId)); }},
        {"rename, a long name", QStringLiteral("Переименовать устройство"), 380,
         [&] { emit w->PhoneList->RenameClicked(Phone(LongNamedId)); }},
        {"message, a long path", QStringLiteral("Ошибка выгрузки"), 380,
         [&] { w->ShowMessageAsync(QStringLiteral("Ошибка выгрузки"), WriteFailure); }},
        {"message, one long word", QStringLiteral("Ошибка выгрузки"), 380,
         [&] { w->ShowMessageAsync(QStringLiteral("Ошибка выгрузки"), QString(300, u'ш')); }},
        {"message, short", QStringLiteral("Буфер пуст"), 380,
         [&] { w->ShowMessageAsync(QStringLiteral("Буфер пуст"), QStringLiteral("Нет отсканированных кодов для выгрузки.")); }},
        {"export name", QStringLiteral("Сохранить Excel для УПД"), 420,
         [&] {
             w->AddToBuffer(QStringLiteral("4607123456789"));
             w->OnBufferXlsx();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.open();
        QApplication::processEvents();
        const QList<CommonDialog*> open = ShellTest::OpenDialogs(c.title);
        ASSERT_EQ(open.size(), 1);
        CommonDialog* d = open.front();
        EXPECT_EQ(d->width(), c.width);
        ExpectContentFits(d);
        // ... and no taller than that.
        EXPECT_EQ(d->height(), d->layout()->totalHeightForWidth(c.width));
        d->close();
        QApplication::processEvents();
    }
}

}  // namespace
