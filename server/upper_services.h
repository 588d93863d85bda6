// What the engine asks of the layers above it (user and map services, the
// database hand-off, the model service, the web interface). app/ wires the
// real implementations; until a subsystem exists its slot answers "not
// running".
#pragma once

#include <cstdint>

class DsUpperServices {
 public:
  virtual ~DsUpperServices() = default;
  // Each start returns true when the service runs afterwards.
  virtual bool StartMapService() { return false; }
  virtual void StopMapService() {}
  virtual bool StartUserService() { return false; }
  virtual void StopUserService() {}
  virtual bool StartModelService() { return false; }
  virtual void StopModelService() {}
  virtual bool StartWebService() { return false; }
  virtual void StopWebService() {}
  // The database workers' state: below 2 the database cannot take requests.
  virtual int32_t UserDbState() const { return 0; }
};

// The stand-in used until the real services are wired: nothing runs.
DsUpperServices& NoUpperServices();
