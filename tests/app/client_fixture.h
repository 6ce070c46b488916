// The fixture of the client command tests: a database file beside a stand-in executable
// directory with two users, the data module connected to it, and dialogs answered by the test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/client_commands.h"
#include "app/data_module.h"
#include "platform/codec.h"
#include "test_support.h"
#include "workbook/xls_workbook.h"

namespace app::test {

inline std::string Fixture(const std::string& name) {
  return std::string(XLSB_FIXTURES_DIR) + "/app/" + name;
}

class ClientCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateDatabase(exe_.Dir() + "tavikjxc.dat",
                   "INSERT INTO [user] (uName) VALUES ('张伟'), ('李娜');");
    ASSERT_TRUE(dm_.DataModuleCreate());
  }

  int Count(const std::string& where = "1=1") {
    std::string n;
    dm_.GetString("select count(*) from Client where " + where, n);
    return std::stoi(n);
  }
  std::string Field(const std::string& field, const std::string& company) {
    std::string v;
    dm_.GetString("select " + field + " from Client where cCompany='" + SqlText(company) + "'", v);
    return v;
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    for (const auto& b : dialogs_.boxes) out.push_back(b.text);
    return out;
  }

  // A template workbook written by the engine, the captions in row 0; encrypted when a password
  // is given.
  std::string WriteTemplate(const std::vector<std::vector<std::u16string>>& rows,
                            const std::string& name = "t.xls",
                            const std::u16string& password = {}) {
    xls::TXLSWorkbook wb;
    wb.WritePassword = password;
    xls::TSheet& s = wb.Sheets()[0];
    for (int c = 0; c < 21; ++c)
      s.SetCellText(c, 0, xls::Utf8ToUtf16(kClientCaptions[static_cast<size_t>(c)]));
    for (size_t r = 0; r < rows.size(); ++r)
      for (size_t c = 0; c < rows[r].size(); ++c)
        if (!rows[r][c].empty())
          s.SetCellText(static_cast<int>(c), static_cast<int>(r) + 1, rows[r][c]);
    const std::string path = exe_.Dir() + name;
    wb.Filename = xls::Utf8ToUtf16(path);
    wb.WriteFile();
    return path;
  }

  // A template row with the company in column C and the province in column D.
  static std::vector<std::u16string> Row(const std::u16string& company,
                                         const std::u16string& area = u"") {
    std::vector<std::u16string> row(21);
    row[2] = company;
    row[3] = area;
    return row;
  }

  FakeDialogs dialogs_;
  ExeDirFixture exe_;
  TDataModule1 dm_;
};

}  // namespace app::test
