// Time and service settings: the clock is set with the system's date utility; the four service
// switches are accepted and not applied.
#pragma once

namespace vesk::actions {

// The texts of a time and services request, each NUL-terminated: the time as YYYYMMDDhhmmss and
// the four service switches as decimal numbers.
struct TimeAndServices {
  const char* time = nullptr;
  const char* ftp = nullptr;
  const char* itune = nullptr;
  const char* photo = nullptr;
  const char* bt = nullptr;
};

unsigned set_time_and_services(const TimeAndServices& settings);
unsigned set_system_time(const char* time_text);

}  // namespace vesk::actions
