// The device list's rename and remove dialogs, with the relay double seeing what follows.
#include "window_test_support.h"

#include "relay_double.h"
#include "shell/phone_list_view.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using Mirovant::CommonDialog;
using Mirovant::Core::PhoneEntryPtr;
using Mirovant::Testing::RegisterScript;
using Mirovant::Testing::RelayDouble;
using Mirovant::Testing::WaitUntil;

namespace {

// Titles by which tests find the rename and remove dialogs and close leftovers in TearDown.
const QString RenameTitle = QStringLiteral("Переименовать устройство");
const QString RemoveTitle = QStringLiteral("Удалить устройство?");

// A shown window registered with a relay that lists two phones: one with a name of its own
// ("Склад") and one without. Their ids are new in every test, since a removed id stays removed
// in the state file that the tests share.
class DeviceActionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A counter shared by every test in the run gives each SetUp new ids, e.g. named-3 and
        // bare-3 in the third test.
        static int round = 0;
        ++round;
        named = QStringLiteral("named-%1").arg(round);
        bare = QStringLiteral("bare-%1").arg(round);
        ASSERT_TRUE(relay.Listen());
        // The bare phone's name is its own id; both ids go into the list the relay double sends on
        // registering.
        const QByteArray phones = QStringLiteral(R"([{"id":"%1","name":"Склад"},{"id":"%2","name":"%2"}])").arg(named, bare).toUtf8();
        // The relay double answers registering with that list and stays connected.
        relay.SetRegisterScripts({{{RelayDouble::Registered(phones)}, RegisterScript::Then::Stay}});
        w = std::make_unique<ShellTest::TrayWindow>(true, relay.Url());
        w->show();
        // Waits up to five seconds until the window lists exactly these two phones.
        ASSERT_TRUE(WaitUntil([&] { return w->Sessions()->Phones()->Count() == 2 && Phone(named) && Phone(bare); }, 5000));
    }
    void TearDown() override
    {
        for (const QString& title : {RenameTitle, RemoveTitle})
            for (CommonDialog* d : ShellTest::OpenDialogs(title))
                d->close();
        QApplication::processEvents();
        w.reset();
    }

    // Null once the phone has been removed, which the remove tests check.
    PhoneEntryPtr Phone(const QString& id) const { return ShellTest::PhoneOf(*w, id); }
    CommonDialog* Open(const QString& title)
    {
        // Runs events so the dialog opened by the emitted signal is shown before it is looked up;
        // null unless exactly one is open.
        QApplication::processEvents();
        const QList<CommonDialog*> open = ShellTest::OpenDialogs(title);
        return open.size() == 1 ? open.front() : nullptr;
    }
    CommonDialog* StartRename(const QString& id)
    {
        emit w->PhoneList->RenameClicked(Phone(id));
        return Open(RenameTitle);
    }
    CommonDialog* StartRemove(const QString& id)
    {
        emit w->PhoneList->RemoveClicked(Phone(id));
        return Open(RemoveTitle);
    }
    static QLineEdit* Box(CommonDialog* d) { return d->findChild<QLineEdit*>(QStringLiteral("RenameBox")); }
    // Texts the relay double received on its latest connection.
    QList<QByteArray> Sent() const { return relay.TextsOf(relay.ConnectionCount() - 1); }
    bool WaitForSent(const QByteArray& text)
    {
        return WaitUntil([&] { return Sent().contains(text); }, 5000);
    }

    QString named;
    QString bare;
    RelayDouble relay;
    std::unique_ptr<ShellTest::TrayWindow> w;
};

TEST_F(DeviceActionsTest, RenameDialogLookAndCaret)
{
    // The caret goes to the end of "Склад", 5, for the named phone, and to 0 for the bare one; no
    // text is selected.
    for (const auto& [id, caret] : {std::pair{named, 5}, std::pair{bare, 0}}) {
        SCOPED_TRACE(id.toStdString());
        CommonDialog* d = StartRename(id);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->width(), 380);
        EXPECT_EQ(d->parentWidget(), w.get());
        QLineEdit* box = Box(d);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), Phone(id)->Name());
        EXPECT_EQ(box->placeholderText(), QStringLiteral("Имя устройства"));
        EXPECT_EQ(box->cursorPosition(), caret);
        EXPECT_FALSE(box->hasSelectedText());
        EXPECT_EQ(d->focusWidget(), box);
        // The first label explains where the name will be shown.
        EXPECT_TRUE(d->findChildren<QLabel*>().first()->text().startsWith(QStringLiteral("Название будет показано")));
        EXPECT_LT(ShellTest::ButtonOf(d, "Отмена")->x(), ShellTest::ButtonOf(d, "Сохранить")->x());
        d->close();
    }
}

TEST_F(DeviceActionsTest, RenameOutcomes)
{
    const struct {
        const char* typed;
        const char* how;     // a button, "enter", "escape" or "close"
        const char* shown;   // the row's name afterwards; empty: the id
        bool applied;
    } cases[] = {
        {"  Касса 2 ", "Сохранить", "Касса 2", true},
        {"", "enter", "", true},        // nothing left: the id again
        {"   ", "Сохранить", "", true},
        {"Склад", "escape", "", false},
        {"Склад", "Отмена", "", false},
        {"Склад", "close", "", false},
        {"Склад", "enter", "Склад", true},
        {"Склад", "Сохранить", "Склад", true},  // unchanged text still renames, refreshes and logs
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " / " + c.how);
        const QString how = QString::fromUtf8(c.how);
        const QString typed = QString::fromUtf8(c.typed);
        // An empty shown value means the phone's id.
        const QString shown = *c.shown ? QString::fromUtf8(c.shown) : named;
        ShellTest::LogTail log;
        const qsizetype sentBefore = Sent().size();
        // The status line is cleared first, so only a rename that was applied can fill it.
        w->TxtBottom->clear();
        CommonDialog* d = StartRename(named);
        ASSERT_NE(d, nullptr);
        Box(d)->setText(typed);
        if (how == u"enter")
            QTest::keyClick(Box(d), Qt::Key_Return);
        else if (how == u"escape")
            QTest::keyClick(Box(d), Qt::Key_Escape);
        else if (how == u"close")
            d->close();
        else
            ShellTest::ButtonOf(d, how)->click();
        QApplication::processEvents();
        EXPECT_TRUE(ShellTest::OpenDialogs(RenameTitle).isEmpty());
        EXPECT_EQ(Phone(named)->Name(), shown);
        const QStringList lines = ShellTest::WithoutRelayLines(log.Lines());
        if (c.applied) {
            // The log shows the text as typed, outer spaces included, while the name kept and sent
            // is trimmed.
            EXPECT_EQ(lines, QStringList({QStringLiteral("renamed phone ") + named + QStringLiteral(" -> '") + typed + u'\''}));
            EXPECT_EQ(w->TxtBottom->text(), QStringLiteral("Подключение установлено"));
            // An applied rename sends renamePhone, whose name is the trimmed text or, for blank
            // input, the id.
            ASSERT_TRUE(WaitUntil([&] { return Sent().size() > sentBefore; }, 5000));
            const QJsonObject sent = QJsonDocument::fromJson(Sent().last()).object();
            EXPECT_EQ(sent.value("type").toString(), QStringLiteral("renamePhone"));
            EXPECT_EQ(sent.value("phoneId").toString(), named);
            EXPECT_EQ(sent.value("name").toString(), shown);
        } else {
            EXPECT_TRUE(lines.isEmpty());
            EXPECT_TRUE(w->TxtBottom->text().isEmpty());
            // Waits 100 ms so a message that should not be sent would have time to arrive.
            Mirovant::Testing::Pump(100);
            EXPECT_EQ(Sent().size(), sentBefore);
        }
    }
}

TEST_F(DeviceActionsTest, RemoveAsksAndRemoves)
{
    // Closing the question changes nothing.
    for (const char* how : {"Отмена", "close"}) {
        SCOPED_TRACE(how);
        ShellTest::LogTail log;
        CommonDialog* d = StartRemove(bare);
        ASSERT_NE(d, nullptr);
        if (QString::fromUtf8(how) == u"close")
            d->close();
        else
            ShellTest::ButtonOf(d, QString::fromUtf8(how))->click();
        QApplication::processEvents();
        EXPECT_NE(Phone(bare), nullptr);
        EXPECT_TRUE(ShellTest::WithoutRelayLines(log.Lines()).isEmpty());
    }

    CommonDialog* d = StartRemove(bare);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->width(), 380);
    EXPECT_EQ(d->focusWidget(), d);  // no focus of its own: the dialog keeps it
    // The question names the phone by its display name and is plain text, so quotes and markup in
    // a name are shown as typed.
    const auto* question = d->findChild<QLabel*>(QStringLiteral("RemoveQuestion"));
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text(), QStringLiteral("Убрать \"") + bare + QStringLiteral("\" из списка?\nСканер этого телефона больше не будет "
                                               "подключаться, пока вы не отсканируете QR-код заново."));
    EXPECT_EQ(question->textFormat(), Qt::PlainText);
    ShellTest::LogTail log;
    ShellTest::ButtonOf(d, QStringLiteral("Удалить"))->click();
    QApplication::processEvents();
    EXPECT_EQ(Phone(bare), nullptr);
    EXPECT_EQ(ShellTest::WithoutRelayLines(log.Lines()), QStringList({QStringLiteral("removed phone ") + bare}));
    // The relay double must receive this exact removePhone message.
    EXPECT_TRUE(WaitForSent(R"({"type":"removePhone","phoneId":")" + bare.toUtf8() + "\"}"));

    // The last phone goes: the status line says so.
    d = StartRemove(named);
    ASSERT_NE(d, nullptr);
    // The named phone is shown as "Склад" and not as its id.
    EXPECT_TRUE(d->findChild<QLabel*>(QStringLiteral("RemoveQuestion"))->text().startsWith(QStringLiteral("Убрать \"Склад\" из списка?\n")));
    ShellTest::ButtonOf(d, QStringLiteral("Удалить"))->click();
    QApplication::processEvents();
    EXPECT_EQ(w->Sessions()->Phones()->Count(), 0);
    // With no phone left the status line says there are no connected devices.
    EXPECT_EQ(w->TxtBottom->text(), QStringLiteral("Нет подключенных устройств"));
    EXPECT_TRUE(WaitForSent(R"({"type":"removePhone","phoneId":")" + named.toUtf8() + "\"}"));
}

TEST_F(DeviceActionsTest, AHiddenWindowOpensNothingAndLogsNothing)
{
    ShellTest::LogTail log;
    // A hidden window opens no dialog for either signal, including the null one, and both phones
    // remain.
    w->hide();
    emit w->PhoneList->RenameClicked(Phone(named));
    emit w->PhoneList->RemoveClicked(Phone(named));
    emit w->PhoneList->RemoveClicked(nullptr);
    QApplication::processEvents();
    EXPECT_TRUE(ShellTest::OpenDialogs(RenameTitle).isEmpty());
    EXPECT_TRUE(ShellTest::OpenDialogs(RemoveTitle).isEmpty());
    EXPECT_TRUE(ShellTest::WithoutRelayLines(log.Lines()).isEmpty());
    EXPECT_EQ(w->Sessions()->Phones()->Count(), 2);
}

}  // namespace
