/*
 * Makes a uniquely named folder with mkdtemp and deletes its whole tree on destruction; the text
 * helpers read and replace whole files.
 */
#include "tests/support/processes/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir() {
  // Under $TMPDIR when set (scripts/test points it into its own folder).
  const char* base = getenv("TMPDIR");
  // mkdtemp overwrites the six X in place, so the pattern must be writable and afterwards holds
  // the real path.
  std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/dravik-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}
