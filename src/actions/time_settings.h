// Time and service settings: the clock is set with the system's date utility; the four service
// switches are accepted and not applied.
#pragma once

namespace vesk::actions {

unsigned set_time_and_services(const char* time_text, const char* ftp, const char* itune,
                               const char* photo, const char* bt);
unsigned set_system_time(const char* time_text);

}  // namespace vesk::actions
