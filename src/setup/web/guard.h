// The checks that keep vesk-setup serve to the person who started it: where it listens, the
// random token of the session, and the Host and Origin headers of each request. Pure functions.
//
// The token is in the URL printed at start and must come with every API call. The Host header
// must name this server by an IP address or "localhost" with its port, which defeats DNS
// rebinding (a foreign name that resolves to us); an Origin header, when a browser sends one,
// must be this server's own, which refuses requests that other sites' pages make.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk::setup::web {

struct ListenAddress {
  std::string host = "127.0.0.1";  // IPv4 dotted quad
  int port = 8080;
};

// "ADDR:PORT" with an IPv4 address and a port 1..65535; nothing (and `error`) otherwise.
std::optional<ListenAddress> parse_listen(std::string_view text, std::string& error);

// True for 127.0.0.0/8.
bool is_loopback(std::string_view ipv4);

// 128 random bits in hexadecimal (getrandom).
std::string make_token();

// Compares in time that does not depend on where the texts differ.
bool token_matches(std::string_view given, std::string_view token);

// Whether a Host header names this server: "ADDR:PORT" (PORT may be left out when it is 80)
// where ADDR is the listening address, or, for a server on 0.0.0.0, any IPv4 address;
// "localhost" and 127.0.0.1 count as the loopback address.
bool host_allowed(std::string_view host, const ListenAddress& listen);

// Whether an Origin header may go with a request that came with this Host header: none at all
// (not a cross-site browser request), or "http://" followed by the very same host.
bool origin_allowed(std::string_view origin, bool origin_present, std::string_view host,
                    const ListenAddress& listen);

}  // namespace vesk::setup::web
