// Transfer files of chunked uploads and downloads (shared library and
// chat-group objects). Each connection has its own files in a private
// folder under the state folder, so two sessions never write into one file
// and nothing outside the server can plant a link in their place; the
// session deletes them when it closes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

enum class TransferKind { kCloud, kQunObj };

// Largest file an upload may grow to (the finish posts it as one packet).
inline constexpr int64_t kMaxTransferFileSize = int64_t{128} << 20;
// Largest part of a download answer.
inline constexpr int32_t kDownloadPartSize = 200000;

// "<state folder>/transfer/<conn id>_ds_cloud.tmp" and ".../<conn id>_qun_obj.tmp";
// the folder is created private when missing. Empty when it cannot be made.
std::string GetCloudTmpPath(int32_t conn_id);
std::string GetQunObjTmpPath(int32_t conn_id);
std::string GetTransferTmpPath(TransferKind kind, int32_t conn_id);

// Appends a chunk that starts at offset. Offset 0 starts the file anew; any
// other offset must be the file's current end. The new size, or -1 when the
// offset is not the end, the file would pass kMaxTransferFileSize (the file
// is then deleted) or cannot be written.
int64_t AppendTransferChunk(const std::string& path, int64_t offset, std::span<const uint8_t> chunk);

// The whole file; false when it is missing, unreadable or too large.
bool ReadTransferFile(const std::string& path, std::vector<uint8_t>* out);

// The check a finish request carries: the first 4 bytes of MD5 of the
// upload read as a little-endian int32.
int32_t TransferCheck(std::span<const uint8_t> bytes);

// Size of the file; -1 when it is missing.
int64_t TransferFileSize(const std::string& path);

// Reads at most kDownloadPartSize bytes from offset. False when the file
// cannot be opened or gives fewer bytes than it should.
bool ReadTransferPart(const std::string& path, int64_t offset, int64_t size,
                      std::vector<uint8_t>* out);

void DeleteTransferFile(const std::string& path);

// Deletes every file in the transfer folder (at start: no connection owns
// one yet).
void ClearTransferFolder();
