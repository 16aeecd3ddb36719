#pragma once
// A raw-socket HTTP/1.1 server for tests and benchmarks: it records every request byte for byte and
// lets a handler write whatever answer bytes it wants, at its own pace, on a thread per connection.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vorn::test {

class LoopbackServer {
 public:
  struct Request {
    std::string raw;  // the head and the body exactly as received
    std::string method;
    std::string target;
    std::string body;
    std::string header(std::string_view lower_name) const;  // "" when absent
    bool has_header(std::string_view lower_name) const;
  };

  class Conn {
   public:
    explicit Conn(int fd) : fd_(fd) {}
    bool write(std::string_view bytes);
    // One piece of a chunked body (an empty piece ends it).
    bool write_chunk(std::string_view bytes);
    // Waits until the client closes its end, up to the limit; true when it did.
    bool wait_peer_close(int limit_ms);
    // Ends the connection after this answer.
    void close_after() { keep_ = false; }
    bool keep() const { return keep_; }
    int fd() const { return fd_; }

   private:
    int fd_;
    bool keep_ = true;
  };

  using Handler = std::function<void(const Request&, Conn&)>;

  // Listens on addr (an IPv4 or IPv6 literal) at port (0: any free one).
  explicit LoopbackServer(Handler handler, std::string addr = "127.0.0.1", uint16_t port = 0);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://<addr>:<port><path>"
  std::string url(std::string_view path = "/") const;
  std::vector<Request> requests();
  size_t connections() const { return connections_.load(); }
  // Waits until n requests have arrived.
  bool wait_requests(size_t n, int limit_ms = 10000);

  // A complete answer with a Content-Length body.
  static std::string response(int status, std::string_view body, std::string_view extra_headers = "");

 private:
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  std::string addr_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> connections_{0};
  std::thread acceptor_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Request> requests_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
};

}  // namespace vorn::test
