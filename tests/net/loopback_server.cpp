/*
 * Runs an HTTP/1.1 test server on raw sockets with one thread per connection. The constructor
 * binds and listens, then starts an acceptor that polls the listening socket together with a wake
 * pipe. Each accepted connection gets a worker running serve(): it reads a head up to the blank
 * line, then a Content-Length body, records the Request under the mutex, wakes wait_requests, and
 * passes a Conn to the handler. The destructor wakes the acceptor through the pipe, shuts down
 * every open connection so blocked workers return, joins all threads and only then closes the
 * descriptors.
 */
#include "net/loopback_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vorn::test {
namespace {

// Lowers only ASCII letters, so the result does not depend on the locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Sends until every byte is written. MSG_NOSIGNAL turns a write to a closed peer into an error
// instead of a SIGPIPE. Interrupted sends are retried; any other failure, or a zero return, gives
// false.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

// Scans the head one line at a time, starting after the request line, and stops at the blank line.
// Header names are lowered before the compare, so the argument must already be lower case. Only
// leading spaces are stripped from the value, and the first matching line wins.
std::string LoopbackServer::Request::header(std::string_view name) const {
  const size_t head_end = raw.find("\r\n\r\n");
  size_t pos = raw.find("\r\n");
  while (pos != std::string::npos && pos < head_end) {
    const size_t next = raw.find("\r\n", pos + 2);
    const std::string_view line(raw.data() + pos + 2, next - pos - 2);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && lower(line.substr(0, colon)) == name) {
      std::string_view v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      return std::string(v);
    }
    pos = next;
  }
  return "";
}

// Lowers the head through the CRLF that ends its last header line, then searches for
// "\r\n<name>:". A match therefore only happens at the start of a header line, and the name must
// be given in lower case.
bool LoopbackServer::Request::has_header(std::string_view name) const {
  const std::string head = lower(raw.substr(0, raw.find("\r\n\r\n") + 2));
  return head.find("\r\n" + std::string(name) + ":") != std::string::npos;
}

bool LoopbackServer::Conn::write(std::string_view bytes) { return write_all(fd_, bytes); }

// The size line is lower-case hex; for example, 13 bytes give "d\r\n". An empty piece replaces the
// whole frame with the zero-size last chunk and the blank line, without trailers.
bool LoopbackServer::Conn::write_chunk(std::string_view bytes) {
  char size[32];
  const int n = std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  std::string frame(size, static_cast<size_t>(n));
  frame.append(bytes);
  frame.append("\r\n");
  if (bytes.empty()) frame = "0\r\n\r\n";
  return write_all(fd_, frame);
}

// Drains whatever the client still sends. It returns true on end of stream or on a hard error, and
// false when poll times out. The limit starts again each time data arrives.
bool LoopbackServer::Conn::wait_peer_close(int limit_ms) {
  pollfd p{fd_, POLLIN | POLLRDHUP, 0};
  char buf[4096];
  while (::poll(&p, 1, limit_ms) > 0) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
  return false;
}

LoopbackServer::LoopbackServer(Handler handler, std::string addr, uint16_t port)
    : handler_(std::move(handler)), addr_(std::move(addr)) {
  // A colon in the literal selects IPv6.
  const bool v6 = addr_.find(':') != std::string::npos;
  listen_fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage ss{};
  socklen_t len;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    inet_pton(AF_INET6, addr_.c_str(), &a->sin6_addr);
    len = sizeof(sockaddr_in6);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    inet_pton(AF_INET, addr_.c_str(), &a->sin_addr);
    len = sizeof(sockaddr_in);
  }
  // A failure to bind or listen throws, with the address and errno text in the message.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("loopback server cannot listen on " + addr_ + ": " + std::strerror(errno));
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&ss), &len);
  port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  // The acceptor polls with no timeout, so a byte on this pipe is the only thing that wakes it for
  // shutdown.
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters. The acceptor is joined first, so workers_ and open_fds_ no longer grow.
// Shutting down each connection makes a worker blocked in recv return, so its join finishes.
// Descriptors are closed only after the joins, so no worker can touch a reused number.
LoopbackServer::~LoopbackServer() {
  stop_ = true;
  (void)!::write(wake_[1], "x", 1);
  acceptor_.join();
  {
    std::lock_guard lock(m_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : workers_) t.join();
  for (int fd : open_fds_) ::close(fd);
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string LoopbackServer::url(std::string_view path) const {
  const bool v6 = addr_.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + addr_ + "]" : addr_) + ":" + std::to_string(port_) + std::string(path);
}

// Returns a copy taken under the lock, so callers can read it while workers keep adding.
std::vector<LoopbackServer::Request> LoopbackServer::requests() {
  std::lock_guard lock(m_);
  return requests_;
}

// The predicate form copes with spurious wakeups. The result is false when the limit runs out
// first.
bool LoopbackServer::wait_requests(size_t n, int limit_ms) {
  std::unique_lock lock(m_);
  return cv_.wait_for(lock, std::chrono::milliseconds(limit_ms), [&] { return requests_.size() >= n; });
}

// The reason phrase is always "X". Each line in extra_headers must end with its own CRLF, and the
// blank line is added here.
std::string LoopbackServer::response(int status, std::string_view body, std::string_view extra_headers) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         std::string(extra_headers) + "\r\n" + std::string(body);
}

void LoopbackServer::accept_loop() {
  while (!stop_) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // Poll failures such as an interrupted wait simply go round the loop again.
    if (::poll(p, 2, -1) <= 0) continue;
    // Any event on the pipe ends the loop before another accept.
    if (p[1].revents) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counts every accepted connection, including ones that never send a request.
    ++connections_;
    std::lock_guard lock(m_);
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

// Each pass of the outer loop handles one request on a kept-alive connection. Bytes that follow a
// request stay in buf, so the next pass finds the next head in them.
void LoopbackServer::serve(int fd) {
  std::string buf;
  char chunk[65536];
  bool open = true;
  while (open && !stop_) {
    size_t head_end;
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        open = false;
        break;
      }
      buf.append(chunk, static_cast<size_t>(n));
    }
    if (!open) break;
    Request r;
    r.raw = buf.substr(0, head_end + 4);
    // The method and target are cut from the request line at its first two spaces.
    const size_t sp1 = r.raw.find(' ');
    const size_t sp2 = r.raw.find(' ', sp1 + 1);
    r.method = r.raw.substr(0, sp1);
    r.target = r.raw.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string cl = r.header("content-length");
    // Without a Content-Length header the request has no body.
    const size_t body_len = cl.empty() ? 0 : std::stoul(cl);
    while (buf.size() < head_end + 4 + body_len) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        open = false;
        break;
      }
      buf.append(chunk, static_cast<size_t>(n));
    }
    r.body = buf.substr(head_end + 4, body_len);
    r.raw += r.body;
    // The min covers a connection that ended before the whole body arrived.
    buf.erase(0, std::min(buf.size(), head_end + 4 + body_len));
    {
      std::lock_guard lock(m_);
      requests_.push_back(r);
    }
    // Waiters are woken after the lock is released, so they can take it at once.
    cv_.notify_all();
    Conn conn(fd);
    // The handler runs on this worker thread. The connection stays open for another request unless
    // the handler called close_after or a read ended it.
    handler_(r, conn);
    open = open && conn.keep();
  }
  ::shutdown(fd, SHUT_RDWR);
}

}  // namespace vorn::test
