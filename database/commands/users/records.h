// Per-user records the login and the user commands share: the detail record
// kept as text in user_detail, the location settings of user_sta_set, the
// device bound to a user and the events recorded for the user.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "database/core/mysql_api.h"

// UserDetailRec: 184 bytes, stored base64 ("_-" alphabet, no padding).
inline constexpr size_t kUserDetailSize = 184;
inline constexpr size_t kDetailSyncMinuteOffset = 36;  // int32 automatic-synchronisation minutes
inline constexpr size_t kDetailSyncTimeOffset = 40;    // uint32 last synchronisation time
inline constexpr size_t kDetailMachineOffset = 44;     // int64 machine the two apply to (0 = any)
using UserDetailRec = std::array<uint8_t, kUserDetailSize>;

// A user's comment as sent (309) and listed (308): int32 user id, 12
// bytes, then the text.
inline constexpr size_t kUserCommentHead = 16;

// Reads and decodes the user's detail record. False when there is none, it
// does not decode to 184 bytes or the query failed (*failed set then); the
// record is then zero but for the id.
bool GetOneUserDetail(MYSQL* db, int32_t user_id, UserDetailRec* out, bool* failed = nullptr);
// Writes the record as the user's detail text (the comment is kept).
bool SetUserDetail(MYSQL* db, int32_t user_id, const UserDetailRec& rec);

// UserStaSetRec: a user's location settings, 84 bytes.
inline constexpr size_t kUserStaSetSize = 84;
using UserStaSetRec = std::array<uint8_t, kUserStaSetSize>;
inline constexpr size_t kStaSetGetDay = 4, kStaSetShow = 5, kStaSetStatus = 7, kStaSetShowTrack = 8,
                        kStaSetInterval = 12, kStaSetSaveDay = 16, kStaSetLastTime = 20, kStaSetFirstTime = 24,
                        kStaSetTotal = 40, kStaSetDevice = 44;
// The settings rows of one user (user > 0) or of all; -1 when the query
// failed (logged), else the row count. Times, count and device stay 0.
int GetUserStaSetRecs(MYSQL* db, int64_t user, std::vector<UserStaSetRec>* out);
// What a live position report reads of its user: the settings row, the
// newest stored position time and the bound device (0 when none).
struct StaReportState {
  bool has_settings = false;
  UserStaSetRec settings{};
  int64_t newest = 0;
  int64_t device = 0;
};
// False when the user has no settings row or the query failed (logged);
// then newest and device are 0, as nothing is stored without settings.
bool GetStaReportState(MYSQL* db, int64_t user, StaReportState* out);

// The location settings of a user (user_sta_set).
struct UserStaSet {
  int32_t llgetday = 0;
  int32_t llgetinterval = 0;
  int32_t llsaveday = 0;
  int32_t llshowflag = 0;   // StaShow: live positions pushed to the consoles
  int32_t llshowtrack = 0;  // ShowTrackMinute
  int32_t llstatus = 0;     // the last check-in status
};
// The user's row of user_sta_set; false when there is none or the query failed.
bool GetUserStaSetInfo(MYSQL* db, int64_t user_id, UserStaSet* out);
// The device bound to the user: 0 none, -1 the query failed.
int64_t GetUserDevId(MYSQL* db, int64_t user_id);

// Event codes of user_gps_event besides the devices' own (11 to 255).
inline constexpr int32_t kGpsEventSos = 15;
inline constexpr int32_t kGpsEventEnteredSite = 30;
inline constexpr int32_t kGpsEventNoWindow = 31;
inline constexpr int32_t kGpsEventOutside = 32;
inline constexpr int32_t kGpsEventBound = 33;
inline constexpr int32_t kGpsEventTaken = 34;
// The event recorded when a user's check-in status (0, 1, 2) changes.
inline constexpr int32_t kCheckinStatusEvents[] = {kGpsEventEnteredSite, kGpsEventOutside, kGpsEventNoWindow};

// One device event of a user (user_gps_event), recorded at now; the info
// text is cut to 9999 bytes and escaped. True when written (a second event
// of the same user and device within one second is refused by the key).
struct GpsEventFields {
  int32_t event = 0;
  uint32_t time = 0;  // position time
  double lng = 0;
  double lat = 0;
  int32_t alt = 0;
  int32_t gcj02 = 0;
  int32_t speed = 0;
};
bool AddUserGpsEvent(MYSQL* db, int64_t user_id, int64_t device_id, const GpsEventFields& fields,
                     const std::string& info, uint32_t now);
