// Runs with a Russian user's locale in the environment: the texts that Qt itself puts on the
// screen (the save picker, a text box's context menu) read Russian like the program's own.
#include "shell_test_support.h"

#include "shell/dialogs.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(QtTexts, SavePickerAndTextBoxMenuReadRussian)
{
    ASSERT_EQ(QLocale::system().name(), QStringLiteral("ru_RU"));

    QWidget owner;
    owner.resize(630, 560);
    owner.show();
    std::optional<QString> chosen;
    Mirovant::Dialogs::ShowSavePicker(&owner, QStringLiteral("Сохранить CSV для УПД"), QStringLiteral("codes.csv"),
                                      QStringLiteral("csv"), QStringLiteral("CSV"), {QStringLiteral("*.csv")},
                                      [&](const QString& path) { chosen = path; });
    auto* picker = owner.findChild<QFileDialog*>(QStringLiteral("SavePicker"));
    ASSERT_NE(picker, nullptr);
    auto* buttons = picker->findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    ASSERT_NE(buttons->button(QDialogButtonBox::Save), nullptr);
    ASSERT_NE(buttons->button(QDialogButtonBox::Cancel), nullptr);
    EXPECT_EQ(buttons->button(QDialogButtonBox::Save)->text(), QStringLiteral("&Сохранить"));
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Отмена"));
    const struct {
        const char* label;
        QString text;
    } labels[] = {
        {"lookInLabel", QStringLiteral("Перейти к:")},
        {"fileNameLabel", QStringLiteral("&Имя файла:")},
        {"fileTypeLabel", QStringLiteral("Типы файлов:")},
    };
    for (const auto& l : labels) {
        const auto* label = picker->findChild<QLabel*>(QString::fromLatin1(l.label));
        ASSERT_NE(label, nullptr) << l.label;
        EXPECT_EQ(label->text(), l.text) << l.label;
    }

    // A text box's context menu, as in the program's name boxes (shortcuts after the tab).
    QLineEdit box;
    const std::unique_ptr<QMenu> menu(box.createStandardContextMenu());
    QStringList entries;
    for (const QAction* action : menu->actions())
        if (!action->isSeparator())
            entries << action->text().section(u'\t', 0, 0);
    EXPECT_EQ(entries, QStringList({QStringLiteral("&Отменить действие"), QStringLiteral("&Повторить действие"),
                                    QStringLiteral("&Вырезать"), QStringLiteral("&Копировать"), QStringLiteral("В&ставить"),
                                    QStringLiteral("Удалить"), QStringLiteral("Выделить всё")}));

    picker->reject();
    QApplication::processEvents();
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, QString());
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ShellTest::TestApp app(argc, argv, {QStringLiteral("qt_translation_test")});
    // The program's own start-up step, which takes the user's language for Qt's texts.
    app.Initialize();
    return RUN_ALL_TESTS();
}
