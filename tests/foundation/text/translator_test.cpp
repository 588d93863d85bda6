#include "foundation/text/translator.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// The reader's edge lines as one table: each case is a line (or the lines
// before it) and what a lookup of its source gives afterwards.
TEST(TranslatorTest, EdgeLinesAsOneTable) {
  const std::string table =
      "# Format: Qt-like translation table\n"
      "# Fields: context, source, translation, plural...\n"
      "#:Language: \"en\"\n"
      "# \"\",\"comment\",\"not an entry\"\n"
      "\"\",\"a\",\"b\"\n"
      "\"\",\"a\",\"second\"\n"                              // duplicate key: first kept
      "\"\",\"empty\",\"\"\n"                                // empty translation: dropped
      "\"\",\"\",\"no source\"\n"                            // empty source: dropped
      "\"\",\"two fields\"\n"                                // too few fields
      "   \"\",\"blank\",\"lead\"\r\n"                       // trimmed
      "\"\",\"esc\",\"x\\ny\\\"z\\\\w\"\n"                   // \n, \" and two backslashes
      "\"\",\"order\",\"\\\\n\\\\t\"\n"                       // two backslashes + n: a line feed
      "\"\",\"open\",\"runs to the end, \\\"still\n"        // no closing quote
      "\"\",\"tail\",\"escape at end\\\n"                     // backslash at the line's end
      "\"\",\"file\",\"%1 file\",P0\"%1 file\",P1\"%1 files\"\n"  // plural forms
      "\xEF\xBB\xBF\"\",\"bom\",\"ok\"\n"
      "\"ctx\",\"a\",\"in context\"\n"
      "\"\",\"last\",\"no line feed\"";
  DTranslator tr;
  tr.Load(table);
  struct Case {
    const char* context;
    const char* source;
    bool found;
    const char* want;
  } cases[] = {
      {"", "a", true, "b"},
      {"", "empty", false, ""},
      {"", "", false, ""},
      {"", "two fields", false, ""},
      {"", "comment", false, ""},
      {"", "blank", true, "lead"},
      {"", "esc", true, "x\ny\"z\\w"},
      {"", "order", true, "\n\t"},
      {"", "open", true, "runs to the end, \"still"},
      {"", "tail", true, "escape at end\\"},
      {"", "file", true, "%1 file"},
      {"", "bom", true, "ok"},
      {"ctx", "a", true, "in context"},
      {"", "last", false, ""},
  };
  for (const Case& c : cases) {
    DString out = DString::Raw("unchanged");
    EXPECT_EQ(tr.Find(c.context, c.source, &out), c.found) << c.source;
    EXPECT_EQ(out.Text(), c.found ? c.want : "unchanged") << c.source;
  }
  EXPECT_EQ(tr.Size(), 9u);

  std::vector<TranslationRecord> records;
  ParseTranslationText(table, &records);
  ASSERT_EQ(records.size(), 10u);  // the duplicate line is read, then not indexed
  EXPECT_EQ(records[7].plural_forms.size(), 2u);
  EXPECT_EQ(records[7].plural_forms[1].Text(), "%1 files");

  tr.Load("");
  DString out;
  EXPECT_FALSE(tr.Find("", "a", &out));
  EXPECT_EQ(tr.Size(), 0u);
}

TEST(TranslatorTest, QuotedFieldStaysInsideTheLine) {
  struct Case {
    std::string line;
    size_t start;
    bool found;
    std::string text;
    size_t next;
  } cases[] = {
      {"", 0, false, "", 0},
      {"abc", 0, false, "", 3},
      {"\"", 0, true, "", 1},
      {"\"\\", 0, true, "\\", 2},
      {"x\"ab\"y", 0, true, "ab", 5},
      {"\"a\",\"b\"", 4, true, "b", 7},
      {"\"a\"", 9, false, "", 3},
  };
  for (const Case& c : cases) {
    size_t pos = c.start;
    bool found = !c.found;
    DString text = ParseQuotedField(c.line, &pos, &found);
    EXPECT_EQ(found, c.found) << c.line;
    EXPECT_EQ(text.Text(), c.text) << c.line;
    EXPECT_EQ(pos, c.next) << c.line;
  }
}

TEST(TranslatorTest, KeyHashIsDjb2OverContextThenSource) {
  EXPECT_EQ(TranslationKeyHash("", ""), 5381u);
  EXPECT_EQ(TranslationKeyHash("a", "b"), (5381u * 33 + 'a') * 33 + 'b');
  EXPECT_EQ(TranslationKeyHash("ab", ""), TranslationKeyHash("", "ab"));
}

// A lookup during a reload finds the key in the old table or the new one,
// never in a half-built one.
TEST(TranslatorTest, LookupsDuringLoadNeverSeeAHalfTable) {
  DTranslator tr;
  const std::string one = "\"\",\"k1\",\"one\"\n\"\",\"k2\",\"one\"\n";
  const std::string two = "\"\",\"k1\",\"two\"\n\"\",\"k2\",\"two\"\n";
  tr.Load(one);
  std::thread loader([&] {
    for (int i = 0; i < 2000; ++i) tr.Load(i % 2 ? one : two);
  });
  int missing = 0;
  for (int i = 0; i < 2000; ++i) {
    DString a;
    if (!tr.Find("", "k2", &a) || (a.Text() != "one" && a.Text() != "two")) ++missing;
  }
  loader.join();
  EXPECT_EQ(missing, 0);
}

}  // namespace
