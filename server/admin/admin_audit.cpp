// Who changed what: every settings change an administrator makes goes to the
// service log with the administrator's login identity and address.
#include <string>

#include "platform/net/socket.h"
#include "server/session/ds_connect.h"

void DsConnect::LogAdminChange(const char* what) {
  char ip[16];
  FormatIpv4Net(m_nPeerAddr, ip);
  // The login identity, not the user an area administrator may act for.
  const std::string name = LogUserName();
  WriteServiceLog("%s,by[admin=%lld,name=%s,ip=%s]", what, static_cast<long long>(AdminLoginId()), name.c_str(), ip);
}
