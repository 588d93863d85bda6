#include "database/core/db_manager.h"

#include <cstdlib>
#include <cstring>

#include "database/core/db_schema.h"
#include "database/core/mysql_connect.h"
#include "database/core/db_state.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/text_number.h"
#include "platform/threads/thread.h"

DsDbManager g_dsDbManager[kDbWorkerCount];

namespace {

// Codes of a connection that is gone or of a server that cannot be reached
// now (it may be restarting): every one of them means "reconnect".
bool IsLostConnectionError(unsigned code) {
  switch (code) {
    case 1053:  // server shutdown in progress
    case 1927:  // connection killed
    case 2002:  // cannot connect through the socket
    case 2003:  // cannot connect to the server
    case 2006:  // server has gone away
    case 2013:  // lost connection during a query
    case 2055:  // lost connection (at reading or writing)
    case 4031:  // disconnected by the server for inactivity
      return true;
    default:
      return false;
  }
}


// The client library ends a refused or unreachable connect's text with the
// system's error number, "(111)": the operator is given its text too.
std::string WithSystemReason(unsigned code, const std::string& error) {
  if (code != 2002 && code != 2003) return error;
  const size_t open = error.rfind(" (");
  if (open == std::string::npos || error.empty() || error.back() != ')') return error;
  const std::string digits = error.substr(open + 2, error.size() - open - 3);
  if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos) return error;
  return error + ": " + strerror(atoi(digits.c_str()));
}

// A fresh client handle with the connect time-out set.
MYSQL* NewHandle() {
  const MysqlApiTable& api = g_mysqlApi;
  if (api.mysql_init == nullptr) return nullptr;
  MYSQL* db = api.mysql_init(nullptr);
  if (db != nullptr && api.mysql_options != nullptr) {
    // The library's own bound; ConnectStoppable keeps the same one overall.
    unsigned timeout = static_cast<unsigned>(std::max<uint64_t>(1, (g_dbShared.m_iConnectTimeoutMs.load() + 999) / 1000));
    api.mysql_options(db, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  }
  return db;
}

// The session settings every connection of the workers needs.
void SetSessionModes(MYSQL* db) {
  // Text travels as UTF-8 (utf8mb4); an old latin1 database keeps its bytes
  // as they are, which is how it has always held UTF-8 text.
  std::string charset;
  DoAndGetSqlString(db, "select @@character_set_database", &charset);
  RunSql(db, charset == "latin1" ? "SET NAMES latin1" : "SET NAMES utf8mb4");
  // Escaping relies on backslashes; statements rely on the permissive mode.
  RunSql(db, "SET SESSION sql_mode = 'NO_ENGINE_SUBSTITUTION'");
}

// The server's id of a connection (what KILL takes); 0 when unknown.
uint64_t ServerConnectionId(MYSQL* db) {
  const MysqlApiTable& api = g_mysqlApi;
  if (api.mysql_thread_id != nullptr) return api.mysql_thread_id(db);
  return static_cast<uint64_t>(std::max<int64_t>(0, DoAndGetSqlInt(db, "select connection_id()")));
}

}  // namespace

DbLoginSettings DbLoginFromTexts(std::string host, std::string dbname, std::string user, std::string password) {
  DbLoginSettings login{std::move(host), std::move(dbname), std::move(user), std::move(password), 0};
  size_t colon = login.host.find(':');
  if (colon != std::string::npos && login.host.find(':', colon + 1) == std::string::npos) {
    login.port = static_cast<unsigned>(atoi(login.host.c_str() + colon + 1));
    login.host.resize(colon);
  }
  return login;
}

DsDbManager::~DsDbManager() { Release(); }

void DsDbManager::SetLogin(const DbLoginSettings& login) {
  m_strHost = login.host;
  m_strDbName = login.dbname.empty() ? "dvsrv" : login.dbname.substr(0, 19);
  m_strUser = login.user;
  m_strPassword = login.password;
  m_iPort = login.port;
}

void DsDbManager::CloseConnection() {
  CloseSecondConnection();
  if (m_pMysql != nullptr) {
    g_mysqlApi.mysql_close(m_pMysql);
    m_pMysql = nullptr;
  }
  m_iConnectionId = 0;
}

void DsDbManager::Init() {
  CloseConnection();
  m_pMysql = NewHandle();
  if (m_pMysql == nullptr) PrintLog(1, "DsDbManager::Init(), mysql_init error");
}

void DsDbManager::TouchActivity() { m_iLastActivityMs = DbClock().NowMs(); }

bool DsDbManager::ConnectionLost() {
  return m_pMysql != nullptr && IsLostConnectionError(g_mysqlApi.mysql_errno(m_pMysql));
}

int DsDbManager::ConnectFailed() {
  const MysqlApiTable& api = g_mysqlApi;
  unsigned code = api.mysql_errno(m_pMysql);
  std::string error = std::string(api.mysql_error(m_pMysql)).substr(0, 1023);
  // One line at the terminal for an outage, whichever worker meets it first.
  if (!g_dbShared.m_bUnreachableTold.exchange(true)) {
    DbTellOperator("cannot connect to the database at " + ServerText() + ": " + WithSystemReason(code, error));
  }
  // A worker retrying against a server that is down logs each new error once.
  if (error != m_strLastConnectError) {
    PrintLog(1, "DsDbManager::CreateDb,mysql_real_connect failed(%s),thread exit", error.c_str());
    DbServiceLog("fail to connect Mysql,error: " + error);
    m_strLastConnectError = error;
  }
  int result = -100;
  if (code == 1049) result = -2;
  else if (code == 2003 || code == 2002 || code == 2005) result = -1;
  else if (code == 1045 || code == 1698) result = -3;
  if (MysqlErrorHookFn hook = g_MysqlErrorHook.exchange(nullptr)) hook(error.c_str());
  int32_t none = 0;
  if (g_dbShared.m_iDbFirstErr.compare_exchange_strong(none, result)) {
    if (DbHost* host = GetDbHost()) {
      host->SendToAdmins(1, 170, static_cast<uint32_t>(result), {});
    }
  }
  return result;
}

int DsDbManager::PrepareSession() {
  // The session must accept the largest blobs the workers store; the server
  // applies a new global value to connections made after it.
  int64_t allowed = DoAndGetSqlInt("select @@max_allowed_packet");
  if (allowed >= 0 && allowed <= 0xfffffff) {
    if (!RunSql(m_pMysql, "set global max_allowed_packet = 1024 * 1024 * 256")) {
      PrintLog(1, "DsDbManager::CheckAndCreateDb,err set max_allowed_packet, %s", SqlError(m_pMysql));
    }
    Init();
    if (m_pMysql == nullptr) return -100;
    // A worker must not carry on with a handle whose second connect failed.
    if (const int rc = ConnectHandle(); rc != 0) return rc;
    allowed = DoAndGetSqlInt("select @@max_allowed_packet");
    if (allowed < 268435456) {
      PrintLog(1, "DsDbManager::CheckAndCreateDb,err set max_allowed_packet, allowed=%d",
               static_cast<int>(allowed));
    }
  }
  int64_t long_data = DoAndGetSqlInt("select @@max_long_data_size");
  if (long_data >= 1 && long_data <= 0xfffffff) {
    PrintLog(1, "DsDbManager::error,current max_long_data_size=%d, need set max_long_data_size config at /etc/my.cnf",
             static_cast<int>(long_data));
    char size_text[kByteSizeTextSize];
    FormatByteSize(long_data, size_text);
    DbServiceLog(std::string("Warning: your mysql database settings are not correct, the attachment size can only be saved within the ") +
               size_text +
               ", please add a line 'max_long_data_size = 268435456' under the mysqld configuration file /etc/my.cnf file mysqld, and restart the mysqld service.");
  }
  SetSessionModes(m_pMysql);
  m_iConnectionId = ServerConnectionId(m_pMysql);
  return 0;
}

std::string DsDbManager::ServerText() const {
  constexpr unsigned kMysqlDefaultPort = 3306;
  if (m_iPort == 0 && m_strHost == "localhost") return "localhost (its local socket)";
  return m_strHost + ":" + std::to_string(m_iPort != 0 ? m_iPort : kMysqlDefaultPort);
}

MYSQL* DsDbManager::OpenSecondConnection() {
  CloseSecondConnection();
  MYSQL* db = NewHandle();
  if (db == nullptr) return nullptr;
  if (ConnectStoppable(db, LoginSettings(), m_strDbName.c_str(), m_bStop, g_dbShared.m_iConnectTimeoutMs.load()) !=
      ConnectOutcome::kConnected) {
    PrintLog(1, "DsDbManager::OpenSecondConnection,failed(%s)", SqlError(db));
    g_mysqlApi.mysql_close(db);
    return nullptr;
  }
  SetSessionModes(db);
  m_pSecondMysql = db;
  m_iSecondConnectionId = ServerConnectionId(db);
  return db;
}

void DsDbManager::CloseSecondConnection() {
  if (m_pSecondMysql != nullptr) {
    g_mysqlApi.mysql_close(m_pSecondMysql);
    m_pSecondMysql = nullptr;
  }
  m_iSecondConnectionId = 0;
}

DbLoginSettings DsDbManager::LoginSettings() const {
  return DbLoginSettings{m_strHost, m_strDbName, m_strUser, m_strPassword, m_iPort};
}

int DsDbManager::ConnectHandle() {
  switch (ConnectStoppable(m_pMysql, LoginSettings(), m_strDbName.c_str(), m_bStop,
                           g_dbShared.m_iConnectTimeoutMs.load())) {
    case ConnectOutcome::kConnected: return 0;
    case ConnectOutcome::kStopped: return kDbConnectStopped;
    case ConnectOutcome::kFailed: break;
  }
  return ConnectFailed();
}

int DsDbManager::Connect() {
  if (m_pMysql == nullptr) {
    PrintLog(1, "DsDbManager::CheckAndCreateDb(), db=NULL");
    return -100;
  }
  // Retries against a server that is down say so once, not every few seconds.
  if (m_strLastConnectError.empty()) {
    PrintLog(0x20, "Start connecting to mysql server, srvIP=%s", m_strHost.c_str());
    DbServiceLog("Start connecting to mysql server, srvIP=" + m_strHost);
  }
  if (const int rc = ConnectHandle(); rc != 0) return rc;
  if (g_dbShared.m_bUnreachableTold.exchange(false)) {
    DbTellOperator("connected to the database at " + ServerText() + " again");
  }
  g_MysqlErrorHook = nullptr;
  PrintLog(0x20, "Connectted OK");
  const int rc = PrepareSession();
  if (rc == 0) m_strLastConnectError.clear();
  return rc;
}

int DsDbManager::CheckAndCreateDb() {
  int rc = Connect();
  if (rc != 0 || !IsSchemaOwner()) return rc;
  rc = CheckDbSchema(this);
  if (rc != 0) return rc;
  DbServiceLog("Successfully connected to the mysql server(main thread)");
  PrintLog(0x20, "Successfully connected to the mysql server(main thread)");
  m_iConnected = 1;
  g_dbShared.m_iDbSchemaReady = 1;
  return 0;
}

bool DsDbManager::WaitForSchema() {
  DbHost* host = GetDbHost();
  while (g_dbShared.m_iDbSchemaReady.load() != 1) {
    if (m_bStop || g_dbShared.m_iDbSchemaReady.load() < 0 || host == nullptr || !host->IsListening()) {
      return false;
    }
    SleepMs(10);
  }
  DbServiceLog("Successfully connected to the mysql server");
  m_iConnected = 1;
  return true;
}

ClientLock DsDbManager::GetKeepConnection(int fd, int32_t conn_id, uint32_t wait_id) {
  DbHost* host = GetDbHost();
  ClientLock session = host->LockClient(fd, conn_id);
  if (session && host->GetWaitId(session.get()) == wait_id) return session;
  session.Unlock();
  PrintLog(1, "DsDbManager::GetKeepConnection,connection already be released");
  return {};
}

bool DsDbManager::SendToOnlineUser(int64_t user_id, int flags, uint16_t cmd, uint32_t value,
                                   std::span<const uint8_t> body) {
  DbHost* host = GetDbHost();
  DbEvent where;
  if (host == nullptr || !host->FindOnlineUser(user_id, &where)) return false;
  const ClientLock session = host->LockClient(where.fd, where.conn_id);
  if (!session) return false;
  // The entry was read before the lock: the session may have logged out or
  // in as somebody else since.
  const bool same_user = host->GetOnlineId(session.get()) == user_id;
  if (same_user) host->SendCmd(session.get(), flags, cmd, value, body);
  return same_user;
}

bool DsDbManager::KeepAlive(uint64_t idle_ms) {
  if (ConnectionLost()) return false;
  uint64_t now = DbClock().NowMs();
  if (now - m_iLastActivityMs.load() <= idle_ms) return true;
  if (m_pMysql != nullptr && g_mysqlApi.mysql_ping(m_pMysql) == 0) {
    TouchActivity();
    return true;
  }
  return false;
}
