// Reads the value between a pair of tags, as the map-source definition files
// hold their values: <name>value</name>.
#pragma once

#include <cstddef>

// Copies the text between the first "<tag>" and the first "</tag>" after it
// into out (at most capacity - 1 characters and a terminator). False, with out
// untouched, when either marker is missing.
bool XmlTagValue(const char* text, const char* tag, char* out, size_t capacity);
