/*
 * Loads Qt's base translation, trying the system's Chinese locale first and simplified Chinese
 * after, and installs the first that loads.
 */
#include "app/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QStringList>
#include <QTranslator>

namespace app {

bool InstallQtTranslations(QCoreApplication& application, const QLocale& locale) {
  const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  QStringList names;
  if (locale.language() == QLocale::Chinese) names << locale.name();
  names << QStringLiteral("zh_CN");
  for (const QString& name : names) {
    // Parented to the application, which keeps an installed translator alive; one that fails to
    // load is deleted.
    auto* translator = new QTranslator(&application);
    if (translator->load(QStringLiteral("qtbase_") + name, dir)) {
      QCoreApplication::installTranslator(translator);
      return true;
    }
    delete translator;
  }
  return false;
}

}  // namespace app
