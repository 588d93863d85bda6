// Transfer files of chunked uploads and downloads (shared library and
// chat-group objects), and the unfinished uploads of attachments. There is
// one file per user id and kind, so an upload or a download carries on over a
// new connection of the same user; an attachment's file is named by the
// attachment's id instead, so any session may carry its upload on. The files
// live in a private folder under the state folder and are never opened through
// a symbolic link. Every operation below holds the user's transfer lock for
// its whole length, so two sessions of one user (or a session and a database
// worker) never write one file at once and nobody reads a half-written chunk.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

enum class TransferKind { kCloud, kQunObj, kAtta };

// Largest file an upload may grow to (the finish posts it as one packet).
inline constexpr int64_t kMaxTransferFileSize = int64_t{128} << 20;
// Largest part of a download answer.
inline constexpr int32_t kDownloadPartSize = 200000;

// "<state folder>/transfer/<user id>_ds_cloud.tmp" and
// ".../<user id>_qun_obj.tmp" (".../<attachment id>_atta.tmp"); the folder is created private when missing.
// Empty when it cannot be made.
std::string GetCloudTmpPath(int64_t user_id);
std::string GetQunObjTmpPath(int64_t user_id);
std::string GetTransferTmpPath(TransferKind kind, int64_t user_id);

// Appends a chunk that starts at offset. Offset 0 starts the file anew (a
// database worker writes a whole download this way); any other offset must be
// the file's current end. The new size, or -1 when the offset is not the end,
// the file would pass kMaxTransferFileSize (the file is then deleted) or
// cannot be written (the file then keeps its old end).
int64_t AppendTransferChunk(TransferKind kind, int64_t user_id, int64_t offset,
                            std::span<const uint8_t> chunk);

// The check a finish request carries: the first 4 bytes of MD5 of the
// upload read as a little-endian int32.
int32_t TransferCheck(std::span<const uint8_t> bytes);

// Finishes an upload: when the file is total bytes long (more than 0) and its
// check matches, its bytes go to out and the file is deleted, in one hold of
// the lock. Otherwise false and the file stays for another try.
bool TakeTransferUpload(TransferKind kind, int64_t user_id, int64_t total, int32_t check,
                        std::vector<uint8_t>* out);

// The whole file when it is total bytes long (0 or more): its bytes go to out
// and the file is deleted, in one hold of the lock. Otherwise false and the
// file stays.
bool TakeTransferFile(TransferKind kind, int64_t user_id, int64_t total, std::vector<uint8_t>* out);

enum class DownloadPart {
  kPart,    // out holds at most kDownloadPartSize bytes from the offset
  kEnd,     // the offset reached the end (or there is no file): the file is gone
  kFailed,  // the file could not be read; after a short read it is gone
};
DownloadPart ReadDownloadPart(TransferKind kind, int64_t user_id, int64_t offset,
                              std::vector<uint8_t>* out);

// Size of the file; -1 when it is missing.
int64_t TransferFileSize(TransferKind kind, int64_t user_id);

void DeleteTransferFile(TransferKind kind, int64_t user_id);

// Deletes every file in the transfer folder (at start: nothing is under way).
void ClearTransferFolder();
