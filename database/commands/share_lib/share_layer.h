// Shared layers: library objects the server offers as map layers. Table
// share_layer keeps, under the object's id, its library path, a box, a zoom
// range, an event type and who may see it. Administrators list, read, set
// and delete the settings (177 to 183) and pick library folders (195); map
// clients ask for the layers in their view (759) and fetch one (761).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "database/core/mysql_api.h"

class DbCmdContext;
struct RightsSubject;

// ShareLayerRec, the record of the administrator commands.
inline constexpr size_t kShareLayerRecSize = 1160;
inline constexpr size_t kLyPath = 8, kLyPathSize = 256;
inline constexpr size_t kLyAllowType = 264, kLyEventType = 268, kLyShowLs = 280, kLyShowLe = 284;
inline constexpr size_t kLyAllowCount = 288, kLyDataLen = 292, kLyType = 296, kLyZipLen = 300;
inline constexpr size_t kLyBox = 328, kLyAllowIds = 360;
inline constexpr int32_t kLyAllowIdsRoom = 100;
// The stored text of an allow list stays below 1000 characters.
inline constexpr int32_t kLyAllowIdsMax = 93;

// The columns ParseShareLayerRow reads, in its order.
inline constexpr const char* kShareLayerColumns =
    "share_layer.id,spath,eventtype,allowtype,showls,showle,bindlng1,bindlat1,bindlng2,bindlat2,allowdata";
// Fills a record from a row of kShareLayerColumns.
void ParseShareLayerRow(MYSQL_ROW row, uint8_t* rec);

// Whether a session sees a layer of allowtype with this allow list.
bool LayerVisibleTo(int32_t allowtype, const std::string& allowdata, const RightsSubject& who);

void DealDsLayerListCmd(DbCmdContext& ctx);     // 177
void DealDsLayerDataCmd(DbCmdContext& ctx);     // 179
void DealSetDsLayerCmd(DbCmdContext& ctx);      // 181
void DealDelDsLayerCmd(DbCmdContext& ctx);      // 183
void DealShareLibDirCmd(DbCmdContext& ctx);     // 195
void DealGetDsLayerCmd(DbCmdContext& ctx);      // 759
void DealGetDsLayerDataCmd(DbCmdContext& ctx);  // 761
