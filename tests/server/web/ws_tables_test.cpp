// The web interface's tables and text rules: token texts, the answer and
// request tables, frames, member readers and the file mount's path rule.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "objects/json/json_values.h"
#include "server/web/answers/ws_answer.h"
#include "server/web/answers/ws_answer_table.h"
#include "server/web/requests/ws_members.h"
#include "server/web/requests/ws_request.h"
#include "server/web/ws_mount.h"
#include "server/web/ws_token.h"
#include "tests/support/processes/temp_dir.h"

namespace {

// Checks token texts in both directions: fixed texts through the parser, then fresh tokens written
// out and parsed back to the same number.
TEST(WsToken, DigitsAndTexts) {
  const struct {
    char c;
    int value;
  } digits[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'g', 0}, {' ', 0}, {'\0', 0}};
  for (const auto& d : digits) EXPECT_EQ(HexDigitValue(d.c), d.value) << d.c;

  // Two characters make one byte, lowest byte first. In zz01 the first pair gives 0 and the second
  // gives 1 in bits 8 to 15, hence 0x100.
  const struct {
    const char* text;
    int64_t token;
  } texts[] = {
      {"", 0},
      {"0A", 10},
      {"0A1", 10},  // an odd last character is ignored
      {"0100000000000000", 1},
      {"00000000000000017F", int64_t{1} << 56},  // past 16 characters nothing counts
      {"zz01", 0x100},                            // a non-digit counts as 0
  };
  for (const auto& t : texts) EXPECT_EQ(ParseWsToken(t.text), t.token) << t.text;

  for (int i = 0; i < 50; ++i) {
    char text[17];
    const int64_t token = MakeWsToken(text);
    EXPECT_EQ(token & ((int64_t{1} << 31) | INT64_MIN), 0);  // bits 31 and 63 are never set
    EXPECT_EQ(strlen(text), 16u);
    EXPECT_EQ(ParseWsToken(text), token);
    // Index 14 is the high digit of the last and highest byte, so it holds bits 60 to 63. With bit
    // 63 clear it cannot go past 7.
    EXPECT_LE(text[14], '7');
    EXPECT_TRUE(WsTokensEqual(token, ParseWsToken(text)));
    EXPECT_FALSE(WsTokensEqual(token, token ^ 1));
  }
}

// Compares the whole set of commands, so an answer added to or dropped from the table fails here
// until the list is changed too. A set folds duplicates, so a command entered twice would not
// show.
TEST(WsAnswerTable, EveryAnswerHasAWriter) {
  std::set<int> with;
  for (const WsAnswerForm& f : WsAnswerForms()) {
    EXPECT_NE(f.writer, nullptr) << f.cmd;
    with.insert(f.cmd);
  }
  EXPECT_EQ(with, (std::set<int>{702, 10004, 10006, 10008, 10401, 10403, 24, 264, 730, 102, 122, 124, 126, 128,
                                 130, 132, 134, 136, 138, 140, 148, 308, 310, 450, 722, 725, 732,
                                 228, 230, 232, 234, 236, 238, 272, 280, 282, 284, 286, 288, 290, 292, 470,
                                 472, 744, 746, 748, 750, 752, 764, 778, 784, 786, 788, 806, 808, 810, 812,
                                 814, 816, 818, 820, 822, 832, 834}));
  // The id sent to web clients is a column of its own and cannot be computed from the command: 702
  // goes out as 10002 but 282 as 10214, and 10403 keeps its number.
  const struct {
    int cmd, ws_id;
  } ids[] = {{702, 10002}, {282, 10214}, {732, 10019}, {725, 10025}, {10403, 10403}, {834, 10083}};
  for (const auto& i : ids) {
    ASSERT_NE(FindWsAnswerForm(i.cmd), nullptr) << i.cmd;
    EXPECT_EQ(FindWsAnswerForm(i.cmd)->ws_id, i.ws_id) << i.cmd;
  }
  // The lookup goes by command, not by web id: 10002 is the ws_id of 702 and still finds nothing.
  for (int cmd : {32, 714, 0, 10002, 65535}) EXPECT_EQ(FindWsAnswerForm(cmd), nullptr) << cmd;
}

// The exact count catches an added or doubled entry. The set of requests without a token rule is
// pinned as a whole, so a new request cannot go without one unnoticed.
TEST(WsRequestTable, CommandsAndTokenRules) {
  EXPECT_EQ(WsRequestForms().size(), 65u);
  std::set<int> untested;
  for (const WsRequestForm& f : WsRequestForms()) {
    if (f.token == WsTokenRule::kNone) untested.insert(f.cmdid);
    EXPECT_NE(f.build, nullptr) << f.cmdid;  // every request is served
  }
  EXPECT_EQ(untested, (std::set<int>{10001, 10003, 10005, 10219, 10301, 10303, 10305, 10400}));
  // Several web requests may share one command: 10001 and 10003 both become 701. A lookup from cmd
  // back to cmdid would therefore be ambiguous.
  const struct {
    int cmdid, cmd;
  } cmds[] = {{10001, 701}, {10003, 701}, {10011, 121}, {10032, 31}, {10084, 763}, {10219, 287}, {10317, 821}};
  for (const auto& c : cmds) {
    ASSERT_NE(FindWsRequestForm(c.cmdid), nullptr) << c.cmdid;
    EXPECT_EQ(FindWsRequestForm(c.cmdid)->cmd, c.cmd) << c.cmdid;
  }
  for (int cmdid : {10002, 10006, 0, 10999}) EXPECT_EQ(FindWsRequestForm(cmdid), nullptr) << cmdid;
}

// The members are passed without their outer braces, which the frame adds, so an empty text still
// gives a valid empty object.
TEST(WsFrame, TheFrameAndItsText) {
  EXPECT_EQ(FormatWsFrame(10008, -3, ""), R"({"cmdid":10008, "ret":-3, "msg":{}})");
  EXPECT_EQ(FormatWsFrame(10401, 1, R"("a":1)"), R"({"cmdid":10401, "ret":1, "msg":{"a":1}})");
  // A text frame never carries invalid UTF-8: such members are left out.
  EXPECT_EQ(FormatWsFrame(10403, 1, "\"UserName\":\"\xff\""), R"({"cmdid":10403, "ret":1, "msg":{}})");
  // The length 7 is given because the text holds a null byte, at which a plain C string would end.
  // Such members are dropped as well, while cmdid and ret still go out.
  EXPECT_EQ(FormatWsFrame(10403, 1, std::string("\"a\":\"\0\"", 7)), R"({"cmdid":10403, "ret":1, "msg":{}})");
}

// No reader reports an error: a missing member or one of the wrong kind gives 0, an empty text or
// null, so a caller that must tell these from a real 0 has to look at the member itself.
TEST(WsMembers, EachReaderTestsTheKind) {
  Json::Value msg;
  ASSERT_TRUE(ParseJsonText(R"({"big":4294967297,"neg":-5,"byte":511,"real":2.5,"text":"12abc",
    "id":"0x10","idnum":16,"time":"2024/03/05 07:08:09","list":[1,2,null,3],"obj":{"a":1},"arr":[1]})",
                            &msg));
  // 4294967297 is 2^32 + 1, so cutting it to 32 bits leaves 1.
  EXPECT_EQ(WsInt(msg, "big"), 1);  // its low 32 bits
  EXPECT_EQ(WsIntWide(msg, "neg"), -5);
  // A fraction is not rounded or cut to 2: it counts as the wrong kind and reads as 0.
  EXPECT_EQ(WsInt(msg, "real"), 0);
  EXPECT_EQ(WsInt(msg, "text"), 12);
  EXPECT_EQ(WsInt(msg, "missing"), 0);
  // 511 is 0x1ff, and its low byte is 0xff.
  EXPECT_EQ(WsByte(msg, "byte"), 0xff);
  EXPECT_EQ(WsFlag(msg, "neg"), 1);
  EXPECT_EQ(WsFlag(msg, "missing"), 0);
  EXPECT_DOUBLE_EQ(WsDouble(msg, "real"), 2.5);
  EXPECT_EQ(WsIdText(msg, "id"), 16);
  EXPECT_EQ(WsIdText(msg, "idnum"), 0);  // a number in an id text reads as 0
  EXPECT_GT(WsTimeText(msg, "time"), 0);
  EXPECT_EQ(WsTimeText(msg, "text"), 0);
  char field[4];
  WsText(field, sizeof(field), msg, "text");
  EXPECT_STREQ(field, "12a");
  // The field still holds 12a from the call before, so this also shows that a member of the wrong
  // kind empties the field.
  WsText(field, sizeof(field), msg, "obj");
  EXPECT_STREQ(field, "");
  EXPECT_EQ(WsListCount(JsonMember(msg, "list")), 2u);  // up to the first null
  EXPECT_EQ(WsListCount(JsonMember(msg, "obj")), 0u);
  EXPECT_TRUE(WsIsList(msg, "list"));
  // A missing list passes as a list, so a request may leave it out; a member of another kind does
  // not.
  EXPECT_TRUE(WsIsList(msg, "missing"));
  EXPECT_FALSE(WsIsList(msg, "obj"));
  EXPECT_NE(WsObject(msg, "obj"), nullptr);
  EXPECT_EQ(WsObject(msg, "arr"), nullptr);
  EXPECT_EQ(WsObject(msg, "missing"), nullptr);
}

TEST(WsMount, PathsInsideTheRootOnly) {
  TempDir temp;
  char real[PATH_MAX];
  // The root is resolved first because the temporary directory may itself lie behind a link, and
  // the resolved paths are compared with root as text below.
  ASSERT_NE(realpath(temp.path().c_str(), real), nullptr);
  const std::string base = real, root = base + "/www";
  ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root + "/sub").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root + "/empty").c_str(), 0700), 0);
  WriteFileText(root + "/index.html", "i");
  WriteFileText(root + "/sub/index.html", "s");
  WriteFileText(root + "/a.js", "a");
  WriteFileText(base + "/secret.txt", "x");
  // The three links separate the cases: one to a file outside the root, one to a directory outside
  // it, and one that stays inside. The outside file does exist, so its refusal is not that of a
  // missing file.
  ASSERT_EQ(symlink((base + "/secret.txt").c_str(), (root + "/out.txt").c_str()), 0);
  ASSERT_EQ(symlink(base.c_str(), (root + "/up").c_str()), 0);
  ASSERT_EQ(symlink((root + "/a.js").c_str(), (root + "/in.js").c_str()), 0);
  // An accepted link gives its target, so /in.js comes back as /a.js. A path with .. is refused
  // even where it would end inside the root, as /sub/../index.html does.
  const struct {
    const char* uri;
    const char* file;  // null: refused
  } cases[] = {
      {"/", "/index.html"},        {"/index.html", "/index.html"}, {"/sub", "/sub/index.html"},
      {"/sub/", "/sub/index.html"}, {"/a.js", "/a.js"},             {"/in.js", "/a.js"},
      {"/empty/", nullptr},        {"/../secret.txt", nullptr},     {"/sub/../index.html", nullptr},
      {"/..", nullptr},            {"/out.txt", nullptr},           {"/up/secret.txt", nullptr},
      {"/a.js\\", nullptr},        {"a.js", nullptr},               {"", nullptr},
      {"/missing", nullptr},
  };
  for (const auto& c : cases) {
    std::string path;
    const bool ok = ResolveMountPath(root, c.uri, &path);
    EXPECT_EQ(ok, c.file != nullptr) << c.uri;
    // The null test comes before root + c.file, which must not be given a null pointer.
    if (ok && c.file != nullptr) {
      EXPECT_EQ(path, root + c.file) << c.uri;
    }
  }
  // The extension is matched without regard to case, and a name without one gets the general
  // binary type.
  EXPECT_STREQ(MountMimeType("/x/INDEX.HTML"), "text/html");
  EXPECT_STREQ(MountMimeType("/x/a.js"), "application/javascript");
  EXPECT_STREQ(MountMimeType("/x/noext"), "application/octet-stream");
}

}  // namespace
