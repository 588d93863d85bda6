/*
 * Passes the model settings to DsModelGet on each start, the allow list before the folder, and
 * hands stop and URL requests straight on to it.
 */
#include "mapservice/models/model_service.h"

#include "server/engine/ds_commu.h"

bool DsModelService::StartModelService() {
  const ModelServiceSetting setting = engine_.m_Settings.Read([](const SettingsValues& v) { return v.model; });
  model_get_.SetAllowList(setting.use_filter, setting.allow_list.data(),
                          static_cast<int>(setting.allow_list.size()));
  return model_get_.StartService(setting.path);
}

void DsModelService::StopModelService() { model_get_.StopService(); }

std::string DsModelService::GetModelUrl(const char* request, int32_t slot) {
  return model_get_.GetModelUrl(request, slot);
}
