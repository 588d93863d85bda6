// The translation tables the program carries, by resource id: 138 the
// Traditional-Chinese table, 139 the English table. Other ids have none.
#pragma once

#include <cstdint>
#include <string_view>

// The table text of the resource, or the empty text when there is none.
std::string_view TranslationResource(int32_t id);
