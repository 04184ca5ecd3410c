// Setting the clock with the system's date utility. The four service switches are accepted and
// not applied: no service is started, stopped or reconfigured.
#include "actions/time_settings.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "actions/text.h"
#include "platform/seam.h"

namespace vesk::actions {

namespace {

// The time text is YYYYMMDDhhmmss; only its first 14 characters are used, by position.
constexpr std::size_t kTimeDigits = 14;

bool starts_with_time_digits(const char* text) {
  for (std::size_t i = 0; i < kTimeDigits; ++i) {
    // A text shorter than 14 characters stops at its NUL, which is no digit.
    if (text[i] < '0' || text[i] > '9') {
      return false;
    }
  }
  return true;
}

}  // namespace

unsigned set_time_and_services(const TimeAndServices& settings) {
  return set_system_time(settings.time);
}

unsigned set_system_time(const char* time_text) {
  // The digits go into a shell command, so anything but 14 leading digits is refused with nothing
  // run (and a short text is never read past its end). Impossible dates such as month 13 are
  // still handed to date, which alone decides.
  if (time_text == nullptr || !starts_with_time_digits(time_text)) {
    std::puts("set time refused: not a YYYYMMDDhhmmss text");
    return 1;
  }
  const std::string_view t(time_text, kTimeDigits);
  FixedText<100> command;  // "date MMDDhhmmYYYY.ss" is 20 characters
  command.append("date ");
  command.append(t.substr(4, 2));   // month
  command.append(t.substr(6, 2));   // day
  command.append(t.substr(8, 2));   // hour
  command.append(t.substr(10, 2));  // minute
  command.append(t.substr(0, 4));   // year
  command.append(".");
  command.append(t.substr(12, 2));  // second
  platform::run_command(command.c_str());
  std::printf("cmd = %s\n", command.c_str());
  return 0;
}

}  // namespace vesk::actions
