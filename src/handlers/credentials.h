// The administrator credential check of the maintenance and factory MAC requests, and the two
// readers of the administrator's user id and password.
#pragma once

#include "handlers/frame.h"

namespace vesk::handlers {

// 1 when the user id and password are the administrator's (whole texts, case-sensitive), else 0.
// Prints "check OK " or the refusal line; a password is never printed, only "***" in its place.
int check_admin_user(const char* user_id, const char* password);

// The same comparison without any trace line, for a caller that needs the verdict again after
// the handler has printed it once.
bool admin_credentials_match(const char* user_id, const char* password);

// Puts "admin" into the buffer (at least 6 bytes). Always 0.
int get_sys_userid(char* buffer);

// Puts the default password into an empty buffer (at least 6 bytes); a buffer that already holds
// a text is left as it is. Always 0.
int get_sys_userpwd(char* buffer);

}  // namespace vesk::handlers
