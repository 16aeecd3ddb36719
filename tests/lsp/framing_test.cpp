// Content-Length framing: the decoder as a table and under every chunking, the caps, and frame writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "modules/lsp/framing.hpp"

using namespace vorn::modules::lsp;
using Kind = LspFrameError::Kind;

namespace {

struct Outcome {
  std::vector<std::string> messages;
  std::optional<LspFrameError> error;
};

// Feeds the stream in the given pieces, stopping at the first error as the reader does.
Outcome decode(std::string_view stream, const std::vector<size_t>& cuts) {
  FrameDecoder d;
  Outcome o;
  size_t at = 0;
  auto piece = [&](size_t end) {
    if (o.error) return;
    o.error = d.feed(stream.substr(at, end - at), o.messages);
    at = end;
  };
  for (size_t c : cuts) piece(c);
  piece(stream.size());
  return o;
}

Outcome whole(std::string_view s) { return decode(s, {}); }

std::string frame(std::string_view payload) { return frame_header(payload.size()) + std::string(payload); }

LspFrameError invalid(std::string v) { return {Kind::InvalidContentLength, std::move(v), 0}; }
const LspFrameError kMissing{Kind::MissingContentLength, {}, 0};
const LspFrameError kBadUtf8{Kind::InvalidUtf8, {}, 0};
const LspFrameError kHeaderCap{Kind::HeaderTooLarge, {}, 0};

// The decoder runs on one thread: its bulk cases give the race detector nothing but minutes of work.
#if defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_TSAN() GTEST_SKIP() << "single-threaded bulk work; run by the plain and ASan builds"
#else
#define SKIP_UNDER_TSAN() (void)0
#endif

struct Case {
  const char* name;
  std::string stream;
  std::vector<std::string> messages;
  std::optional<LspFrameError> error;
};

std::vector<Case> cases() {
  // A header block (the bytes before the blank line) of exactly n bytes.
  auto header_of = [](size_t n) {
    const std::string tail = "\r\nContent-Length: 2";
    return "X-Pad: " + std::string(n - 7 - tail.size(), 'a') + tail + "\r\n\r\n";
  };
  return {
      {"one message", "Content-Length: 5\r\n\r\nhello", {"hello"}, {}},
      {"two messages", frame("{}") + frame("[1]"), {"{}", "[1]"}, {}},
      {"a message and half of the next", frame("a") + "Content-Length: 4\r\n\r\nbc", {"a"}, {}},
      {"name in mixed case, blanks around colon and number", "cOnTeNt-LeNgTh  :  3  \r\n\r\nabc", {"abc"}, {}},
      {"other field first", "Content-Type: application/vscode-jsonrpc\r\nContent-Length: 2\r\n\r\nhi", {"hi"}, {}},
      {"first of two length lines decides", "Content-Length: 2\r\nContent-Length: 9\r\n\r\nhi", {"hi"}, {}},
      {"line without colon is skipped", "junk\r\nContent-Length: 1\r\n\r\nx", {"x"}, {}},
      {"plus sign", "Content-Length: +2\r\n\r\nok", {"ok"}, {}},
      {"empty message", "Content-Length: 0\r\n\r\n" + frame("z"), {"", "z"}, {}},
      {"multi-byte payload", frame("h\xC3\xA9llo \xF0\x9F\x98\x80"), {"h\xC3\xA9llo \xF0\x9F\x98\x80"}, {}},
      {"non-text line after the length line is never read", "Content-Length: 2\r\n\xFF\xFE\r\n\r\nhi", {"hi"}, {}},
      {"header at the cap", header_of(kMaxHeaderBytes) + "hi", {"hi"}, {}},
      {"minus sign", "Content-Length: -5\r\n\r\n", {}, invalid("-5")},
      {"letters after digits", "Content-Length: 5x\r\n\r\n", {}, invalid("5x")},
      {"hex prefix", "Content-Length: 0x5\r\n\r\n", {}, invalid("0x5")},
      {"empty value", "Content-Length:   \r\n\r\n", {}, invalid("")},
      {"lone plus", "Content-Length: +\r\n\r\n", {}, invalid("+")},
      {"twenty digits", "Content-Length: 99999999999999999999\r\n\r\n", {}, invalid("99999999999999999999")},
      {"one over the cap", frame("a") + "Content-Length: 67108865\r\n\r\n", {"a"},
       LspFrameError{Kind::TooLarge, {}, 67108865}},
      {"no length line", frame("a") + "Content-Type: x\r\n\r\n", {"a"}, kMissing},
      {"non-text line before the length line", "\xFF\r\nContent-Length: 2\r\n\r\nhi", {}, kMissing},
      {"payload not UTF-8 after a good message", frame("ok") + frame("\xFF"), {"ok"}, kBadUtf8},
      {"header one byte over the cap", header_of(kMaxHeaderBytes + 1) + "hi", {}, kHeaderCap},
      {"header that never ends", "Content-Length: 2\r\nX: " + std::string(kMaxHeaderBytes + 10, 'a'), {}, kHeaderCap},
  };
}

}  // namespace

TEST(Framing, DecodesTheTableInOnePiece) {
  for (const auto& c : cases()) {
    const Outcome o = whole(c.stream);
    EXPECT_EQ(o.messages, c.messages) << c.name;
    EXPECT_EQ(o.error, c.error) << c.name;
  }
}

TEST(Framing, EveryChunkingGivesTheSameMessagesAndError) {
  for (const auto& c : cases()) {
    // Byte by byte.
    std::vector<size_t> bytes;
    for (size_t i = 1; i < c.stream.size(); ++i) bytes.push_back(i);
    Outcome o = decode(c.stream, bytes);
    EXPECT_EQ(o.messages, c.messages) << c.name << " byte by byte";
    EXPECT_EQ(o.error, c.error) << c.name << " byte by byte";
    // Split once at every offset (the long header cases at a sample of offsets).
    const size_t step = c.stream.size() > 4096 ? 997 : 1;
    for (size_t cut = 0; cut <= c.stream.size(); cut += step) {
      o = decode(c.stream, {cut});
      EXPECT_EQ(o.messages, c.messages) << c.name << " cut at " << cut;
      EXPECT_EQ(o.error, c.error) << c.name << " cut at " << cut;
    }
  }
}

TEST(Framing, LongStreamInRandomPieces) {
  SKIP_UNDER_TSAN();
  std::mt19937 rng(7);
  std::vector<std::string> sent;
  std::string stream;
  for (int i = 0; i < 2000; ++i) {
    std::string p(rng() % 300, 'a' + static_cast<char>(i % 26));
    if (i % 7 == 0) p = std::string(40000, 'q');  // payloads larger than one read
    sent.push_back(p);
    stream += (i % 3 == 0 ? "Content-Type: t\r\n" : "") + frame(p);
  }
  for (int round = 0; round < 5; ++round) {
    std::vector<size_t> cuts;
    for (size_t at = 0; at < stream.size();) {
      at += 1 + rng() % (round == 0 ? 7 : kReadChunkBytes);
      if (at < stream.size()) cuts.push_back(at);
    }
    const Outcome o = decode(stream, cuts);
    EXPECT_FALSE(o.error);
    EXPECT_EQ(o.messages, sent) << "round " << round;
  }
}

TEST(Framing, PayloadCapIsInclusive) {
  SKIP_UNDER_TSAN();
  const std::string piece(1 << 20, 'p');
  FrameDecoder d;
  std::vector<std::string> out;
  EXPECT_FALSE(d.feed(frame_header(kMaxPayloadBytes), out));
  for (size_t at = 0; at < kMaxPayloadBytes; at += piece.size()) EXPECT_FALSE(d.feed(piece, out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].size(), kMaxPayloadBytes);
  EXPECT_EQ(d.buffered(), 0u);
}

TEST(Framing, ErrorTexts) {
  EXPECT_EQ(kMissing.text(), "lsp frame missing Content-Length header");
  EXPECT_EQ(invalid("0x5").text(), "lsp frame invalid Content-Length: 0x5");
  EXPECT_EQ((LspFrameError{Kind::TooLarge, {}, 67108865}.text()),
            "lsp frame Content-Length 67108865 exceeds cap 67108864");
  EXPECT_EQ(kBadUtf8.text(), "lsp frame payload is not valid UTF-8");
  EXPECT_EQ(kHeaderCap.text(), "lsp frame header exceeds cap 65536");
}

namespace {

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    r = p[0];
    w = p[1];
  }
  ~Pipe() {
    if (r >= 0) ::close(r);
  }
  // Exactly n bytes, waiting for the writer as long as it takes.
  std::string read_exactly(size_t n) {
    std::string out(n, '\0');
    for (size_t got = 0; got < n;) {
      const ssize_t k = ::read(r, out.data() + got, n - got);
      if (k <= 0) throw std::runtime_error("pipe read");
      got += static_cast<size_t>(k);
    }
    return out;
  }
};

// A slot with its writer thread, as a session has one; closed and joined at the end.
struct Slot {
  std::shared_ptr<StdinSlot> slot;
  std::thread writer;
  explicit Slot(int fd) : slot(std::make_shared<StdinSlot>(fd)), writer([s = slot] { s->run_writer(); }) {}
  ~Slot() {
    slot->close();
    writer.join();
  }
  StdinSlot* operator->() { return slot.get(); }
};

// The answer of the first write that fails, trying for a while.
std::optional<std::string> first_failure(Slot& s) {
  for (int i = 0; i < 20000; ++i) {
    if (auto f = s->write_frame("{}")) return f;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::nullopt;
}

}  // namespace

TEST(StdinSlot, WritesOneFrameWithTheByteLength) {
  Pipe p;
  Slot slot(p.w);
  EXPECT_EQ(slot->write_frame("\xC3\xA9"), std::nullopt);
  EXPECT_EQ(slot->write_frame(""), std::nullopt);
  const std::string expected = "Content-Length: 2\r\n\r\n\xC3\xA9" "Content-Length: 0\r\n\r\n";
  EXPECT_EQ(p.read_exactly(expected.size()), expected);
  slot->close();
  EXPECT_EQ(slot->write_frame("x"), "lsp session stdin closed");
}

TEST(StdinSlot, GoneReaderIsAnErrorNotASignal) {
  Pipe p;
  Slot slot(p.w);
  ::close(p.r);
  p.r = -1;
  // Without the guard, SIGPIPE would end the test binary here. The failure is answered to every
  // later write: the frames after it can never arrive.
  EXPECT_EQ(first_failure(slot), "lsp write failed: Broken pipe (os error 32)");
  EXPECT_EQ(slot->write_frame("{}"), "lsp write failed: Broken pipe (os error 32)");
}

TEST(StdinSlot, WritesAnswerAtOnceAndCloseCancelsAWriteBlockedOnAFullPipe) {
  Pipe p;
  Slot slot(p.w);
  // Nobody reads: the writes are queued and answered, and the writer waits for room.
  EXPECT_EQ(slot->write_frame(std::string(1 << 20, 'b')), std::nullopt);
  EXPECT_EQ(slot->write_frame("{}"), std::nullopt);
  while (!slot->waiting_for_room()) std::this_thread::yield();
  slot->close();  // must not wait for the writes to finish
  slot.writer.join();  // and the writer ends
  slot.writer = std::thread([] {});
  EXPECT_EQ(slot->write_frame("{}"), "lsp session stdin closed");
  EXPECT_FALSE(slot->is_open());
}

TEST(StdinSlot, ConcurrentFramesStayWholeAndInOrder) {
  Pipe p;
  Slot slot(p.w);
  std::vector<std::string> got;
  std::atomic<size_t> got_count{0};
  std::thread reader([&] {
    FrameDecoder d;
    char b[4096];
    ssize_t n;
    while ((n = ::read(p.r, b, sizeof b)) > 0) {
      ASSERT_FALSE(d.feed(std::string_view(b, static_cast<size_t>(n)), got));
      got_count = got.size();
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        std::string m = std::to_string(t) + ":" + std::to_string(i) + ":";
        m.resize(m.size() + 10000 * (i % 3), 'a' + static_cast<char>(t));
        ASSERT_EQ(slot->write_frame(m), std::nullopt);
      }
    });
  for (auto& w : writers) w.join();
  // What is queued still goes out, however long the reader takes.
  for (int i = 0; i < 20000 && got_count < 200; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  slot->close();
  reader.join();
  ASSERT_EQ(got.size(), 200u);
  std::vector<int> next(4, 0);
  for (const auto& m : got) {
    const int t = m[0] - '0';
    const std::string head = std::to_string(t) + ":" + std::to_string(next[t]++) + ":";
    ASSERT_EQ(m.substr(0, head.size()), head);  // each writer's frames in its own order
    EXPECT_EQ(m.substr(head.size()), std::string(m.size() - head.size(), 'a' + static_cast<char>(t)));
  }
}

TEST(StdinSlot, BeyondTheBacklogASenderHearsOnceItsFrameIsWrittenOrDropped) {
  using Heard = std::vector<std::pair<int, std::optional<std::string>>>;
  std::mutex m;
  Heard heard;
  auto sender = [&](int n) {
    return [&, n](std::optional<std::string> failure) {
      std::lock_guard lock(m);
      heard.emplace_back(n, std::move(failure));
    };
  };
  auto told = [&] {
    std::lock_guard lock(m);
    return heard;
  };
  auto told_within = [&](size_t n) {
    for (int i = 0; i < 20000 && told().size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return told();
  };
  const std::string big(kBacklogBytes + 1, 'b');

  Pipe p;
  auto slot = std::make_unique<Slot>(p.w);
  // Nobody reads: the frame ahead of the backlog is heard at once, the two behind it wait.
  ASSERT_EQ((*slot)->write_frame(big, sender(1)), std::nullopt);
  ASSERT_EQ((*slot)->write_frame("{}", sender(2)), std::nullopt);
  ASSERT_EQ((*slot)->write_frame("[]", sender(3)), std::nullopt);
  EXPECT_EQ(told(), (Heard{{1, std::nullopt}}));
  // Once the server has read them, they are heard in order, and the backlog is gone.
  EXPECT_EQ(p.read_exactly(frame(big).size() + frame("{}").size() + frame("[]").size()),
            frame(big) + frame("{}") + frame("[]"));
  EXPECT_EQ(told_within(3), (Heard{{1, std::nullopt}, {2, std::nullopt}, {3, std::nullopt}}));
  ASSERT_EQ((*slot)->write_frame("{}", sender(4)), std::nullopt);
  EXPECT_EQ(told().size(), 4u);

  // Closed while a frame waits behind the backlog: its sender hears why.
  ASSERT_EQ((*slot)->write_frame(big, sender(5)), std::nullopt);
  ASSERT_EQ((*slot)->write_frame("{}", sender(6)), std::nullopt);
  while (!(*slot)->waiting_for_room()) std::this_thread::yield();
  slot.reset();
  EXPECT_EQ(told().back(), (std::pair<int, std::optional<std::string>>{6, "lsp session stdin closed"}));
  EXPECT_EQ(told().size(), 6u);

  // The server gone: the waiting sender hears the failed write.
  Pipe q;
  Slot gone(q.w);
  ASSERT_EQ(gone->write_frame(big, sender(7)), std::nullopt);
  ASSERT_EQ(gone->write_frame("{}", sender(8)), std::nullopt);
  ::close(q.r);
  q.r = -1;
  EXPECT_EQ(told_within(8).back(),
            (std::pair<int, std::optional<std::string>>{8, "lsp write failed: Broken pipe (os error 32)"}));
}
