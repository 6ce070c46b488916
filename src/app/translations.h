// Qt's own texts (standard buttons, file dialogs) in Chinese, as the rest of the tool.
#pragma once

#include <QLocale>

class QCoreApplication;

namespace app {

// Installs Qt's translation for the locale when it is a Chinese one, else simplified Chinese.
// False when no translation file could be loaded (the texts then stay English).
bool InstallQtTranslations(QCoreApplication& application,
                           const QLocale& locale = QLocale::system());

}  // namespace app
