// A streamed answer of 100 MiB in small chunks from a loopback server, through ai_http_stream and the
// dispatcher into a channel that takes every event, against the curl program fetching the same stream
// in the same run. Prints throughput and first-chunk latency of both, and their ratio and difference.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "bench.hpp"
#include "lib/dispatch.hpp"
#include "modules/net/net.hpp"
#include "net/loopback_server.hpp"
#include "support/ipc.hpp"
#include "support/process.hpp"

using namespace vorn;
using Clock = std::chrono::steady_clock;

namespace {

// This is the payload of each stream, 104,857,600 bytes. It divides evenly by every chunk size
// used, so a 256-byte run sends exactly 409,600 chunks.
constexpr size_t kTotal = 100u << 20;

// Takes every event; notes when the first chunk (the event after the head) arrives.
class CountingSink : public ipc::ChannelSink {
 public:
  // Binary frames are accepted but neither counted nor timed.
  bool send_bytes(uint32_t, std::span<const uint8_t>) override { return true; }
  bool send_json(uint32_t, const ipc::json&) override { return note(0); }
  // The byte count is the length of the JSON text handed over, not the payload of the stream.
  bool send_json_text(uint32_t, std::string_view text) override { return note(text.size()); }
  std::atomic<size_t> events{0};
  std::atomic<size_t> bytes{0};
  Clock::time_point first_chunk;

 private:
  bool note(size_t n) {
    // fetch_add gives the count before this event: 0 is the head, so 1 marks the first chunk.
    // first_chunk keeps its default if fewer than two events arrive.
    if (events.fetch_add(1) == 1) first_chunk = Clock::now();
    bytes += n;
    return true;
  }
};

// Builds the whole chunked response once. The event text is repeated and then cut to `chunk`
// bytes, so a chunk can end inside an event. The size line is hex: 256 gives 100 and 4096 gives
// 1000, each followed by CRLF.
std::string chunked_stream(size_t chunk) {
  std::string piece;
  // Text the way model servers stream it: server-sent events of JSON.
  const std::string event = "data: {\"choices\":[{\"delta\":{\"content\":\"token\"}}]}\n\n";
  while (piece.size() < chunk) piece += event;
  piece.resize(chunk);
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", chunk);
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Reserves room for the payload, at most 16 bytes of size line and trailing CRLF per chunk, and
  // the head.
  out.reserve(kTotal + kTotal / chunk * 16 + 256);
  for (size_t sent = 0; sent < kTotal; sent += chunk) out.append(size).append(piece).append("\r\n");
  // The zero-size chunk ends the body.
  out += "0\r\n\r\n";
  return out;
}

struct Run {
  double seconds;
  double first_ms;
};

// Each call builds a new App and NetState before the clock starts, so the measure runs from
// dispatch to the answer.
Run run_ours(const std::string& url) {
  auto sink = std::make_shared<CountingSink>();
  std::promise<ipc::Answer> done;
  ipc::App app;
  app.states().manage(std::make_shared<modules::net::NetState>());
  ipc::Request req;
  req.command = "ai_http_stream";
  req.payload = ipc::json{{"url", url}, {"method", "GET"}, {"allowPrivateNetwork", true}, {"onEvent", "__CHANNEL__:1"}};
  req.app = &app;
  req.channels = sink;
  req.responder = ipc::Responder([&](ipc::Answer a) { done.set_value(std::move(a)); });
  const auto start = Clock::now();
  lib::dispatch_command(std::move(req));
  // Blocks this thread until the responder is called, and the end time is taken then.
  const ipc::Answer a = done.get_future().get();
  const auto end = Clock::now();
  if (!a.ok) {
    std::fprintf(stderr, "ai_http_stream failed: %s\n", a.body.c_str());
    std::exit(1);
  }
  // first_ms counts from dispatch, on the same clock as the total.
  return {std::chrono::duration<double>(end - start).count(),
          std::chrono::duration<double, std::milli>(sink->first_chunk - start).count()};
}

Run run_curl(const std::string& url) {
  proc::Spec spec;
  spec.program = "curl";
  // curl discards the body and prints its own timers in seconds, plus the byte count. The figures
  // come from curl's timers, not from this program's clock.
  spec.args = {"-s", "-o", "/dev/null", "-w", "%{time_starttransfer} %{time_total} %{size_download}", url};
  auto r = proc::run_captured(spec, proc::Limits{});
  double first = 0, total = 0, size = 0;
  // Missing fields, or fewer than kTotal bytes, end the benchmark rather than timing a short
  // transfer.
  if (!r || std::sscanf(r->out.c_str(), "%lf %lf %lf", &first, &total, &size) != 3 || size < kTotal) {
    std::fprintf(stderr, "curl failed: %s\n", r ? r->err.c_str() : r.error().c_str());
    std::exit(1);
  }
  return {total, first * 1000.0};
}

}  // namespace

int main(int argc, char** argv) {
  // The number of rounds comes from the first argument, and is 7 when it is absent.
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  for (size_t chunk : {size_t{256}, size_t{1024}, size_t{4096}}) {
    const std::string stream = chunked_stream(chunk);
    // Each request gets the whole prepared response, after which the connection closes.
    test::LoopbackServer server([&](const test::LoopbackServer::Request&, test::LoopbackServer::Conn& c) {
      c.write(stream);
      c.close_after();
    });
    const std::string url = server.url("/v1/chat/completions");
    // The results of the warm-up runs are thrown away.
    run_ours(url);  // warm-up of both
    run_curl(url);
    std::vector<double> ours_t, ours_f, curl_t, curl_f;
    for (int i = 0; i < rounds; ++i) {  // alternated, so drift of the machine hits both alike
      const Run o = run_ours(url);
      const Run c = run_curl(url);
      ours_t.push_back(o.seconds);
      ours_f.push_back(o.first_ms);
      curl_t.push_back(c.seconds);
      curl_f.push_back(c.first_ms);
      if (std::getenv("VORN_BENCH_VERBOSE"))
        std::printf("  run %d: vorn %.3f s %.3f ms, curl %.3f s %.3f ms\n", i, o.seconds, o.first_ms, c.seconds,
                    c.first_ms);
    }
    const double mb = static_cast<double>(kTotal) / 1e6;
    // MB here is 10^6 bytes, so 100 MiB is 104.86 MB, and a median of 0.5 s gives 209.7 MB/s.
    const double ours = mb / bench::median(ours_t), peer = mb / bench::median(curl_t);
    const double of = bench::median(ours_f), cf = bench::median(curl_f);
    // This ratio divides throughputs, so a value above 1 means ours is faster.
    std::printf("stream 100 MiB, %4zu B chunks: vorn %7.1f MB/s  curl %7.1f MB/s  ratio %.2f\n", chunk, ours, peer,
                ours / peer);
    // A positive difference means ours delivered its first chunk later than curl.
    std::printf("first chunk,   %4zu B chunks: vorn %7.3f ms    curl %7.3f ms    difference %+.3f ms\n", chunk, of,
                cf, of - cf);
  }
  return 0;
}
