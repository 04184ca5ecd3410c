// vesk-setup serve: routes of the page and of the JSON API, the guard in front of them, and the
// start and stop of the server's threads.
//
//   GET  /, /app.js, /style.css               the page (no data in it; no token needed)
//   GET  /api/appliances                      the list heard so far, with last-seen times
//   GET  /api/appliances/MAC                  one appliance
//   GET  /api/appliances/MAC/info             reads its server information now
//   POST /api/discover                        sends a discovery request now
//   POST /api/appliances/MAC/OPERATION        network, time, raid, format, install,
//                                             self-update, clear-marker, factory-mac
//   GET  /api/operations[/ID]                 operations with their steps and state
//   GET  /api/inventory.csv, inventory.json   the list for the factory line
//   GET  /api/events                          server-sent events: appliance, announcement,
//                                             reply, operation
//
// Every /api/ request carries the session's token: in the X-Vesk-Token header, or for a GET (the
// event stream and the downloads, which a browser fetches by URL) in the query's token field.
#include "setup/web/server.h"

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <thread>

#include "setup/output.h"
#include "setup/session.h"
#include "setup/web/assets.h"
#include "setup/web/events.h"
#include "setup/web/guard.h"
#include "setup/web/inventory.h"
#include "setup/web/jobs.h"
#include "setup/web/operations.h"
#include "setup/web/watcher.h"

namespace vesk::setup::web {

namespace {

constexpr std::size_t kBodyMax = 64 * 1024;  // request bodies: forms, never files
constexpr std::size_t kThreads = 32;
constexpr int kStreamsMax = 16;  // event streams at once, so API calls always find a thread
constexpr auto kStreamWait = std::chrono::seconds(15);  // a comment line keeps a stream alive
constexpr const char* kMacPattern = "([0-9A-Fa-f]{2}(?:[:-][0-9A-Fa-f]{2}){5})";

void send_json(httplib::Response& res, int status, const nlohmann::json& value) {
  res.status = status;
  res.set_content(json_line(value), "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& message) {
  send_json(res, status, {{"error", message}});
}

std::string executable_path() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) {
    return {};
  }
  return std::string(path, static_cast<std::size_t>(n));
}

// The signals that end the server are taken by one thread with sigwait; every other thread
// (made after this) has them blocked.
sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

struct State {
  ListenAddress listen;
  std::string token;
  EventHub events;
  Inventory inventory;
  Jobs jobs;
  InfoReader info;
  Watcher watcher;
  std::atomic<int> streams{0};

  State(const ListenAddress& l, const std::string& program, const std::string& interface)
      : listen(l),
        token(make_token()),
        jobs(events, program, interface),
        info(inventory, events, jobs),
        watcher(inventory, events, info) {}
};

httplib::Server::HandlerResponse guard(State& state, const httplib::Request& req,
                                       httplib::Response& res) {
  const std::string host = req.get_header_value("Host");
  if (!host_allowed(host, state.listen)) {
    send_error(res, 421, "this server answers only to its own address");
    return httplib::Server::HandlerResponse::Handled;
  }
  if (!origin_allowed(req.get_header_value("Origin"), req.has_header("Origin"), host,
                      state.listen) ||
      req.get_header_value("Sec-Fetch-Site") == "cross-site") {
    send_error(res, 403, "requests from other sites are refused");
    return httplib::Server::HandlerResponse::Handled;
  }
  if (req.path.rfind("/api/", 0) == 0) {
    std::string given = req.get_header_value("X-Vesk-Token");
    if (given.empty() && req.method == "GET") {
      given = req.get_param_value("token");
    }
    if (!token_matches(given, state.token)) {
      send_error(res, 401,
                 "the session's token is missing or wrong; open the URL that "
                 "vesk-setup serve printed");
      return httplib::Server::HandlerResponse::Handled;
    }
  }
  return httplib::Server::HandlerResponse::Unhandled;
}

void add_routes(httplib::Server& server, State& state) {
  server.Get(R"(/(|[\w.-]+\.(?:html|js|css|svg)))",
             [](const httplib::Request& req, httplib::Response& res) {
               const Asset* asset = find_asset(req.path);
               if (asset == nullptr) {
                 send_error(res, 404, "no such page");
                 return;
               }
               res.set_content(asset->body.data(), asset->body.size(), asset->type.data());
             });

  server.Get("/api/appliances", [&state](const httplib::Request&, httplib::Response& res) {
    send_json(res, 200, {{"appliances", state.inventory.list()}, {"now", now_ms()}});
  });

  server.Get(std::string("/api/appliances/") + kMacPattern,
             [&state](const httplib::Request& req, httplib::Response& res) {
               const auto mac = parse_mac(req.matches[1].str());
               const auto record = mac ? state.inventory.one(*mac) : std::nullopt;
               if (!record) {
                 send_error(res, 404, "no such appliance in the list");
                 return;
               }
               send_json(res, 200, *record);
             });

  server.Get(std::string("/api/appliances/") + kMacPattern + "/info",
             [&state](const httplib::Request& req, httplib::Response& res) {
               const auto mac = parse_mac(req.matches[1].str());
               std::string error;
               const auto info = mac ? state.info.read_now(*mac, error) : std::nullopt;
               if (!info) {
                 send_error(res, 502, error.empty() ? "no server information" : error);
                 return;
               }
               send_json(res, 200, *info);
             });

  server.Post("/api/discover", [&state](const httplib::Request&, httplib::Response& res) {
    state.watcher.discover_now();
    send_json(res, 202, {{"discovery", "sent"}});
  });

  server.Post(std::string("/api/appliances/") + kMacPattern + R"(/([a-z-]+))",
              [&state](const httplib::Request& req, httplib::Response& res) {
                // The body may hold a password: it is wiped here, whatever becomes of the
                // request (the Request is the server's own object, handed to us as const).
                std::string& raw = const_cast<std::string&>(req.body);
                const bool json_type =
                    req.get_header_value("Content-Type").rfind("application/json", 0) == 0;
                auto body = json_type ? nlohmann::json::parse(raw, nullptr, false)
                                      : nlohmann::json(nlohmann::json::value_t::discarded);
                wipe(raw);
                if (!json_type) {
                  send_error(res, 415, "request bodies are JSON (application/json)");
                  return;
                }
                if (body.is_discarded()) {
                  send_error(res, 400, "the request body is not JSON");
                  return;
                }
                const auto mac = parse_mac(req.matches[1].str());
                if (!mac) {
                  wipe_secrets(body);
                  send_error(res, 400, "not a MAC address: " + req.matches[1].str());
                  return;
                }
                const std::string kind = req.matches[2].str();
                Refusal refusal;
                auto request =
                    operation_request(kind, *mac, state.inventory.host_name(*mac), body, refusal);
                if (!request) {
                  send_error(res, refusal.http_status, refusal.message);
                  return;
                }
                std::string error;
                const auto job = state.jobs.start(*request, error);
                if (!job) {
                  send_error(res, 503, error);
                  return;
                }
                send_json(res, 202, *job);
              });

  server.Get("/api/operations", [&state](const httplib::Request&, httplib::Response& res) {
    send_json(res, 200, {{"operations", state.jobs.list()}, {"now", now_ms()}});
  });

  server.Get(R"(/api/operations/(\d{1,18}))",
             [&state](const httplib::Request& req, httplib::Response& res) {
               const auto job = state.jobs.one(std::stoull(req.matches[1].str()));
               if (!job) {
                 send_error(res, 404, "no such operation");
                 return;
               }
               send_json(res, 200, *job);
             });

  server.Get("/api/inventory.csv", [&state](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Disposition", "attachment; filename=\"appliances.csv\"");
    res.set_content(state.inventory.csv(), "text/csv; charset=utf-8");
  });

  server.Get("/api/inventory.json", [&state](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Disposition", "attachment; filename=\"appliances.json\"");
    send_json(res, 200, state.inventory.list());
  });

  server.Get("/api/events", [&state](const httplib::Request& req, httplib::Response& res) {
    if (state.streams.fetch_add(1) >= kStreamsMax) {
      state.streams.fetch_sub(1);
      send_error(res, 503, "too many event streams open");
      return;
    }
    std::uint64_t after = state.events.last();
    if (const std::string last = req.get_header_value("Last-Event-ID"); !last.empty()) {
      after = std::strtoull(last.c_str(), nullptr, 10);
    }
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream",
        [&state, after](std::size_t, httplib::DataSink& sink) mutable {
          bool gap = false;
          const auto events = state.events.wait_after(after, kStreamWait, gap);
          if (state.events.closed() || !sink.is_writable()) {
            return false;
          }
          if (gap) {
            // Some events were dropped before this stream saw them: the page reloads its lists.
            static constexpr char kReload[] = "event: reload\ndata: {}\n\n";
            if (!sink.write(kReload, sizeof kReload - 1)) {
              return false;
            }
          }
          if (events.empty()) {
            static constexpr char kAlive[] = ": alive\n\n";
            return sink.write(kAlive, sizeof kAlive - 1);
          }
          for (const Event& event : events) {
            if (!sink.write(event.text.data(), event.text.size())) {
              return false;
            }
            after = event.id;
          }
          return true;
        },
        [&state](bool) { state.streams.fetch_sub(1); });
  });
}

}  // namespace

int run_serve(const ServeOptions& options) {
  std::string error;
  const auto listen = parse_listen(options.listen, error);
  if (!listen) {
    return fail(exit_code::kBadArguments, error);
  }
  const std::string program = executable_path();
  if (program.empty()) {
    return fail(exit_code::kNetwork, "cannot find vesk-setup's own executable");
  }

  // Block the stop signals before any thread starts, so that only the signal thread takes them.
  const sigset_t signals = stop_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);  // a browser that closes its stream is not the server's end

  State state(*listen, program, options.interface);
  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  server.set_payload_max_length(kBodyMax);
  server.set_socket_options([](int sock) {
    const int on = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::fcntl(sock, F_SETFD, FD_CLOEXEC);
  });
  server.set_default_headers({
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
       "connect-src 'self'; form-action 'none'; frame-ancestors 'none'; base-uri 'none'"},
  });
  server.set_pre_routing_handler([&state](const httplib::Request& req, httplib::Response& res) {
    return guard(state, req, res);
  });
  add_routes(server, state);

  if (!server.bind_to_port(listen->host, listen->port)) {
    return fail(exit_code::kNetwork, "cannot listen on " + listen->host + ":" +
                                         std::to_string(listen->port) +
                                         " (in use, or not an address of this machine)");
  }
  if (!state.watcher.start(options.interface, error)) {
    return fail(exit_code::kNetwork, error);
  }
  state.info.start(2);
  // After an operation the appliance's disks, volume or address may have changed.
  state.jobs.on_finished([&state](const Address& mac) { state.info.request(mac); });

  const std::string shown_host = listen->host == "0.0.0.0" ? "127.0.0.1" : listen->host;
  if (!is_loopback(listen->host)) {
    std::fprintf(stderr,
                 "vesk-setup serve: warning: listening on %s:%d, so other machines can reach "
                 "this page; anyone who has the URL below can set up the appliances\n",
                 listen->host.c_str(), listen->port);
  }
  std::printf("vesk-setup serve: open http://%s:%d/#token=%s\n", shown_host.c_str(), listen->port,
              state.token.c_str());
  std::printf("vesk-setup serve: Ctrl-C stops the server\n");
  std::fflush(stdout);

  std::thread stopper([&] {
    int signal = 0;
    sigwait(&signals, &signal);
    state.events.close();
    server.stop();
  });
  const bool served = server.listen_after_bind();
  if (!served) {
    // Ended on its own: wake the signal thread so that it can be joined.
    ::kill(::getpid(), SIGTERM);
  }
  stopper.join();
  state.watcher.stop();
  state.info.stop();
  state.jobs.stop();
  std::printf("vesk-setup serve: stopped\n");
  return served ? exit_code::kOk : exit_code::kNetwork;
}

}  // namespace vesk::setup::web
