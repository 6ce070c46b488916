// How Excel shows numbers and texts through number formats: date systems, times, conditions,
// currency tags, fractions, padding and fill, text sections. "," thousands, "." decimal.
#include <gtest/gtest.h>

#include <string>

#include "workbook/excel_mask.h"
#include "workbook/number_render.h"

namespace xls {
namespace {

struct TCase {
  const char* mask;
  double value;
  const char* expected;
};

std::string Render(const std::string& mask, double v, bool date1904 = false) {
  TExcelMask m;
  m.SetMask(mask);
  return m.FormatNumber(v, TLocaleSettings{}, date1904);
}

void Check(const TCase* begin, const TCase* end, bool date1904 = false) {
  for (const TCase* c = begin; c != end; ++c)
    EXPECT_EQ(Render(c->mask, c->value, date1904), c->expected)
        << "format " << c->mask << " value " << c->value;
}

TEST(DisplayRules, DateSystem1900CountsTheLeapDayOf1900) {
  const TCase cases[] = {
      {"yyyy-mm-dd", 0, "1900-01-00"},
      {"d-mmm", 0, "0-Jan"},
      {"yyyy-mm-dd", 1, "1900-01-01"},
      {"yyyy-mm-dd", 59, "1900-02-28"},
      {"yyyy-mm-dd", 60, "1900-02-29"},
      {"yyyy-mm-dd", 61, "1900-03-01"},
      {"yyyy-mm-dd", 11111, "1930-06-02"},
      // Excel's weekdays before March 1900 follow its own count: serial 1 was a Sunday.
      {"ddd", 1, "Sun"},
      {"ddd", 60, "Wed"},
      {"ddd", 61, "Thu"},
      {"yyyy-mm-dd hh:mm", 59.5, "1900-02-28 12:00"},
  };
  Check(std::begin(cases), std::end(cases));
}

TEST(DisplayRules, DateSystem1904CountsFrom1904) {
  const TCase cases[] = {
      {"yyyy-mm-dd", 0, "1904-01-01"},
      {"yyyy-mm-dd", 1, "1904-01-02"},
      {"yyyy-mm-dd", 11111, "1934-06-03"},
      {"dddd d mmmm yyyy", 1462, "Thursday 2 January 1908"},
      {"yyyy-mm-dd h:mm", 60.75, "1904-03-01 18:00"},
      // Times and durations do not depend on the date system.
      {"[h]:mm", 1.5, "36:00"},
  };
  Check(std::begin(cases), std::end(cases), true);
  // The built-in short date too.
  TExcelMask mask;
  EXPECT_EQ(FormatNumberById(14, u"m/d/yy", 1, mask, TLocaleSettings{}, true), "1/2/1904");
  EXPECT_EQ(FormatNumberById(14, u"m/d/yy", 1, mask, TLocaleSettings{}, false), "1/1/1900");
}

TEST(DisplayRules, TimesRoundToTheShownPrecisionAndCarry) {
  const double second = 1.0 / 86400;
  const TCase cases[] = {
      // Whole seconds: 0.6 s rounds up, carrying into minutes, hours and the day.
      {"h:mm:ss", 0.5 + 0.6 * second, "12:00:01"},
      {"h:mm:ss", 1 - 0.4 * second, "0:00:00"},
      {"yyyy-mm-dd hh:mm:ss", 61 - 0.4 * second, "1900-03-01 00:00:00"},
      {"d h:mm", 2 - 0.4 * second, "2 0:00"},
      // Hidden seconds still round the time: minutes are not rounded on their own.
      {"h:mm", (10 * 3600 + 30 * 60 + 45) * second, "10:30"},
      {"h:mm", (10 * 3600 + 30 * 60 + 59.6) * second, "10:31"},
      // Fractions of a second round to their digits.
      {"mm:ss.0", (17 * 60 + 36.96) * second, "17:37.0"},
      {"mm:ss.00", (17 * 60 + 36.956) * second, "17:36.96"},
      {"[ss].000", 1.0006 * second, "1.001"},
  };
  Check(std::begin(cases), std::end(cases));
}

TEST(DisplayRules, ElapsedTimeCountsTheWholeDuration) {
  const TCase cases[] = {
      {"[h]:mm:ss", 12345.6789, "296296:17:37"},
      {"[h]:mm", 1.75 / 24, "1:45"},
      {"[hh]:mm", 1.99 / 24, "1:59"},
      {"[h]", 1.99, "47"},
      {"[m]:ss", 1.5 / 24, "90:00"},
      {"[mm]:ss", 59.7 / 1440, "59:42"},
      {"[s]", 1.0 / 24, "3600"},
  };
  Check(std::begin(cases), std::end(cases));
}

TEST(DisplayRules, UpperCaseLettersAndTheTwelveHourClock) {
  const TCase cases[] = {
      {"HH:MM:SS", 0.75 + 5.0 / 1440, "18:05:00"},
      {"H:M", 0.25, "6:0"},
      {"YYYY-MM-DD", 36526, "2000-01-01"},
      {"h:mm AM/PM", 0.75, "6:00 PM"},
      {"h:mm am/pm", 0.25, "6:00 am"},
      {"h:mm A/P", 0.75, "6:00 P"},
      {"h:mm a/p", 0.25, "6:00 a"},
      {"hh AM/PM", 0, "12 AM"},
      // Without a marker the clock has 24 hours.
      {"h:mm", 0.75, "18:00"},
      // A format of only the marker shows it.
      {"AM/PM", 0.75, "PM"},
      {"AM/PM", 0.25, "AM"},
  };
  Check(std::begin(cases), std::end(cases));
}

TEST(DisplayRules, ConditionsChooseTheSection) {
  const TCase cases[] = {
      {"[<>50]0;0.00", 50, "50.00"},
      {"[<>50]0;0.00", 7, "7"},
      {"[>=100000]0.0,,\"M\";0", 2500000, "2.5M"},
      {"[>=100000]0.0,,\"M\";0", 99999, "99999"},
      // The second section of a conditional pair takes every other value, with its sign.
      {"[>=100000]0.0,,\"M\";0", -5, "-5"},
      // Three sections: two conditions and the rest.
      {"[<1000]0;[<1000000]0.0,\"K\";0.0,,\"M\"", 500, "500"},
      {"[<1000]0;[<1000000]0.0,\"K\";0.0,,\"M\"", 12345, "12.3K"},
      {"[<1000]0;[<1000000]0.0,\"K\";0.0,,\"M\"", 1234567, "1.2M"},
      {"[Red][<=100]0;[Blue][>100]0.0", 150, "150.0"},
      // Without conditions: positive; negative without its sign; zero.
      {"0;(0);\"zero\"", 5, "5"},
      {"0;(0);\"zero\"", -5, "(5)"},
      {"0;(0);\"zero\"", 0, "zero"},
      {"0;(0)", 0, "0"},
      // A negative value without a section of its own keeps its sign in front of everything.
      {"\"$\"0.00", -5, "-$5.00"},
      {"0.00", -0.001, "0.00"},
  };
  Check(std::begin(cases), std::end(cases));
}

TEST(DisplayRules, ColoursTagsAndEscapesAreSkippedOrShown) {
  const TCase cases[] = {
      {"[Red]0.00", 1.5, "1.50"},
      {"[Color10]0;[COLOR 3]-0", -4, "-4"},
      {"[Blue][>0]\"up\";[Red]\"down\"", 0, "down"},
      // An escaped quote or separator does not split or open anything.
      {"0\\\";(0)", 5, "5\""},
      {"0\\\";(0)", -5, "(5)"},
      {"0\\;0;\"n\"", -2, "n"},
      // Currency and locale tags: the symbol before the hyphen is shown, the code chooses nothing.
      {"[$$-409]#,##0.00", 56.31, "$56.31"},
      {"[$$-409]#,##0.00;-[$$-409]#,##0.00", -56.31, "-$56.31"},
      {"#,##0.00 [$\xE2\x82\xAC-407]", 1234.5, "1,234.50 \xE2\x82\xAC"},
      {"[$USD] 0", 5, "USD 5"},
      {"[$-404]0.0", 5, "5.0"},
      {"[$-F800]yyyy-mm-dd", 36526, "2000-01-01"},
  };
  Check(std::begin(cases), std::end(cases));
}

TEST(DisplayRules, Fractions) {
  const TCase cases[] = {
      // Best approximation with the places of the denominator.
      {"# ?/?", 12345.6789, "12345 2/3"},
      {"# ?\?/??", 12345.6789, "12345 55/81"},
      {"# ??\?/???", 3.14159265, "3  16/113"},
      {"# ?/?", 1.25, "1 1/4"},
      // Digits pad: "?" numerators on the left, "?" denominators on the right; the space after
      // a zero integer part under "#" stays.
      {"# ?\?/??", 0.142857, "  1/7 "},
      {"# ?\?/??", 5.5, "5  1/2 "},
      // Fixed denominators: the numerator is rounded, the fraction is not reduced.
      {"?/8", 1.25, "10/8"},
      {"# ?/8", 1.3, "1 2/8"},
      {"# ?\?/100", 0.257, " 26/100"},
      {"# ?/100", 2.5, "2 50/100"},
      // A whole number shows blanks of the fraction's width; zero shows "0".
      {"# ?/?", 5, "5    "},
      {"# ?\?/??", 7, "7      "},
      {"# ?/?", 0, "0"},
      {"# ?\?/??", 0, "0"},
      {"# ?/?", 2.99, "3    "},
      // A zero integer part under "#" shows no digit, the space after it stays; under "0" the
      // zero shows.
      {"# ?/?", 0.5, " 1/2"},
      {"0 ?/?", 0.5, "0 1/2"},
      {"# ?\?/??", 0.98, " 49/50"},
      // Negative fractions keep their sign, in front of the padding.
      {"# ?/?", -1.5, "-1 1/2"},
      {"# ?/?", -0.25, "- 1/4"},
      {"# ?\?/??", -0.98, "- 49/50"},
      {"# ?\?/??", -0.142857, "-  1/7 "},
      // The best fraction within the denominator's places, not the nearest mediant.
      {"# ?\?/??", -0.99, "- 98/99"},
      {"# ?\?/??", 0.3183, "  7/22"},
      {"# ??\?/???", 0.9995, "1        "},
      // A fraction part that rounds to nothing (or to a whole) leaves blanks of its width.
      {"# ?/?", -1.05, "-1    "},
      {"# ?/?", -0.99, "-1    "},
      {"# ?\?/??", 2.004, "2      "},
      {"# ?/8", 1.05, "1    "},
      {"# ?/8", 0.3, " 2/8"},
      {"0 ?/?", 0.04, "0    "},
      // A value that is zero once rounded shows "0" with the section's other text, unsigned.
      {"# ?/?", 0.04, "0"},
      {"# ?/?", -0.04, "0"},
      {"\\<# ?/?\\>", 0.04, "<0>"},
      {"# ?/?;(# ?/?)", -0.04, "(0)"},
      {"# ?/?;(# ?/?)", -1.5, "(1 1/2)"},
      // Without an integer part the whole value is the fraction.
      {"?/?", 2.5, "5/2"},
      {"\"x\"# ?/?\" in\"", 3.5, "x3 1/2 in"},
      // Values too large for a fraction show their general text.
      {"?/???", 1e14, "100000000000000"},
      {"# ?/?", -1e16, "-1E16"},
  };
  Check(std::begin(cases), std::end(cases));
}

// Ids 12 and 13 show as their texts "# ?/?" and "# ??/??" do, whatever text the table holds.
TEST(DisplayRules, BuiltInFractionIds) {
  struct TIdCase {
    int id;
    double value;
    const char* expected;
  } cases[] = {
      {12, 2.75, "2 3/4"},      {12, -1.05, "-1    "},
      {12, -0.99, "-1    "},    {12, 0.5, " 1/2"},
      {12, 3, "3    "},         {12, 0, "0"},
      {13, -0.99, "- 98/99"},   {13, -0.98, "- 49/50"},
      {13, 0.142857, "  1/7 "}, {13, 12345.6789, "12345 55/81"},
  };
  TExcelMask mask;
  TMaskCache masks;
  for (const auto& c : cases) {
    EXPECT_EQ(FormatNumberById(c.id, u"0.00", c.value, mask, TLocaleSettings{}), c.expected)
        << c.id << " " << c.value;
    EXPECT_EQ(FormatNumberById(c.id, u"", c.value, masks, TLocaleSettings{}), c.expected)
        << c.id << " " << c.value;
  }
}

// The section is chosen by the value's sign before rounding: a negative value that shows as zero
// still takes the negative section.
TEST(DisplayRules, NegativeValuesRoundingToZero) {
  const TCase cases[] = {
      {"\"$\"#,##0.00_);[Red]\\(\"$\"#,##0.00\\)", -0.0004, "($0.00)"},
      {"\"$\"#,##0.00_);[Red]\\(\"$\"#,##0.00\\)", 0.0004, "$0.00 "},
      {"0;(0)", -0.4, "(0)"},
      {"0.00;-0.00", -0.001, "-0.00"},
      {"0;(0);\"zero\"", -0.4, "(0)"},
  };
  Check(std::begin(cases), std::end(cases));
}

// A comma is grouping or scaling in a number section and the character itself in a date section.
TEST(DisplayRules, CommasInDateSections) {
  const TCase cases[] = {
      {"mmm d, yyyy", 39814, "Jan 1, 2009"},
      {"dddd, mmmm d, yyyy", 39814, "Thursday, January 1, 2009"},
      {"d,m,yy", 39814, "1,1,09"},
      {"h:mm, AM/PM", 0.75, "6:00, PM"},
      {"yyyy-mm-dd hh:mm:ss.0,", 39814.5, "2009-01-01 12:00:00.0,"},
      // Number sections keep their grouping and scaling, also next to date letters.
      {"#,##0", 39814, "39,814"},
      {"0.0,,", 2500000, "2.5"},
      {"#,##0 \"d\"", 1234, "1,234 d"},
  };
  Check(std::begin(cases), std::end(cases));
}

TEST(DisplayRules, InsignificantZeros) {
  const TCase cases[] = {
      // "#" shows no insignificant zero, "?" a space, "0" the zero; in the fraction too.
      {"#.##", 0.5, ".5"},   {"#,###", 0, ""},      {"0.0#", 1.5, "1.5"}, {"0.0#", 1.25, "1.25"},
      {"0.0?", 1.5, "1.5 "}, {"?.??", 0.5, " .5 "}, {"0.00", 3, "3.00"},  {"0.", 3, "3."},
  };
  Check(std::begin(cases), std::end(cases));
}

TEST(DisplayRules, PaddingAndFill) {
  const TCase cases[] = {
      {"0_)", 5, "5 "},
      {"_(0_)", 5, " 5 "},
      // "*x" fills a column; a text without a column width has nothing to fill.
      {"\"$\"* #,##0.00", 56.31, "$56.31"},
      {"_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)", 56.31, " $56.31 "},
      {"_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)", 0, " $-   "},
      {"0**", 5, "5"},
      {"0*", 5, "5"},
  };
  Check(std::begin(cases), std::end(cases));
}

TEST(DisplayRules, TextSections) {
  struct TTextCase {
    const char* mask;
    const char* text;
    const char* expected;
  } cases[] = {
      {"0;-0;0;\"Name: \"@", "Acme", "Name: Acme"},
      {"_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)", "Acme", " Acme "},
      {"@* ", "Acme", "Acme"},
      {"\"<\"@\">\"", "Acme", "<Acme>"},
      {"@\" (\"@\")\"", "ab", "ab (ab)"},
      // Formats without a text section show the text itself; an empty one hides it.
      {"0.00", "Acme", "Acme"},
      {"0;-0", "Acme", "Acme"},
      {"0;-0;0;", "Acme", ""},
  };
  for (const auto& c : cases) {
    TExcelMask m;
    m.SetMask(c.mask);
    EXPECT_EQ(m.FormatText(c.text), c.expected) << c.mask;
  }
}

TEST(DisplayRules, GeneralKeepsFifteenDigits) {
  const TCase cases[] = {
      {"General", 1.0 / 3, "0.333333333333333"},
      {"General", 123456789012345678.0, "1.23456789012346E17"},
      {"General", 0.1 + 0.2, "0.3"},
      {"General", 0.00001, "1E-5"},
      {"General", -1234.5, "-1234.5"},
  };
  Check(std::begin(cases), std::end(cases));
}

TEST(DisplayRules, SerialSplit) {
  TSerialDateTime t;
  ASSERT_TRUE(SplitSerial(1.5 + 0.0004 / 86400, false, 3, t));
  EXPECT_EQ(t.Seconds, 86400 + 43200);
  EXPECT_EQ(t.SecondFraction, 0);
  EXPECT_EQ(t.Parts.Day, 1);
  EXPECT_EQ(t.Parts.Hour, 12);
  EXPECT_FALSE(SplitSerial(-1, false, 0, t));
  EXPECT_FALSE(SplitSerial(1e12, false, 0, t));
  EXPECT_FALSE(SplitSerial(2957004, true, 0, t));  // after 9999-12-31 in the 1904 system
}

}  // namespace
}  // namespace xls
