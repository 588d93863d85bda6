// Our stand-in for the system registry: a small text file of keys that an
// administrator can read and edit. Each key is a "[key path]" line, such as
// "[HKEY_LOCAL_MACHINE\software\Dravik Software\DravikService\Setting]",
// followed by its values, one a line: Name=123 for a 32-bit integer,
// Name="text" for a text. Key paths and value names compare without regard to
// ASCII case, as the registry's do. Other lines are kept as they stand.
//
// Every call reads the file anew. Writes rewrite it atomically (temporary
// file, fsync, rename) with mode 0600, under a process lock and an flock on
// "<file>.lock", so no write of another thread or process is lost. A value
// equal to the stored one is not written again. A text holding a double
// quote, a carriage return or a line feed cannot be stored and is refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct KeyValue {
  enum class Kind { kInt, kText };
  Kind kind = Kind::kInt;
  int32_t number = 0;
  std::string text;
};

class KeyStore {
 public:
  explicit KeyStore(std::string file_path) : path_(std::move(file_path)) {}

  const std::string& path() const { return path_; }

  // True when the key, or a key below it, is in the file.
  bool KeyExists(std::string_view key_path) const;
  // Creates the key when missing; false when the file cannot be written or
  // the path is not a valid key path.
  bool CreateKey(std::string_view key_path);

  // The value of name under the key; false when the file, key or value is
  // missing or the value line cannot be read.
  bool GetValue(std::string_view key_path, std::string_view name, KeyValue* value) const;
  bool GetInt(std::string_view key_path, std::string_view name, int32_t* value) const;
  bool GetText(std::string_view key_path, std::string_view name, std::string* value) const;

  // 1 when the value is stored (or was already equal), 0 on failure or refusal.
  int SetInt(std::string_view key_path, std::string_view name, int32_t value);
  int SetText(std::string_view key_path, std::string_view name, std::string_view text);
  // 1 when the value is gone afterwards, 0 when the file cannot be written.
  int DeleteValue(std::string_view key_path, std::string_view name);
  // Deletes every key below key_path, and the key itself when delete_itself.
  // 0 on success, -1 when the file cannot be written.
  int DeleteKeyTree(std::string_view key_path, bool delete_itself);

  // True for a text that a value line can hold.
  static bool IsStorableText(std::string_view text);

 private:
  int Store(std::string_view key_path, std::string_view name, const KeyValue& value);

  std::string path_;
};
