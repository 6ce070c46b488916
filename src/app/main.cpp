/*
 * Chooses between a command-line run and the window program from the arguments, creating the
 * matching Qt application object before either starts.
 */
#include <QApplication>
#include <QCoreApplication>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/program.h"
#include "app/translations.h"

int main(int argc, char** argv) {
  // The arguments without the program's own name.
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (app::IsCommandLine(args)) {
    QCoreApplication application(argc, argv);
    return app::RunCommandLine(args);
  }
  QApplication application(argc, argv);
  QApplication::setApplicationDisplayName(QStringLiteral("Excel导入导出"));
  app::InstallQtTranslations(application);
  return app::RunApplication();
}
