// Records per second shipped through the shipping logger to a local intake (ra-sim in process,
// HTTPS on loopback), next to a bare loop of keep-alive libcurl posts of the same bodies to the
// same server. Usage: ddlogger_bench [records]  (default 2000, in 10 alternating rounds)
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/local_intake.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kToken = "pubbench0000000000000000000000000";

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "ddlogger_bench: %s\n", what.c_str());
  std::exit(1);
}

// Ships `records` records through `logger`; returns the time taken.
Clock::duration ShipThroughLogger(ddlogger::Logger& logger, int records) {
  auto start = Clock::now();
  for (int i = 0; i < records; ++i) {
    logger.Info("handled directive number " + std::to_string(i));
  }
  return Clock::now() - start;
}

// Posts bodies like the logger does, with one libcurl handle kept alive across calls.
class BareClient {
 public:
  BareClient(const std::string& url, const std::string& ca_file) : h_(curl_easy_init()) {
    if (h_ == nullptr) Die("curl_easy_init");
    headers_ = curl_slist_append(headers_, "Content-Type: application/json");
    headers_ = curl_slist_append(headers_, (std::string("DD-API-KEY: ") + kToken).c_str());
    curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h_, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION,
                     +[](char*, size_t size, size_t count, void*) { return size * count; });
  }
  ~BareClient() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(h_);
  }

  // Posts every body; returns the time taken.
  Clock::duration Post(const std::vector<std::string>& bodies) {
    auto start = Clock::now();
    for (const std::string& body : bodies) {
      curl_easy_setopt(h_, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      CURLcode rc = curl_easy_perform(h_);
      long status = 0;
      curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &status);
      if (rc != CURLE_OK || status != 202) {
        Die("bare post failed: " + std::string(curl_easy_strerror(rc)));
      }
    }
    return Clock::now() - start;
  }

 private:
  CURL* h_;
  curl_slist* headers_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? std::atoi(argv[1]) : 2000;
  if (records <= 0) Die("records must be positive");
  curl_global_init(CURL_GLOBAL_DEFAULT);

  bench::LocalIntake intake(kToken);
  rasim::Simulator& sim = intake.sim();
  const std::string intake_url = intake.url();
  auto logger = intake.NewShippingLogger();
  logger->WithFields({{"session_id", "5f1c2a9e-3b7d-4f0a-9c61-0d2e8b7a4c13"},
                      {"organization_id", "org-42"},
                      {"mode", "silent"}});
  // Warm-up: the TLS session is set up once for each client.
  ShipThroughLogger(*logger, 10);
  std::vector<std::string> warm_up;
  for (const auto& request : sim.Requests()) warm_up.push_back(request.body);
  BareClient bare(intake_url, intake.ca_file());
  bare.Post(warm_up);

  // Alternating rounds, so that neither side gains from running later (warmer caches, a grown
  // request record).
  constexpr int kRounds = 10;
  Clock::duration logger_time{0};
  Clock::duration bare_time{0};
  std::vector<double> round_ratios;
  std::vector<std::string> bodies;
  for (int round = 0; round < kRounds; ++round) {
    size_t before = sim.Requests().size();
    Clock::duration logger_round = ShipThroughLogger(*logger, records / kRounds);
    logger_time += logger_round;
    auto requests = sim.Requests();
    std::vector<std::string> round_bodies;
    for (size_t i = before; i < requests.size(); ++i) round_bodies.push_back(requests[i].body);
    if (static_cast<int>(round_bodies.size()) != records / kRounds || intake.undelivered() != 0) {
      Die("the logger did not deliver every record");
    }
    Clock::duration bare_round = bare.Post(round_bodies);
    bare_time += bare_round;
    round_ratios.push_back(Seconds(bare_round) / Seconds(logger_round));
    bodies.insert(bodies.end(), round_bodies.begin(), round_bodies.end());
  }
  const int shipped = static_cast<int>(bodies.size());

  double logger_rate = shipped / Seconds(logger_time);
  double bare_rate = shipped / Seconds(bare_time);
  std::printf("records: %d in %d alternating rounds, body about %zu bytes, HTTPS keep-alive on "
              "loopback\n",
              shipped, kRounds, bodies.front().size());
  std::printf("shipping logger: %10.0f records/s (%.3f ms each)\n", logger_rate,
              1000 * Seconds(logger_time) / shipped);
  std::printf("bare libcurl:    %10.0f posts/s   (%.3f ms each)\n", bare_rate,
              1000 * Seconds(bare_time) / shipped);
  std::sort(round_ratios.begin(), round_ratios.end());
  std::printf("logger / bare:   %10.2f (median of the rounds %.2f, range %.2f to %.2f)\n",
              logger_rate / bare_rate, round_ratios[round_ratios.size() / 2], round_ratios.front(),
              round_ratios.back());
  logger.reset();
  curl_global_cleanup();
  return 0;
}
