// What each operation of the page asks for, turned into the vesk-setup command that carries it
// out: the fields of the request body are checked here, before any command starts, and the
// destructive operations need the appliance's host name typed as it is shown. Pure.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "setup/web/jobs.h"

namespace vesk::setup::web {

struct Refusal {
  int http_status = 400;
  std::string message;
};

// Whether an operation of this kind exists, and whether it destroys data or cuts the appliance
// off (then the host name must be typed to confirm it).
bool operation_known(const std::string& kind);
bool operation_destructive(const std::string& kind);

// The command for operation `kind` on the appliance `mac`, whose host name the list holds
// (nothing when the appliance is not in the list). The body's password, when there is one, is
// moved into the request and wiped from the body. A refusal when a field is missing or wrong.
std::optional<JobRequest> operation_request(const std::string& kind, const Address& mac,
                                            const std::optional<std::string>& host_name,
                                            nlohmann::json& body, Refusal& refusal);

// Wipes every text of a JSON value that may hold a password.
void wipe_secrets(nlohmann::json& body);

}  // namespace vesk::setup::web
