/*
 * Wraps a Qt SQL connection in a data module whose helpers turn each database error into an
 * EDbError, catch it at the public entry, set lastCallFailed_ and report it through the dialogs
 * interface, so callers check that flag or a zero or empty result instead of catching. Each module
 * owns a uniquely named connection and a reusable query that most helpers reset before use.
 * Transaction helpers run a body between begin and commit and roll back on a false return or an
 * exception. On QSQLITE a now() function is registered and the bulk readers and writers use the
 * SQLite handle directly, giving the texts Qt's driver would.
 */
#include "app/data_module.h"

#include <sqlite3.h>

#include <QComboBox>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>
#include <QStringList>
#include <QVariant>
#include <atomic>
#include <ctime>

#include "app/dialogs.h"
#include "app/form_db_link.h"
#include "app/logic.h"

namespace app {

// Points at the most recently constructed module; a module clears it only if it still points at
// that module.
TDataModule1* DataModule1 = nullptr;

namespace {

const char* const kDbErrorCaption = "操作数据库失败";
const char* const kTransactionFailed = "事务执行失败!";

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// Prefers the database's own message, then Qt's combined text, then the driver's text.
std::string ErrorText(const QSqlError& e) {
  QString t = e.databaseText();
  if (t.isEmpty()) t = e.text();
  if (t.isEmpty()) t = e.driverText();
  return t.toStdString();
}

// now(): the local date and time as 'YYYY-MM-DD HH:MM:SS'.
void SqliteNow(sqlite3_context* ctx, int, sqlite3_value**) {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  sqlite3_result_text(ctx, buf, -1, SQLITE_TRANSIENT);
}

// The SQLite handle under a QSQLITE connection; null for any other driver.
sqlite3* SqliteHandle(const QSqlDatabase& db) {
  if (!db.isValid() || !db.driver()) return nullptr;
  const QVariant handle = db.driver()->handle();
  if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0) return nullptr;
  return *static_cast<sqlite3* const*>(handle.data());
}

// False both for another driver and for a failed registration; Connect treats either as a failed
// connection.
bool RegisterNow(const QSqlDatabase& db) {
  sqlite3* h = SqliteHandle(db);
  return h && sqlite3_create_function_v2(h, "now", 0, SQLITE_UTF8, nullptr, SqliteNow, nullptr,
                                         nullptr, nullptr) == SQLITE_OK;
}

// One statement on the SQLite handle under the Qt connection, for the row loops whose cost is
// Qt's per value work (a bound value's placeholder name, a fetched row's UTF-16 copies). Errors
// carry SQLite's message, the text Qt's error shows as its database text.
class TSqliteStatement {
 public:
  // A failed prepare throws, leaving stmt_ null; sqlite3_finalize on null does nothing, so the
  // destructor stays sound.
  TSqliteStatement(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
        SQLITE_OK)
      Fail();
  }
  ~TSqliteStatement() { sqlite3_finalize(stmt_); }
  TSqliteStatement(const TSqliteStatement&) = delete;
  TSqliteStatement& operator=(const TSqliteStatement&) = delete;

  sqlite3_stmt* Get() const { return stmt_; }
  // Runs a statement that returns no row with the texts bound to its markers in order.
  void Run(const TBoundTexts& texts) {
    for (size_t k = 0; k < texts.size(); ++k) {
      // A null pointer would bind NULL: an empty text stays an empty text.
      const char* data = texts[k].data() ? texts[k].data() : "";
      if (sqlite3_bind_text(stmt_, static_cast<int>(k) + 1, data, static_cast<int>(texts[k].size()),
                            SQLITE_STATIC) != SQLITE_OK)
        Fail();
    }
    const int rc = sqlite3_step(stmt_);
    // SQLITE_ROW is accepted so a statement that returns rows still counts as run; the reset lets
    // the next Run reuse the prepared statement.
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) Fail();
    sqlite3_reset(stmt_);
  }
  // The next row: true for a row, false at the end.
  bool Next() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) Fail();
    return false;
  }

 private:
  // The message is read before the reset, which may leave a different error on the handle.
  [[noreturn]] void Fail() {
    const std::string message = sqlite3_errmsg(db_);
    if (stmt_) sqlite3_reset(stmt_);
    throw EDbError(message);
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Qt's field name of a result column (double quotes removed), compared as QSqlRecord::indexOf
// compares: case-insensitively.
int ColumnIndex(sqlite3_stmt* stmt, const std::string& name) {
  const QString wanted = Q(name);
  for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
    const QString column = QString::fromUtf8(sqlite3_column_name(stmt, i)).remove(u'"');
    if (column.compare(wanted, Qt::CaseInsensitive) == 0) return i;
  }
  return -1;
}

// UTF-8 as UTF-16 into `out` when SQLite's own conversion would give the same: false for
// anything but well-formed UTF-8, and for U+FFFE and U+FFFF, which SQLite turns into U+FFFD.
bool Utf8AsSqliteGivesIt(std::string_view in, std::u16string& out) {
  out.resize(in.size());  // never more UTF-16 units than UTF-8 bytes
  char16_t* to = out.data();
  for (size_t i = 0; i < in.size();) {
    const auto lead = static_cast<unsigned char>(in[i]);
    if (lead < 0x80) {
      *to++ = lead;
      ++i;
      continue;
    }
    size_t more;
    uint32_t c, least;
    if ((lead & 0xE0) == 0xC0) {
      more = 1, c = lead & 0x1Fu, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      more = 2, c = lead & 0x0Fu, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      more = 3, c = lead & 0x07u, least = 0x10000;
    } else {
      return false;
    }
    // The lead byte and `more` continuation bytes must all be present; a sequence cut off at the
    // end is refused.
    if (in.size() - i <= more) return false;
    for (size_t k = 1; k <= more; ++k) {
      const auto next = static_cast<unsigned char>(in[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3Fu);
    }
    // Refuses overlong forms, values past U+10FFFF, surrogate code points and U+FFFE/U+FFFF.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF)
      return false;
    if (c >= 0x10000) {
      c -= 0x10000;
      *to++ = static_cast<char16_t>(0xD800 + (c >> 10));
      *to++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      *to++ = static_cast<char16_t>(c);
    }
    i += more + 1;
  }
  // Shrinks to the units actually written.
  out.resize(static_cast<size_t>(to - out.data()));
  return true;
}

// Where a column's text is kept when it is not the statement's own.
struct TColumnBuffer {
  std::u16string text;
  QString other;
};

// A column of the current row as the text FieldText gives for the value Qt's SQLite driver
// fetches: text as SQLite converts it to UTF-16 for Qt, numbers and bytes through
// QVariant::toString. The view points into the statement or into `buffer`.
std::u16string_view ColumnText(sqlite3_stmt* stmt, int i, TColumnBuffer& buffer) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_NULL:
      return {};
    case SQLITE_INTEGER:
      buffer.other = QVariant(static_cast<qlonglong>(sqlite3_column_int64(stmt, i))).toString();
      break;
    case SQLITE_FLOAT:
      buffer.other = QVariant(sqlite3_column_double(stmt, i)).toString();
      break;
    case SQLITE_BLOB:
      buffer.other = QVariant(QByteArray(static_cast<const char*>(sqlite3_column_blob(stmt, i)),
                                         sqlite3_column_bytes(stmt, i)))
                         .toString();
      break;
    default: {
      // The database file's own UTF-8, converted here without SQLite's copy.
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      const auto size = static_cast<size_t>(sqlite3_column_bytes(stmt, i));
      if (bytes && Utf8AsSqliteGivesIt({bytes, size}, buffer.text)) return buffer.text;
      const auto* text = static_cast<const char16_t*>(sqlite3_column_text16(stmt, i));
      if (!text) return {};
      return {text, static_cast<size_t>(sqlite3_column_bytes16(stmt, i)) / sizeof(char16_t)};
    }
  }
  return {reinterpret_cast<const char16_t*>(buffer.other.constData()),
          static_cast<size_t>(buffer.other.size())};
}

// Text with surrounding blanks is refused as well: " 5" and "5 " throw, "5" gives 5.
int StrToInt(const std::string& s) {
  int v;
  if (!xls::ParseProfileInt(s, v) || Trim(s) != s)
    throw EDbError("'" + s + "' is not a valid integer value");
  return v;
}

}  // namespace

std::string ErrorTextOf(const QSqlError& error) {
  return ErrorText(error);
}

// Null and invalid values both read as an empty string.
std::string FieldText(const QVariant& value) {
  if (value.isNull() || !value.isValid()) return {};
  return value.toString().toStdString();
}

// Leading zeros are dropped (keeping one digit) before the carry runs: "0099" becomes "99", then
// "100"; "" and "000" become "0", then "1".
std::string IncrementDecimal(const std::string& digits) {
  std::string d = digits;
  size_t nz = 0;
  while (nz + 1 < d.size() && d[nz] == '0') ++nz;
  d.erase(0, nz);
  if (d.empty()) d = "0";
  int i = static_cast<int>(d.size()) - 1;
  while (i >= 0) {
    if (d[static_cast<size_t>(i)] == '9') {
      d[static_cast<size_t>(i)] = '0';
      --i;
    } else {
      ++d[static_cast<size_t>(i)];
      break;
    }
  }
  if (i < 0) d.insert(d.begin(), '1');
  return d;
}

// The counter gives every instance its own Qt connection name, so two modules never share or
// remove each other's connection.
TDataModule1::TDataModule1() {
  static std::atomic<int> counter{0};
  connectionName_ = QString("ADOConnection1_%1").arg(++counter);
  DataModule1 = this;
}

// The query is released and the local connection copy goes out of scope before removeDatabase, so
// nothing still uses the connection being removed.
TDataModule1::~TDataModule1() {
  query_.reset();
  if (QSqlDatabase::contains(connectionName_)) {
    {
      QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
      if (db.isOpen()) db.close();
    }
    QSqlDatabase::removeDatabase(connectionName_);
  }
  if (DataModule1 == this) DataModule1 = nullptr;
}

// On failure FailurePath ends the process through the dialogs' ExitProcess.
bool TDataModule1::DataModuleCreate() {
  const bool ok = ConnectFromSettings();
  if (!ok) FailurePath();
  return ok;
}

// Settings come from tool.ini beside the executable; any std::exception while building the target
// counts as a failed connection.
bool TDataModule1::ConnectFromSettings() {
  OpenSettings(ExeDir() + "tool.ini");
  LoadSettings();
  try {
    connectionData_ =
        BuildConnectionData(db_type, db_name, db_ip, db_username, db_password, ExeDir());
    return Connect(TargetFromConnectionData(connectionData_));
  } catch (const std::exception&) {
    return false;
  }
}

// Shows the message, lets the user edit the connection, then exits with code 0.
void TDataModule1::FailurePath() {
  Dialogs().ShowPlainMessage(nullptr, "连接数据库失败,请重新设置数据库连接! ");
  {
    TFormDBLink dialog(nullptr);
    Dialogs().ShowModal(&dialog);
  }
  Dialogs().ExitProcess(0);
}

// The previous connection is dropped first, so a failed Connect leaves the module with no open
// connection and a null query_.
bool TDataModule1::Connect(const TDbTarget& target) {
  query_.reset();
  if (QSqlDatabase::contains(connectionName_)) {
    {
      QSqlDatabase old = QSqlDatabase::database(connectionName_, false);
      old.close();
    }
    QSqlDatabase::removeDatabase(connectionName_);
  }
  dialect_ = target.dialect;
  if (target.driver == "QSQLITE") {
    // Connecting never creates the database file.
    const QFileInfo info(target.filePath);
    // Only an existing regular file is accepted.
    if (target.filePath.isEmpty() || !info.exists() || !info.isFile()) return false;
  }
  QSqlDatabase db = QSqlDatabase::addDatabase(target.driver, connectionName_);
  if (!db.isValid()) return false;
  db.setDatabaseName(target.databaseName);
  db.setConnectOptions(target.connectOptions);
  if (!db.open()) return false;
  if (target.driver == "QSQLITE") {
    // Opening is lazy: a file that is not a database shows up at the first statement.
    QSqlQuery probe(db);
    // The probe is released before close so no statement remains on the connection being closed.
    if (!probe.exec("select count(*) from sqlite_master") || !RegisterNow(db)) {
      probe = QSqlQuery();
      db.close();
      return false;
    }
  }
  query_ = std::make_unique<QSqlQuery>(db);
  return true;
}

bool TDataModule1::Connected() const {
  return QSqlDatabase::contains(connectionName_) &&
         QSqlDatabase::database(connectionName_, false).isOpen();
}

QSqlDatabase TDataModule1::Connection() const {
  return QSqlDatabase::database(connectionName_, false);
}

// Every public helper starts from a fresh query on the current connection so no earlier
// statement's state carries over.
void TDataModule1::ResetQuery() {
  query_ = std::make_unique<QSqlQuery>(Connection());
}

// Reopens a connection that was closed; a connection never set up throws.
void TDataModule1::EnsureOpen() {
  QSqlDatabase db = Connection();
  if (!db.isValid()) throw EDbError("The database connection is not set up");
  if (!db.isOpen() && !db.open()) throw EDbError(ErrorText(db.lastError()));
}

// Leaves the query on its first row; for an empty result isValid() is false.
void TDataModule1::OpenQuery(QSqlQuery& q, const std::string& sql) {
  q.finish();
  if (!q.exec(Q(sql))) throw EDbError(ErrorText(q.lastError()));
  q.first();
}

// Returns Qt's affected-row count, which is -1 when the driver cannot tell.
int TDataModule1::ExecQuery(QSqlQuery& q, const std::string& sql) {
  q.finish();
  if (!q.exec(Q(sql))) throw EDbError(ErrorText(q.lastError()));
  return q.numRowsAffected();
}

void TDataModule1::BeginTransaction() {
  QSqlDatabase db = Connection();
  if (!db.transaction()) throw EDbError(ErrorText(db.lastError()));
}

// The open query is finished first because some databases will not commit while a query is active.
void TDataModule1::Commit() {
  query_->finish();
  QSqlDatabase db = Connection();
  if (!db.commit()) throw EDbError(ErrorText(db.lastError()));
}

// Tolerates a null query and an invalid connection because it is called from error paths.
void TDataModule1::Rollback() {
  if (query_) query_->finish();
  QSqlDatabase db = Connection();
  if (db.isValid()) db.rollback();
}

// Marks the call as failed; the Question icon makes the console dialogs treat it as a problem.
void TDataModule1::ShowDbError(const std::string& message, const char* caption) {
  lastCallFailed_ = true;
  Dialogs().MessageBox(nullptr, message, caption ? caption : kDbErrorCaption, TMsgIcon::Question,
                       TMsgButtons::OK);
}

std::unique_ptr<TStringList> TDataModule1::GetCommonList(const std::string& sql) {
  return CommonList(sql, {});
}

// Each row becomes a list of "field=value" entries attached to the row's ordinal name, "0", "1",
// and so on; a row (id 7, name Ann) gives "id=7" and "name=Ann". On an error the rows read so far
// are returned.
std::unique_ptr<TStringList> TDataModule1::CommonList(const std::string& sql,
                                                      const QVariantList& values) {
  lastCallFailed_ = false;
  auto rows = std::make_unique<TStringList>();
  try {
    ResetQuery();
    QSqlQuery& q = *query_;
    if (values.isEmpty()) {
      OpenQuery(q, sql);
    } else {
      if (!q.prepare(Q(sql))) throw EDbError(ErrorText(q.lastError()));
      for (int i = 0; i < values.size(); ++i) q.bindValue(i, values[i]);
      if (!q.exec()) throw EDbError(ErrorText(q.lastError()));
      q.first();
    }
    int ordinal = 0;
    while (q.isValid()) {
      const QSqlRecord rec = q.record();
      auto fields = std::make_unique<TStringList>();
      for (int i = 0; i < rec.count(); ++i)
        fields->Add(rec.fieldName(i).toStdString() + "=" + FieldText(rec.value(i)));
      rows->AddObject(std::to_string(ordinal++), std::move(fields));
      q.next();
    }
    // Confirms the loop ended at the last row and not at a fetch error.
    if (q.lastError().isValid()) throw EDbError(ErrorText(q.lastError()));
  } catch (const EDbError& e) {
    ShowDbError(e.what());
  }
  return rows;
}

// Uses its own forward-only query, leaving query_ untouched; false means the error has already
// been reported.
bool TDataModule1::ForEachRow(const std::string& sql,
                              const std::function<void(const QSqlQuery& row)>& callback) {
  lastCallFailed_ = false;
  try {
    QSqlQuery q(Connection());
    q.setForwardOnly(true);  // rows are not cached behind the reader
    if (!q.exec(Q(sql))) throw EDbError(ErrorText(q.lastError()));
    while (q.next()) callback(q);
    if (q.lastError().isValid()) throw EDbError(ErrorText(q.lastError()));
    return true;
  } catch (const EDbError& e) {
    ShowDbError(e.what());
    return false;
  }
}

// The views in `row` are valid only during the callback. A field with no matching column gives an
// empty view; the column lookup happens once, at the first row.
bool TDataModule1::ForEachTextRow(const std::string& sql, const std::vector<std::string>& fields,
                                  const std::function<void(const TTextRow& row)>& callback) {
  lastCallFailed_ = false;
  try {
    TTextRow row(fields.size());
    std::vector<int> columns;  // found on the first row, as ForEachRow's callers find them
    if (sqlite3* h = SqliteHandle(Connection())) {
      TSqliteStatement statement(h, sql);
      std::vector<TColumnBuffer> buffers(fields.size());
      while (statement.Next()) {
        if (columns.empty())
          for (const std::string& f : fields) columns.push_back(ColumnIndex(statement.Get(), f));
        for (size_t k = 0; k < fields.size(); ++k)
          row[k] = columns[k] < 0 ? std::u16string_view()
                                  : ColumnText(statement.Get(), columns[k], buffers[k]);
        callback(row);
      }
      return true;
    }
    QSqlQuery q(Connection());
    q.setForwardOnly(true);  // rows are not cached behind the reader
    if (!q.exec(Q(sql))) throw EDbError(ErrorText(q.lastError()));
    std::vector<QString> texts(fields.size());
    while (q.next()) {
      if (columns.empty()) {
        const QSqlRecord rec = q.record();
        for (const std::string& f : fields) columns.push_back(rec.indexOf(Q(f)));
      }
      for (size_t k = 0; k < fields.size(); ++k) {
        const QVariant value = columns[k] < 0 ? QVariant() : q.value(columns[k]);
        // Null becomes an empty QString, matching FieldText.
        texts[k] = value.isNull() || !value.isValid() ? QString() : value.toString();
        row[k] = {reinterpret_cast<const char16_t*>(texts[k].constData()),
                  static_cast<size_t>(texts[k].size())};
      }
      callback(row);
    }
    if (q.lastError().isValid()) throw EDbError(ErrorText(q.lastError()));
    return true;
  } catch (const EDbError& e) {
    ShowDbError(e.what());
    return false;
  }
}

// Only the first column of each row is kept.
std::unique_ptr<TStringList> TDataModule1::GetList(const std::string& sql) {
  lastCallFailed_ = false;
  auto list = std::make_unique<TStringList>();
  try {
    ResetQuery();
    QSqlQuery& q = *query_;
    OpenQuery(q, sql);
    while (q.isValid()) {
      list->Add(FieldText(q.value(0)));
      q.next();
    }
    if (q.lastError().isValid()) throw EDbError(ErrorText(q.lastError()));
  } catch (const EDbError& e) {
    ShowDbError(e.what());
  }
  return list;
}

// `result` is the first column of the first row, or empty when there is no row or on error.
void TDataModule1::GetString(const std::string& sql, std::string& result) {
  lastCallFailed_ = false;
  result.clear();
  try {
    ResetQuery();
    OpenQuery(*query_, sql);
    if (query_->isValid()) result = FieldText(query_->value(0));
  } catch (const EDbError& e) {
    result.clear();
    ShowDbError(e.what());
  }
}

// Only the first row is read, as "field=value" entries.
std::unique_ptr<TStringList> TDataModule1::GetCommonInfo(const std::string& sql) {
  lastCallFailed_ = false;
  auto fields = std::make_unique<TStringList>();
  try {
    ResetQuery();
    OpenQuery(*query_, sql);
    if (query_->isValid()) {
      const QSqlRecord rec = query_->record();
      for (int i = 0; i < rec.count(); ++i)
        fields->Add(rec.fieldName(i).toStdString() + "=" + FieldText(rec.value(i)));
    }
  } catch (const EDbError& e) {
    ShowDbError(e.what());
  }
  return fields;
}

// True when the query returns at least one row; an error also gives false, told apart by
// lastCallFailed_.
bool TDataModule1::IsExitSQl(const std::string& sql) {
  lastCallFailed_ = false;
  try {
    ResetQuery();
    OpenQuery(*query_, sql);
    return query_->isValid();
  } catch (const EDbError& e) {
    ShowDbError(e.what());
    return false;
  }
}

// Returns the affected-row count, or 0 after a reported error.
int TDataModule1::UpdateSQl(const std::string& sql) {
  lastCallFailed_ = false;
  try {
    ResetQuery();
    return ExecQuery(*query_, sql);
  } catch (const EDbError& e) {
    ShowDbError(e.what());
    return 0;
  }
}

int TDataModule1::UpdateSQlList(const TStringList& statements, int check) {
  return UpdateSQlList(statements, check, {});
}

// Returns 1 when committed, -1 when the body returned false and was rolled back, and 0 after a
// reported error. inTransaction keeps a failed BeginTransaction from being followed by a rollback.
int TDataModule1::RunInTransaction(const std::function<bool()>& body) {
  lastCallFailed_ = false;
  bool inTransaction = false;
  try {
    ResetQuery();
    EnsureOpen();
    BeginTransaction();
    inTransaction = true;
    if (!body()) {
      Rollback();
      return -1;
    }
    Commit();
    return 1;
  } catch (const EDbError& e) {
    if (inTransaction) Rollback();
    ShowDbError(e.what());
    return 0;
  }
}

// With check 1 a statement affecting no row aborts the whole list, its text appended to the
// message. `proceed` receives the count done after each statement; false rolls everything back and
// returns -1.
int TDataModule1::UpdateSQlList(const TStringList& statements, int check,
                                const std::function<bool(size_t done)>& proceed) {
  return RunInTransaction([&] {
    for (size_t i = 0; i < statements.Count(); ++i) {
      const int n = ExecQuery(*query_, statements.Strings(i));
      if (check == 1 && n <= 0) throw EDbError(kTransactionFailed + statements.Strings(i));
      if (proceed && !proceed(i + 1)) return false;
    }
    return true;
  });
}

// `texts` fills the bound values for row i; for rows = 3 it is called with 0, 1, 2 and `proceed`
// with 1, 2, 3. SQLite binds the bytes directly, while other drivers get one prepared Qt query.
int TDataModule1::UpdateSQlRows(const std::string& sql, size_t rows,
                                const std::function<void(size_t row, TBoundTexts& texts)>& texts,
                                const std::function<bool(size_t done)>& proceed) {
  return RunInTransaction([&] {
    TBoundTexts bound;
    if (sqlite3* h = SqliteHandle(Connection())) {
      TSqliteStatement statement(h, sql);
      for (size_t i = 0; i < rows; ++i) {
        bound.clear();
        texts(i, bound);
        statement.Run(bound);
        if (proceed && !proceed(i + 1)) return false;
      }
      return true;
    }
    QSqlQuery& q = *query_;
    if (!q.prepare(Q(sql))) throw EDbError(ErrorText(q.lastError()));
    for (size_t i = 0; i < rows; ++i) {
      bound.clear();
      texts(i, bound);
      for (size_t k = 0; k < bound.size(); ++k) {
        QString value = QString::fromUtf8(bound[k].data(), static_cast<qsizetype>(bound[k].size()));
        if (value.isNull()) value = QStringLiteral("");  // empty, not NULL
        q.bindValue(static_cast<int>(k), value);
      }
      if (!q.exec()) throw EDbError(ErrorText(q.lastError()));
      if (proceed && !proceed(i + 1)) return false;
    }
    return true;
  });
}

// Each group's attached list chooses its action: 3 entries are probe, insert, update, where a
// probe finding a row runs the update, otherwise the insert; 6 entries are probe, two serial
// statements, prefix, width and update; any other count runs its first entry. Each statement must
// affect a row, and all groups share one transaction.
bool TDataModule1::UpdateSQlListByList(const TStringList& groups) {
  lastCallFailed_ = false;
  bool inTransaction = false;
  try {
    ResetQuery();
    EnsureOpen();
    BeginTransaction();
    inTransaction = true;
    long long total = 0;
    for (size_t g = 0; g < groups.Count(); ++g) {
      static const TStringList kEmpty;
      // A group with no attached list counts as empty and aborts the transaction.
      const TStringList& group = groups.Objects(g) ? *groups.Objects(g) : kEmpty;
      QSqlQuery& q = *query_;
      int n = 0;
      auto runChecked = [&](const std::string& sql) {
        const int count = ExecQuery(q, sql);
        if (count < 1) throw EDbError(kTransactionFailed);
        return count;
      };
      if (group.Count() == 3) {
        OpenQuery(q, group.Strings(0));
        const bool exists = q.isValid();
        n = runChecked(group.Strings(exists ? 2 : 1));
      } else if (group.Count() == 6) {
        OpenQuery(q, group.Strings(0));
        if (!q.isValid()) {
          const int width = StrToInt(group.Strings(4));
          TStringList pair;
          pair.Add(group.Strings(1));
          pair.Add(group.Strings(2));
          std::string serial;
          // The two statements form the reading query and the insert; the new serial itself is not
          // kept.
          n = InsideInsert(q, group.Strings(3), width, pair, serial);
        } else {
          n = runChecked(group.Strings(5));
        }
      } else {
        if (group.Empty()) throw EDbError(kTransactionFailed);
        n = runChecked(group.Strings(0));
      }
      total += n;
    }
    Commit();
    // Committed even when no group affected a row; the result is then false.
    return total > 0;
  } catch (const EDbError& e) {
    if (inTransaction) Rollback();
    ShowDbError(e.what());
    return false;
  }
}

// On SQLite the insert and last_insert_rowid() run one after the other; other drivers get both as
// one batch, skipping results until the select. Returns 0 when no id row comes back or after a
// reported error.
long long TDataModule1::InsertAndFetchId(const std::string& sql, const char* identityQuery) {
  lastCallFailed_ = false;
  try {
    ResetQuery();
    QSqlQuery& q = *query_;
    if (dialect_ == TDialect::SQLite) {
      // SQLite runs one statement at a time; the new row's id is last_insert_rowid().
      ExecQuery(q, sql);
      OpenQuery(q, "select last_insert_rowid()");
    } else {
      q.finish();
      if (!q.exec(Q(sql + "\r\n" + identityQuery))) throw EDbError(ErrorText(q.lastError()));
      while (!q.isSelect() && q.nextResult()) {
      }
      q.first();
    }
    return q.isValid() ? q.value(0).toLongLong() : 0;
  } catch (const EDbError& e) {
    ShowDbError(e.what(), "提示");
    return 0;
  }
}

long long TDataModule1::InsertSql(const std::string& sql) {
  return InsertAndFetchId(sql, "select scope_identity() as newId");
}

long long TDataModule1::InsertSqlByAccess(const std::string& sql) {
  return InsertAndFetchId(sql, "select @@identity as id ");
}

// The key is read before re-running the last query, then the rows are scanned for the same integer
// key; if it is gone, the first row is current. Errors throw EDbError to the caller.
void TDataModule1::RefreshAdo(QSqlQuery& dataset, const std::string& keyField) {
  const QVariant key = dataset.value(Q(keyField));
  const long long remembered = key.toLongLong();
  const bool ok = dataset.lastQuery().isEmpty() ? false : dataset.exec(dataset.lastQuery());
  if (!ok) throw EDbError(ErrorText(dataset.lastError()));
  if (!dataset.first()) return;
  while (dataset.isValid() && dataset.value(Q(keyField)).toLongLong() != remembered) dataset.next();
  if (!dataset.isValid()) dataset.first();
}

// Returns to the same row position rather than the same record; a failed re-run is ignored.
void TDataModule1::RefreshAdo2(QSqlQuery& dataset) {
  const int bookmark = dataset.at();
  if (dataset.lastQuery().isEmpty() || !dataset.exec(dataset.lastQuery())) return;
  if (bookmark >= 0) dataset.seek(bookmark);
}

// The reading query binds the full length (prefix plus width) and a LIKE pattern containing the
// prefix. Example: prefix "KH", width 4, highest "KH0099": the prefix is removed, digits "0099"
// become "100", padded to "0100", giving "KH0100". With no row the result is "KH0001". A counter
// longer than the width is not cut: "9999" gives "KH10000".
std::string TDataModule1::NextSerial(QSqlQuery& q, const std::string& prefix, int width,
                                     const std::string& readingQuery) {
  q.finish();
  if (!q.prepare(Q(readingQuery))) throw EDbError(ErrorText(q.lastError()));
  q.bindValue(0, static_cast<int>(prefix.size()) + width);
  q.bindValue(1, Q("%" + prefix + "%"));
  if (!q.exec()) throw EDbError(ErrorText(q.lastError()));
  std::string highest = q.first() ? Trim(FieldText(q.value(0))) : std::string();
  q.finish();
  if (!prefix.empty()) {
    for (size_t p = highest.find(prefix); p != std::string::npos; p = highest.find(prefix))
      highest.erase(p, prefix.size());
  }
  highest = RegexReplace(highest, "[^0-9]", "");
  std::string counter = IncrementDecimal(highest.empty() ? "0" : highest);
  if (width > 0 && counter.size() < static_cast<size_t>(width))
    counter.insert(0, static_cast<size_t>(width) - counter.size(), '0');
  return prefix + counter;
}

// statements[0] reads the highest serial and statements[1] inserts with the new serial bound to
// its first marker, both on the same query.
std::string TDataModule1::WriteSerial(QSqlQuery& q, const std::string& prefix, int width,
                                      const TStringList& statements) {
  const std::string serial = NextSerial(q, prefix, width, statements.Strings(0));
  if (!q.prepare(Q(statements.Strings(1)))) throw EDbError(ErrorText(q.lastError()));
  q.bindValue(0, Q(serial));
  if (!q.exec()) throw EDbError(ErrorText(q.lastError()));
  return serial;
}

// Errors leave `result` empty without a message, and lastCallFailed_ is not touched.
void TDataModule1::GetMaxSn(const std::string& prefix, int width, const std::string& query,
                            std::string& result) {
  result.clear();
  try {
    EnsureOpen();
    ResetQuery();
    result = NextSerial(*query_, prefix, width, query);
    query_->finish();
  } catch (const EDbError&) {
    result.clear();
  }
}

// Reads and inserts in one transaction; `result` holds the serial only after the commit succeeded.
void TDataModule1::InsertSqlBySn(const std::string& prefix, int width,
                                 const TStringList& statements, std::string& result) {
  lastCallFailed_ = false;
  result.clear();
  if (statements.Count() < 2) {
    Dialogs().MessageBox(nullptr, "参数错误,请重试!", "标题", TMsgIcon::Question, TMsgButtons::OK);
    return;
  }
  bool inTransaction = false;
  try {
    EnsureOpen();
    ResetQuery();
    BeginTransaction();
    inTransaction = true;
    const std::string serial = WriteSerial(*query_, prefix, width, statements);
    Commit();
    query_->finish();
    result = serial;
  } catch (const EDbError& e) {
    if (inTransaction) Rollback();
    ShowDbError(e.what(), "执行事务失败,请重试!");
    query_->finish();
    result.clear();
  }
}

// Runs inside the caller's transaction without beginning or committing; any error is rethrown as a
// plain transaction failure so the caller rolls back. Returns the insert's affected-row count.
int TDataModule1::InsideInsert(QSqlQuery& q, const std::string& prefix, int width,
                               const TStringList& statements, std::string& result) {
  result.clear();
  if (statements.Count() < 2) {
    Dialogs().MessageBox(nullptr, "参数错误,请重试!", "标题", TMsgIcon::Question, TMsgButtons::OK);
    return 0;
  }
  try {
    result = WriteSerial(q, prefix, width, statements);
    const int count = q.numRowsAffected();
    q.finish();
    return count;
  } catch (const EDbError&) {
    result.clear();
    throw EDbError(kTransactionFailed);
  }
}

void TDataModule1::InsideInsertSqlBySn(QSqlQuery& query, const std::string& prefix, int width,
                                       const TStringList& statements, std::string& result) {
  InsideInsert(query, prefix, width, statements, result);
}

// The item's text is the value of the row's second field, or its first when there is only one; its
// data is all the row's "field=value" entries, so a row (id 3, name Ann) adds "Ann" carrying both
// entries.
void TDataModule1::initAdvComboBox(QComboBox* box, const std::string& sql) {
  const std::unique_ptr<TStringList> rows = GetCommonList(sql);
  for (size_t i = 0; i < rows->Count(); ++i) {
    const TStringList* fields = rows->Objects(i);
    if (!fields || fields->Empty()) continue;
    const std::string& entry = fields->Strings(fields->Count() >= 2 ? 1 : 0);
    const size_t eq = entry.find('=');
    const std::string text = eq == std::string::npos ? entry : entry.substr(eq + 1);
    QStringList attached;
    for (const std::string& t : fields->Texts()) attached << Q(t);
    box->addItem(Q(text), attached);
  }
}

}  // namespace app
