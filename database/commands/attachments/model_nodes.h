// The nodes of 3D models (the pieces a model file is cut into) kept in
// model_lib_data_1: storing nodes (865), listing a model's nodes (867),
// reading one node (863) and deleting nodes (869).
#pragma once

#include "database/core/db_dispatch.h"

void DealGetModelNodeDataCmd(DbCmdContext& ctx);  // 863
void DealSetModelNodeCmd(DbCmdContext& ctx);      // 865
void DealGetModelNodeListCmd(DbCmdContext& ctx);  // 867
void DealDelModelNodeCmd(DbCmdContext& ctx);      // 869
