// .xlsx templates import exactly as the same template saved as .xls; hostile archives are refused
// with a message.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <cstdlib>

#include "client_fixture.h"
#include "ooxml/xlsx_reader.h"
#include "workbook/cell_formats.h"

namespace app {
namespace {

using test::ClientCommandsTest;

// Asks the shell's command -v, whose exit status is 0 only when the program is found.
bool HaveCommand(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a program; its standard error when it fails, else empty.
std::string RunProgram(const QString& program, const QStringList& args) {
  // Waits at most three minutes. An empty result means success.
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(180000)) return program.toStdString() + " did not finish";
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
    return program.toStdString() + " failed: " + p.readAllStandardError().toStdString();
  return {};
}

class XlsxImportTest : public ClientCommandsTest {
 protected:
  // The rows of Client as the import left them (fields the import fills), one line each.
  std::string Rows() {
    // Orders rows by cId so the text follows insertion order. Each field is followed by |, which
    // keeps empty fields visible.
    std::string out;
    dm_.ForEachRow(
        "select cCompany,cArea,cSquare,cAddress,cLinkman,cZhiwei,cMobile,cZip,cTel,cFax,"
        "cHomepage,cEmail,cTrade,cStrade,cType,cStart,cSource,cInfo,cUser,cBeizhu,cYn from "
        "Client order by cId",
        [&](const QSqlQuery& q) {
          for (int i = 0; i < 21; ++i) out += q.value(i).toString().toStdString() + "|";
          out += "\n";
        });
    return out;
  }

  // A template of two client sheets with texts, numbers and dates in several formats, a
  // boolean, and a row of each reason to leave a row out; dates in the 1900 or 1904 system.
  std::string RichTemplate(bool date1904) {
    xls::TXLSWorkbook wb;
    wb.SetDate1904(date1904);
    // Adds a cell format with the given number format and returns its index, the last in the list.
    auto xf = [&](const char16_t* format) {
      wb.CellFormats().AddFormat()->SetNumberFormatText(format);
      return wb.CellFormats().Count() - 1;
    };
    const int zip = xf(u"000000"), date = xf(u"yyyy-mm-dd"), money = xf(u"#,##0.00"),
              time = xf(u"h:mm"), percent = xf(u"0.0%");
    auto fill = [&](xls::TSheet& s, const std::u16string& prefix) {
      for (int c = 0; c < 21; ++c)
        s.SetCellText(c, 0, xls::Utf8ToUtf16(kClientCaptions[static_cast<size_t>(c)]));
      for (int r = 1; r <= 6; ++r) {
        s.SetCellText(2, r, prefix + xls::Utf8ToUtf16(std::to_string(r)));
        s.SetCellText(3, r, u"浙江");
        s.AddFloatCell(6, r, zip, 310000 + r);
        // Format index 15 is used as given, not created by xf.
        s.AddFloatCell(9, r, 15, 13800000000.0 + r);
        // r/24 is r hours, and r/8 is 12.5% times r.
        s.AddFloatCell(10, r, time, r / 24.0);
        s.AddFloatCell(17, r, percent, r / 8.0);
        // Row r gets 2024-03-05 plus r days, so row 1 gives 2024-03-06, which the first test looks
        // for.
        s.AddFloatCell(19, r, date, (date1904 ? 43894 : 45356) + r);  // 2024-03-05 + r
        s.AddFloatCell(20, r, money, 1234.5 * r);
      }
      s.AddBooleanCell(18, 1, 15, true);
      // The apostrophe and quotes check that the text reaches the database without being altered
      // by quoting.
      s.SetCellText(5, 2, u"O'Brien \"路\" 1号");
    };
    xls::TSheet& first = wb.Sheets()[0];
    fill(first, u"甲");
    // Rows 7 and 8 of each sheet are the rows to leave out. Each sheet still inserts its 6 filled
    // rows, 12 in all.
    first.SetCellText(2, 7, u"已有");      // in the table
    first.SetCellText(4, 8, u"没有名称");  // no company
    xls::TSheet& second = wb.Sheets().Add();
    second.SetName(u"客户二");
    fill(second, u"乙");
    // 甲3 is the company of the first sheet's cell row 3.
    second.SetCellText(2, 7, u"甲3");     // repeats the first sheet
    second.SetCellText(2, 8, u"长地址");  // too long
    // 300 characters, past the 255 allowed.
    second.SetCellText(5, 8, std::u16string(300, u'长'));
    const std::string path = exe_.Dir() + (date1904 ? "rich1904.xls" : "rich.xls");
    wb.Filename = xls::Utf8ToUtf16(path);
    wb.WriteFile();
    return path;
  }

  struct Imported {
    TImportOutcome outcome;
    std::vector<std::string> messages;
    std::string rows;
  };
  // Resets Client to the single row 已有 and clears earlier messages, so every import of a source
  // and of its .xlsx copies starts from the same table. Errors are kept, prefixed with "error: ",
  // among the messages.
  Imported ImportFresh(const std::string& path) {
    dm_.UpdateSQl("delete from Client");
    dm_.UpdateSQl("insert into Client (cCompany, cYn) values ('已有', '0')");
    dialogs_.boxes.clear();
    Imported r;
    r.outcome = Import(dm_, nullptr, path, "张伟", xls::TLocaleSettings::English());
    r.messages = Texts();
    for (const auto& e : dialogs_.errors) r.messages.push_back("error: " + e);
    dialogs_.errors.clear();
    r.rows = Rows();
    return r;
  }
};

TEST_F(XlsxImportTest, SavedByLibreOfficeAndGnumericImportsAsTheXlsDoes) {
  // Skipped rather than failed when either converter is not installed.
  if (!HaveCommand("soffice") || !HaveCommand("ssconvert"))
    GTEST_SKIP() << "LibreOffice (soffice) and Gnumeric (ssconvert) are needed";
  const QString dir = QString::fromStdString(exe_.Dir());
  // Templates that import, and templates whose header fails a check (the same message).
  const std::vector<std::string> sources = {RichTemplate(false),
                                            RichTemplate(true),
                                            test::Fixture("template_filled.xls"),
                                            test::Fixture("template_22_columns.xls"),
                                            test::Fixture("template_bad_third.xls"),
                                            test::Fixture("template_company_caption.xls")};
  // The profile folder inside the test directory keeps LibreOffice from using the user's own
  // profile. All sources are converted in one run into dir/lo.
  QStringList loArgs = {"-env:UserInstallation=file://" + dir + "lo-profile",
                        "--headless",
                        "--convert-to",
                        "xlsx",
                        "--outdir",
                        dir + "lo"};
  for (const std::string& source : sources) loArgs << QString::fromStdString(source);
  ASSERT_EQ(RunProgram("soffice", loArgs), "");
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    const Imported expected = ImportFresh(source);
    // Only the generated templates are checked for success, because some fixtures are expected to
    // fail the header check.
    if (source.find("rich") != std::string::npos) {
      ASSERT_EQ(expected.outcome.result, TCommandResult::Done);
      EXPECT_EQ(expected.outcome.inserted, 12);
      EXPECT_NE(expected.rows.find("|2024-03-06|"), std::string::npos) << expected.rows;
    }
    // completeBaseName drops only the last suffix, which gives the name LibreOffice uses for its
    // output.
    const QString base = QFileInfo(QString::fromStdString(source)).completeBaseName();
    const std::string byLibreOffice = exe_.Dir() + "lo/" + base.toStdString() + ".xlsx";
    const std::string byGnumeric = exe_.Dir() + base.toStdString() + ".gnumeric.xlsx";
    ASSERT_EQ(RunProgram("ssconvert",
                         {QString::fromStdString(source), QString::fromStdString(byGnumeric)}),
              "");
    for (const std::string& xlsx : {byLibreOffice, byGnumeric}) {
      SCOPED_TRACE(xlsx);
      const Imported got = ImportFresh(xlsx);
      // Each converted copy must match the .xls import in result, count, messages, skip report and
      // stored rows.
      EXPECT_EQ(got.outcome.result, expected.outcome.result);
      EXPECT_EQ(got.outcome.inserted, expected.outcome.inserted);
      EXPECT_EQ(got.messages, expected.messages);
      EXPECT_EQ(SkipReportCsv(got.outcome.skipped), SkipReportCsv(expected.outcome.skipped));
      EXPECT_EQ(got.rows, expected.rows);
    }
  }
}

// Archives built by a script: each is refused with a message naming what is wrong, and nothing
// is written.
TEST_F(XlsxImportTest, HostileArchivesAreRefused) {
  // Writes a minimal .xlsx with one sheet holding one caption, then alters it by the case name
  // given as the second argument. A name matching no branch, such as plain, leaves the archive
  // well formed.
  const std::string script = R"PY(
import sys, zipfile, io
out, case = sys.argv[1], sys.argv[2]
ct = '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>'
rels = ('<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>')
wb = ('<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
      'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>'
      '<sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>')
wbrels = ('<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
          '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>')
sheet = ('<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
         '<row r="1"><c r="A1" t="inlineStr"><is><t>部门</t></is></c></row></sheetData></worksheet>')
parts = {'[Content_Types].xml': ct, '_rels/.rels': rels, 'xl/workbook.xml': wb,
         'xl/_rels/workbook.xml.rels': wbrels, 'xl/worksheets/sheet1.xml': sheet}
extra = []
if case == 'dotdot':
    extra.append(('../../evil.xml', '<x/>'))
elif case == 'bomb':
    parts['xl/worksheets/sheet1.xml'] = sheet.replace('<sheetData>', '<sheetData>' + ' ' * (64 << 20))
elif case == 'nested':
    inner = io.BytesIO()
    with zipfile.ZipFile(inner, 'w') as z:
        z.writestr('a.xml', '<a/>')
    parts['xl/worksheets/sheet1.xml'] = inner.getvalue()
elif case == 'missing':
    del parts['xl/worksheets/sheet1.xml']
elif case == 'doctype':
    parts['xl/worksheets/sheet1.xml'] = ('<?xml version="1.0"?><!DOCTYPE l [<!ENTITY a "aaaaaaaaaa">'
        '<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]><worksheet>&b;</worksheet>')
elif case == 'big':
    import random
    random.seed(7)
    parts['xl/sharedStrings.xml'] = bytes(random.getrandbits(8) for _ in range(3 << 20))
    parts['xl/_rels/workbook.xml.rels'] = wbrels.replace('</Relationships>',
        '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>')
elif case == 'deep':
    parts['xl/worksheets/sheet1.xml'] = '<worksheet>' + '<x>' * 100000 + '</x>' * 100000 + '</worksheet>'
buf = io.BytesIO()
with zipfile.ZipFile(buf, 'w', zipfile.ZIP_DEFLATED) as z:
    for name, data in list(parts.items()) + extra:
        z.writestr(zipfile.ZipInfo(name), data, zipfile.ZIP_DEFLATED)
data = buf.getvalue()
if case == 'truncated':
    data = data[:data.rfind(b'PK\x01\x02') + 20]  # ends inside the last central directory entry
open(out, 'wb').write(data)
)PY";
  // Each case pairs with a text that the error message must contain.
  const std::pair<const char*, const char*> cases[] = {
      {"dotdot", "unsafe path: ../../evil.xml"},
      {"bomb", "xl/worksheets/sheet1.xml inflates more than 200 times its packed size"},
      {"nested", "xl/worksheets/sheet1.xml is itself an archive"},
      {"missing", "lacks its part xl/worksheets/sheet1.xml"},
      {"doctype", "declares a document type"},
      {"deep", "nest too deep"},
      {"truncated", "not a readable ZIP archive"},
  };
  ASSERT_EQ(dm_.UpdateSQl("insert into Client (cCompany) values ('已有')"), 1);
  for (const auto& [name, message] : cases) {
    SCOPED_TRACE(name);
    const std::string path = exe_.Dir() + name + ".xlsx";
    ASSERT_EQ(test::RunPython(script, {QString::fromStdString(path), name}), "");
    dialogs_.errors.clear();
    EXPECT_EQ(Import(dm_, nullptr, path, "张伟").result, TCommandResult::Failed);
    ASSERT_EQ(dialogs_.errors.size(), 1u);
    // rfind at position 0 checks that the message starts with this prefix and the path.
    EXPECT_EQ(dialogs_.errors[0].rfind("无法读取Excel文件:" + path + "\n", 0), 0u);
    EXPECT_NE(dialogs_.errors[0].find(message), std::string::npos) << dialogs_.errors[0];
    // Still only 已有, so no case wrote any row.
    EXPECT_EQ(Count(), 1);
  }
  // A part that packs poorly but inflates past the size limit.
  struct Sink : ooxml::TXlsxSink {
    // Every callback ignores its data. Only whether ReadXlsx throws matters here.
    void Book(const ooxml::TXlsxBook&) override {}
    void BeginSheet(const std::string&) override {}
    void Cell(const ooxml::TXlsxCell&) override {}
    void EndSheet(const ooxml::TXlsxArea&) override {}
  } sink;
  const std::string big = exe_.Dir() + "big.xlsx";
  ASSERT_EQ(test::RunPython(script, {QString::fromStdString(big), "big"}), "");
  ooxml::TXlsxLimits limits;
  // 2 << 20 is 2097152 bytes, below the 3 << 20 random bytes of the shared strings part. Random
  // data packs poorly, so only the size limit can stop it.
  limits.zip.maxPartBytes = 2 << 20;
  try {
    ooxml::ReadXlsx(big, sink, {}, limits);
    // Reached only when ReadXlsx returned without throwing.
    ADD_FAILURE() << "read";
  } catch (const xls::EXLSError& e) {
    EXPECT_STREQ(e.what(), "The .xlsx part xl/sharedStrings.xml inflates beyond 2097152 bytes");
  }

  // The well-formed archive of the script reads (its one sheet fails the column check).
  const std::string plain = exe_.Dir() + "plain.xlsx";
  ASSERT_EQ(test::RunPython(script, {QString::fromStdString(plain), "plain"}), "");
  // The one-caption sheet is rejected by the column count check, showing that the archive itself
  // was read.
  EXPECT_EQ(Import(dm_, nullptr, plain, "张伟").result, TCommandResult::Rejected);
  EXPECT_EQ(Texts().back(), "Excel列数[1]和导入模板列数[21]不一致!");
}

}  // namespace
}  // namespace app
