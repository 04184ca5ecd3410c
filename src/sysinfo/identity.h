// Readers of the appliance's identity (daemon version, model type, producer, serial number,
// firmware version, host name) and of its service settings. Each fills a caller's buffer and
// returns 0 (value there, possibly empty) or 1 (source file cannot be opened, buffer unchanged).
// A buffer's span is its capacity: no reader writes past it, and every value stays NUL-terminated.
#pragma once

#include <span>

namespace vesk::sysinfo {

class DiskFiles;

inline constexpr char kDaemonVersion[] = "1.0.6.K3981";

unsigned get_daemon_version(std::span<char> buffer);
unsigned get_share_folder(std::span<char> buffer);
unsigned get_httpd_port(std::span<char> buffer);
unsigned get_httpd_ssl_port(std::span<char> buffer);
unsigned get_httpd_enable(std::span<char> buffer);
unsigned get_ftp_enable(std::span<char> buffer);
unsigned get_itune_enable(std::span<char> buffer);
unsigned get_photo_enable(std::span<char> buffer);
unsigned get_bt_enable(std::span<char> buffer);
unsigned get_post_create_flag(std::span<char> buffer);
// The same, looked up once for the whole reply in `files`.
unsigned get_post_create_flag(std::span<char> buffer, DiskFiles& files);
unsigned get_producer(std::span<char> buffer);
unsigned get_model_type(std::span<char> buffer);
unsigned get_serial_number(std::span<char> buffer);
unsigned get_system_version(std::span<char> buffer);
unsigned get_hostname(std::span<char> buffer);

}  // namespace vesk::sysinfo
