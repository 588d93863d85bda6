// The library's callbacks of the websocket and HTTP protocols, and the two
// values every websocket connection carries for its whole life: its socket
// number and its session's connection id.
#pragma once

#include <libwebsockets.h>

#include <cstdint>

class WsServer;

// The socket number stored in the connection (0 when never set, as on an
// HTTP connection); its connection id goes to conn_id when given.
int32_t WsGetSockId(lws* wsi, int32_t* conn_id);
void WsSetSockId(lws* wsi, int32_t socket, int32_t conn_id);
// Closes the session of a connection the library destroys, only when the
// session in the slot is still the connection's own.
void WsCloseSession(WsServer& server, lws* wsi);

int WsProtocolCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len);
int WsHttpCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len);

// An HTTP request on any protocol: a file of the mount, or 404.
int WsAnswerHttp(WsServer& server, lws* wsi, const char* uri);
