// Text values in SQL text. Every text that a request, a record or the
// database brings into a statement goes through SqlEscapeText; numbers are
// only ever appended as numbers; table names come only from constants and
// validated indexes (SqlTableName).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Longest text, in bytes, that a statement carries for one value.
constexpr size_t kSqlTextMaxBytes = 9999;

// Cuts text at its first zero byte and to at most 9999 bytes, backing off to
// the start of a UTF-8 character so no character is split, then doubles every
// backslash and puts a backslash before every single quote. The result is
// meant to stand between single quotes; it is never cut after escaping.
std::string SqlEscapeText(std::string_view text);

// Appends 'escaped text' (with the quotes) to sql.
void AppendSqlText(std::string& sql, std::string_view text);

// Appends a number as a number.
void AppendSqlInt(std::string& sql, int64_t value);
void AppendSqlUint(std::string& sql, uint64_t value);
// "%lf" of a coordinate; false (nothing appended) for a value that is not a number.
bool AppendSqlDouble(std::string& sql, double value);

// "(a,b,c)": ids written as numbers, for an "in" list (ids must not be empty).
template <typename Id>
std::string SqlIdList(const std::vector<Id>& ids) {
  std::string list = "(";
  for (const Id id : ids) {
    if (list.size() > 1) list += ",";
    AppendSqlInt(list, static_cast<int64_t>(id));
  }
  return list + ")";
}

// "prefix" followed by index, for the numbered tables (obj_atta_data_N,
// qun_obj_N ...). index must be within [min, max]; otherwise "" so that the
// statement fails instead of naming another table.
std::string SqlTableName(std::string_view prefix, int64_t index, int64_t min, int64_t max);
