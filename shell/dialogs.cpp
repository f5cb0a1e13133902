/*
 * Builds the program's small modal dialogs and shows them without blocking. CommonDialog stacks
 * texts, a name box and a button row in one content layout; callers add parts in order, call
 * FitHeight once the content is complete, then centre the dialog. Each button, and Enter or Escape
 * in the name box, goes through Finish, which stores the outcome before closing, so the finished
 * handler that Show connects can read it. Show and ShowSavePicker throw DialogError while the
 * owner is hidden and report the result through a callback.
 */
#include "shell/dialogs.h"

#include "shell/wrap_label.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace Mirovant {

CommonDialog::CommonDialog(QWidget* owner, const QString& title, int width)
    : QDialog(owner), width_(width)
{
    setObjectName(QStringLiteral("CommonDialog"));
    setWindowTitle(title);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setSizeGripEnabled(false);
    // The dialog's own sheet: its background and the grey of texts that set no colour.
    // Selected by type, so a dialog may carry an object name of its own. A check box's text is one
    // of those texts.
    setStyleSheet(QStringLiteral("Mirovant--CommonDialog { background-color: #F0F0F0; } QLabel, QCheckBox { color: #888888; }"));

    // The outer stack holds content_ and a trailing stretch; the button row is not placed here but
    // inside content_, on the first AddButton.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(0);
    content_ = new QVBoxLayout();
    content_->setSpacing(0);
    outer->addLayout(content_);
    // A dialog of fixed height keeps its spare room below the content, not between its texts.
    outer->addStretch(1);
    buttons_ = new QHBoxLayout();
    buttons_->setSpacing(10);
    buttons_->addStretch(1);

    // The dialog itself can hold the keyboard focus, which is where FocusOnOpen sends it when
    // there is no name box; keyPressEvent then swallows every key it gets.
    setFocusPolicy(Qt::StrongFocus);
    setFixedWidth(width_);
}

QLabel* CommonDialog::AddText(const QString& text, int fontPx, const QString& color)
{
    auto* label = new WrapLabel(text, this);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QString sheet = QStringLiteral("font-size: %1px;").arg(fontPx);
    // An empty colour leaves the grey of the dialog's sheet in force.
    if (!color.isEmpty())
        sheet += QStringLiteral(" color: %1;").arg(color);
    label->setStyleSheet(sheet);
    content_->addWidget(label);
    return label;
}

QPushButton* CommonDialog::AddButton(const QString& text, std::optional<bool> result)
{
    // The row has no parent until its first button, so it lands after whatever content exists at
    // that moment; anything added later goes below the row.
    if (!buttons_->parent())
        content_->addLayout(buttons_);
    auto* button = new QPushButton(text, this);
    button->setProperty("class", QStringLiteral("btnAction"));
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumWidth(120);
    // With no default role and click-only focus, neither Enter nor Tab can reach a button.
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFocusPolicy(Qt::ClickFocus);
    buttons_->addWidget(button);
    connect(button, &QPushButton::clicked, this, [this, result] { Finish(result); });
    return button;
}

QLineEdit* CommonDialog::AddNameBox(const QString& text, const QString& placeholder, int minWidth)
{
    auto* box = new QLineEdit(text, this);
    box->setPlaceholderText(placeholder);
    box->setMinimumWidth(minWidth);
    // focusOnOpen_ holds only the last box added, and eventFilter answers keys for that box alone.
    box->installEventFilter(this);
    content_->addWidget(box);
    focusOnOpen_ = box;
    return box;
}

void CommonDialog::Finish(std::optional<bool> result)
{
    // Stored before done() so the finished handler sees it. Example: the message box's ОК passes
    // none, which closes as Rejected and leaves Outcome empty.
    outcome_ = result;
    done(result.value_or(false) ? QDialog::Accepted : QDialog::Rejected);
}

bool CommonDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == focusOnOpen_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            Finish(true);
        else if (key == Qt::Key_Escape)
            Finish(false);
    }
    // The key goes on to the box as usual.
    return QDialog::eventFilter(watched, event);
}

void CommonDialog::FitHeight()
{
    // Activating first makes the layout take in widgets added since its last pass, so the height
    // is for the current content at width_.
    layout()->activate();
    setFixedHeight(layout()->totalHeightForWidth(width_));
}

void CommonDialog::keyPressEvent(QKeyEvent* event)
{
    // No key closes or answers the dialog; see the class comment.
    event->accept();
}

namespace Dialogs {

namespace {

void CentreIn(QWidget* window, const QRect& area)
{
    // An invalid area leaves the window where it is. Example: area 0,0 to 1919,1079 has centre
    // (959,539); a 380 by 200 window moves to (769,439).
    if (area.isValid())
        window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
}

}  // namespace

void CentreOn(QWidget* window, QWidget* owner)
{
    // A hidden owner's frame does not show where the user is looking, so its screen, or the
    // primary one without an owner, is used.
    if (owner && owner->isVisible())
        CentreIn(window, owner->frameGeometry());
    else
        CentreOnScreen(window, owner ? owner->screen() : nullptr);
}

void CentreOnScreen(QWidget* window, QScreen* screen)
{
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        CentreIn(window, screen->availableGeometry());
}

CommonDialog* BuildMessageBox(QWidget* owner, const QString& title, const QString& text)
{
    auto* box = new CommonDialog(owner, title, 380);
    box->Content()->setSpacing(14);
    QLabel* message = box->AddText(text, 13, QStringLiteral("#1A1A1A"));
    message->setObjectName(QStringLiteral("MessageText"));
    // Equal minimum and maximum fix the text at 330 wide, so the height FitHeight computes matches
    // how it wraps.
    message->setMaximumWidth(330);
    message->setMinimumWidth(330);
    box->AddButton(QStringLiteral("ОК"), std::nullopt);
    box->FitHeight();
    CentreOn(box, owner);
    return box;
}

void Show(QWidget* owner, const std::function<CommonDialog*()>& build,
          std::function<void(std::optional<bool>)> done)
{
    // Checked before build runs, so a refused dialog is never created.
    if (!owner || !owner->isVisible())
        throw DialogError(HiddenOwnerMessage);
    CommonDialog* dialog = build();
    // The dialog is the context object, so the connection ends with it.
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [dialog, done = std::move(done)](int) { done(dialog->Outcome()); });
    // show() rather than exec(): Show returns at once, and the window modality set by the
    // constructor blocks only the owner.
    dialog->show();
    dialog->FocusOnOpen()->setFocus(Qt::OtherFocusReason);
}

void ShowSavePicker(QWidget* owner, const QString& title, const QString& suggestedName, const QString& extension,
                    const QString& typeName, const QStringList& patterns, std::function<void(const QString&)> done)
{
    if (!owner || !owner->isVisible())
        throw DialogError(HiddenOwnerMessage);
    auto* picker = new QFileDialog(owner, title);
    picker->setObjectName(QStringLiteral("SavePicker"));
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setWindowModality(Qt::WindowModal);
    picker->setAcceptMode(QFileDialog::AcceptSave);
    picker->setFileMode(QFileDialog::AnyFile);
    picker->setDefaultSuffix(extension);
    // Example: typeName CSV and patterns {*.csv, *.txt} give the filter "CSV (*.csv *.txt)".
    picker->setNameFilter(typeName + QStringLiteral(" (") + patterns.join(u' ') + u')');
    picker->selectFile(suggestedName);
    QObject::connect(picker, &QDialog::finished, picker, [picker, done = std::move(done)](int result) {
        const QStringList chosen = picker->selectedFiles();
        // A cancelled picker, or an accepted one with no selection, reports the empty text.
        done(result == QDialog::Accepted && !chosen.isEmpty() ? chosen.front() : QString());
    });
    picker->open();
}

}  // namespace Dialogs
}  // namespace Mirovant
