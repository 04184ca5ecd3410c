// Request bodies of the page's operations, checked and turned into vesk-setup command lines.
#include "setup/web/operations.h"

#include <algorithm>

#include "setup/requests.h"

namespace vesk::setup::web {

namespace {

// One row per operation of the page.
struct Kind {
  const char* name;
  const char* title;
  const char* command;  // vesk-setup's command
  bool destructive;
  bool password;  // carries the administrator's credentials
  bool confirms;  // the command asks before it acts unless given --yes
};

// destructive requires the typed confirmation, password adds --user and the password pipe, and
// confirms appends --yes; every row that confirms is also destructive.
constexpr Kind kKinds[] = {
    {"network", "network settings", "set-network", false, false, false},
    {"time", "clock", "set-time", false, false, false},
    {"raid", "RAID creation", "create-raid", true, false, true},
    {"format", "format", "format", true, true, true},
    {"install", "firmware install", "install-firmware", true, true, true},
    {"self-update", "self-update", "self-update", true, true, true},
    {"clear-marker", "clear marker", "clear-marker", false, true, false},
    {"factory-mac", "factory MAC", "factory-mac", true, true, true},
};

// Exact, case-sensitive match; nullptr for an unknown name.
const Kind* find_kind(const std::string& name) {
  for (const Kind& kind : kKinds) {
    if (name == kind.name) {
      return &kind;
    }
  }
  return nullptr;
}

// A text field of the body; nothing when it is missing or not a text.
std::optional<std::string> text_field(const nlohmann::json& body, const char* name) {
  const auto it = body.find(name);
  if (it == body.end() || !it->is_string()) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

bool plain_text(const std::string& text) {
  // The cast keeps bytes from 0x80 up out of the check, so UTF-8 text passes; control characters
  // and DEL fail.
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::optional<JobRequest> refuse(Refusal& refusal, int status, std::string message) {
  refusal = {status, std::move(message)};
  return std::nullopt;
}

// Missing or empty field: true with nothing added when optional, false with a refusal when
// required. The text is passed on as given once it parses.
bool add_ipv4(const nlohmann::json& body, const char* name, const char* option, bool required,
              std::vector<std::string>& arguments, Refusal& refusal) {
  const auto text = text_field(body, name);
  if (!text || text->empty()) {
    if (required) {
      refusal = {400, std::string(name) + ": an IPv4 address is needed"};
    }
    return !required;
  }
  if (!parse_ipv4(*text)) {
    refusal = {400, std::string(name) + ": not an IPv4 address"};
    return false;
  }
  arguments.push_back(option);
  arguments.push_back(*text);
  return true;
}

}  // namespace

bool operation_known(const std::string& kind) {
  return find_kind(kind) != nullptr;
}

bool operation_destructive(const std::string& kind) {
  const Kind* k = find_kind(kind);
  return k != nullptr && k->destructive;
}

// Only top-level string members whose key contains "password" (case-sensitive, e.g.
// "new_password") are wiped; nested values are left as they are.
void wipe_secrets(nlohmann::json& body) {
  if (!body.is_object()) {
    return;
  }
  for (auto& [key, value] : body.items()) {
    if (value.is_string() && key.find("password") != std::string::npos) {
      wipe(value.get_ref<std::string&>());
    }
  }
}

std::optional<JobRequest> operation_request(const std::string& kind_name, const Address& mac,
                                            const std::optional<std::string>& host_name,
                                            nlohmann::json& body, Refusal& refusal) {
  const Kind* kind = find_kind(kind_name);
  if (kind == nullptr) {
    // The body is wiped even when the operation is unknown.
    wipe_secrets(body);
    return refuse(refusal, 404, "no such operation: " + kind_name);
  }
  JobRequest request;
  request.kind = kind->name;
  request.title = kind->title;
  request.mac = mac;
  // Move the password out of the body first, so that every way out of here leaves no copy.
  if (kind->password && body.is_object()) {
    if (auto it = body.find("password"); it != body.end() && it->is_string()) {
      request.password = std::move(it->get_ref<std::string&>());
      request.with_password = true;
    }
  }
  wipe_secrets(body);
  // Every refusal after this point goes through fail, so the moved password is wiped as well.
  const auto fail = [&](int status, std::string message) {
    wipe(request.password);
    return refuse(refusal, status, std::move(message));
  };
  if (!body.is_object()) {
    return fail(400, "the request body is a JSON object");
  }
  if (!host_name) {
    return fail(409, "appliance " + mac_text(mac) + " is not in the list; discover it first");
  }
  request.host_name = *host_name;
  if (kind->destructive) {
    // The name as the list shows it; an appliance without one is confirmed by its MAC address.
    const std::string expected = host_name->empty() ? mac_text(mac) : *host_name;
    const auto typed = text_field(body, "confirm");
    if (!typed || *typed != expected) {
      return fail(412, std::string(kind->title) +
                           " needs the appliance's name typed to confirm: " + expected);
    }
  }
  if (kind->password) {
    if (!request.with_password) {
      return fail(400, "the administrator's password is needed");
    }
    Credentials credentials;
    // "admin" when the field is missing or not a text.
    credentials.user = text_field(body, "user").value_or("admin");
    credentials.password = request.password;
    // A non-empty message means the credentials are refused; the copy is wiped before either check
    // is used.
    const std::string too_long = check_credentials(credentials);
    const bool plain = plain_text(credentials.password) && plain_text(credentials.user);
    wipe(credentials.password);
    if (!too_long.empty()) {
      return fail(400, too_long);
    }
    // An empty user, e.g. "user": "", is refused as well.
    if (!plain || credentials.user.empty()) {
      return fail(400, "user id and password are texts on one line");
    }
    // The password never joins the arguments; start() adds --password-file instead.
    request.arguments = {kind->command, mac_text(mac), "--user", credentials.user};
  } else {
    request.arguments = {kind->command, mac_text(mac)};
  }
  std::vector<std::string>& arguments = request.arguments;

  if (request.kind == "network") {
    // "static" when the field is missing or not a text.
    const std::string mode = text_field(body, "mode").value_or("static");
    if (mode == "dhcp") {
      // The appliance answers success to a DHCP request and changes nothing on its interface.
      return fail(400,
                  "the appliance does not switch to DHCP on request (it answers success "
                  "and changes nothing); give a static address");
    }
    if (mode == "static") {
      if (!add_ipv4(body, "address", "--ip", true, arguments, refusal) ||
          !add_ipv4(body, "netmask", "--netmask", true, arguments, refusal) ||
          !add_ipv4(body, "gateway", "--gateway", false, arguments, refusal)) {
        // add_ipv4 has already set the refusal; this kind carries no password, so there is nothing
        // to wipe.
        return std::nullopt;
      }
      if (const auto dns = body.find("dns"); dns != body.end()) {
        // An empty list is allowed and adds no --dns.
        if (!dns->is_array() || dns->size() > 4) {
          return fail(400, "dns: a list of at most four IPv4 addresses");
        }
        for (const auto& server : *dns) {
          if (!server.is_string() || !parse_ipv4(server.get<std::string>())) {
            return fail(400, "dns: not an IPv4 address");
          }
          arguments.push_back("--dns");
          arguments.push_back(server.get<std::string>());
        }
      }
      // Only a JSON true adds --now; the string "true" does not.
      if (const auto now = body.find("now");
          now != body.end() && now->is_boolean() && now->get<bool>()) {
        arguments.push_back("--now");
      }
    } else {
      return fail(400, "mode: static");
    }
  } else if (request.kind == "time") {
    const auto when = text_field(body, "time");
    if (!when || !parse_date_time(*when)) {
      return fail(400, "time: YYYY-MM-DD HH:MM:SS");
    }
    arguments.push_back(*when);
  } else if (request.kind == "raid") {
    const auto level = text_field(body, "level");
    // Besides parsing, the level must be spelled exactly linear, 0 or 1.
    if (!level || !parse_raid_type(*level) ||
        (*level != "linear" && *level != "0" && *level != "1")) {
      return fail(400, "level: linear, 0 or 1");
    }
    arguments.push_back(*level);
  } else if (request.kind == "factory-mac") {
    const auto new_mac = text_field(body, "new_mac");
    if (!new_mac || !parse_mac(*new_mac)) {
      return fail(400, "new_mac: a MAC address such as 02:00:00:00:00:01");
    }
    // Sent in mac_text's form of the parsed address, not as typed.
    arguments.push_back(mac_text(*parse_mac(*new_mac)));
  }
  // Reached only after the typed confirmation has matched, since every confirming kind is
  // destructive.
  if (kind->confirms) {
    arguments.push_back("--yes");  // confirmed above by the typed name
  }
  return request;
}

}  // namespace vesk::setup::web
