/*
 * Tests Dialogs::Show, Dialogs::BuildMessageBox and CommonDialog against one QApplication made for
 * the whole suite, with a fresh visible 630x560 owner widget per test. Each test has Show build a
 * dialog through a builder lambda, finds it by scanning the top-level widgets for a visible
 * CommonDialog, and then checks its size, flags and buttons. Buttons are found by their exact
 * text. The result lambda receives an optional<bool>: empty when the box is closed or its OK is
 * pressed, otherwise the value given to AddButton. A hidden owner makes Show throw DialogError
 * before the builder runs.
 */
#include "shell/dialogs.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

using namespace Mirovant;

namespace {

class DialogsTest : public ::testing::Test
{
protected:
    // The application is created once and never deleted. argc and argv are static because
    // QApplication keeps referring to them for as long as it lives.
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "dialogs_test";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }

    // Shown on purpose: Show refuses a hidden owner (see HiddenOwnerRefusesBeforeBuilding), so
    // every other test needs a visible one.
    void SetUp() override
    {
        owner_ = std::make_unique<QWidget>();
        owner_->resize(630, 560);
        owner_->show();
    }

    // Returns the first visible CommonDialog among the top-level widgets, or nullptr if there is
    // none. Tests close each box before opening the next, so this finds the newest one rather than
    // a leftover.
    CommonDialog* OpenDialog()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<CommonDialog*>(w); d && d->isVisible())
                return d;
        return nullptr;
    }

    // Compares the whole label text, so a label that differs in any character gives nullptr.
    QPushButton* Button(CommonDialog* d, const QString& text)
    {
        for (auto* b : d->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }

    static inline QApplication* app_ = nullptr;
    std::unique_ptr<QWidget> owner_;
};

TEST_F(DialogsTest, MessageBoxLook)
{
    bool closed = false;
    // A message box's only button reports no value, so the result lambda expects an empty
    // optional.
    Dialogs::Show(owner_.get(), [&] { return Dialogs::BuildMessageBox(owner_.get(), "Буфер пуст", "Нет кодов."); },
                  [&](std::optional<bool> r) { closed = true; EXPECT_FALSE(r.has_value()); });
    CommonDialog* box = OpenDialog();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Буфер пуст"));
    EXPECT_EQ(box->width(), 380);
    // Equal minimum and maximum sizes fix the box at 380 wide, whatever its text.
    EXPECT_EQ(box->minimumWidth(), box->maximumWidth());  // not resizable
    EXPECT_EQ(box->minimumHeight(), box->maximumHeight());
    EXPECT_TRUE(box->isModal() || box->windowModality() == Qt::WindowModal);
    const int shortHeight = box->height();
    auto* ok = Button(box, QStringLiteral("ОК"));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->property("class").toString(), QStringLiteral("btnAction"));
    EXPECT_GE(ok->minimumWidth(), 120);
    // Neither flag is set, so Enter pressed in the box cannot trigger OK. The key test below
    // relies on this.
    EXPECT_FALSE(ok->autoDefault());
    EXPECT_FALSE(ok->isDefault());
    ok->click();
    EXPECT_TRUE(closed);

    // A long text wraps at 330: the box grows in height, never in width.
    Dialogs::Show(owner_.get(), [&] { return Dialogs::BuildMessageBox(owner_.get(), "Ошибка", QString(600, u'ш').replace(7, 1, u' ')); },
                  [](std::optional<bool>) {});
    // The second text is 600 characters with one space at index 7, far longer than one 330-wide
    // line, so only the height may change.
    box = OpenDialog();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->width(), 380);
    EXPECT_GT(box->height(), shortHeight);
    auto* text = box->findChild<QLabel*>(QStringLiteral("MessageText"));
    ASSERT_NE(text, nullptr);
    EXPECT_LE(text->width(), 330);
    box->close();
    // Lets the events posted by the close run before the next Show or the fixture teardown.
    QApplication::processEvents();
}

TEST_F(DialogsTest, TextIsShownLiterally)
{
    Dialogs::Show(owner_.get(), [&] { return Dialogs::BuildMessageBox(owner_.get(), "t", "<b>1</b>"); },
                  [](std::optional<bool>) {});
    CommonDialog* box = OpenDialog();
    ASSERT_NE(box, nullptr);
    auto* text = box->findChild<QLabel*>(QStringLiteral("MessageText"));
    // Plain text format makes the markup appear as its literal characters instead of bold.
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_EQ(text->text(), QStringLiteral("<b>1</b>"));
    box->close();
    QApplication::processEvents();
}

TEST_F(DialogsTest, CloseBoxGivesNoResultAndKeysAnswerNothing)
{
    // The outer optional records whether the result lambda ran at all; the inner one holds what it
    // was given.
    std::optional<std::optional<bool>> outcome;
    Dialogs::Show(owner_.get(),
                  [&] {
                      auto* d = new CommonDialog(owner_.get(), "Вопрос", 380);
                      d->AddText("Отправить?", 13);
                      d->AddButton("Отмена", false);
                      d->AddButton("Отправить", true);
                      d->FitHeight();
                      return d;
                  },
                  [&](std::optional<bool> r) { outcome = r; });
    CommonDialog* d = OpenDialog();
    ASSERT_NE(d, nullptr);
    // Keys of a scan typed into the active dialog: Enter, Space, Escape, Tab then Space.
    for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Escape, Qt::Key_Tab, Qt::Key_Space})
        QTest::keyClick(d, static_cast<Qt::Key>(key));
    // After every key, including Escape, the callback has not run and the dialog is still shown,
    // so no key answers it.
    QApplication::processEvents();
    EXPECT_FALSE(outcome.has_value());
    EXPECT_TRUE(d->isVisible());

    d->close();  // the close box
    QApplication::processEvents();
    // Closing through the close box does run the callback, with an empty result, unlike the keys
    // above.
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->has_value());
}

TEST_F(DialogsTest, ButtonsGiveTheirResults)
{
    // Each pass builds and answers its own dialog. The button with true must give true, the one
    // with false must give false.
    for (bool confirm : {true, false}) {
        std::optional<bool> result;
        Dialogs::Show(owner_.get(),
                      [&] {
                          auto* d = new CommonDialog(owner_.get(), "Вопрос", 380);
                          d->AddButton("Отмена", false);
                          d->AddButton("Отправить", true);
                          return d;
                      },
                      [&](std::optional<bool> r) { result = r; });
        CommonDialog* d = OpenDialog();
        ASSERT_NE(d, nullptr);
        Button(d, confirm ? QStringLiteral("Отправить") : QStringLiteral("Отмена"))->click();
        QApplication::processEvents();
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, confirm);
    }
}

TEST_F(DialogsTest, HiddenOwnerRefusesBeforeBuilding)
{
    // With the owner hidden, Show throws before calling the builder, so neither lambda has run.
    owner_->hide();
    bool built = false, done = false;
    EXPECT_THROW(Dialogs::Show(owner_.get(), [&] { built = true; return new CommonDialog(owner_.get(), "x", 380); },
                               [&](std::optional<bool>) { done = true; }),
                 DialogError);
    EXPECT_FALSE(built);
    EXPECT_FALSE(done);

    owner_->showMinimized();  // a minimised owner counts as visible
    built = false;
    EXPECT_NO_THROW(Dialogs::Show(owner_.get(),
                                  [&] { built = true; return Dialogs::BuildMessageBox(owner_.get(), "t", "m"); },
                                  [&](std::optional<bool>) { done = true; }));
    EXPECT_TRUE(built);
    CommonDialog* d = OpenDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("t"));
    // The box is open, but the result lambda runs only after OK is clicked and the events are
    // processed.
    EXPECT_FALSE(done);
    Button(d, QStringLiteral("ОК"))->click();
    QApplication::processEvents();
    EXPECT_TRUE(done);
}

}  // namespace
