/*
 * Puts the program's message boxes, file pickers, password prompt, shell open and process exit
 * behind TDialogs. Dialogs() hands out the instance given to SetDialogs, or a built-in Qt one when
 * none is set, so another implementation can be put in. TQtDialogs wraps QMessageBox, QFileDialog,
 * QInputDialog, QDesktopServices and std::exit, and turns pipe-separated filters into Qt's form.
 * Boxes given no caption use the application display name, or a fixed title when that is empty.
 */
#include "app/dialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QUrl>
#include <cstdlib>

namespace app {

namespace {

// Not owned; null selects the built-in Qt dialogs.
TDialogs* g_dialogs = nullptr;

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

QString AppTitle() {
  const QString name = QApplication::applicationDisplayName();
  return name.isEmpty() ? QStringLiteral("Excel导入导出") : name;
}

}  // namespace

TDialogs& Dialogs() {
  static TQtDialogs qtDialogs;
  return g_dialogs ? *g_dialogs : qtDialogs;
}

void SetDialogs(TDialogs* dialogs) {
  g_dialogs = dialogs;
}

std::string QtFilterFromPipeFilter(const std::string& filter) {
  const QStringList parts = Q(filter).split('|');
  QStringList out;
  // Parts pair as description and patterns: "Excel|*.xls;*.xlsx|All|*.*" gives "Excel (*.xls
  // *.xlsx);;All (*.*)". An odd last part is dropped.
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(';', ' ');
    out << parts[i] + " (" + patterns + ")";
  }
  // A non-empty text with no "|" is passed on as it is.
  if (out.isEmpty() && !filter.empty()) out << Q(filter);
  return out.join(";;").toStdString();
}

void TQtDialogs::ShowPlainMessage(QWidget* owner, const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, AppTitle(), Q(text), QMessageBox::Ok, owner);
  box.exec();
}

int TQtDialogs::MessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                           TMsgIcon icon, TMsgButtons buttons) {
  QMessageBox::Icon qicon = QMessageBox::NoIcon;
  switch (icon) {
    case TMsgIcon::Information:
      qicon = QMessageBox::Information;
      break;
    case TMsgIcon::Question:
      qicon = QMessageBox::Question;
      break;
    case TMsgIcon::Warning:
      qicon = QMessageBox::Warning;
      break;
    case TMsgIcon::Error:
      qicon = QMessageBox::Critical;
      break;
    case TMsgIcon::None:
      break;
  }
  const auto qbuttons = buttons == TMsgButtons::YesNo
                            ? (QMessageBox::Yes | QMessageBox::No)
                            : QMessageBox::StandardButtons(QMessageBox::Ok);
  QMessageBox box(qicon, Q(caption), Q(text), qbuttons, owner);
  box.setWindowModality(Qt::ApplicationModal);
  const int r = box.exec();
  // Any result but Yes or No, such as Ok, counts as kIdOK.
  if (r == QMessageBox::Yes) return kIdYes;
  if (r == QMessageBox::No) return kIdNo;
  return kIdOK;
}

void TQtDialogs::ShowError(QWidget* owner, const std::string& text) {
  // The engine separates the parts of a wrapped error with a carriage return.
  QString message = Q(text);
  // "\r\n" is replaced first, so the pair becomes one line break rather than two.
  message.replace("\r\n", "\n").replace('\r', '\n');
  QMessageBox box(QMessageBox::Critical, AppTitle(), message.trimmed(), QMessageBox::Ok, owner);
  box.exec();
}

std::string TQtDialogs::OpenFileName(QWidget* owner, const std::string& filter) {
  return QFileDialog::getOpenFileName(owner, QString(), QString(),
                                      Q(QtFilterFromPipeFilter(filter)))
      .toStdString();
}

std::string TQtDialogs::SaveFileName(QWidget* owner, const std::string& filter,
                                     const std::string& defaultExt,
                                     const std::string& defaultName) {
  QFileDialog dialog(owner, QString(), Q(defaultName), Q(QtFilterFromPipeFilter(filter)));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // The extension is added only when the typed name has none.
  dialog.setDefaultSuffix(Q(defaultExt));
  // A cancelled dialog gives the empty text.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first().toStdString();
}

bool TQtDialogs::AskPassword(QWidget* owner, const std::string& fileName, std::string& password) {
  bool ok = false;
  const QString text = QInputDialog::getText(
      owner, QStringLiteral("输入密码"),
      QStringLiteral("文件[%1]已加密，请输入密码:").arg(QFileInfo(Q(fileName)).fileName()),
      QLineEdit::Password, QString(), &ok);
  // On cancel the password is left unchanged.
  if (!ok) return false;
  password = text.toStdString();
  return true;
}

void TQtDialogs::ShellOpen(const std::string& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(Q(path)));
}

int TQtDialogs::ShowModal(QDialog* dialog) {
  return dialog->exec();
}

void TQtDialogs::ExitProcess(int code) {
  // std::exit does not return; static objects are destroyed on the way out.
  std::exit(code);
}

}  // namespace app
