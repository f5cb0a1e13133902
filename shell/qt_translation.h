#pragma once

class QCoreApplication;

namespace Mirovant {

// Qt's own texts (the save picker's labels and buttons, a text box's context menu) in the
// language of the user's system locale, from the translations installed with Qt. Where none is
// installed for that language, Qt's English stays.
void InstallQtTranslation(QCoreApplication& app);

}  // namespace Mirovant
