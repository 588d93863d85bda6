/*
 * Checks DString, a text whose numbered placeholders are filled by successive Arg calls. The
 * source text is looked up in DTranslator first unless it comes through Raw, and Text gives the
 * result with unfilled placeholders shown as blanks. Copies share the parser that holds the fills,
 * so using one object twice affects the other results.
 */
#include "foundation/text/dstring.h"

#include <gtest/gtest.h>

#include "foundation/text/translator.h"

namespace {

class DStringTest : public ::testing::Test {
 protected:
  void SetUp() override { DTranslator::Instance().Load(""); }
  // The translator is a single shared instance, so a table loaded by one test would otherwise
  // reach the next.
  void TearDown() override { DTranslator::Instance().Load(""); }
};

TEST_F(DStringTest, PlaceholdersFillInOrder) {
  struct Case {
    const char* tmpl;
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
      {"a%1b%2c%%", {"3", "50"}, "a3b50c%"},
      {"%1-%1", {"x"}, "x-x"},
      {"%12", {"A"}, "A2"},                 // one digit only
      {"%0 and %1", {"A"}, "%0 and A"},     // 0 is not a placeholder
      {"%2 %1", {"one", "two"}, "two one"},  // filled by number, not by place
      {"%1", {""}, ""},                      // an empty value removes the blank
      {"%1%2%3", {"", "bb", ""}, "bb"},
      {"%(100)x", {"A"}, "%(100)x"},  // three characters: not a placeholder
      {"%(", {"A"}, "%("},
      {"end%", {"A"}, "end%"},
      {"中%1文", {"ü"}, "中ü文"},
  };
  for (const Case& c : cases) {
    DString d = DString::Raw(c.tmpl);
    for (const std::string& a : c.args) d = d.Arg(a);
    EXPECT_EQ(d.Text(), c.want) << c.tmpl;
  }
}

TEST_F(DStringTest, BracketPlaceholderIsFilledByItsNumberedArg) {
  DString d = DString::Raw("x%(10)y%( 2)z");
  // Arguments are numbered by call, so the tenth fills %(10) and the second fills the padded %(
  // 2). The other eight match nothing but still count in ArgCount.
  for (int i = 1; i <= 10; ++i) d = d.Arg(i);
  EXPECT_EQ(d.Text(), "x10y2z");
  EXPECT_EQ(d.ArgCount(), 10);
}

TEST_F(DStringTest, SharedParserSeesEarlierFills) {
  DString d("a%1b%2");
  DString first = d.Arg("x");
  EXPECT_EQ(first.Text(), "axb ");
  // The parser is shared: a second Arg on d finds %1 already filled.
  EXPECT_EQ(d.Arg("z").Text(), "axb ");
  DString copy = d;
  // The fills are shared but the argument number is not: on the copy "q" is number 1 again and is
  // dropped, then "y" is number 2 and fills %2.
  EXPECT_EQ(copy.Arg("q").Arg("y").Text(), "axby");
}

TEST_F(DStringTest, ResolvedAndTr) {
  EXPECT_EQ(DString("a%1b%%").Resolved().Text(), "a b%");
  EXPECT_EQ(DString::Tr("100%% %(1)").Text(), "100%  ");
  EXPECT_EQ(DString(static_cast<const char*>(nullptr)).Text(), "");
}

TEST_F(DStringTest, SourceTextsAreTranslated) {
  DTranslator::Instance().Load("\"\",\"启动\",\"Start\"\n\"\",\"端口%1\",\"Port %1\"\n");
  EXPECT_EQ(DString("启动").Text(), "Start");
  // Translation comes before filling, so the table holds the template with its %1.
  EXPECT_EQ(DString("端口%1").Arg(1616).Text(), "Port 1616");
  EXPECT_EQ(DString("停止").Text(), "停止");
  EXPECT_EQ(DString::Raw("启动").Text(), "启动");
}

TEST_F(DStringTest, EditingOperations) {
  EXPECT_EQ(DString::Raw("\t abc \t").Trimmed().Text(), " abc ");
  EXPECT_EQ(DString::Raw(" \r\n x \n").Trimmed().Text(), " x ");
  // Replaced text is not scanned again: the first "aa" becomes "a" and the last "a" is kept,
  // giving "aa". In the next case a rescan would keep finding the "b" it had just inserted.
  EXPECT_EQ(DString::Raw("aaa").Replace("aa", "a").Text(), "aa");
  EXPECT_EQ(DString::Raw("abcabc").Replace("b", "bb").Text(), "abbcabbc");
  EXPECT_EQ(DString::Raw("abc").Replace("", "x").Text(), "abc");
  EXPECT_EQ(DString::Raw("abc").Mid(3).Text(), "");
  EXPECT_EQ(DString::Raw("abc").Mid(1, 1).Text(), "b");
  EXPECT_EQ(DString::Raw("abc").Mid(9).Text(), "");  // past the end: empty, no throw
}

TEST_F(DStringTest, WideForms) {
  DString d = DString::Raw("中a");
  EXPECT_EQ(d.ToWString(), u"中a");
  const char16_t* w = d.GetWide();
  EXPECT_EQ(std::u16string(w), u"中a");
}

}  // namespace
