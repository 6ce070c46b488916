// CSV in and out.
#include "xlsconv/csv.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/codec.h"
#include "platform/error.h"
#include "platform/locale_settings.h"
#include "workbook/cell.h"
#include "workbook/excel_mask.h"
#include "workbook/number_formats.h"
#include "workbook/number_render.h"
#include "workbook/sst2.h"
#include "workbook/xls_workbook.h"
#include "xlsconv/cell_values.h"
#include "xlsconv/diagnostics.h"

namespace xlsconv {

namespace {

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

// Whether a quote around the field is needed: it holds the delimiter, a quote or a line end.
bool NeedsQuotes(std::string_view s, char delimiter) {
  for (char c : s)
    if (c == delimiter || c == '"' || c == '\r' || c == '\n') return true;
  return false;
}

void AppendField(std::string& out, std::string_view s, char delimiter) {
  if (!NeedsQuotes(s, delimiter)) {
    out += s;
    return;
  }
  out += '"';
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// A field in the form the general text gives a number in fixed notation: an optional "-", an
// integer part without leading zeros ("0" before a fraction), an optional fraction not ending in
// 0, at most 15 significant and 15 integer digits, magnitude 0.0001 or more. Such a decimal is
// the shortest text of the nearest double (15 significant digits always come back), so it reads
// back exactly; its value is the digits divided by a power of ten, both exact doubles, in one
// correctly rounded division. False when the field is not of that form (the full check decides).
bool FixedNumber(std::string_view field, double& v) {
  constexpr int kGeneralDigits = 15;
  constexpr int kExactPowers = 22;  // 10^22 is the largest power of ten a double holds exactly
  static constexpr double kPowers[kExactPowers + 1] = {
      1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  size_t i = 0;
  const bool negative = !field.empty() && field[0] == '-';
  if (negative) ++i;
  const size_t intStart = i;
  while (i < field.size() && field[i] >= '0' && field[i] <= '9') ++i;
  const size_t intDigits = i - intStart;
  if (intDigits == 0 || intDigits > kGeneralDigits) return false;
  const bool zeroInt = field[intStart] == '0';
  if (zeroInt && intDigits > 1) return false;  // leading zeros
  size_t fracDigits = 0;
  if (i < field.size()) {
    if (field[i] != '.') return false;
    const size_t fracStart = ++i;
    while (i < field.size() && field[i] >= '0' && field[i] <= '9') ++i;
    fracDigits = i - fracStart;
    if (i != field.size() || fracDigits == 0 || field.back() == '0') return false;
  } else if (zeroInt) {
    return false;  // "0" and "-0"
  }
  if (fracDigits > static_cast<size_t>(kExactPowers)) return false;
  uint64_t digits = 0;
  int significant = 0;
  for (size_t k = intStart; k < field.size(); ++k) {
    if (field[k] == '.') continue;
    digits = digits * 10 + static_cast<uint64_t>(field[k] - '0');
    if (digits) ++significant;
  }
  if (significant > kGeneralDigits) return false;
  v = static_cast<double>(digits) / kPowers[fracDigits];
  if (v < 0.0001) return false;
  if (negative) v = -v;
  return true;
}

// A number when the whole field parses and its general text is the field itself. The general
// text of a value in fixed notation is its shortest round-trip text when that has at most 15
// significant and 15 integer digits and the magnitude is 0.0001 or more: such fields are decided
// without rendering the general text; exponents and zeros still compare with it.
bool ExactNumber(std::string_view field, double& v) {
  if (FixedNumber(field, v)) return true;
  constexpr size_t kMaxNumberField = 32;
  constexpr int kGeneralDigits = 15;
  constexpr double kSmallestFixed = 0.0001;
  if (field.empty() || field.size() > kMaxNumberField) return false;
  bool exponent = false;
  for (char c : field) {
    if (c == 'e' || c == 'E')
      exponent = true;
    else if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+'))
      return false;
  }
  const char* first = field.data();
  const char* last = first + field.size();
  const auto parsed = std::from_chars(first, last, v);
  if (parsed.ec != std::errc() || parsed.ptr != last || !std::isfinite(v)) return false;
  if (!exponent && v != 0) {
    char buf[2 * kMaxNumberField];
    const auto shortest = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (shortest.ec != std::errc() ||
        std::string_view(buf, static_cast<size_t>(shortest.ptr - buf)) != field)
      return false;
    int significant = 0, integer = 0;
    bool leading = true, fraction = false;
    for (char c : field) {
      if (c == '.') fraction = true;
      if (!std::isdigit(static_cast<unsigned char>(c))) continue;
      if (!fraction) ++integer;
      if (c != '0') leading = false;
      if (!leading) ++significant;
    }
    // Trailing zeros of an integer count as significant here; the general text keeps them.
    return significant <= kGeneralDigits && integer <= kGeneralDigits &&
           std::fabs(v) >= kSmallestFixed;
  }
  static const xls::TLocaleSettings english = xls::TLocaleSettings::English();
  return xls::GeneralText(v, english) == field;
}

// The number of fields of each of the first lines with a delimiter (quotes respected).
std::vector<int> FieldCounts(const std::string& text, char delimiter, size_t maxLines) {
  std::vector<int> counts;
  int fields = 1;
  bool quoted = false, any = false;
  for (size_t i = 0; i < text.size() && counts.size() < maxLines; ++i) {
    const char c = text[i];
    any = true;
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == delimiter) {
      ++fields;
    } else if (!quoted && (c == '\n' || c == '\r')) {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      counts.push_back(fields);
      fields = 1;
      any = false;
    }
  }
  if (any && counts.size() < maxLines) counts.push_back(fields);
  return counts;
}

}  // namespace

char DetectDelimiter(const std::string& text) {
  constexpr size_t kSampleLines = 20;
  char best = ',';
  int bestFields = 1;
  for (char candidate : {',', ';', '\t'}) {
    const std::vector<int> counts = FieldCounts(text, candidate, kSampleLines);
    if (counts.empty()) continue;
    bool same = true;
    for (int n : counts) same = same && n == counts[0];
    if (same && counts[0] > bestFields) {
      best = candidate;
      bestFields = counts[0];
    }
  }
  return best;
}

namespace {

// The CSV output, gathered in a buffer and written to the file in large pieces.
class TCsvOut {
 public:
  explicit TCsvOut(std::FILE* f) : f_(f), data_(std::make_unique_for_overwrite<char[]>(kSize)) {}
  void Put(char c) {
    if (used_ == kSize) Flush();
    data_[used_++] = c;
  }
  void Append(std::string_view s) {
    if (s.size() > kSize - used_) {
      Flush();
      if (s.size() > kSize) {
        ok_ = ok_ && std::fwrite(s.data(), 1, s.size(), f_) == s.size();
        return;
      }
    }
    std::memcpy(data_.get() + used_, s.data(), s.size());
    used_ += s.size();
  }
  // Writes what is gathered; false when a write failed (now or before).
  bool Flush() {
    ok_ = ok_ && std::fwrite(data_.get(), 1, used_, f_) == used_;
    used_ = 0;
    return ok_;
  }

 private:
  static constexpr size_t kSize = size_t{1} << 18;
  std::FILE* f_;
  std::unique_ptr<char[]> data_;
  size_t used_ = 0;
  bool ok_ = true;
};

// The fields of string cells. Most string cells of a sheet repeat a text an earlier cell holds:
// the field of an entry of the shared string table is converted to UTF-8 (and quoted where
// needed) straight from the entry's characters, and kept from its second use on, so a text used
// once costs no memory and a repeated one is converted twice at most.
class TStringFields {
 public:
  TStringFields(xls::TSheet& sheet, char delimiter)
      : sheet_(sheet), delimiter_(delimiter), spans_(sheet.Owner().SST().Count(), kUnseen) {}

  // Whether the cell format at xf shows a text as it is (no text section in its number format);
  // false also when that is not known for sure (the caller then renders the cell itself).
  bool ShowsTextAsIs(int xf) {
    if (xf < 0) return false;
    if (static_cast<size_t>(xf) >= plain_.size()) plain_.resize(static_cast<size_t>(xf) + 1, -1);
    int8_t& known = plain_[static_cast<size_t>(xf)];
    if (known < 0) known = FormatShowsTextAsIs(xf) ? 1 : 0;
    return known == 1;
  }

  // Appends the field of the string table's entry of the number to out; false when the table
  // has no such entry. A field kept is copied without a look at the entry.
  bool Append(xls::TSST2& table, uint32_t id, TCsvOut& out) {
    if (id >= spans_.size()) spans_.resize(id + size_t{1}, kUnseen);
    TSpan& span = spans_[id];
    if (span.Start < kSeenOnce.Start) {
      out.Append({chunks_[span.Start / kChunkSize].get() + span.Start % kChunkSize, span.Length});
      return true;
    }
    const xls::TSSTEntry* entry = table.EntryById(id);
    if (!entry) return false;
    field_.clear();
    AppendConverted(*entry, field_);
    out.Append(field_);
    if (span.Start == kUnseen.Start) {
      span = kSeenOnce;
      return true;
    }
    Keep(field_, span);
    return true;
  }

 private:
  struct TSpan {
    uint32_t Start, Length;  // a place in the chunks, or one of the two marks below
  };
  static constexpr TSpan kUnseen{UINT32_MAX, 0};
  static constexpr TSpan kSeenOnce{UINT32_MAX - 1, 0};
  // Kept fields are packed into chunks of this size; a longer field is not kept.
  static constexpr uint32_t kChunkSize = uint32_t{1} << 16;

  void AppendConverted(const xls::TSSTEntry& entry, std::string& out) {
    const size_t start = out.size();
    if (entry.IsWide())
      xls::AppendUtf16LEAsUtf8(out, entry.CharBytes(), entry.CharByteCount());
    else
      xls::AppendLatin1AsUtf8(out, entry.CharBytes(), entry.CharByteCount());
    if (!NeedsQuotes(std::string_view(out).substr(start), delimiter_)) return;
    const std::string text = out.substr(start);
    out.resize(start);
    AppendField(out, text, delimiter_);
  }

  void Keep(std::string_view field, TSpan& span) {
    if (field.size() > kChunkSize) return;
    if (chunks_.empty() || kChunkSize - used_ < field.size()) {
      if (chunks_.size() >= kSeenOnce.Start / kChunkSize) return;  // beyond what spans address
      chunks_.push_back(std::make_unique_for_overwrite<char[]>(kChunkSize));
      used_ = 0;
    }
    std::memcpy(chunks_.back().get() + used_, field.data(), field.size());
    span.Start = static_cast<uint32_t>((chunks_.size() - 1) * kChunkSize + used_);
    span.Length = static_cast<uint32_t>(field.size());
    used_ += static_cast<uint32_t>(field.size());
  }

  // As FormatCellText decides: XF 0, an XF outside the list, the general format and a number
  // format without a text section show the text itself.
  bool FormatShowsTextAsIs(int xf) {
    const xls::TCellFormats& formats = sheet_.Workbook().CellFormats();
    if (xf <= 0 || xf >= formats.Count()) return true;
    try {
      const std::u16string text =
          formats.NumberFormats().FormatText(formats.FormatAt(xf)->NumberFormatId());
      return text.empty() || !sheet_.Owner().Masks().Get(text).HasTextSection();
    } catch (const xls::EXLSError&) {
      return false;
    }
  }

  xls::TSheet& sheet_;
  const char delimiter_;
  std::vector<int8_t> plain_;  // per XF: -1 not looked at yet, 0 formatted, 1 as it is
  std::vector<TSpan> spans_;   // per entry number: its kept field, or whether it was seen
  std::vector<std::unique_ptr<char[]>> chunks_;
  uint32_t used_ = 0;  // bytes used in the last chunk
  std::string field_;  // the field being converted
};

// The fields of number cells by XF index and value: a sheet repeats its values (dates, codes,
// amounts), and rendering a number through its format costs far more than a look-up. Direct
// mapped, of a fixed size; a slot holds the last field that fell into it.
class TNumberFields {
 public:
  // The field kept for the XF index and value, or none.
  const std::string* Find(int xf, double value) {
    TSlot& slot = slots_[SlotOf(xf, value)];
    return slot.Used && slot.XF == xf && SameBits(slot.Value, value) ? &slot.Field : nullptr;
  }
  void Keep(int xf, double value, std::string_view field) {
    if (field.size() > kMaxKept) return;
    TSlot& slot = slots_[SlotOf(xf, value)];
    slot.Used = true;
    slot.XF = xf;
    slot.Value = value;
    slot.Field.assign(field);
  }

 private:
  static constexpr size_t kSlots = 4096;
  static constexpr size_t kMaxKept = 64;
  struct TSlot {
    bool Used = false;
    int XF = 0;
    double Value = 0;
    std::string Field;
  };
  static bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
  static size_t SlotOf(int xf, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    bits ^= static_cast<uint64_t>(static_cast<uint32_t>(xf)) << 52 ^ bits >> 29;
    return static_cast<size_t>((bits * 0x9E3779B97F4A7C15ull) >> 52) & (kSlots - 1);
  }
  std::vector<TSlot> slots_ = std::vector<TSlot>(kSlots);
};

}  // namespace

bool WriteCsv(xls::TSheet& sheet, const TCsvWriteOptions& options, std::FILE* f) {
  TCsvOut out(f);
  if (options.Bom) out.Append(kUtf8Bom);
  xls::TCellStorage& cells = sheet.Cells();
  cells.CalcDimensions();
  // An empty sheet reports 0 for every bound: it has no lines at all.
  cells.BeginIterate();
  if (!cells.NextCell()) return out.Flush() && std::fflush(f) == 0;
  const int lastCol = cells.LastCol();
  const int lastRow = cells.LastRow();
  const char delimiter = options.Delimiter;
  const std::string_view eol = options.Eol;
  TCellFormatInfo formats(sheet.Workbook());
  TStringFields strings(sheet, delimiter);
  xls::TSST2* table = cells.Strings();
  TNumberFields numbers;

  int row = 0, col = 0;  // next position to write
  auto advanceTo = [&](int r, int c) {
    while (row < r) {
      for (; col < lastCol; ++col) out.Put(delimiter);
      out.Append(eol);
      ++row;
      col = 0;
    }
    for (; col < c; ++col) out.Put(delimiter);
  };
  std::string field;
  cells.BeginIterate();
  while (xls::TCell cell = cells.NextCell()) {
    advanceTo(cell.Row(), cell.Col());
    const xls::TCellKind kind = cell.CellKind();
    // A string cell's text as it is, by its entry's number.
    uint32_t id = xls::TCellStorage::kNoStringEntry;
    if (kind == xls::ckString &&
        (options.Fields != TCsvFields::Displayed || strings.ShowsTextAsIs(cell.XFIndex())))
      id = xls::TCellStorage::StringEntryId(cell);
    if (id != xls::TCellStorage::kNoStringEntry && table && strings.Append(*table, id, out))
      continue;
    // A number cell's displayed or plain field depends on its value and XF index alone.
    const bool number = kind == xls::ckFloat && options.Fields != TCsvFields::Values;
    const double value = number ? cell.FloatValue() : 0;
    if (number) {
      if (const std::string* kept = numbers.Find(cell.XFIndex(), value)) {
        out.Append(*kept);
        continue;
      }
    }
    std::string text;
    if (options.Formulas && xls::IsFormulaKind(kind))
      text = "=" + xls::Utf16ToUtf8(sheet.FormulaText(cell));
    else if (options.Fields == TCsvFields::Values)
      text = RawValueText(sheet, cell, formats);
    else if (options.Fields == TCsvFields::Plain)
      text = sheet.CellTextUtf8(cell);
    else
      text = sheet.FormattedTextUtf8(cell);
    field.clear();
    AppendField(field, text, delimiter);
    out.Append(field);
    if (number) numbers.Keep(cell.XFIndex(), value, field);
  }
  advanceTo(lastRow + 1, 0);
  return out.Flush() && std::fflush(f) == 0;
}

void ReadCsv(const std::string& data, xls::TSheet& sheet, const TCsvReadOptions& options,
             const std::string& file) {
  const char delimiter = options.Delimiter ? options.Delimiter : DetectDelimiter(data);
  const std::string sheetName = xls::Utf16ToUtf8(sheet.Name());
  int row = 0, col = 0;
  // A field is read in place when it has no quotes; else its characters are gathered in field.
  std::string field;
  std::string_view plain;
  bool quoted = false, lineHasData = false;
  auto flush = [&] {
    const std::string_view text = plain.empty() ? std::string_view(field) : plain;
    if (!text.empty()) {
      if (row > xls::kMaxRow)
        Fail(kExitOutput, file,
             "line " + std::to_string(row + 1) + " is beyond the last row of a sheet: sheet \"" +
                 sheetName + "\" holds at most " + Thousands(xls::kMaxRow + 1) + " rows");
      if (col > xls::kMaxCol)
        Fail(kExitOutput, file,
             "line " + std::to_string(row + 1) + " has more than " + Thousands(xls::kMaxCol + 1) +
                 " fields: sheet \"" + sheetName + "\" holds at most " +
                 Thousands(xls::kMaxCol + 1) + " columns");
      double v;
      if (options.Formulas && text.size() > 1 && text[0] == '=') {
        try {
          sheet.SetCellFormula(col, row, xls::Utf8ToUtf16(text));
        } catch (const xls::EXLSError& e) {
          Fail(kExitInput, file,
               xls::Format("CSV line %d, field %d: ", row + 1, col + 1) + e.what());
        }
      } else if (ExactNumber(text, v)) {
        sheet.AddFloatCell(col, row, xls::kDefaultCellXF, v);
      } else {
        sheet.SetCellText(col, row, xls::Utf8ToUtf16(text));
      }
    }
    field.clear();
    plain = {};
  };
  const size_t size = data.size();
  for (size_t i = 0; i < size; ++i) {
    const char c = data[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < size && data[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
      continue;
    }
    lineHasData = true;
    if (c == '"') {
      quoted = true;
    } else if (c == delimiter) {
      flush();
      ++col;
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < size && data[i + 1] == '\n') ++i;
      flush();
      col = 0;
      ++row;
      lineHasData = false;
    } else {
      // The run of ordinary characters up to the next quote, delimiter or line end.
      size_t end = i + 1;
      while (end < size && data[end] != '"' && data[end] != delimiter && data[end] != '\n' &&
             data[end] != '\r')
        ++end;
      const std::string_view run(data.data() + i, end - i);
      if (field.empty() && plain.empty() && (end == size || data[end] != '"')) {
        plain = run;
      } else {
        field += plain;
        plain = {};
        field += run;
      }
      i = end - 1;
    }
  }
  if (lineHasData) flush();
}

}  // namespace xlsconv
