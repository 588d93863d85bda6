/*
 * Maps a request path to a real file under the mount root and picks a content type by extension.
 * The text of the path is checked first, then links are resolved, and the containment test runs
 * last on the resolved path, so a link that leads out of root is refused. The output path is
 * written only on success.
 */
#include "server/web/ws_mount.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <strings.h>

namespace {

// Whole segments are compared: "/a/../b" is refused, while "/a..b" passes.
bool HasParentSegment(std::string_view uri) {
  size_t start = 0;
  while (start <= uri.size()) {
    size_t end = uri.find('/', start);
    if (end == std::string_view::npos) end = uri.size();
    if (uri.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

bool RealPath(const std::string& path, std::string* out) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return false;
  *out = resolved;
  return true;
}

// The slash after root is required: with root "/srv/www", "/srv/www2/a" shares the prefix but
// fails at the '2'.
bool Inside(const std::string& root, const std::string& path) {
  return path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

}  // namespace

bool ResolveMountPath(const std::string& root, std::string_view uri, std::string* path) {
  if (root.empty() || uri.empty() || uri.front() != '/') return false;
  if (uri.find('\0') != std::string_view::npos || uri.find('\\') != std::string_view::npos) return false;
  if (HasParentSegment(uri)) return false;
  std::string wanted = root;
  wanted.append(uri);
  if (wanted.back() == '/') wanted.append("index.html");
  std::string real;
  if (!RealPath(wanted, &real)) return false;
  struct stat st {};
  if (stat(real.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    // A folder named without a trailing slash arrives here. Its index is resolved anew because it
    // may itself be a link, and st must then describe the index, not the folder.
    if (!RealPath(real + "/index.html", &real) || stat(real.c_str(), &st) != 0) return false;
  }
  if (!S_ISREG(st.st_mode) || !Inside(root, real)) return false;
  *path = real;
  return true;
}

const char* MountMimeType(std::string_view path) {
  static constexpr struct {
    const char* ext;
    const char* type;
  } kTypes[] = {
      {".html", "text/html"},       {".htm", "text/html"},         {".js", "application/javascript"},
      {".css", "text/css"},         {".json", "application/json"}, {".png", "image/png"},
      {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},       {".gif", "image/gif"},
      {".svg", "image/svg+xml"},    {".ico", "image/x-icon"},      {".txt", "text/plain"},
      {".wasm", "application/wasm"}, {".woff2", "font/woff2"},
  };
  for (const auto& t : kTypes) {
    const std::string_view ext(t.ext);
    if (path.size() > ext.size() &&
        strncasecmp(path.data() + path.size() - ext.size(), t.ext, ext.size()) == 0) {
      return t.type;
    }
  }
  return "application/octet-stream";
}
