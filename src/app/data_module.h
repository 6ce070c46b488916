// The data module: the one database connection of the tool and the SQL helpers every window
// uses. Each helper runs on the one shared query, copies what it needs out of it, catches its own
// database errors (shown in a message box) and hands the caller a neutral result.
#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/connection.h"
#include "app/logic.h"
#include "app/string_list.h"

class QAbstractItemModel;
class QAction;
class QComboBox;
class QSqlError;
class QSqlQueryModel;
class QTableView;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace app {

// Texts bound to a statement's markers (UTF-8), and the texts of one fetched row (UTF-16).
using TBoundTexts = std::vector<std::string_view>;
using TTextRow = std::vector<std::u16string_view>;

// A database failure inside the helpers; its message is what the user sees.
class EDbError : public std::runtime_error {
 public:
  explicit EDbError(const std::string& message) : std::runtime_error(message) {}
};

class TAdvTreeComboBox;
class TDBLookupComboBox;

// The click handler of a menu item; it receives the item clicked.
using TMenuClick = std::function<void(QAction* sender)>;

class TDataModule1 {
 public:
  TDataModule1();
  ~TDataModule1();
  TDataModule1(const TDataModule1&) = delete;
  TDataModule1& operator=(const TDataModule1&) = delete;

  // Start-up: reads tool.ini beside the executable and connects. On failure it tells the user,
  // shows the connection dialog and ends the process; it returns false only when the process
  // end did not happen (a test's dialogs).
  bool DataModuleCreate();
  // Reads tool.ini beside the executable and connects; false on failure (nothing shown).
  bool ConnectFromSettings();
  // Opens ADOConnection1 on the target; false when it cannot be opened.
  bool Connect(const TDbTarget& target);
  bool Connected() const;
  QSqlDatabase Connection() const;
  TDialect Dialect() const { return dialect_; }
  const TConnectionData& ConnectionData() const { return connectionData_; }

  std::unique_ptr<TStringList> GetCommonList(const std::string& sql);
  // Runs the query and hands every row to the callback without keeping the rows (for results too
  // large for a row list). A database error shows the box as GetCommonList does and gives false;
  // an exception of the callback passes through.
  bool ForEachRow(const std::string& sql,
                  const std::function<void(const QSqlQuery& row)>& callback);
  // The same with the texts FieldText gives for the named fields of each row, in the order
  // named, found as QSqlRecord::indexOf finds them (a name the result lacks gives empty texts).
  // The texts are valid during the call only.
  bool ForEachTextRow(const std::string& sql, const std::vector<std::string>& fields,
                      const std::function<void(const TTextRow& row)>& callback);
  std::unique_ptr<TStringList> GetList(const std::string& sql);
  void GetString(const std::string& sql, std::string& result);
  std::unique_ptr<TStringList> GetCommonInfo(const std::string& sql);
  bool IsExitSQl(const std::string& sql);
  int UpdateSQl(const std::string& sql);
  int UpdateSQlList(const TStringList& statements, int check);
  // The same, asking `proceed` after each statement with the number run so far: when it says
  // false the transaction is rolled back and -1 returned (no box shown).
  int UpdateSQlList(const TStringList& statements, int check,
                    const std::function<bool(size_t done)>& proceed);
  // One statement prepared once and run for each of `rows` rows in one transaction, the row's
  // texts (filled by `texts`) bound to its '?' markers in order: values never become SQL text.
  // `proceed` and the results are UpdateSQlList's: 1 when committed, 0 after a database error
  // (box shown, rolled back), -1 when `proceed` said false (rolled back, no box).
  int UpdateSQlRows(const std::string& sql, size_t rows,
                    const std::function<void(size_t row, TBoundTexts& texts)>& texts,
                    const std::function<bool(size_t done)>& proceed);
  bool UpdateSQlListByList(const TStringList& groups);
  long long InsertSql(const std::string& sql);
  long long InsertSqlByAccess(const std::string& sql);
  void RefreshAdo(QSqlQuery& dataset, const std::string& keyField);
  void RefreshAdo2(QSqlQuery& dataset);
  void GetMaxSn(const std::string& prefix, int width, const std::string& query,
                std::string& result);
  void InsertSqlBySn(const std::string& prefix, int width, const TStringList& statements,
                     std::string& result);
  void InsideInsertSqlBySn(QSqlQuery& query, const std::string& prefix, int width,
                           const TStringList& statements, std::string& result);
  void initAdvComboBox(QComboBox* box, const std::string& sql);

  // True when the last helper called met a database error (its box was shown). Callers that
  // must not go on with a partial or neutral result ask this.
  bool LastCallFailed() const { return lastCallFailed_; }

  // List, tree and menu fillers (data_module_fillers.cpp). Level codes are texts like "1.3.2";
  // their depth is the number of full stops, and rows come in tree order.
  void initComboBox(QComboBox* box, const std::string& sql);
  void initRzComboBox(QComboBox* box, const std::string& sql);
  // A root node, then one node per row by level code, depths 0 to 9.
  void initTreeByPoint(QTreeWidget* tree, const std::string& rootCaption,
                       const std::string& captionField, const std::string& levelField,
                       const std::string& idField, const std::string& sql);
  // A check tree from the fields moduleId, moduleName and moduleId2; errors are ignored.
  void initRzCheckTree(QTreeWidget* tree, const std::string& sql, const std::string& rootCaption);
  void InitTreeViewArray(TCommonInfoArray& array, const std::string& sql);
  // Children of parentNode (top level when none): every record whose parent id is parent's id,
  // recursively; listed in the reverse of the array's order.
  void initTreeView(QTreeWidget* tree, const TCommonBean& parent, const TCommonInfoArray& array,
                    QTreeWidgetItem* parentNode);
  void initRZTreeView(QTreeWidget* tree, const TCommonBean& parent, const TCommonInfoArray& array,
                      QTreeWidgetItem* parentNode);
  void initAdvTreeComboBox(TAdvTreeComboBox* box, const TCommonBean& parent,
                           const TCommonInfoArray& array, QTreeWidgetItem* parentNode);
  void SelectAdvTreeComboBox(TAdvTreeComboBox* box, const std::string& text);
  // menu is a QMenu or a QMenuBar. The menu source is "base$id$caption$unused$parent field$
  // top parent value$tail"; with fewer than seven parts nothing is added.
  void initMenu(QWidget* menu, const std::string& menuSource, const TMenuClick& handler);
  void initMenuByTms(QWidget* menu, const std::string& menuSource, const TMenuClick& handler);
  void DoSubMenu(QAction* item, const std::string& base, const TMenuClick& handler,
                 const std::string& tail, const std::string& parentValue,
                 const std::string& parentField, const std::string& unused,
                 const std::string& captionField, const std::string& idField);
  // One item per row by level code, depths 0 to 8; every item gets the handler.
  void initMenuByPointByTms(QWidget* menu, const std::string& sql, const TMenuClick& handler,
                            const std::string& captionField, const std::string& levelField);
  void InitAdvDBLookupComboBox(TDBLookupComboBox* box, const std::string& sql, int width,
                               int lookupColumn);
  void InitDBLookupComboboxEh(TDBLookupComboBox* box, const std::string& sql, int width,
                              int keyIndex);
  // The grid's columns and the dataset's rows into a new workbook (grid_export.cpp); true when
  // the file was written.
  bool DbGridSaveToExcel(QTableView* grid, QAbstractItemModel* dataset,
                         const std::string& defaultName);

  QSqlQuery& ADOQuery1() { return *query_; }

 private:
  // Runs `body` in one transaction on the shared query: 1 when it returns true and the
  // transaction commits, -1 when it returns false (rolled back, no box), 0 after a database
  // error (box shown, rolled back).
  int RunInTransaction(const std::function<bool()>& body);
  void ResetQuery();
  void EnsureOpen();
  void OpenQuery(QSqlQuery& q, const std::string& sql);
  int ExecQuery(QSqlQuery& q, const std::string& sql);
  void BeginTransaction();
  void Commit();
  void Rollback();
  std::string NextSerial(QSqlQuery& q, const std::string& prefix, int width,
                         const std::string& readingQuery);
  // The next serial by statements[0], written with statements[1]; returns it.
  std::string WriteSerial(QSqlQuery& q, const std::string& prefix, int width,
                          const TStringList& statements);
  int InsideInsert(QSqlQuery& q, const std::string& prefix, int width,
                   const TStringList& statements, std::string& result);
  long long InsertAndFetchId(const std::string& sql, const char* identityQuery);
  void ShowDbError(const std::string& message, const char* caption = nullptr);
  void FailurePath();
  // GetCommonList with values bound to the statement's '?' markers in order.
  std::unique_ptr<TStringList> CommonList(const std::string& sql, const QVariantList& values);
  void FillTree(QTreeWidget* tree, const TCommonBean& parent, const TCommonInfoArray& array,
                QTreeWidgetItem* parentNode, bool allFields);
  void MenuFromSource(QWidget* menu, const std::string& menuSource, const TMenuClick& handler,
                      bool suspendUpdates);
  // False when a database error stopped the building.
  bool SubMenu(QAction* item, const std::string& base, const TMenuClick& handler,
               const std::string& tail, const std::string& parentValue,
               const std::string& parentField, const std::string& captionField,
               const std::string& idField, std::unordered_set<std::string>& path);
  // A query model on the connection with every row fetched; none after a database error (shown).
  QSqlQueryModel* LookupModel(const std::string& sql);

  QString connectionName_;
  std::unique_ptr<QSqlQuery> query_;
  TDialect dialect_ = TDialect::SQLite;
  TConnectionData connectionData_;
  bool lastCallFailed_ = false;
};

// The data module of the process, set while one exists.
extern TDataModule1* DataModule1;

// The message of a database error.
std::string ErrorTextOf(const QSqlError& error);
// Text of a field value: NULL gives the empty text.
std::string FieldText(const QVariant& value);
// The decimal digits of a counter plus one ("0041" → "42", "" → "1").
std::string IncrementDecimal(const std::string& digits);

}  // namespace app
