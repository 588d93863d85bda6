/*
 * Turns a message id into text in the current language by a linear search through constant tables.
 * GetMessageText reads g_Language, picks one table and the column that table fills, and leaves it
 * to FindMessageRow to find the row; GetMessageTextOr adds the fallback to the id. A separate list
 * maps language numbers to display names. The tables and names are constant, so lookups take no
 * lock and the texts found there are never freed; g_Language is the only state that changes.
 */
#include "foundation/text/message_table.h"

#include <cstring>
#include <iterator>
#include <string_view>

// Starts at 1, so lookups made before the console sets a language give Simplified Chinese.
std::atomic<int32_t> g_Language{1};

namespace {

// The three tables hold the same ids in the same order. "UTF8_SLOPE" stands
// in two rows; lookups find the first.
constexpr MessageRow kSimplified[] = {
    {"UTF8_CONN_FAILED", "连接失败", nullptr},
    {"UTF8_MYSQL_ERR_DATABASE", "数据库[%s]未创建", nullptr},
    {"UTF8_MYSQL_ERR_TABLE", "数据表[%s]检查失败", nullptr},
    {"UTF8_SUPER_ADMIN", "超级管理员", nullptr},
    {"UTF8_SLOPE", "坡度", nullptr},
    {"UTF8ID_ALL_MAP", "所有地图", nullptr},
    {"UTF8ID_GOOGLE_MAP", "Google地图", nullptr},
    {"UTF8ID_GOOGLE_EARTH_MAP", "GEE协议影像", nullptr},
    {"UTF8ID_GOOGLE_EARTH_MAP_HIS", "GEE协议历史影像", nullptr},
    {"UTF8ID_TIANDITU_VEC_MAP", "天地图", nullptr},
    {"UTF8ID_TIANDITU_VEC_TXT", "天地图标注", nullptr},
    {"UTF8ID_TIANDITU_SATELLITE_MAP", "天地图影像", nullptr},
    {"UTF8ID_TIANDITU_SLMAP_TXT", "天地图影像标注", nullptr},
    {"UTF8_TDT_ALT_MAP", "天地图等高线", nullptr},
    {"UTF8_TDT_SAT_ALT_MAP", "天地图影像+等高线", nullptr},
    {"UTF8_CRESDA_HIS_MAP", "四维地球日新图", nullptr},
    {"UTF8_SIWEI_SATELLITE_MAP", "四维地球卫星影像图", nullptr},
    {"UTF8_GEOVIS_SATELLITE_MAP", "星图地球影像", nullptr},
    {"UTF8_SJKJ_SATELLITE_MAP", "世纪空间卫星影像图", nullptr},
    {"UTF8_CG_SAT_MAP", "吉林一号卫星影像图", nullptr},
    {"UTF8_TENCENT_MAP", "腾讯电子地图", nullptr},
    {"UTF8_SLOPE", "坡度分析", nullptr},
};

// A text with a "%s" is returned with it still in place, so a translation has to keep the same
// conversions as its row in the other tables; the check below compares ids only.
constexpr MessageRow kTraditional[] = {
    {"UTF8_CONN_FAILED", "連接失敗", nullptr},
    {"UTF8_MYSQL_ERR_DATABASE", "數據庫[%s]未創建", nullptr},
    {"UTF8_MYSQL_ERR_TABLE", "數據表[%s]檢查失敗", nullptr},
    {"UTF8_SUPER_ADMIN", "超級管理員", nullptr},
    {"UTF8_SLOPE", "坡度", nullptr},
    {"UTF8ID_ALL_MAP", "所有地圖", nullptr},
    {"UTF8ID_GOOGLE_MAP", "Google地圖", nullptr},
    {"UTF8ID_GOOGLE_EARTH_MAP", "GEE協定影像", nullptr},
    {"UTF8ID_GOOGLE_EARTH_MAP_HIS", "GEE協定歷史影像", nullptr},
    {"UTF8ID_TIANDITU_VEC_MAP", "天地圖", nullptr},
    {"UTF8ID_TIANDITU_VEC_TXT", "天地圖標注", nullptr},
    {"UTF8ID_TIANDITU_SATELLITE_MAP", "天地圖影像", nullptr},
    {"UTF8ID_TIANDITU_SLMAP_TXT", "天地圖影像標注", nullptr},
    {"UTF8_TDT_ALT_MAP", "天地圖等高線", nullptr},
    {"UTF8_TDT_SAT_ALT_MAP", "天地圖影像+等高線", nullptr},
    {"UTF8_CRESDA_HIS_MAP", "四維地球日新圖", nullptr},
    {"UTF8_SIWEI_SATELLITE_MAP", "四維地球衛星影像圖", nullptr},
    {"UTF8_GEOVIS_SATELLITE_MAP", "星圖地球影像", nullptr},
    {"UTF8_SJKJ_SATELLITE_MAP", "世紀空間衛星影像圖", nullptr},
    {"UTF8_CG_SAT_MAP", "吉林一號衛星影像圖", nullptr},
    {"UTF8_TENCENT_MAP", "騰訊電子地圖", nullptr},
    {"UTF8_SLOPE", "坡度分析", nullptr},
};

// The English texts stand in the third column and the second is null, the reverse of the Chinese
// tables. GetMessageText relies on this when it picks the member to return.
constexpr MessageRow kEnglish[] = {
    {"UTF8_CONN_FAILED", nullptr, "Connection failed"},
    {"UTF8_MYSQL_ERR_DATABASE", nullptr, "Did not create database[%s]"},
    {"UTF8_MYSQL_ERR_TABLE", nullptr, "Db table [%s] check failed"},
    {"UTF8_SUPER_ADMIN", nullptr, "Super administrator"},
    {"UTF8_SLOPE", nullptr, "Slope"},
    {"UTF8ID_ALL_MAP", nullptr, "All map"},
    {"UTF8ID_GOOGLE_MAP", nullptr, "Google map"},
    {"UTF8ID_GOOGLE_EARTH_MAP", nullptr, "GEE Protocol Image"},
    {"UTF8ID_GOOGLE_EARTH_MAP_HIS", nullptr, "GEE Protocol History Image"},
    {"UTF8ID_TIANDITU_VEC_MAP", nullptr, "TIANDITU"},
    {"UTF8ID_TIANDITU_VEC_TXT", nullptr, "TIANDITU Annotation"},
    {"UTF8ID_TIANDITU_SATELLITE_MAP", nullptr, "TIANDITU Image"},
    {"UTF8ID_TIANDITU_SLMAP_TXT", nullptr, "TIANDITU Image Annotation"},
    {"UTF8_TDT_ALT_MAP", nullptr, "Tianditu Contour Map"},
    {"UTF8_TDT_SAT_ALT_MAP", nullptr, "Tianditu Satellite Contour Map"},
    {"UTF8_CRESDA_HIS_MAP", nullptr, "SiweiEarth DailyMap"},
    {"UTF8_SIWEI_SATELLITE_MAP", nullptr, "siwei satellite map"},
    {"UTF8_GEOVIS_SATELLITE_MAP", nullptr, "GeoVis Satellite Map"},
    {"UTF8_SJKJ_SATELLITE_MAP", nullptr, "21at satellite map"},
    {"UTF8_CG_SAT_MAP", nullptr, "Jilinyihao Satellite Image Map"},
    {"UTF8_TENCENT_MAP", nullptr, "Tencent Map"},
    {"UTF8_SLOPE", nullptr, "Slope analysis"},
};

// Runs at compile time, which is why it compares through string_view: strcmp is not constexpr, and
// comparing the pointers would not compare the characters.
template <size_t A, size_t B>
constexpr bool SameIds(const MessageRow (&a)[A], const MessageRow (&b)[B]) {
  // Different lengths must be refused before the loop, which indexes b with the length of a.
  if (A != B) return false;
  for (size_t i = 0; i < A; ++i) {
    if (std::string_view(a[i].id) != std::string_view(b[i].id)) return false;
  }
  return true;
}
// A row added to one table has to be added at the same place in the other two, or the build stops
// here. Order matters for the repeated id as well: "UTF8_SLOPE" is the 5th and the 22nd row in
// each table.
static_assert(SameIds(kSimplified, kTraditional) && SameIds(kSimplified, kEnglish),
              "the message tables must hold the same ids in the same order");

}  // namespace

// The row with number 0 ends the search in GetLanguageName, so new languages go before it. Its
// null name is never returned.
const LanguageName LanguageNameList[] = {
    {1, "简体中文"},   {2, "繁體中文"},  {3, "English"},   {4, "Finnish"},    {5, "Danish"},
    {6, "Hebrew"},     {7, "Korean"},    {8, "Japanese"},  {9, "Dutch"},      {10, "Portuguese"},
    {11, "French"},    {12, "Spanish"},   {13, "German"},   {14, "Russian"},   {15, "Italian"},
    {16, "Greek"},     {17, "Norwegian"}, {18, "Hungarian"}, {19, "Turkish"}, {20, "Czech"},
    {21, "Slovenian"}, {22, "Polish"},   {23, "Swedish"},  {24, "བོད་ཡིག"}, {0, nullptr},
};

// The spans refer to constants that exist for the whole run, so a caller may keep them and the row
// pointers found in them.
std::span<const MessageRow> SimplifiedChineseMessages() { return kSimplified; }
std::span<const MessageRow> TraditionalChineseMessages() { return kTraditional; }
std::span<const MessageRow> EnglishMessages() { return kEnglish; }

// The search stops at the first match, so "UTF8_SLOPE" gives "Slope" from the English table, not
// "Slope analysis". Only a caller that walks the span itself reaches the second row.
const MessageRow* FindMessageRow(std::span<const MessageRow> table, const char* id) {
  if (id == nullptr) return nullptr;
  for (const MessageRow& row : table) {
    if (strcmp(row.id, id) == 0) return &row;
  }
  return nullptr;
}

const char* GetMessageText(const char* id) {
  if (id == nullptr || id[0] == 0) return nullptr;
  // The number is read once, so a change of language during the call cannot pair one language's
  // table with another's column. Relaxed order is enough because the number announces no other
  // data; the tables never change.
  int32_t language = g_Language.load(std::memory_order_relaxed);
  if (language == 1 || language == 2) {
    const MessageRow* row =
        FindMessageRow(language == 1 ? SimplifiedChineseMessages() : TraditionalChineseMessages(), id);
    return row != nullptr ? row->text : nullptr;
  }
  // Every number other than 1 and 2 ends here: with 13 (German) the interface texts come out in
  // English.
  const MessageRow* row = FindMessageRow(EnglishMessages(), id);
  return row != nullptr ? row->second_text : nullptr;
}

// When there is no text the caller gets its own pointer back, so the result may live no longer
// than id. A null id still gives null.
const char* GetMessageTextOr(const char* id) {
  const char* text = GetMessageText(id);
  return text != nullptr ? text : id;
}

const char* GetLanguageName(int32_t number) {
  // Asking for number 0 gives the empty text too, since the loop ends before that row is compared.
  for (const LanguageName* row = LanguageNameList; row->number != 0; ++row) {
    if (row->number == number) return row->name;
  }
  return "";
}

// Each call builds a new vector, so a caller may reorder or shorten its list without touching
// anyone else's.
std::vector<int32_t> GetLanguageIds() {
  static constexpr int32_t kLanguageIds[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                             14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};
  return {std::begin(kLanguageIds), std::end(kLanguageIds)};
}
