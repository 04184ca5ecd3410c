// Listening address, session token, Host and Origin checks.
#include "setup/web/guard.h"

#include <sys/random.h>

#include <array>
#include <charconv>
#include <cstdint>

#include "setup/arguments.h"

namespace vesk::setup::web {

namespace {

// At most five characters, consumed in full. So "8080" gives 8080, while "+80", "80x", "0" and
// "65536" give nothing; from_chars accepts no sign or leading space.
std::optional<int> port_number(std::string_view text) {
  int port = 0;
  if (text.empty() || text.size() > 5) {
    return std::nullopt;
  }
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

}  // namespace

std::optional<ListenAddress> parse_listen(std::string_view text, std::string& error) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    error = "--listen takes ADDRESS:PORT, for example 127.0.0.1:8080";
    return std::nullopt;
  }
  const auto host = text.substr(0, colon);
  const auto port = port_number(text.substr(colon + 1));
  if (!parse_ipv4(host)) {
    error = "--listen: not an IPv4 address: " + std::string(host);
    return std::nullopt;
  }
  if (!port) {
    error = "--listen: not a port 1 to 65535: " + std::string(text.substr(colon + 1));
    return std::nullopt;
  }
  return ListenAddress{std::string(host), *port};
}

bool is_loopback(std::string_view ipv4) {
  const auto ip = parse_ipv4(ipv4);
  return ip && (*ip)[0] == 127;
}

std::string make_token() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked for; the loop asks again until all 16 are filled.
  while (got < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    }
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  // Each byte becomes two lowercase hex digits, high half first, so the token is always 32
  // characters long.
  for (const std::uint8_t b : bytes) {
    token += kDigits[b >> 4];
    token += kDigits[b & 15];
  }
  return token;
}

bool token_matches(std::string_view given, std::string_view token) {
  // Checked first, so lengths that differ, or an empty stored token, never match.
  if (given.size() != token.size() || token.empty()) {
    return false;
  }
  // Every byte is visited and the differences are OR-ed together, with no early exit.
  unsigned char differ = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    differ |= static_cast<unsigned char>(given[i] ^ token[i]);
  }
  return differ == 0;
}

bool host_allowed(std::string_view host, const ListenAddress& listen) {
  std::string_view name = host;
  std::optional<int> port = 80;
  if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = port_number(host.substr(colon + 1));
  }
  if (!port || *port != listen.port) {
    return false;
  }
  const bool any = listen.host == "0.0.0.0";
  if (name == "localhost") {
    return any || is_loopback(listen.host);
  }
  if (!parse_ipv4(name)) {
    return false;  // a name: only DNS rebinding would bring a browser here with it
  }
  if (any) {
    return true;
  }
  if (is_loopback(listen.host)) {
    return is_loopback(name);
  }
  return name == listen.host;
}

bool origin_allowed(std::string_view origin, bool origin_present, std::string_view host,
                    const ListenAddress& listen) {
  if (!origin_present) {
    return true;
  }
  constexpr std::string_view kScheme = "http://";
  if (origin.substr(0, kScheme.size()) != kScheme) {
    return false;  // "null", another scheme, or nothing useful
  }
  const auto origin_host = origin.substr(kScheme.size());
  return origin_host == host && host_allowed(origin_host, listen);
}

}  // namespace vesk::setup::web
