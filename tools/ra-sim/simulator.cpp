#include "tools/ra-sim/simulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "common/base/format.h"
#include "common/base/gojson.h"
#include "common/config/duration.h"

namespace rasim {
namespace {

// The request that a route's handler recorded on this server thread, so the server's after-answer
// callback does not record it again.
thread_local const httplib::Request* recorded_here = nullptr;

// Connections stay open for as many requests as clients send, as a real intake allows.
constexpr size_t kKeepAliveMaxCount = 1000000;

std::string NowText() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  return base::Sprintf("%s.%sZ", text, std::string(3 - std::to_string(millis.count()).size(), '0') +
                                           std::to_string(millis.count()));
}

// Bytes of a generated body written at a time.
constexpr size_t kFillerChunk = 64 * 1024;

// Writes the part [offset, offset + length) of a body of 'x' bytes, a chunk at a time.
bool WriteFiller(size_t /*offset*/, size_t length, httplib::DataSink& sink) {
  static const std::string chunk(kFillerChunk, 'x');
  return sink.write(chunk.data(), std::min(length, chunk.size()));
}

// Port of the socket address `address`; -1 for a family other than IPv4 and IPv6.
int PortOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return -1;
}

// Resets the connection between `local_port` and the client's `remote_port` at once (a connect to
// AF_UNSPEC ends a TCP connection with a reset); the descriptor stays open for the server library,
// whose writes on it then fail. The library does not hand out its sockets, so the socket is found
// among the open descriptors.
void ResetConnection(int local_port, int remote_port) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    const std::string name = entry.path().filename().string();
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
    sockaddr_storage local{}, peer{};
    socklen_t local_size = sizeof local, peer_size = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 || PortOf(local) != local_port ||
        PortOf(peer) != remote_port) {
      continue;
    }
    sockaddr unspecified{};
    unspecified.sa_family = AF_UNSPEC;
    connect(fd, &unspecified, sizeof unspecified);
    return;
  }
}

base::Result<Fault> ParseAnswer(std::string_view text) {
  Fault fault;
  if (text.ends_with('*')) {
    fault.repeat = true;
    text.remove_suffix(1);
  }
  std::string_view status = text.substr(0, text.find('@'));
  if (!status.empty()) {
    int value = 0;
    auto [end, ec] = std::from_chars(status.data(), status.data() + status.size(), value);
    if (ec != std::errc() || end != status.data() + status.size() || value < 100 || value > 999) {
      return base::Errorf("invalid status %q", status);
    }
    fault.status = value;
  }
  if (size_t at = text.find('@'); at != std::string_view::npos) {
    auto delay = common::config::ParseDuration(text.substr(at + 1));
    if (!delay.ok()) return delay.error();
    if (delay->count() < 0) return base::Errorf("negative delay %q", text.substr(at + 1));
    fault.delay = std::chrono::duration_cast<std::chrono::milliseconds>(*delay);
  }
  if (!fault.status && fault.delay.count() == 0) return base::Errorf("empty answer %q", text);
  return fault;
}

}  // namespace

base::Result<std::pair<std::string, std::vector<Fault>>> ParseFaultScript(std::string_view text) {
  size_t eq = text.find('=');
  std::string_view route = text.substr(0, eq);
  size_t blank = route.find(' ');
  if (eq == std::string_view::npos || blank == std::string_view::npos || blank == 0 ||
      blank + 1 == route.size()) {
    return base::Errorf("fault %q: want \"<METHOD> <pattern>=<answer>[,<answer>...]\"", text);
  }
  std::vector<Fault> faults;
  std::string_view answers = text.substr(eq + 1);
  for (;;) {
    size_t comma = answers.find(',');
    auto fault = ParseAnswer(answers.substr(0, comma));
    if (!fault.ok()) return base::Errorf("fault %q: %w", text, fault.error());
    faults.push_back(*fault);
    if (comma == std::string_view::npos) break;
    answers.remove_prefix(comma + 1);
  }
  return std::make_pair(std::string(route), std::move(faults));
}

nlohmann::json RecordedRequest::ToJSON() const {
  return {{"time", time},     {"method", method}, {"target", target},
          {"headers", headers}, {"body", body},     {"status", status}};
}

Simulator::Simulator(Options options) : options_(std::move(options)) {}

Simulator::~Simulator() { Stop(); }

void Simulator::Handle(const std::string& method, const std::string& pattern,
                       const std::string& description, Handler handler) {
  routes_.push_back({method, pattern, description});
  handlers_.emplace_back(routes_.back(), std::move(handler));
}

void Simulator::Start() {
  if (options_.cert_file.empty() || options_.key_file.empty()) {
    throw std::runtime_error("ra-sim: a server certificate and key are needed");
  }
  // A write to a connection that was reset (by a script or by the client) fails instead of ending
  // the process.
  std::signal(SIGPIPE, SIG_IGN);
  server_ = std::make_unique<httplib::SSLServer>(options_.cert_file.c_str(),
                                                 options_.key_file.c_str());
  if (!server_->is_valid()) {
    throw std::runtime_error("ra-sim: cannot use the certificate " + options_.cert_file +
                             " and key " + options_.key_file);
  }
  if (!options_.record_path.empty()) {
    record_file_.reset(std::fopen(options_.record_path.c_str(), "w"));
    if (!record_file_) throw std::runtime_error("ra-sim: cannot open " + options_.record_path);
  }

  for (const auto& [route, handler] : handlers_) {
    std::string key = route.method + " " + route.pattern;
    httplib::Server::Handler wrapped = [this, key, handler = handler](const httplib::Request& req,
                                                                     httplib::Response& res) {
      const int status = Answer(key, handler, req, res);
      // Recorded before the answer leaves, so a client that got its answer finds its request in
      // the record.
      Record(req, status);
      recorded_here = &req;
    };
    if (route.method == "GET") {
      server_->Get(route.pattern, wrapped);
    } else if (route.method == "POST") {
      server_->Post(route.pattern, wrapped);
    } else if (route.method == "PUT") {
      server_->Put(route.pattern, wrapped);
    } else if (route.method == "PATCH") {
      server_->Patch(route.pattern, wrapped);
    } else if (route.method == "DELETE") {
      server_->Delete(route.pattern, wrapped);
    } else {
      throw std::runtime_error("ra-sim: unsupported method " + route.method);
    }
  }
  // Requests that matched no route are recorded once answered.
  server_->set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    if (recorded_here != &req) Record(req, res.status);
    recorded_here = nullptr;
  });
  server_->set_keep_alive_max_count(kKeepAliveMaxCount);
  // Answers go out at once, not held back until the client acknowledges the previous segment.
  server_->set_tcp_nodelay(true);

  port_ = options_.port == 0 ? server_->bind_to_any_port(options_.host)
                             : (server_->bind_to_port(options_.host, options_.port) ? options_.port
                                                                                    : -1);
  if (port_ <= 0) {
    throw std::runtime_error(
        base::Sprintf("ra-sim: cannot listen on %s:%d", options_.host, options_.port));
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Stop only takes effect once the accept loop runs, so wait for it here.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("ra-sim: the accept loop did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void Simulator::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string Simulator::BaseURL() const {
  // An IPv6 address goes in brackets.
  std::string host =
      options_.host.find(':') != std::string::npos ? "[" + options_.host + "]" : options_.host;
  return base::Sprintf("https://%s:%d/", host, port_);
}

void Simulator::Script(const std::string& route, std::vector<Fault> faults) {
  std::lock_guard lock(mu_);
  scripts_[route] = std::move(faults);
}

Behaviour Simulator::behaviour() const {
  std::lock_guard lock(mu_);
  return behaviour_;
}

void Simulator::SetBehaviour(Behaviour behaviour) {
  std::lock_guard lock(mu_);
  behaviour_ = std::move(behaviour);
}

std::vector<RecordedRequest> Simulator::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

bool Simulator::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

int Simulator::Answer(const std::string& route, const Handler& handler, const httplib::Request& req,
                      httplib::Response& res) {
  if (auto fault = NextFault(route)) {
    if (fault->delay.count() > 0 && !Delay(fault->delay)) {
      res.status = 503;
      res.set_content(R"({"errors":["simulator stopping"]})", "application/json");
      return res.status;
    }
    if (fault->reset) {
      ResetConnection(port_, req.remote_port);
      res.status = 200;
      return 0;
    }
    for (const auto& cookie : fault->set_cookies) res.set_header("Set-Cookie", cookie);
    if (fault->body_size) {
      res.status = fault->status.value_or(200);
      res.set_content_provider(*fault->body_size, "application/json", WriteFiller);
      return res.status;
    }
    if (fault->status) {
      res.status = *fault->status;
      res.set_content(fault->body.value_or(R"({"errors":["scripted answer"]})"), "application/json");
      return res.status;
    }
    if (fault->body) {
      handler(req, res);
      res.set_content(*fault->body, "application/json");
      if (res.status == -1) res.status = 200;
      return res.status;
    }
  }
  handler(req, res);
  if (res.status == -1) res.status = 200;
  return res.status;
}

std::optional<Fault> Simulator::NextFault(const std::string& route) {
  std::lock_guard lock(mu_);
  auto it = scripts_.find(route);
  if (it == scripts_.end() || it->second.empty()) return std::nullopt;
  Fault fault = it->second.front();
  if (!fault.repeat) it->second.erase(it->second.begin());
  return fault;
}

bool Simulator::Delay(std::chrono::milliseconds delay) {
  std::unique_lock lock(mu_);
  return !changed_.wait_for(lock, delay, [&] { return stopping_; });
}

void Simulator::Record(const httplib::Request& req, int status) {
  RecordedRequest record;
  record.time = NowText();
  record.method = req.method;
  record.target = req.target;
  for (const auto& [name, value] : req.headers) {
    // The server library files the connection's addresses among the header fields.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    auto [it, added] = record.headers.emplace(name, value);
    if (!added) it->second += ", " + value;
  }
  record.body = req.body;
  record.status = status;
  std::string line = base::MarshalJSON(record.ToJSON()) + "\n";
  {
    std::lock_guard lock(mu_);
    if (record_file_) {
      std::fwrite(line.data(), 1, line.size(), record_file_.get());
      std::fflush(record_file_.get());
    }
    requests_.push_back(std::move(record));
  }
  changed_.notify_all();
}

}  // namespace rasim
