// libFuzzer target: read bytes as an .xlsx workbook, every worksheet's cells; a damaged or hostile
// archive may only end in EXLSError. What the reader hands over must keep its promises: cells
// inside the sheet's limits and between the sheet's start and end, styles the book has, a
// percentage of 0 to 100.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ooxml/xlsx_reader.h"
#include "platform/error.h"

namespace {

class TCheckingSink : public ooxml::TXlsxSink {
 public:
  explicit TCheckingSink(const ooxml::TXlsxLimits& limits) : limits_(limits) {}

  void Book(const ooxml::TXlsxBook& book) override {
    if (haveBook_ || book.styles.empty()) __builtin_trap();
    haveBook_ = true;
    styles_ = book.styles.size();
  }
  void BeginSheet(const std::string& name) override {
    if (!haveBook_ || inSheet_) __builtin_trap();
    inSheet_ = true;
    checksum_ += name.size();
  }
  void Cell(const ooxml::TXlsxCell& cell) override {
    if (!inSheet_ || cell.col < 0 || cell.col >= limits_.maxCols || cell.row < 0 ||
        cell.row >= limits_.maxRows || cell.style < 0 || static_cast<size_t>(cell.style) >= styles_)
      __builtin_trap();
    // Every byte of the text is touched, so a bad one shows under the address checker.
    for (const char c : cell.text) checksum_ += static_cast<unsigned char>(c);
  }
  void EndSheet(const ooxml::TXlsxArea& area) override {
    if (!inSheet_) __builtin_trap();
    if (area.declared && (area.firstCol < 0 || area.firstRow < 0 || area.firstCol > area.lastCol ||
                          area.firstRow > area.lastRow))
      __builtin_trap();
    inSheet_ = false;
  }
  bool InSheet() const { return inSheet_; }

 private:
  const ooxml::TXlsxLimits& limits_;
  bool haveBook_ = false, inSheet_ = false;
  size_t styles_ = 0;
  uint64_t checksum_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ooxml::TXlsxLimits limits;
  TCheckingSink sink(limits);
  try {
    ooxml::ReadXlsx(
        std::span<const uint8_t>(data, size), sink,
        [](int percent) {
          if (percent < 0 || percent > 100) __builtin_trap();
        },
        limits);
  } catch (const xls::EXLSError&) {
    return 0;
  }
  if (sink.InSheet()) __builtin_trap();
  return 0;
}
