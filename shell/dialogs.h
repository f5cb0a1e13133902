#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScreen;
class QVBoxLayout;

namespace Mirovant {

// Raised when a dialog cannot be shown (its owner is hidden in the notification area).
class DialogError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A small modal dialog in the program's common look: light background, grey text, padding 16,
// a fixed width and a height fitted to the content, not resizable, centred on its owner, one
// vertical stack of content with a right-aligned button row last.
//
// Keys never answer a question: buttons have no default role, cannot take focus by keyboard, and
// Escape and Enter do nothing, so the keys of a scan typed while the dialog is active are harmless.
class CommonDialog : public QDialog
{
    Q_OBJECT
public:
    CommonDialog(QWidget* owner, const QString& title, int width);

    QVBoxLayout* Content() const { return content_; }
    // A text block of the content: plain text, never rich text, wrapped at word boundaries and
    // inside a word that is longer than the line.
    QLabel* AddText(const QString& text, int fontPx, const QString& color = QString());
    // A button of the row: closes the dialog with the given result (none for a plain "ОК").
    QPushButton* AddButton(const QString& text, std::optional<bool> result);
    // A single-line name box: the one place where keys answer, Enter as the confirming button
    // and Escape as the cancelling one. It takes the keyboard focus when the dialog opens.
    QLineEdit* AddNameBox(const QString& text, const QString& placeholder, int minWidth);

    // Closes the dialog with this outcome.
    void Finish(std::optional<bool> result);
    // What takes the keyboard focus when the dialog has opened: the name box, or the dialog itself.
    QWidget* FocusOnOpen() { return focusOnOpen_ ? focusOnOpen_ : this; }

    // Outcome: true or false from a button, none when closed in any other way.
    std::optional<bool> Outcome() const { return outcome_; }

    // Fits the height to the content for the fixed width.
    void FitHeight();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QVBoxLayout* content_ = nullptr;
    QHBoxLayout* buttons_ = nullptr;
    QWidget* focusOnOpen_ = nullptr;
    int width_;
    std::optional<bool> outcome_;
};

namespace Dialogs {

// The refusal when the owner is hidden.
inline constexpr const char* HiddenOwnerMessage = "the main window is hidden in the notification area";

// Shows a dialog without blocking: checks first that the owner is visible (a minimised owner
// counts as visible) and throws DialogError before anything is built; then builds the dialog,
// shows it window-modal to the owner, and calls done with its outcome once it has closed.
// The dialog deletes itself on close.
void Show(QWidget* owner, const std::function<CommonDialog*()>& build,
          std::function<void(std::optional<bool>)> done);

// The plain message box: the text (wrapping at 330) over a right-aligned "ОК", 380 wide,
// centred on the owner.
CommonDialog* BuildMessageBox(QWidget* owner, const QString& title, const QString& text);

// The platform's save picker, window-modal to the owner: one file type, the suggested name and the
// default extension (without the dot), no starting folder. Throws DialogError like Show; calls
// done with the chosen path, or the empty text when nothing was chosen.
void ShowSavePicker(QWidget* owner, const QString& title, const QString& suggestedName, const QString& extension,
                    const QString& typeName, const QStringList& patterns, std::function<void(const QString&)> done);

// Centres a top-level widget on another one (or on its screen when there is none).
void CentreOn(QWidget* window, QWidget* owner);
// Centres a top-level widget on the available area of a screen (the primary one when null).
void CentreOnScreen(QWidget* window, QScreen* screen);

}  // namespace Dialogs
}  // namespace Mirovant
