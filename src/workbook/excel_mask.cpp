#include "workbook/excel_mask.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/codec.h"
#include "platform/error.h"
#include "workbook/mask_render.h"
#include "workbook/number_render.h"

namespace xls {

namespace {

using mask_detail::CharLength;
using mask_detail::CountChars;
using mask_detail::IsDigitPlaceholder;
using mask_detail::kMaxFractionDenominator;

char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}
char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool StartsWith(std::string_view s, size_t at, std::string_view prefix) {
  return s.substr(at, prefix.size()) == prefix;
}

bool StartsWithNoCase(std::string_view s, size_t at, std::string_view prefix) {
  if (s.size() - at < prefix.size()) return false;
  for (size_t k = 0; k < prefix.size(); ++k)
    if (AsciiLower(s[at + k]) != AsciiLower(prefix[k])) return false;
  return true;
}

struct TColorName {
  std::string_view name;
  uint32_t rgb;  // red in the low byte
};
constexpr TColorName kColorNames[] = {
    {"BLACK", 0x000000},   {"BLUE", 0xFF0000}, {"CYAN", 0xFFFF00},  {"GREEN", 0x00FF00},
    {"MAGENTA", 0xFF00FF}, {"RED", 0x0000FF},  {"WHITE", 0xFFFFFF}, {"YELLOW", 0x00FFFF},
};

// A condition's text, such as "<>50" or ">=100000"; a text that is not one leaves no condition.
void ParseCondition(std::string_view raw, TMaskCondition& cond) {
  using Op = TMaskCondition::TOp;
  Op op = Op::None;
  size_t len = 1;
  if (StartsWith(raw, 0, "<>")) {
    op = Op::NotEqual;
    len = 2;
  } else if (StartsWith(raw, 0, "<=")) {
    op = Op::LessEqual;
    len = 2;
  } else if (StartsWith(raw, 0, ">=")) {
    op = Op::GreaterEqual;
    len = 2;
  } else if (raw[0] == '<') {
    op = Op::Less;
  } else if (raw[0] == '>') {
    op = Op::Greater;
  } else {
    op = Op::Equal;
  }
  std::string number(raw.substr(len));
  number.erase(std::remove(number.begin(), number.end(), ' '), number.end());
  char* end = nullptr;
  const double value = std::strtod(number.c_str(), &end);
  if (number.empty() || end != number.c_str() + number.size() || !std::isfinite(value)) return;
  cond.Op = op;
  cond.Value = value;
}

bool IsDigitLiteral(const TMaskToken& t) {
  return t.Kind == mtkLiteral && t.Text.size() == 1 && t.Text[0] >= '0' && t.Text[0] <= '9';
}

// Finds the numerator, slash, denominator and integer part of a fraction section.
void FindFraction(TMaskSection& sec) {
  const auto& tokens = sec.Tokens;
  const int count = static_cast<int>(tokens.size());
  for (int k = 1; k + 1 < count; ++k) {
    if (tokens[static_cast<size_t>(k)].Kind != mtkLiteral ||
        tokens[static_cast<size_t>(k)].Text != "/")
      continue;
    TFractionLayout f;
    f.Slash = k;
    int j = k - 1;
    while (j >= 0 && IsDigitPlaceholder(tokens[static_cast<size_t>(j)].Kind)) --j;
    if (j == k - 1) continue;  // no numerator placeholder right before the slash
    f.NumeratorFirst = j + 1;
    for (; j >= 0; --j)
      if (IsDigitPlaceholder(tokens[static_cast<size_t>(j)].Kind)) {
        f.IntegerLast = j;
        break;
      }
    // The denominator: digits written out (a fixed denominator) or placeholders.
    int d = k + 1;
    const auto& first = tokens[static_cast<size_t>(d)];
    if (IsDigitLiteral(first) && first.Text != "0") {
      int64_t fixed = 0;
      for (; d < count && (IsDigitLiteral(tokens[static_cast<size_t>(d)]) ||
                           tokens[static_cast<size_t>(d)].Kind == mtkDigitZero);
           ++d)
        fixed = std::min<int64_t>(fixed * 10 + (tokens[static_cast<size_t>(d)].Text[0] - '0'),
                                  kMaxFractionDenominator);
      f.FixedDenominator = static_cast<int>(fixed);
    } else {
      int places = 0;
      for (; d < count && IsDigitPlaceholder(tokens[static_cast<size_t>(d)].Kind); ++d) ++places;
      if (places == 0) continue;
      int64_t max = 1;
      for (int p = 0; p < places; ++p)
        max = std::min<int64_t>(max * 10, kMaxFractionDenominator + 1);
      f.MaxDenominator = static_cast<int>(max - 1);
    }
    f.DenominatorLast = d - 1;
    sec.Fraction = f;
    return;
  }
}

std::unique_ptr<TMaskSection> CompileSection(std::string_view s, int slot) {
  auto sec = std::make_unique<TMaskSection>();
  auto& tokens = sec->Tokens;
  sec->Flags = slot == 2 ? msfZero : 0;
  int previousDate = -1;    // position of the previous date token
  std::vector<int> commas;  // positions of the commas' literal tokens
  auto add = [&](TMaskTokenKind kind, std::string_view text = {}) {
    tokens.push_back({kind, std::string(text)});
    return static_cast<int>(tokens.size()) - 1;
  };
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const char c = s[i];
    switch (c) {
      case '"': {
        const size_t close = s.find('"', i + 1);
        if (close == std::string_view::npos) {
          i = n;  // an unclosed quote drops the rest of the section
          break;
        }
        add(mtkText, s.substr(i + 1, close - i - 1));
        i = close + 1;
        break;
      }
      case '#':
      case '0':
        add(c == '#' ? mtkDigitOptional : mtkDigitZero, s.substr(i, 1));
        if (sec->Flags & msfDecimal) ++sec->Decimals;
        sec->ThousandsScaling = 0;
        ++i;
        break;
      case '?':
        add(mtkDigitSpace, "?");
        if (sec->Flags & msfDecimal) ++sec->Decimals;
        sec->ThousandsScaling = 0;
        ++i;
        break;
      case ',':
        // Grouping or scaling in a number section, the character itself in a date or text one
        // ("mmm d, yyyy"): which one is known once the section is read.
        sec->Flags |= msfThousands;
        ++sec->ThousandsScaling;
        commas.push_back(add(mtkLiteral, ","));
        ++i;
        break;
      case '.':
        sec->Flags |= msfDecimal;
        sec->DecimalPosition = add(mtkDecimalPoint, ".");
        ++i;
        break;
      case '%':
        sec->Flags |= msfPercent;
        add(mtkPercent, "%");
        ++i;
        break;
      case '@':
        add(mtkNone);
        sec->Flags = msfText;
        ++i;
        break;
      case 'E':
      case 'e':
        if (i + 1 < n && (s[i + 1] == '+' || s[i + 1] == '-')) {
          add(mtkExponent, s.substr(i, 2));
          sec->Flags |= msfScientific;
          i += 2;
        } else {
          add(mtkLiteral, s.substr(i, 1));
          ++i;
        }
        break;
      case '\\':
        if (i + 1 < n) {
          const size_t len = CharLength(s, i + 1);
          add(mtkLiteral, s.substr(i + 1, len));
          i += 1 + len;
        } else {
          i = n;
        }
        break;
      case '_':
        if (i + 1 < n) {
          add(mtkLiteral, " ");
          i += 1 + CharLength(s, i + 1);
        } else {
          i = n;
        }
        break;
      case '*':
        // "*x" repeats x to fill the column: a text without a column width has nothing to fill.
        i += i + 1 < n ? 1 + CharLength(s, i + 1) : 1;
        break;
      case '[': {
        const size_t close = s.find(']', i + 1);
        if (close == std::string_view::npos) {
          i = n;
          break;
        }
        const std::string_view raw = s.substr(i + 1, close - i - 1);
        std::string inside(raw);
        std::transform(inside.begin(), inside.end(), inside.begin(), AsciiUpper);
        if (!raw.empty() && (raw[0] == '<' || raw[0] == '>' || raw[0] == '=')) {
          ParseCondition(raw, sec->Condition);
        } else if (!raw.empty() && raw[0] == '$') {
          // A currency or locale tag: the symbol before the hyphen is shown; the locale code
          // after it changes nothing in this rendering.
          const std::string_view symbol = raw.substr(1, raw.find('-') - 1);
          if (!symbol.empty()) add(mtkText, symbol);
        } else if (inside == "H" || inside == "HH") {
          previousDate = add(mtkElapsedHours);
        } else if (inside == "M" || inside == "MM") {
          add(mtkElapsedMinutes);
        } else if (inside == "S" || inside == "SS") {
          add(mtkElapsedSeconds);
        } else {
          for (const auto& color : kColorNames)
            if (inside == color.name) sec->Color = color.rgb;
          // Conditions, currency and locale tags are not rendered.
        }
        if (!tokens.empty()) {
          const TMaskTokenKind last = tokens.back().Kind;
          if (last == mtkElapsedHours || last == mtkElapsedMinutes || last == mtkElapsedSeconds)
            sec->Flags |= msfDate;
        }
        i = close + 1;
        break;
      }
      case 'D':
      case 'H':
      case 'M':
      case 'S':
      case 'Y':
      case 'd':
      case 'h':
      case 'm':
      case 's':
      case 'y': {
        sec->Flags |= msfDate;
        const char letter = AsciiLower(c);
        size_t run = 1;
        while (i + run < n && AsciiLower(s[i + run]) == letter) ++run;
        TMaskTokenKind kind = mtkNone;
        switch (letter) {
          case 'd':
            kind = run == 1 ? mtkDay : run == 2 ? mtkDay2 : run == 3 ? mtkDayShort : mtkDayLong;
            break;
          case 'h':
            kind = run == 1 ? mtkHour : mtkHour2;
            break;
          case 'm': {
            const TMaskTokenKind prev =
                previousDate >= 0 ? tokens[static_cast<size_t>(previousDate)].Kind : mtkNone;
            if (prev == mtkHour || prev == mtkHour2 || prev == mtkElapsedHours)
              kind = run == 1 ? mtkMinute : mtkMinute2;
            else
              kind = run == 1   ? mtkMonth
                     : run == 2 ? mtkMonth2
                     : run == 3 ? mtkMonthShort
                     : run == 4 ? mtkMonthLong
                                : mtkMonthLetter;
            break;
          }
          case 's':
            // Seconds turn a month just before them into minutes ("mm:ss").
            if (previousDate >= 0) {
              auto& prev = tokens[static_cast<size_t>(previousDate)].Kind;
              if (prev == mtkMonth)
                prev = mtkMinute;
              else if (prev == mtkMonth2)
                prev = mtkMinute2;
            }
            kind = run == 1 ? mtkSecond : mtkSecond2;
            break;
          default:
            kind = run <= 2 ? mtkYear2 : mtkYear4;
            break;
        }
        previousDate = add(kind, s.substr(i, run));
        i += run;
        break;
      }
      case 'G':
      case 'g':
        // Files of many writers give "General" as a format text of its own (or a section such
        // as "General;-General"): it stands for the general number text, not for the word.
        if (StartsWithNoCase(s, i, "general")) {
          add(mtkGeneral, s.substr(i, 7));
          sec->Flags |= msfGeneral;
          i += 7;
          break;
        }
        [[fallthrough]];
      default: {
        TMaskTokenKind kind = mtkLiteral;
        size_t len = CharLength(s, i);
        if ((c == 'a' || c == 'A') && StartsWithNoCase(s, i, "am/pm")) {
          kind = StartsWith(s, i, "am/pm") ? mtkAmPmLower : mtkAmPm;
          len = 5;
        } else if ((c == 'a' || c == 'A') && StartsWithNoCase(s, i, "a/p")) {
          kind = c == 'a' ? mtkAP : mtkAPUpper;
          len = 3;
        }
        add(kind, s.substr(i, len));
        if (kind != mtkLiteral) {
          sec->Flags |= msfDate;  // a format of only "AM/PM" still shows it
          // The hour before an AM/PM mark counts on the 12-hour clock.
          for (size_t k = tokens.size() - 1; k-- > 0;) {
            if (tokens[k].Kind == mtkHour || tokens[k].Kind == mtkHour2) {
              tokens[k].Kind = tokens[k].Kind == mtkHour ? mtkHour12 : mtkHour12_2;
              break;
            }
          }
        }
        i += len;
        break;
      }
    }
  }
  // Commas stay as text in a date section without digit placeholders and in a text section;
  // a number section has only their grouping and scaling.
  // (A date section's digit placeholders follow its decimal point: "ss.00".)
  const auto firstNumeric = std::find_if(tokens.begin(), tokens.end(), [](const TMaskToken& t) {
    return IsDigitPlaceholder(t.Kind) || t.Kind == mtkDecimalPoint;
  });
  const bool dateSection = (sec->Flags & msfDate) &&
                           (firstNumeric == tokens.end() || firstNumeric->Kind == mtkDecimalPoint);
  const bool commasShown = (sec->Flags & msfText) || dateSection;
  if (!commasShown)
    for (auto k = commas.rbegin(); k != commas.rend(); ++k) {
      tokens.erase(tokens.begin() + *k);
      if (sec->DecimalPosition > *k) --sec->DecimalPosition;
    }
  // The integer marker goes before the first digit placeholder or decimal point; a section with
  // digit placeholders is a number section even when it also holds date letters.
  for (size_t k = 0; k < tokens.size(); ++k) {
    const TMaskTokenKind kind = tokens[k].Kind;
    if (!IsDigitPlaceholder(kind) && kind != mtkDecimalPoint) continue;
    if (IsDigitPlaceholder(kind)) sec->Flags &= static_cast<uint8_t>(~msfDate);
    tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(k), {mtkIntegerMarker, {}});
    if (sec->DecimalPosition >= static_cast<int>(k)) ++sec->DecimalPosition;
    break;
  }
  sec->ThousandsScaling = std::min(sec->ThousandsScaling, 4);
  if (!(sec->Flags & (msfDate | msfScientific | msfText))) FindFraction(*sec);
  return sec;
}

}  // namespace

void TExcelMask::SetMask(std::string_view text) {
  // The shared mask is set for every formatted value; cells of one format need one compilation.
  if (text == mask_) return;
  if (CountChars(text) > kMaxMaskLength) Raise("Format string more than 255 characthers");
  // Split at each ";" outside double quotes; text after a fourth ";" is ignored.
  std::vector<std::string_view> parts;
  bool quoted = false;
  size_t start = 0;
  bool complete = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && (text[i] == '\\' || text[i] == '_' || text[i] == '*')) {
      ++i;  // the escaped, padding or fill character is no quote and no separator
    } else if (text[i] == ';' && !quoted) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
      if (parts.size() == kSectionCount) {
        complete = true;
        break;
      }
    }
  }
  if (!complete) parts.push_back(text.substr(start));
  std::array<std::unique_ptr<TMaskSection>, kSectionCount> sections;
  for (size_t k = 0; k < parts.size(); ++k)
    if (!parts[k].empty()) sections[k] = CompileSection(parts[k], static_cast<int>(k));
  mask_.assign(text);
  sectionCount_ = static_cast<int>(parts.size());
  sections_ = std::move(sections);
}

const TMaskSection* TExcelMask::Section(int slot) const {
  if (slot < 0 || slot >= kSectionCount) return nullptr;
  return sections_[static_cast<size_t>(slot)].get();
}

namespace {

// A section of the word General among literals only: the general text of the value.
bool IsGeneralSection(const TMaskSection& sec) {
  if (!(sec.Flags & msfGeneral) || (sec.Flags & (msfDate | msfScientific))) return false;
  return std::none_of(sec.Tokens.begin(), sec.Tokens.end(),
                      [](const TMaskToken& t) { return mask_detail::IsDigitPlaceholder(t.Kind); });
}

}  // namespace

bool TMaskCondition::Holds(double v) const {
  switch (Op) {
    case Less:
      return v < Value;
    case LessEqual:
      return v <= Value;
    case Greater:
      return v > Value;
    case GreaterEqual:
      return v >= Value;
    case Equal:
      return v == Value;
    case NotEqual:
      return v != Value;
    default:
      return true;
  }
}

int TExcelMask::ChooseSection(double v, bool& magnitude) const {
  const int numeric = std::min(sectionCount_, 3);
  const TMaskSection* first = sections_[0].get();
  const TMaskSection* second = sections_[1].get();
  const bool firstCondition = first && first->Condition.Op != TMaskCondition::None;
  const bool secondCondition = second && second->Condition.Op != TMaskCondition::None;
  magnitude = false;
  if (!firstCondition && !secondCondition) {
    // Positive (and zero without a zero section); negative shown without its sign; zero.
    if (v < 0 && numeric >= 2) {
      magnitude = true;
      return 1;
    }
    return v == 0 && numeric >= 3 ? 2 : 0;
  }
  // Conditions: the first section that holds; a section without one holds as the sections of
  // its place do (the first for v >= 0, or v > 0 with three sections; the second for v < 0);
  // the last numeric section takes what is left.
  const bool firstHolds =
      firstCondition ? first->Condition.Holds(v) : (numeric >= 3 ? v > 0 : v >= 0);
  if (firstHolds || numeric == 1) return 0;
  if (numeric == 2) return 1;
  if (secondCondition ? second->Condition.Holds(v) : v < 0) {
    magnitude = !secondCondition;
    return 1;
  }
  return 2;
}

std::string TExcelMask::FormatNumber(double v, const TLocaleSettings& s, bool date1904) const {
  using namespace mask_detail;
  if (!std::isfinite(v)) return GeneralText(v, s);
  if (mask_ == kByteSizeMask) return ByteSizeText(v, s);
  bool magnitude = false;
  const int slot = sectionCount_ == 0 ? 0 : ChooseSection(v, magnitude);
  const TMaskSection* sec = sections_[static_cast<size_t>(slot)].get();
  // A section written empty ("0;;" for negatives, ";;;" for everything) shows nothing.
  if (!sec) return slot < sectionCount_ && sectionCount_ > 1 ? std::string() : GeneralText(v, s);
  if (sec->Tokens.empty() || (sec->Flags & msfText)) return GeneralText(v, s);
  const bool negative = v < 0 && !magnitude;
  const double x = std::fabs(v);
  bool nonZero = x != 0;
  std::string out;
  if (IsGeneralSection(*sec)) {
    for (const TMaskToken& t : sec->Tokens) {
      if (t.Kind == mtkGeneral)
        out += GeneralText(x, s);
      else if (t.Kind == mtkLiteral || t.Kind == mtkText)
        out += t.Text;
    }
  } else if (sec->Flags & msfDate) {
    out = RenderDate(*sec, x, s, date1904, nonZero);
  } else if (sec->Flags & msfScientific) {
    out = RenderScientific(*sec, x, s, nonZero);
  } else if (sec->Fraction.Slash >= 0) {
    out = RenderFraction(*sec, x, s, nonZero);
  } else {
    out = RenderFixed(*sec, x, s, nonZero);
  }
  // The sign of a value shown without a negative section goes in front of the whole text.
  return negative && nonZero ? "-" + out : out;
}

bool TExcelMask::HasTextSection() const {
  return sectionCount_ >= kSectionCount || (sections_[0] && (sections_[0]->Flags & msfText));
}

std::string TExcelMask::FormatText(std::string_view text) const {
  if (!HasTextSection()) return std::string(text);
  const TMaskSection* sec =
      sectionCount_ >= kSectionCount ? sections_[3].get() : sections_[0].get();
  if (!sec) return {};  // an empty text section (";;;") hides the text
  return mask_detail::RenderText(*sec, text);
}

const TExcelMask& TMaskCache::Get(std::u16string_view text) {
  if (last_ && *lastText_ == text) return *last_;
  auto found = masks_.find(text);
  if (found == masks_.end()) {
    auto mask = std::make_unique<TExcelMask>();
    mask->SetMask(Utf16ToUtf8(text));
    ++compilations_;
    if (masks_.size() >= kMaxMasks) masks_.clear();
    found = masks_.emplace(std::u16string(text), std::move(mask)).first;
  }
  lastText_ = &found->first;
  last_ = found->second.get();
  return *last_;
}

}  // namespace xls
