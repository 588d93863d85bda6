// The model service as the engine sees it: started and stopped with the
// "ModelServiceFlag", it answers command 871 through DsModelGet. A start
// while it runs takes the folder and allow list again (the settings code
// restarts it after a change).
#pragma once

#include "mapservice/models/ds_model_get.h"
#include "server/engine/upper_services_forward.h"

class DsCommu;

class DsModelService : public DsForwardServices {
 public:
  DsModelService(DsCommu& engine, DsUpperServices& next) : DsForwardServices(next), engine_(engine),
      model_get_(&engine) {}
  ~DsModelService() override { StopModelService(); }

  bool StartModelService() override;
  void StopModelService() override;
  std::string GetModelUrl(const char* request, int32_t slot) override;

  DsModelGet& model_get() { return model_get_; }

 private:
  DsCommu& engine_;
  DsModelGet model_get_;
};
