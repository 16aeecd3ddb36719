// Fetch, fast-forward pull and push against a bare remote on disk; authentication and host-key
// failures from a fake ssh and from a loopback HTTP server that answers 401.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "git/fixture.hpp"

using namespace vorn;
using ipc::json;

namespace {

class GitRemote : public test::GitFixture {
 protected:
  std::filesystem::path a, b;
  // Builds a bare remote with one commit on main and two clones, a and b, both tracking
  // origin/main.
  void SetUp() override {
    // Clone noise goes to /dev/null; sh runs with -e, so any failing step fails the setup.
    sh("git init -q --bare remote.git && git clone -q remote.git a 2>/dev/null && cd a && printf 1 > f && "
       "git add f && git commit -qm one && git push -q -u origin main 2>/dev/null && cd .. && "
       "git clone -q remote.git b 2>/dev/null");
    a = ws / "a";
    b = ws / "b";
  }
  // Arguments naming a clone as the repository root.
  json at(const std::filesystem::path& p) { return {{"repoRoot", p.string()}}; }
};

// Answers every request with 401 until stopped; at most a few connections.
class Unauthorized {
 public:
  // Binds a loopback port chosen by the kernel (sin_port left 0), reads that port back with
  // getsockname, and serves from a thread.
  Unauthorized() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (int n = 0; n < 16; ++n) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::string req;
        char buf[4096];
        // Reads until the blank line that ends the headers, or until the peer closes or errors.
        while (req.find("\r\n\r\n") == std::string::npos) {
          const ssize_t r = ::read(c, buf, sizeof buf);
          if (r <= 0) break;
          req.append(buf, static_cast<size_t>(r));
        }
        const std::string resp =
            "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n";
        (void)!::write(c, resp.data(), resp.size());
        ::close(c);
      }
    });
  }
  // Shutdown comes first so the thread's blocked accept returns an error and the loop ends;
  // joining first could wait forever when fewer than 16 clients connected.
  ~Unauthorized() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace

TEST_F(GitRemote, FetchPullAndPush) {
  sh("printf 2 >> f && git commit -qam two", a);
  // ok re-serialises the parsed answer while call returns the raw body, so the two checks pin the
  // content and the body's own key order separately. A push with nothing new still answers pushed.
  EXPECT_EQ(ok("git_push", at(a)).dump(), R"({"branch":"main","pushed":true,"remote":"origin"})");
  EXPECT_EQ(call("git_push", at(a)).body, R"({"remote":"origin","branch":"main","pushed":true})");

  // A successful fetch answers JSON null, and b then sees one commit behind origin/main.
  EXPECT_EQ(ok("git_fetch", at(b)), nullptr);
  auto st = ok("git_status", at(b));
  EXPECT_EQ(st["upstream"], "origin/main");
  EXPECT_EQ(st["behind"], 1);
  EXPECT_EQ(st["ahead"], 0);
  EXPECT_EQ(ok("git_pull_ff_only", at(b)), nullptr);
  // After the fast-forward, b holds both writes, "1" then "2", with no trailing newline.
  EXPECT_EQ(sh("cat f", b), "12");
  EXPECT_EQ(ok("git_resolve_repo", {{"cwd", b.string()}})["upstream"], "origin/main");

  // Diverged: the pull refuses to merge and the push is rejected; nothing is lost either side.
  sh("printf 3 >> f && git commit -qam three && git push -q 2>/dev/null", a);
  sh("printf b > g && git add g && git commit -qm local", b);
  ok("git_fetch", at(b));
  // Each side now holds a commit the other lacks, so b is one ahead and one behind.
  st = ok("git_status", at(b));
  EXPECT_EQ(st["ahead"], 1);
  EXPECT_EQ(st["behind"], 1);
  // Both refusals keep the command name as a prefix of the error text.
  EXPECT_EQ(fails("git_pull_ff_only", at(b)).rfind("git pull --ff-only failed: ", 0), 0u);
  EXPECT_EQ(fails("git_push", at(b)).rfind("git push failed: ", 0), 0u);
  // b's own commit is still its tip after the refused pull.
  EXPECT_EQ(sh("git log --format=%s -1", b), "local\n");
}

TEST_F(GitRemote, PushWithoutUpstream) {
  const std::string no_upstream =
      "no upstream configured. Run `git push -u <remote> <branch>` in the terminal first.";
  // A fresh branch has no upstream, and neither has a detached HEAD; both give the same guidance.
  sh("git checkout -qb topic", a);
  EXPECT_EQ(fails("git_push", at(a)), no_upstream);
  sh("git checkout -q --detach", a);
  EXPECT_EQ(fails("git_push", at(a)), no_upstream);
  // The refused push must not have created topic on the remote.
  EXPECT_EQ(sh("git ls-remote --heads origin", a).find("topic"), std::string::npos);
}

TEST_F(GitRemote, SshAuthenticationAndHostKeyTexts) {
  fake_program("fake-ssh", "echo \"$FAKE_SSH_ERROR\" >&2; exit 255");
  // core.sshCommand names the fake, which is found through the PATH entry fake_program prepended;
  // it prints FAKE_SSH_ERROR to stderr and exits 255.
  sh("git remote set-url origin ssh://git@host.invalid/x.git && git config core.sshCommand fake-ssh", b);
  {
    test::ScopedEnv e("FAKE_SSH_ERROR", "git@host.invalid: Permission denied (publickey).");
    // The advice is appended after the ssh message's own full stop, which gives the double full
    // stop expected here.
    EXPECT_EQ(fails("git_fetch", at(b)),
              "authentication required: git@host.invalid: Permission denied (publickey).. Configure a credential "
              "helper or SSH key.");
  }
  {
    test::ScopedEnv e("FAKE_SSH_ERROR", "Host key verification failed.");
    // Pull and push return the same host-key text as fetch would.
    EXPECT_EQ(fails("git_pull_ff_only", at(b)),
              "host key verification failed. Run the command once in the terminal to trust the host.");
    EXPECT_EQ(fails("git_push", at(b)),
              "host key verification failed. Run the command once in the terminal to trust the host.");
  }
}

TEST_F(GitRemote, HttpAskingForCredentialsFailsWithoutPrompting) {
  // The server lives for the whole test and is shut down when it leaves scope.
  Unauthorized server;
  sh("git remote set-url origin http://127.0.0.1:" + std::to_string(server.port()) + "/x.git", b);
  // With no credentials available, the fetch must fail rather than wait for input, and the text
  // keeps git's own Username complaint.
  const std::string text = fails("git_fetch", at(b));
  EXPECT_EQ(text.rfind("authentication required: ", 0), 0u) << text;
  EXPECT_NE(text.find("could not read Username"), std::string::npos) << text;
}
