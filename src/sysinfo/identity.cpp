// The appliance's identity (daemon version, serial number, firmware version, host name) and its
// service settings. The settings come from no store: each reader yields its fixed default unless
// the caller already put a value in the buffer.
#include "sysinfo/identity.h"

#include <fcntl.h>

#include <array>
#include <cstdio>
#include <string_view>

#include "common/text.h"
#include "platform/seam.h"
#include "sysinfo/disk_files.h"
#include "sysinfo/file_reader.h"

namespace vesk::sysinfo {

namespace {

constexpr std::size_t kSerialCapacity = 99;
constexpr std::size_t kVersionCapacity = 99;
constexpr std::size_t kHostnameCapacity = 103;

// The caller's text, never read past its buffer.
int shown_length(std::span<const char> buffer) {
  return static_cast<int>(common::text_of(buffer).size());
}

// A service setting: "0" when the caller's buffer is empty, else the caller's value; then the
// trace line "<name> = <value>" with it.
unsigned default_setting(std::span<char> buffer, const char* name) {
  if (!buffer.empty() && buffer[0] == '\0') {
    common::put_text(buffer, "0");
  }
  std::printf("%s = %.*s\n", name, shown_length(buffer), buffer.data());
  return 0;
}

// The first white-space-delimited word of a firmware file, cut to `capacity` characters (at most
// kHostnameCapacity).
unsigned first_word_of(const char* path, std::size_t capacity, std::span<char> buffer) {
  FileReader file(path);
  if (!file.is_open()) {
    return 1;
  }
  std::array<char, kHostnameCapacity + 1> word{};
  file.read_word(std::span<char>(word.data(), capacity + 1));
  common::put_text(buffer, word.data());
  return 0;
}

}  // namespace

unsigned get_daemon_version(std::span<char> buffer) {
  common::put_text(buffer, kDaemonVersion);
  std::printf("vesk version=%.*s\n", shown_length(buffer), buffer.data());
  return 0;
}

unsigned get_share_folder(std::span<char> buffer) {
  std::printf("share folder = %.*s\n", shown_length(buffer), buffer.data());
  return 0;
}

unsigned get_httpd_port(std::span<char> buffer) {
  return default_setting(buffer, "httpd_port");
}

unsigned get_httpd_ssl_port(std::span<char> buffer) {
  return default_setting(buffer, "httpd_ssl_port");
}

unsigned get_httpd_enable(std::span<char> buffer) {
  return default_setting(buffer, "get_httpd_enable");
}

unsigned get_ftp_enable(std::span<char> buffer) {
  std::printf("ftp_ftpd sql cmd = %s\n", "select * from conf where k='ftp_ftpd'");
  return default_setting(buffer, "ftp_ftpd");
}

unsigned get_itune_enable(std::span<char> buffer) {
  return default_setting(buffer, "iTune_iTune");
}

unsigned get_photo_enable(std::span<char> buffer) {
  common::put_text(buffer, "0");
  return 0;
}

unsigned get_bt_enable(std::span<char> buffer) {
  common::put_text(buffer, "0");
  return 0;
}

unsigned get_post_create_flag(std::span<char> buffer) {
  DiskFiles files;
  return get_post_create_flag(buffer, files);
}

unsigned get_post_create_flag(std::span<char> buffer, DiskFiles& files) {
  common::put_text(buffer, files.post_create() ? "1" : "0");
  return 0;
}

unsigned get_serial_number(std::span<char> buffer) {
  int fd = platform::open_fd("/img/serial_number", O_RDONLY);
  if (fd < 0) {
    return 1;
  }
  // One read of at most 99 bytes: a file of 100 bytes or more is cut to its first 99, so the
  // value stays NUL-terminated. A NUL byte in the file ends the value there.
  std::array<char, kSerialCapacity + 1> serial{};
  if (platform::read_fd(fd, serial.data(), kSerialCapacity) < 0) {
    serial[0] = '\0';
  }
  platform::close_fd(fd);
  common::put_text(buffer, serial.data());
  return 0;
}

// The first word of /etc/version; a longer one than 99 characters is cut there.
unsigned get_system_version(std::span<char> buffer) {
  return first_word_of("/etc/version", kVersionCapacity, buffer);
}

unsigned get_hostname(std::span<char> buffer) {
  if (!buffer.empty() && buffer[0] != '\0') {
    return 0;
  }
  platform::run_command("hostname > /tmp/hostname");
  // The first word of the scratch file, cut at 103 characters (a Linux host name has at most 64).
  return first_word_of("/tmp/hostname", kHostnameCapacity, buffer);
}

}  // namespace vesk::sysinfo
