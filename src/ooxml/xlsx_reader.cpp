/*
 * Reads an .xlsx package from a path or from bytes and hands its content to a sink: the book
 * settings and styles first, then each worksheet's cells in workbook order. ReadArchive follows
 * the relationships from the package root to the workbook part, and from there to the styles,
 * shared strings and worksheet parts, parsing each with an XML handler. The style and
 * shared-string tables filled first are what TSheetHandler checks style indexes against and
 * resolves string cells from; a text-byte counter is shared by all sheet handlers. Breaking a
 * limit raises an error, and progress is a percentage of the worksheets' declared sizes.
 */
#include "ooxml/xlsx_reader.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>

#include "ooxml/xml_stream.h"
#include "platform/error.h"

namespace ooxml {

namespace {

// Relationship types, told apart by their last segment (transitional and strict share it).
constexpr std::string_view kOfficeDocument = "/officeDocument";
constexpr std::string_view kWorksheet = "/worksheet";
constexpr std::string_view kStyles = "/styles";
constexpr std::string_view kSharedStrings = "/sharedStrings";
// Number format ids from here on are the workbook's own (below: built in).
constexpr int kFirstCustomFormat = 164;

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The part's folder with its trailing slash: "xl/workbook.xml" gives "xl/", and a name without a
// slash gives "".
std::string Folder(const std::string& part) {
  const size_t slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels"; the package root "" gives "_rels/.rels".
std::string RelsPartOf(const std::string& part) {
  const size_t slash = part.rfind('/');
  const std::string name = slash == std::string::npos ? part : part.substr(slash + 1);
  return Folder(part) + "_rels/" + name + ".rels";
}

// The whole text must be a decimal int, with an optional leading minus. A null or empty text,
// overflow or trailing characters ("12a") raise, with `what` naming the field.
int ToInt(const char* text, const char* what) {
  int v = 0;
  const std::string_view s(text ? text : "");
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size())
    xls::Raise(std::string("The .xlsx file has a bad ") + what + ": " + std::string(s));
  return v;
}

struct TRelationship {
  std::string type, target;
};

class TRelsHandler : public TXmlHandler {
 public:
  std::map<std::string, TRelationship> rels;
  void Start(std::string_view name, const char* const* a) override {
    if (name != "Relationship") return;
    const char* mode = Attribute(a, "TargetMode");
    const char* id = Attribute(a, "Id");
    const char* type = Attribute(a, "Type");
    const char* target = Attribute(a, "Target");
    // Relationships are keyed by Id; entries missing Id, Type or Target, and external targets, are
    // skipped, and a repeated Id overwrites the earlier one.
    if (id && type && target && !(mode && std::string_view(mode) == "External"))
      rels[id] = {type, target};
  }
  void End(std::string_view) override {}
};

// The relationships of a part (none when it has no relationship part).
std::map<std::string, TRelationship> ReadRels(const TZipArchive& zip, const std::string& part,
                                              int maxDepth, bool required) {
  const std::string rels = RelsPartOf(part);
  // An optional part without a relationship part has no relationships.
  if (!required && !zip.Has(rels)) return {};
  TRelsHandler h;
  ParsePart(zip, rels, h, {}, maxDepth);
  return std::move(h.rels);
}

struct TSheetRef {
  std::string name, id;
};

class TWorkbookHandler : public TXmlHandler {
 public:
  bool date1904 = false;
  std::vector<TSheetRef> sheets;
  void Start(std::string_view name, const char* const* a) override {
    if (name == "workbookPr") {
      const char* v = Attribute(a, "date1904");
      // Only "1" and "true" turn the 1904 date system on.
      date1904 = v && (std::string_view(v) == "1" || std::string_view(v) == "true");
    } else if (name == "sheet") {
      const char* n = Attribute(a, "name");
      const char* id = Attribute(a, "id");
      if (!n || !id) xls::Raise("The .xlsx workbook lists a sheet without name or relationship");
      sheets.push_back({n, id});
    }
  }
  void End(std::string_view) override {}
};

// Formats are mapped from numFmtId to code wherever numFmt appears. One style is kept per xf
// inside cellXfs in document order, so a cell's s attribute indexes it; an xf elsewhere is
// ignored, and an xf without numFmtId gets 0.
class TStylesHandler : public TXmlHandler {
 public:
  std::map<int, std::string> codes;
  std::vector<TXlsxStyle> styles;
  void Start(std::string_view name, const char* const* a) override {
    if (name == "numFmt") {
      const char* code = Attribute(a, "formatCode");
      codes[ToInt(Attribute(a, "numFmtId"), "number format id")] = code ? code : "";
    } else if (name == "cellXfs") {
      inCellXfs_ = true;
    } else if (name == "xf" && inCellXfs_) {
      const char* id = Attribute(a, "numFmtId");
      styles.push_back({id ? ToInt(id, "number format id") : 0, {}});
    }
  }
  void End(std::string_view name) override {
    if (name == "cellXfs") inCellXfs_ = false;
  }

 private:
  bool inCellXfs_ = false;
};

// Each si opens a string, and the text of its t elements is joined, so rich-text runs become one
// string. phonetic_ counts open rPh elements so that their t text is left out, and text before the
// first si is dropped. The limit is checked before a string is added.
class TSharedStringsHandler : public TXmlHandler {
 public:
  explicit TSharedStringsHandler(size_t limit) : limit_(limit) {}
  std::vector<std::string> strings;
  void Start(std::string_view name, const char* const*) override {
    if (name == "si") {
      if (strings.size() >= limit_)
        xls::Raise(xls::Format("The .xlsx file has more than %zu shared strings", limit_));
      strings.emplace_back();
    } else if (name == "rPh") {
      ++phonetic_;  // reading aids shown above the text, not part of it
    } else if (name == "t" && !strings.empty() && phonetic_ == 0) {
      inText_ = true;
    }
  }
  void End(std::string_view name) override {
    if (name == "rPh") --phonetic_;
    if (name == "t") inText_ = false;
  }
  void Text(std::string_view text) override {
    if (inText_) strings.back() += text;
  }

 private:
  size_t limit_;
  int phonetic_ = 0;
  bool inText_ = false;
};

// "AB12" -> column 27, row 11; false when it is no cell reference.
bool ParseCellRef(std::string_view ref, int& col, int& row) {
  size_t i = 0;
  int64_t c = 0, r = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z' && i < 4)
    c = c * 26 + (ref[i++] - 'A' + 1);
  // i==0 means there are no letters; i==ref.size() means there are no digits.
  if (i == 0 || i == ref.size()) return false;
  const size_t digits = i;
  while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9' && i - digits < 8)
    r = r * 10 + (ref[i++] - '0');
  if (i != ref.size() || i == digits || r == 0) return false;
  col = static_cast<int>(c - 1);
  row = static_cast<int>(r - 1);
  return true;
}

// Tracks the current row and column so that a row or cell without an r attribute follows the one
// before it. The text of v, or of an inline t outside rPh, is gathered into value_, and the cell
// is handed to the sink when c closes.
class TSheetHandler : public TXmlHandler {
 public:
  // textBytes: the bytes of text handed over so far, for all the sheets.
  TSheetHandler(TXlsxSink& sink, const std::vector<std::string>& strings, const TXlsxLimits& limits,
                size_t styleCount, uint64_t& textBytes)
      : sink_(sink),
        strings_(strings),
        limits_(limits),
        styleCount_(styleCount),
        textBytes_(textBytes) {}
  TXlsxArea area;

  void Start(std::string_view name, const char* const* a) override {
    if (name == "dimension") {
      const char* ref = Attribute(a, "ref");
      if (ref) ReadDimension(ref);
    } else if (name == "row") {
      const char* r = Attribute(a, "r");
      // Rows count from 1; the number is checked before it is made 0-based.
      const int number = r ? ToInt(r, "row number") : row_ + 2;
      if (number < 1 || number > limits_.maxRows)
        xls::Raise(xls::Format("The .xlsx sheet has a bad row number: %d", number));
      row_ = number - 1;
      col_ = -1;
    } else if (name == "c") {
      // A cell outside any row lands on row 0.
      if (row_ < 0) row_ = 0;
      const char* r = Attribute(a, "r");
      // The default is the next column on the current row. A reference overrides both, but it does
      // not change row_, so a later cell without a reference stays on the row element's row.
      int col = col_ + 1, row = row_;
      if (r && (!ParseCellRef(r, col, row) || col >= limits_.maxCols || row >= limits_.maxRows))
        xls::Raise("The .xlsx sheet has a bad cell reference: " + std::string(r));
      // A cell without a reference follows the one before it, within the columns as well.
      if (col >= limits_.maxCols)
        xls::Raise(xls::Format("The .xlsx sheet has a cell beyond column %d", limits_.maxCols));
      col_ = col;
      cell_ = TXlsxCell{};
      cell_.col = col;
      cell_.row = row;
      const char* s = Attribute(a, "s");
      cell_.style = s ? ToInt(s, "cell style") : 0;
      // styleCount_ is never 0, because ReadArchive adds a default style, so style 0 is always
      // valid.
      if (cell_.style < 0 || (cell_.style > 0 && static_cast<size_t>(cell_.style) >= styleCount_))
        cell_.style = 0;  // a style the workbook does not have: the default one
      const char* t = Attribute(a, "t");
      // A cell without a type is a number.
      type_ = t ? t : "n";
      value_.clear();
      hasValue_ = false;
      inCell_ = true;
    } else if (inCell_ && name == "v") {
      collect_ = true;
      hasValue_ = true;
    } else if (inCell_ && name == "rPh") {
      ++phonetic_;
    } else if (inCell_ && name == "t" && phonetic_ == 0) {
      collect_ = true;
      hasValue_ = true;
    }
  }

  void End(std::string_view name) override {
    if (name == "v" || name == "t") {
      collect_ = false;
    } else if (name == "rPh" && phonetic_ > 0) {
      --phonetic_;
    } else if (name == "c" && inCell_) {
      inCell_ = false;
      Emit();
    }
  }

  void Text(std::string_view text) override {
    if (collect_) value_ += text;
  }

 private:
  // "A1:C5" gives columns 0-2 and rows 0-4; a single reference gives a one-cell area, and min/max
  // order reversed corners. A malformed reference leaves area unchanged.
  void ReadDimension(std::string_view ref) {
    const size_t colon = ref.find(':');
    int c1, r1, c2, r2;
    if (!ParseCellRef(ref.substr(0, colon), c1, r1)) return;
    if (colon == std::string_view::npos) {
      c2 = c1;
      r2 = r1;
    } else if (!ParseCellRef(ref.substr(colon + 1), c2, r2)) {
      return;
    }
    area = {true, std::min(c1, c2), std::min(r1, r2), std::max(c1, c2), std::max(r1, r2)};
  }

  void Emit() {
    // The cell goes out with the default kind of a fresh TXlsxCell.
    if (!hasValue_) {
      sink_.Cell(cell_);  // a formatted empty cell
      return;
    }
    if (type_ == "s") {
      // Shared strings were unescaped when loaded, so they are not unescaped again here.
      const int index = ToInt(value_.c_str(), "shared string index");
      if (index < 0 || static_cast<size_t>(index) >= strings_.size())
        xls::Raise(
            xls::Format("The .xlsx sheet names shared string %d of %zu", index, strings_.size()));
      cell_.kind = TXlsxValue::Text;
      cell_.text = strings_[static_cast<size_t>(index)];
    } else if (type_ == "str" || type_ == "inlineStr" || type_ == "d") {
      cell_.kind = TXlsxValue::Text;
      cell_.text = UnescapeXlsxText(value_);
    } else if (type_ == "b") {
      cell_.kind = TXlsxValue::Boolean;
      cell_.number = value_ == "1" || value_ == "true" ? 1 : 0;
    } else if (type_ == "e") {
      cell_.kind = TXlsxValue::Error;
      cell_.text = value_;
    } else {
      // A number cell with an empty value is passed on as an empty cell.
      if (value_.empty()) {
        sink_.Cell(cell_);
        return;
      }
      const auto [end, ec] =
          std::from_chars(value_.data(), value_.data() + value_.size(), cell_.number);
      if (ec != std::errc() || end != value_.data() + value_.size())
        xls::Raise("The .xlsx sheet has a bad number: " + value_.substr(0, 40));
      cell_.kind = TXlsxValue::Number;
    }
    // Only text kinds add bytes, since cell_ starts with empty text. The total runs across all
    // sheets because textBytes_ is shared.
    textBytes_ += cell_.text.size();
    if (textBytes_ > limits_.maxTextBytes)
      xls::Raise(xls::Format("The .xlsx cells hold more than %llu bytes of text",
                             static_cast<unsigned long long>(limits_.maxTextBytes)));
    sink_.Cell(cell_);
  }

  TXlsxSink& sink_;
  const std::vector<std::string>& strings_;
  const TXlsxLimits& limits_;
  size_t styleCount_;
  uint64_t& textBytes_;
  int row_ = -1, col_ = -1;
  TXlsxCell cell_;
  std::string type_, value_;
  bool inCell_ = false, collect_ = false, hasValue_ = false;
  int phonetic_ = 0;
};

}  // namespace

// Decodes "_xHHHH_" escapes into UTF-8: "_x000D_" becomes one byte 0x0D, and "_x00E9_" becomes
// 0xC3 0xA9. Text without "_x" is returned as it is.
std::string UnescapeXlsxText(const std::string& text) {
  if (text.find("_x") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned v = 0;
    // i + 6 < size keeps the closing "_" in range, and the parse has to use exactly the four hex
    // digits.
    if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && text[i + 6] == '_' &&
        std::from_chars(text.data() + i + 2, text.data() + i + 6, v, 16).ptr ==
            text.data() + i + 6) {
      // The code unit as UTF-8 (a lone surrogate becomes U+FFFD).
      if (v >= 0xD800 && v <= 0xDFFF) v = 0xFFFD;
      if (v < 0x80) {
        out += static_cast<char>(v);
      } else if (v < 0x800) {
        out += static_cast<char>(0xC0 | (v >> 6));
        out += static_cast<char>(0x80 | (v & 0x3F));
      } else {
        out += static_cast<char>(0xE0 | (v >> 12));
        out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (v & 0x3F));
      }
      // Together with the loop's ++i this skips all seven characters of the escape.
      i += 6;
    } else {
      out += text[i];
    }
  }
  return out;
}

namespace {

void ReadArchive(const TZipArchive& zip, TXlsxSink& sink, const std::function<void(int)>& progress,
                 const TXlsxLimits& limits) {
  const int depth = limits.maxDepth;
  // The package's relationships name the workbook part.
  std::string workbookPart;
  // If the root lists several officeDocument relationships, the last in Id order wins.
  for (const auto& [id, rel] : ReadRels(zip, "", depth, true))
    if (EndsWith(rel.type, kOfficeDocument)) workbookPart = ResolvePartName("", rel.target);
  if (workbookPart.empty()) xls::Raise("The .xlsx file names no workbook part");
  const std::string folder = Folder(workbookPart);
  const auto rels = ReadRels(zip, workbookPart, depth, false);
  TWorkbookHandler workbook;
  ParsePart(zip, workbookPart, workbook, {}, depth);

  TXlsxBook book;
  book.date1904 = workbook.date1904;
  std::vector<std::string> strings;
  for (const auto& [id, rel] : rels) {
    if (EndsWith(rel.type, kStyles)) {
      TStylesHandler styles;
      ParsePart(zip, ResolvePartName(folder, rel.target), styles, {}, depth);
      book.styles = std::move(styles.styles);
      for (TXlsxStyle& s : book.styles)
        if (s.numFmtId >= kFirstCustomFormat || styles.codes.count(s.numFmtId)) {
          const auto code = styles.codes.find(s.numFmtId);
          s.formatCode = code == styles.codes.end() ? "General" : code->second;
        }
    } else if (EndsWith(rel.type, kSharedStrings)) {
      TSharedStringsHandler shared(limits.maxSharedStrings);
      ParsePart(zip, ResolvePartName(folder, rel.target), shared, {}, depth);
      strings = std::move(shared.strings);
      for (std::string& text : strings) text = UnescapeXlsxText(text);
    }
  }
  // Without a styles part, one default style stands in, so style index 0 always exists.
  if (book.styles.empty()) book.styles.push_back({});
  sink.Book(book);

  // The worksheets in the workbook's order; other kinds of sheet are left out.
  std::vector<std::pair<std::string, std::string>> sheets;  // name, part
  uint64_t total = 0;
  for (const TSheetRef& s : workbook.sheets) {
    const auto rel = rels.find(s.id);
    // A sheet whose relationship id is missing raises; a sheet of another type, such as a
    // chartsheet, is skipped.
    if (rel == rels.end()) xls::Raise("The .xlsx workbook names a missing sheet: " + s.name);
    if (!EndsWith(rel->second.type, kWorksheet)) continue;
    sheets.emplace_back(s.name, ResolvePartName(folder, rel->second.target));
    total += zip.DeclaredSize(sheets.back().second);
  }
  uint64_t before = 0, textBytes = 0;
  if (progress) progress(0);
  for (const auto& [name, part] : sheets) {
    sink.BeginSheet(name);
    TSheetHandler handler(sink, strings, limits, book.styles.size(), textBytes);
    // Progress is (bytes before this sheet + bytes read) * 100 / total, capped at 100. With sheets
    // of 300 and 100 bytes, 50 bytes into the second gives 350*100/400 = 87.
    ParsePart(
        zip, part, handler,
        [&](uint64_t bytes) {
          if (progress && total > 0)
            progress(static_cast<int>(std::min<uint64_t>(100, (before + bytes) * 100 / total)));
        },
        depth);
    before += zip.DeclaredSize(part);
    // The area comes from the sheet's dimension element, if it had one.
    sink.EndSheet(handler.area);
  }
  if (progress) progress(100);
}

}  // namespace

// Both entry points build the archive with limits.zip and share ReadArchive; this one reads from a
// file path.
void ReadXlsx(const std::string& path, TXlsxSink& sink, const std::function<void(int)>& progress,
              const TXlsxLimits& limits) {
  const TZipArchive zip(path, limits.zip);
  ReadArchive(zip, sink, progress, limits);
}

void ReadXlsx(std::span<const uint8_t> bytes, TXlsxSink& sink,
              const std::function<void(int)>& progress, const TXlsxLimits& limits) {
  const TZipArchive zip(bytes, limits.zip);
  ReadArchive(zip, sink, progress, limits);
}

}  // namespace ooxml
