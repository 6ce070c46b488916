#include "formula/ptg.h"

namespace xls {

std::u16string_view BinaryOperatorText(uint8_t id) {
  switch (id) {
    case kPtgAdd:
      return u"+";
    case kPtgSub:
      return u"-";
    case kPtgMul:
      return u"*";
    case kPtgDiv:
      return u"/";
    case kPtgPower:
      return u"^";
    case kPtgConcat:
      return u"&";
    case kPtgLT:
      return u"<";
    case kPtgLE:
      return u"<=";
    case kPtgEQ:
      return u"=";
    case kPtgGE:
      return u">=";
    case kPtgGT:
      return u">";
    case kPtgNE:
      return u"<>";
    case kPtgIsect:
      return u" ";
    case kPtgUnion:
      return u",";
    case kPtgRange:
      return u":";
    default:
      return u"";
  }
}

int MacroFixedArgs(int index) {
  switch (index) {
    case 207:
      return 4;  // REPLACEB
    case 210:
      return 3;  // MIDB
    case 211:
      return 1;  // LENB
    case 214:
      return 1;  // ASC
    case 215:
      return 1;  // DBCS
    case 244:
      return 1;  // INFO
    case 350:
      return 4;  // ISPMT
    case 351:
      return 3;  // DATEDIF
    case 352:
      return 1;  // DATESTRING
    case 353:
      return 2;  // NUMBERSTRING
    default:
      return 0;
  }
}

}  // namespace xls

namespace xls {

bool WorksheetMacroRow(int index, int& minArgs, int& maxArgs) {
  switch (index) {
    case 204:
      minArgs = 1;
      maxArgs = 2;
      return true;  // USDOLLAR
    case 205:
      minArgs = 2;
      maxArgs = 3;
      return true;  // FINDB
    case 206:
      minArgs = 2;
      maxArgs = 3;
      return true;  // SEARCHB
    case 208:
      minArgs = 1;
      maxArgs = 2;
      return true;  // LEFTB
    case 209:
      minArgs = 1;
      maxArgs = 2;
      return true;  // RIGHTB
    default:
      minArgs = maxArgs = MacroFixedArgs(index);
      return minArgs > 0;
  }
}

}  // namespace xls
