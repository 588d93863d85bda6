// Who a session is, as one value: the id it logged in as (the key of its
// entry in the session map; 0 for the system administrator, whose sessions
// hold none) and the id its commands act for (the same, until an
// administrator acts for a user with 149). A login, a logout and 149 each
// replace the whole value, so that no reader sees one half changed without
// the other; the rights gate and an administrator's own commands follow the
// login, a user's commands the id acted for.
#pragma once

#include <cstdint>

struct SessionIdentity {
  int64_t session_id = 0;  // the login; 0 for the system administrator and before a login
  int64_t user_id = 0;     // whom the commands act for; 0 before a login

  // Logged in as id, acting for itself.
  static SessionIdentity LoggedIn(int64_t id) { return {id, id}; }
  // The same login acting for user.
  SessionIdentity ActingFor(int64_t user) const { return {session_id, user}; }
  bool operator==(const SessionIdentity&) const = default;
};
