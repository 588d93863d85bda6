// The HTTP file mount: which file of the root folder a request path names.
#pragma once

#include <string>
#include <string_view>

// The real path of the file uri names under root (itself a real path, no
// trailing "/"): a folder gives its "index.html". False for a path with a
// ".." segment, a NUL or a backslash, a file that does not exist or is not a
// regular file, and anything whose real path (links followed) lies outside root.
bool ResolveMountPath(const std::string& root, std::string_view uri, std::string* path);
// The content type by the file's extension.
const char* MountMimeType(std::string_view path);
