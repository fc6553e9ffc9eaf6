// The shipping logger against a local logs intake (ra-sim in process, HTTPS on loopback):
//  1. records per second delivered (from the first call until the intake has accepted the last
//     record), next to its floor: a keep-alive libcurl loop posting the same records one per
//     request to the same intake; alternating rounds, medians;
//  2. the caller's time per record (p50, p99) while every post of the intake is delayed (200 ms by
//     default), and while the intake is down (its port refuses connections); the calls are paced
//     at kCallerRate, below what the delayed intake takes (1,000 records a post), so that the
//     queue does not overflow.
// Usage: ddlogger_bench [records per round] [rounds] [delay in ms]  (defaults 2000, 10, 200)
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/local_intake.h"
#include "tests/support/test_server.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kToken = "pubbench0000000000000000000000000";
// Records a second made while the caller's time is measured.
constexpr int kCallerRate = 2000;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "ddlogger_bench: %s\n", what.c_str());
  std::exit(1);
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(p / 100 * static_cast<double>(values.size() - 1));
  return values[index];
}

std::string Message(int i) { return "handled directive number " + std::to_string(i); }

void SetFields(ddlogger::Logger& logger) {
  logger.WithFields({{"session_id", "5f1c2a9e-3b7d-4f0a-9c61-0d2e8b7a4c13"},
                     {"organization_id", "org-42"},
                     {"mode", "silent"}});
}

// Ships `records` records through `logger` and waits until they are settled; the time taken.
Clock::duration ShipThroughLogger(ddlogger::Logger& logger, int records) {
  auto start = Clock::now();
  for (int i = 0; i < records; ++i) logger.Info(Message(i));
  logger.Flush(base::Context::WithTimeout(std::chrono::seconds(120)));
  return Clock::now() - start;
}

// The caller's time of each of `records` calls made at kCallerRate, in microseconds.
std::vector<double> CallerTimes(ddlogger::Logger& logger, int records) {
  std::vector<double> micros;
  micros.reserve(static_cast<size_t>(records));
  const auto interval = std::chrono::microseconds(1'000'000 / kCallerRate);
  auto next = Clock::now();
  for (int i = 0; i < records; ++i) {
    std::this_thread::sleep_until(next);
    next += interval;
    auto start = Clock::now();
    logger.Info(Message(i));
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return micros;
}

// Posts bodies one per request, with one libcurl handle kept alive across calls.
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
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 10;
  const int delay_ms = argc > 3 ? std::atoi(argv[3]) : 200;
  if (records <= 0 || rounds <= 0 || delay_ms < 0) Die("arguments must be positive");
  curl_global_init(CURL_GLOBAL_DEFAULT);

  bench::LocalIntake intake(kToken);
  rasim::Simulator& sim = intake.sim();

  // 1. Delivered records per second against the one-post-per-record floor.
  auto logger = intake.NewShippingLogger();
  SetFields(*logger);
  ShipThroughLogger(*logger, 10);  // warm-up: the TLS session is set up once for each client
  BareClient bare(intake.url(), intake.ca_file());
  std::vector<std::string> bodies;
  for (const auto& request : sim.Requests()) {
    for (const auto& item : nlohmann::json::parse(request.body)) bodies.push_back("[" + item.dump() + "]");
  }
  bare.Post(bodies);

  std::vector<double> logger_rates, floor_rates, ratios;
  size_t posts_of_logger = 0;
  for (int round = 0; round < rounds; ++round) {
    size_t accepted_before = intake.accepted_items();
    size_t requests_before = sim.Requests().size();
    Clock::duration logger_time = ShipThroughLogger(*logger, records);
    auto requests = sim.Requests();
    posts_of_logger += requests.size() - requests_before;
    if (intake.accepted_items() - accepted_before != static_cast<size_t>(records) ||
        intake.undelivered() != 0) {
      Die("the logger did not deliver every record");
    }
    // The floor posts the same items, one per request.
    bodies.clear();
    for (size_t i = requests_before; i < requests.size(); ++i) {
      for (const auto& item : nlohmann::json::parse(requests[i].body)) {
        bodies.push_back("[" + item.dump() + "]");
      }
    }
    Clock::duration floor_time = bare.Post(bodies);
    logger_rates.push_back(records / Seconds(logger_time));
    floor_rates.push_back(records / Seconds(floor_time));
    ratios.push_back(logger_rates.back() / floor_rates.back());
  }
  std::printf("delivery: %d records a round, %d alternating rounds, item about %zu bytes, HTTPS "
              "keep-alive on loopback\n",
              records, rounds, bodies.front().size() - 2);
  std::printf("  shipping logger:              %10.0f records/s delivered (median; %.1f records "
              "a post)\n",
              Percentile(logger_rates, 50),
              static_cast<double>(records) * rounds / static_cast<double>(posts_of_logger));
  std::printf("  floor, libcurl one a post:    %10.0f records/s (median)\n",
              Percentile(floor_rates, 50));
  std::printf("  ratio logger / floor:         %10.2f (median of the rounds; range %.2f to %.2f; "
              "target >= 1.0)\n",
              Percentile(ratios, 50), *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()));
  logger.reset();

  // 2. The caller's time while the intake is slow, and while it is down.
  struct Case {
    std::string name;
    std::string intake_url;
  };
  const Case cases[] = {
      {"intake delayed " + std::to_string(delay_ms) + " ms a post", ""},
      {"intake down (connection refused)",
       "https://127.0.0.1:" + std::to_string(testsupport::RefusingPort()) + "/api/v2/logs"},
  };
  const int caller_records = records * rounds / 2;
  std::printf("caller's time per record: %d records a case at %d a second, target p99 <= 50 us "
              "with the intake delayed\n",
              caller_records, kCallerRate);
  for (const Case& c : cases) {
    rasim::Fault slow;
    slow.delay = std::chrono::milliseconds(delay_ms);
    slow.repeat = true;
    sim.Script("POST /api/v2/logs", {slow});
    auto caller_logger = intake.NewShippingLogger(c.intake_url);
    SetFields(*caller_logger);
    int undelivered_before = intake.undelivered();
    std::vector<double> micros = CallerTimes(*caller_logger, caller_records);
    caller_logger->Flush(base::Context::WithTimeout(std::chrono::seconds(120)));
    std::printf("  %-40s p50 %6.1f us, p99 %6.1f us, max %8.1f us (%d to the file log)\n",
                c.name.c_str(), Percentile(micros, 50), Percentile(micros, 99),
                *std::max_element(micros.begin(), micros.end()),
                intake.undelivered() - undelivered_before);
  }
  sim.Script("POST /api/v2/logs", {});
  curl_global_cleanup();
  return 0;
}
