// Formula token identifiers ("ptg"), named once for the decoder, the encoder and the shared
// formula expansion. Identifiers from kPtgClassBase up come in three operand classes: 0x20-0x3F
// reference, 0x40-0x5F value, 0x60-0x7F array; the names below are the reference-class ids.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "workbook/cell.h"
#include "workbook/excel_version.h"

namespace xls {

inline constexpr uint8_t kPtgExp = kArrayMemberToken;  // names the first cell of its formula
inline constexpr uint8_t kPtgTbl = 0x02;
inline constexpr uint8_t kPtgAdd = 0x03;
inline constexpr uint8_t kPtgSub = 0x04;
inline constexpr uint8_t kPtgMul = 0x05;
inline constexpr uint8_t kPtgDiv = 0x06;
inline constexpr uint8_t kPtgPower = 0x07;
inline constexpr uint8_t kPtgConcat = 0x08;
inline constexpr uint8_t kPtgLT = 0x09;
inline constexpr uint8_t kPtgLE = 0x0A;
inline constexpr uint8_t kPtgEQ = 0x0B;
inline constexpr uint8_t kPtgGE = 0x0C;
inline constexpr uint8_t kPtgGT = 0x0D;
inline constexpr uint8_t kPtgNE = 0x0E;
inline constexpr uint8_t kPtgIsect = 0x0F;
inline constexpr uint8_t kPtgUnion = 0x10;
inline constexpr uint8_t kPtgRange = 0x11;
inline constexpr uint8_t kPtgUplus = 0x12;
inline constexpr uint8_t kPtgUminus = 0x13;
inline constexpr uint8_t kPtgPercent = 0x14;
inline constexpr uint8_t kPtgParen = 0x15;
inline constexpr uint8_t kPtgMissArg = 0x16;
inline constexpr uint8_t kPtgStr = 0x17;
inline constexpr uint8_t kPtgExtended = 0x18;
inline constexpr uint8_t kPtgAttr = 0x19;
inline constexpr uint8_t kPtgSheet = 0x1A;     // BIFF2-4
inline constexpr uint8_t kPtgEndSheet = 0x1B;  // BIFF2-4
inline constexpr uint8_t kPtgErr = 0x1C;
inline constexpr uint8_t kPtgBool = 0x1D;
inline constexpr uint8_t kPtgInt = 0x1E;
inline constexpr uint8_t kPtgNum = 0x1F;
inline constexpr uint8_t kPtgClassBase = 0x20;
inline constexpr uint8_t kPtgArray = 0x20;
inline constexpr uint8_t kPtgFunc = 0x21;
inline constexpr uint8_t kPtgFuncVar = 0x22;
inline constexpr uint8_t kPtgName = 0x23;
inline constexpr uint8_t kPtgRef = 0x24;
inline constexpr uint8_t kPtgArea = 0x25;
inline constexpr uint8_t kPtgMemArea = 0x26;
inline constexpr uint8_t kPtgMemErr = 0x27;
inline constexpr uint8_t kPtgMemNoMem = 0x28;
inline constexpr uint8_t kPtgMemFunc = 0x29;
inline constexpr uint8_t kPtgRefErr = 0x2A;
inline constexpr uint8_t kPtgAreaErr = 0x2B;
inline constexpr uint8_t kPtgRefN = 0x2C;
inline constexpr uint8_t kPtgAreaN = 0x2D;
inline constexpr uint8_t kPtgMemAreaN = 0x2E;
inline constexpr uint8_t kPtgMemNoMemN = 0x2F;
inline constexpr uint8_t kPtgNameX = 0x39;
inline constexpr uint8_t kPtgRef3d = 0x3A;
inline constexpr uint8_t kPtgArea3d = 0x3B;
inline constexpr uint8_t kPtgRefErr3d = 0x3C;
inline constexpr uint8_t kPtgAreaErr3d = 0x3D;
inline constexpr uint8_t kPtgLastClassVariant = 0x7D;

// Class offsets added to a reference-class id.
inline constexpr uint8_t kPtgValueClass = 0x20;
inline constexpr uint8_t kPtgArrayClass = 0x40;

// The reference-class id of any class variant.
constexpr uint8_t BasePtg(uint8_t id) {
  return static_cast<uint8_t>((id & 0x1F) | kPtgClassBase);
}

// Attribute bits of kPtgAttr.
inline constexpr uint8_t kAttrVolatile = 0x01;
inline constexpr uint8_t kAttrIf = 0x02;
inline constexpr uint8_t kAttrChoose = 0x04;
inline constexpr uint8_t kAttrGoto = 0x08;
inline constexpr uint8_t kAttrSum = 0x10;
inline constexpr uint8_t kAttrSpace = 0x40;

// Relative flags of a BIFF8 column field (BIFF5: of the row field).
inline constexpr uint16_t kRelColumn = 0x4000;
inline constexpr uint16_t kRelRow = 0x8000;
inline constexpr uint16_t kRelFlags = kRelColumn | kRelRow;
inline constexpr uint16_t kBiff5RowMask = 0x3FFF;

// Value types of array constants.
inline constexpr uint8_t kArrayEmpty = 0x00;
inline constexpr uint8_t kArrayNumber = 0x01;
inline constexpr uint8_t kArrayString = 0x02;
inline constexpr uint8_t kArrayBoolean = 0x04;
inline constexpr uint8_t kArrayError = 0x10;

// The size of a formula token, its identifier included, in the layout of a version: BIFF2
// (xvExcel21 and below), BIFF3, BIFF4, BIFF5/7 or BIFF8. One table serves the decoder, the
// shared formula expansion and the walk for 3-D references. A memory token (0x26-0x29,
// 0x2E-0x2F) is sized without the sub-expression that follows it: those tokens are read in line.
// `token` starts at the identifier and ends where the tokens end. kTokenUnknown: an identifier
// without a size in that version; kTokenCut: a field the size depends on (a string's length, a
// choose table's count, an extended token's sub-code) lies past the end of `token`. A size
// returned may still run past the end: the caller checks it against what is left.
inline constexpr int kTokenUnknown = -1;
inline constexpr int kTokenCut = -2;
int TokenSize(std::span<const uint8_t> token, TExcelVersion version);

// The bytes of `extra` (what follows the tokens where they are stored) that belong to the tokens:
// the value blocks of their array constants and, in BIFF8, the rectangles of their memory areas,
// in token order. Counts what is whole: a block cut short or of an unknown value type ends it.
size_t TokenExtraSize(std::span<const uint8_t> tokens, std::span<const uint8_t> extra,
                      TExcelVersion version);

// A 3-D reference of BIFF8 tokens: its EXTERNSHEET entry and its cells (inclusive corners).
struct TRef3d {
  int RefIndex = 0;
  int Row1 = 0, Col1 = 0, Row2 = 0, Col2 = 0;
};
// The 3-D cell and area references of BIFF8 tokens, in token order. The walk ends at the end of
// the tokens, at a cut token or at a token whose size it does not know.
std::vector<TRef3d> References3d(std::span<const uint8_t> tokens);

// "+", "<>", " " (intersection), "," (union), ":" (range) ... for the binary operator ids.
std::u16string_view BinaryOperatorText(uint8_t id);

// Argument counts of the worksheet functions the table keeps as macro-only rows, for calls
// stored with the fixed-count token (0 for the rest).
int MacroFixedArgs(int index);
// The worksheet functions among the macro-only rows, which may be typed: their argument counts.
bool WorksheetMacroRow(int index, int& minArgs, int& maxArgs);

}  // namespace xls
