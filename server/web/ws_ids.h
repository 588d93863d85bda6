// Websocket command ids the web interface itself knows: the logins and the
// requests the adapter answers itself, and the id of its error answer.
#pragma once

inline constexpr int WS_USER_LOGIN = 10001;
inline constexpr int WS_USER_LOGIN_REPLY = 10002;
inline constexpr int WS_ADMIN_LOGIN = 10003;
inline constexpr int WS_ADMIN_LOGIN_REPLY = 10004;
inline constexpr int WS_TOKEN_LOGIN = 10005;
inline constexpr int WS_TOKEN_LOGIN_REPLY = 10006;
inline constexpr int WS_CHECK_TOKEN = 10007;
inline constexpr int WS_CHECK_TOKEN_REPLY = 10008;
inline constexpr int WS_CONVERT_COORD = 10400;
inline constexpr int WS_CONVERT_COORD_REPLY = 10401;
inline constexpr int WS_CHECK_TOKEN2 = 10402;
inline constexpr int WS_CHECK_TOKEN2_REPLY = 10403;

// A request the adapter cannot take is answered with this id (no request or
// answer uses it), "ret" one of the codes below and the reason in "error",
// so a web client learns why instead of waiting for an answer that never comes.
inline constexpr int WS_ERROR_REPLY = 0;
inline constexpr int kWsErrNotJson = -1;       // not JSON, or not a JSON object
inline constexpr int kWsErrEnvelope = -2;      // "cmdid", "ret", "token" or "msg" of the wrong kind
inline constexpr int kWsErrUnknownCmd = -3;    // no such request
inline constexpr int kWsErrToken = -4;         // the token does not match the session's
inline constexpr int kWsErrRefused = -5;       // the request's members are missing or wrong
inline constexpr int kWsErrNotBuilt = -6;      // the request is known but not served yet
inline constexpr int kWsErrTooLarge = -7;      // longer than its kind may be, or too many JSON values
inline constexpr int kWsErrLoginEnded = -8;    // the session's login was ended; its connection closes

// Packet commands the logins become and answer with.
inline constexpr int kCmdCompLogin = 701;
inline constexpr int kCmdCompLoginReply = 702;

// Websocket close codes (RFC 6455).
inline constexpr int kWsCloseNormal = 1000;       // the session's login was ended
inline constexpr int kWsCloseUnsupported = 1003;  // a binary message
inline constexpr int kWsClosePolicy = 1008;       // requests over what a session may have waiting
inline constexpr int kWsCloseTooBig = 1009;       // a message over the cap
