// Factory MAC programming: factory mode from the hardware driver, the boot loader's ethaddr
// variable, and the power-off after a confirmed write.
#pragma once

namespace vesk::actions {

// 1 when the driver reports FAC_MODE "ON", else 0.
unsigned get_factory_mode();

// True for exactly 17 characters of the form 02:00:00:10:20:30 (hexadecimal digits in either
// case, colons at fixed places): the only MAC texts that reach the shell.
bool is_mac_text(const char* text);

// Writes the MAC text into ethaddr, reads it back, and on a match starts the power-off: 1; else 0.
// A text that is not a MAC text, and an all-zero, broadcast or group address (the lowest bit of
// the first byte set), give 0 with nothing run.
unsigned program_factory_mac(const char* mac_text);

}  // namespace vesk::actions
