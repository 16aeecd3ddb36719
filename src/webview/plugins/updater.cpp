/*
 * Checks for and installs signed self-updates of the running program. Updater::check fetches the
 * manifest over HTTPS with https_get, reads it with read_manifest and keeps the newer release as
 * pending. download_and_install needs that pending release: it downloads the package, verifies it
 * with verify_signature against the configured minisign public key, and only then replaces the
 * program file atomically. UpdaterPlugin builds the settings from the application context at setup
 * and exposes both steps as blocking commands, serialized by one mutex in a shared state that the
 * command closures keep alive. The download callbacks poll the updater's stop flag so a transfer
 * can end midway.
 */
#include "webview/plugins/updater.hpp"

#include <curl/curl.h>
#include <sodium.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <mutex>

#include "support/atomic_file.hpp"
#include "support/text.hpp"
#include "webview/plugins/plugins.hpp"
#include "webview/shell.hpp"

namespace vorn::webview::plugins {
namespace update {
namespace {

// Splits on '\n' and drops a trailing '\r' from each line. A final newline adds no empty line, so
// "a\r\nb\n" gives {"a", "b"}.
std::vector<std::string_view> lines_of(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    const size_t nl = s.find('\n');
    std::string_view line = s.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
  return out;
}

// The file's text: as given when it starts with a comment line, else decoded from Base64.
std::optional<std::string> file_text(std::string_view given) {
  const std::string_view t = text::trim(given);
  // The text is accepted as is when it already starts with the comment header; otherwise the whole
  // input must be Base64 of such a file.
  if (t.starts_with("untrusted comment:")) return std::string(t);
  auto bytes = text::base64_decode(t);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::optional<std::vector<uint8_t>> decode_line(std::string_view line) { return text::base64_decode(text::trim(line)); }

bool sodium_ready() {
  // sodium_init runs once, and a function-local static is initialized thread-safely, so concurrent
  // first calls do not race.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view given) {
  auto t = file_text(given);
  if (!t) return err("the update key is not valid Base64");
  const auto lines = lines_of(*t);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) return err("the update key is not a minisign public key");
  auto raw = decode_line(lines[1]);
  // The 42 bytes are the "Ed" algorithm tag (2), the key id (8) and the Ed25519 public key (32),
  // copied into place below.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return err("the update key is not a minisign Ed25519 key");
  PublicKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

Status verify_signature(const PublicKey& key, std::string_view signature, std::span<const uint8_t> data) {
  if (!sodium_ready()) return err("signature check unavailable");
  auto t = file_text(signature);
  if (!t) return err("the update signature is not valid Base64");
  const auto lines = lines_of(*t);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with("trusted comment: "))
    return err("the update signature is not a minisign signature");
  auto sig = decode_line(lines[1]);
  auto global = decode_line(lines[3]);
  // The 74 bytes are a 2-byte algorithm tag, an 8-byte key id and a 64-byte Ed25519 signature. The
  // global signature on the fourth line is one more 64-byte signature.
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES)
    return err("the update signature is not a minisign signature");
  // "ED" means the signature covers a 64-byte BLAKE2b hash of the data, and "Ed" means it covers
  // the data itself.
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  if (!prehashed && !((*sig)[0] == 'E' && (*sig)[1] == 'd')) return err("the update signature uses an unknown algorithm");
  // The key id must match before any verification, so a package signed with another key gets its
  // own message.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) return err("the update was signed with another key");
  const uint8_t* s = sig->data() + 10;
  int bad;
  if (prehashed) {
    // crypto_generichash is BLAKE2b, and BYTES_MAX selects its 64-byte output, the size the
    // prehashed form signs.
    std::array<uint8_t, crypto_generichash_BYTES_MAX> h{};
    crypto_generichash(h.data(), h.size(), data.data(), data.size(), nullptr, 0);
    bad = crypto_sign_verify_detached(s, h.data(), h.size(), key.key.data());
  } else {
    bad = crypto_sign_verify_detached(s, data.data(), data.size(), key.key.data());
  }
  if (bad != 0) return err("the update's signature does not match");
  // The trusted comment is bound to the signature by the global signature.
  std::string signed_comment(reinterpret_cast<const char*>(s), crypto_sign_BYTES);
  // The global signature covers the 64 signature bytes followed by the trusted comment text
  // without its prefix.
  signed_comment += lines[2].substr(std::strlen("trusted comment: "));
  if (crypto_sign_verify_detached(global->data(), reinterpret_cast<const uint8_t*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0)
    return err("the update's signature does not match");
  return {};
}

namespace {

// A part has 1 to 9 digits and no leading zero unless it is "0" itself. The length cap keeps every
// part inside the 64-bit range of is_newer.
bool is_number_part(std::string_view p) {
  if (p.empty() || p.size() > 9) return false;
  if (p.size() > 1 && p[0] == '0') return false;
  for (char c : p)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// Needs exactly three numeric parts before the first '-'. The loop counts dots, so parts == 2
// means three parts. The optional pre-release is a dot-separated list of alphanumeric identifiers.
// "1.2.3" and "1.2.3-beta.1" pass; "1.2", "1.02.3", "1.2.3-" and "1.2.3+b" fail.
bool is_release_version(std::string_view v) {
  const size_t dash = v.find('-');
  std::string_view core = v.substr(0, dash);
  int parts = 0;
  for (size_t i = 0;; ++parts) {
    const size_t dot = core.find('.', i);
    if (!is_number_part(core.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i))) return false;
    if (dot == std::string_view::npos) break;
    i = dot + 1;
  }
  if (parts != 2) return false;
  if (dash == std::string_view::npos) return true;
  std::string_view pre = v.substr(dash + 1);
  if (pre.empty()) return false;
  for (size_t i = 0;;) {
    const size_t dot = pre.find('.', i);
    std::string_view id = pre.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i);
    if (id.empty()) return false;
    for (char c : id)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    if (dot == std::string_view::npos) break;
    i = dot + 1;
  }
  return true;
}

// A leading 'v' and any pre-release are dropped before the numbers are compared. Missing or
// non-numeric parts count as 0. So "1.2.10" is newer than "1.2.9", while "1.2.3-beta" and "1.2.3"
// are equal and neither is newer.
bool is_newer(std::string_view a, std::string_view b) {
  auto parts = [](std::string_view v) {
    if (v.starts_with('v')) v.remove_prefix(1);
    v = v.substr(0, v.find('-'));
    std::vector<uint64_t> out;
    for (size_t i = 0;;) {
      const size_t dot = v.find('.', i);
      std::string_view p = v.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i);
      uint64_t n = 0;
      auto r = std::from_chars(p.data(), p.data() + p.size(), n);
      out.push_back(r.ec == std::errc() && r.ptr == p.data() + p.size() ? n : 0);
      if (dot == std::string_view::npos) break;
      i = dot + 1;
    }
    return out;
  };
  const auto x = parts(a), y = parts(b);
  for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    const uint64_t p = i < x.size() ? x[i] : 0, q = i < y.size() ? y[i] : 0;
    if (p != q) return p > q;
  }
  return false;
}

Result<std::optional<Release>> read_manifest(const nlohmann::json& m, std::string_view platform, std::string_view current) {
  if (!m.is_object() || !m.contains("version") || !m["version"].is_string()) return err("the update manifest has no version");
  std::string version = m["version"].get<std::string>();
  if (version.starts_with('v')) version.erase(0, 1);
  if (!is_release_version(version)) return err("the update manifest's version is not a release version: " + version);
  // An older or equal version gives an empty optional rather than an error. Platforms are only
  // looked up for a newer release.
  if (!is_newer(version, current)) return std::optional<Release>();
  const auto& platforms = m.value("platforms", nlohmann::json::object());
  const auto it = platforms.is_object() ? platforms.find(std::string(platform)) : platforms.end();
  if (it == platforms.end() || !it->is_object()) return err("the update has no package for " + std::string(platform));
  const auto url = it->value("url", std::string()), signature = it->value("signature", std::string());
  if (!url.starts_with("https://")) return err("the update's package address is not https");
  if (signature.empty()) return err("the update has no signature");
  // The release's date and notes default to empty strings when the manifest has none.
  Release r{version, std::string(current), m.value("pub_date", std::string()), m.value("notes", std::string()), url, signature};
  return std::optional<Release>(std::move(r));
}

namespace {

// Shared by on_data and on_progress through curl's user pointers for one transfer. too_large
// records that the size limit, not the network, ended the transfer.
struct Transfer {
  std::vector<uint8_t> body;
  size_t max_body;
  const Progress* progress;
  const std::atomic<bool>* stop;
  bool started = false;
  bool too_large = false;
  CURL* handle;
};

// Also called while no byte arrives, so a stalled transfer notices the stop too.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* t = static_cast<Transfer*>(user);
  // A non-zero return makes curl stop with CURLE_ABORTED_BY_CALLBACK, which https_get reports as
  // cancelled.
  return t->stop && t->stop->load() ? 1 : 0;
}

void curl_ready() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t on_data(char* ptr, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  // On the first chunk, a declared Content-Length above the limit aborts at once. Otherwise
  // started is reported once, with the length or none when the server gave none.
  if (!t->started) {
    t->started = true;
    curl_off_t total = -1;
    curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    if (total > 0 && static_cast<uint64_t>(total) > t->max_body) {
      t->too_large = true;
      return 0;
    }
    if (t->progress && t->progress->started)
      t->progress->started(total >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(total)) : std::nullopt);
  }
  // This check also covers bodies with no or a false Content-Length. Returning less than len makes
  // curl fail the transfer.
  if (t->body.size() + len > t->max_body) {
    t->too_large = true;
    return 0;
  }
  t->body.insert(t->body.end(), ptr, ptr + len);
  if (t->progress && t->progress->chunk) t->progress->chunk(len);
  return len;
}

}  // namespace

Result<std::vector<uint8_t>> https_get(const std::string& url, const std::string& ca_file, size_t max_body,
                                       const Progress* progress, const std::atomic<bool>* stop) {
  if (!url.starts_with("https://")) return err("update addresses must be https: " + url);
  if (stop && stop->load()) return err("the update download was cancelled");
  curl_ready();
  CURL* h = curl_easy_init();
  if (!h) return err("failed to start the download");
  Transfer t{{}, max_body, progress, stop, false, false, h};
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Only https is allowed, both for the first request and for up to 5 redirects. NOPROXY "*"
  // bypasses every proxy.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 15L);
  // A transfer slower than 1 byte per second for 60 seconds is aborted, so a stalled server cannot
  // hold the call forever.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  // NOSIGNAL keeps curl's timeouts from using signals, since this runs on pool threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "vorn-updater");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  // Progress callbacks are off by default and must be enabled for on_progress, and with it the
  // stop check, to run.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  if (!ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  // The status is read before cleanup, while the handle is still valid.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(h);
  // too_large is checked first because curl reports that abort as a write error.
  if (t.too_large) return err("the update download is too large");
  if (rc == CURLE_ABORTED_BY_CALLBACK) return err("the update download was cancelled");
  if (rc != CURLE_OK) return err(std::string("update download failed: ") + (error[0] ? error : curl_easy_strerror(rc)));
  if (status < 200 || status > 299) return err("update server answered " + std::to_string(status));
  return std::move(t.body);
}

Result<std::optional<Release>> Updater::check() {
  // The manifest is capped at 1 MiB.
  auto body = https_get(s_.endpoint, s_.ca_file, 1024 * 1024, nullptr, &stop_);
  if (!body) return std::move(body).take_error();
  const auto m = nlohmann::json::parse(body->begin(), body->end(), nullptr, false);
  if (m.is_discarded()) return err("the update manifest is not JSON");
  auto r = read_manifest(m, s_.platform, s_.current_version);
  if (!r) return r;
  // Stores the result even when empty, so a check that finds nothing clears an older pending
  // release.
  pending_ = *r;
  return r;
}

Status Updater::download_and_install(const Progress& progress) {
  if (!pending_) return err("no update to install: check first");
  // The key is parsed before downloading, so a bad configuration fails without network traffic.
  auto key = parse_public_key(s_.pubkey);
  if (!key) return std::move(key).take_error();
  auto bytes = https_get(pending_->url, s_.ca_file, s_.max_package, &progress, &stop_);
  if (!bytes) return std::move(bytes).take_error();
  // Nothing of the download is used before this check.
  if (auto st = verify_signature(*key, pending_->signature, *bytes); !st) return st;
  // A stop that arrives after verification still prevents replacing the program.
  if (stop_) return err("the update download was cancelled");
  if (progress.finished) progress.finished();
  auto tmp = s_.target;
  tmp += ".update";
  // The package is written to "<target>.update" next to the target and then moved over it.
  // pending_ is kept on failure, so the install can be retried without a new check.
  if (auto e = replace_file_atomic(s_.target, tmp, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())))
    return err(std::string("failed to install the update: ") + std::strerror(e->code));
  pending_.reset();
  return {};
}

}  // namespace update

namespace {

std::filesystem::path running_program() {
  std::error_code ec;
  // The link names the running executable; on error the result is empty, and setup then marks the
  // copy as not installable unless a target is configured.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

// Checks and installs for the front end. The page learns at start whether this copy can replace
// itself (its program file is writable); where it cannot, the page offers the packages instead.
// The commands run on the blocking pool and may outlive the plugin at exit: they hold its state.
class UpdaterPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }
  Status setup(Shell& s) override {
    const auto settings = s.context().updater();
    // Only the first endpoint is used.
    if (settings.endpoints.empty() || settings.pubkey.empty()) return err("updater settings are incomplete");
    update::Settings u;
    u.endpoint = settings.endpoints.front();
    u.pubkey = settings.pubkey;
    u.current_version = s.context().package().version;
    u.target = running_program();
    u.ca_file = settings.ca_file;
    if (!settings.target.empty()) u.target = settings.target;
    // Write access to both the file and its folder is required, because the temporary ".update"
    // file is created beside the target.
    installable_ = !u.target.empty() && access(u.target.c_str(), W_OK) == 0 && access(u.target.parent_path().c_str(), W_OK) == 0;
    state_->updater.emplace(std::move(u));
    return {};
  }
  ipc::json page_values() const override { return {{"install", installable_}}; }
  // A download still running ends rather than holding the exit up (or replacing the program as it goes).
  void exiting(Shell&) override { stop(); }
  ~UpdaterPlugin() override { stop(); }
  std::vector<PluginCommand> commands() override {
    return {
        {"check", ipc::Mode::Blocking,
         [st = state_](ipc::Request&) -> ipc::Reply {
           std::lock_guard lock(st->mu);
           auto r = st->updater->check();
           if (!r) return std::move(r).take_error();
           if (!*r) return ipc::JsonText(nullptr);
           const auto& rel = **r;
           return ipc::JsonText(ipc::json{{"version", rel.version},
                                          {"currentVersion", rel.current_version},
                                          {"date", rel.date},
                                          {"body", rel.notes}});
         }},
        {"download_and_install", ipc::Mode::Blocking,
         [st = state_](ipc::Request& req) -> ipc::Reply {
           const ipc::Channel ch = ipc::Args(req).channel("onEvent");
           std::lock_guard lock(st->mu);
           update::Progress p;
           // The callbacks capture the channel by reference; they are only called during
           // download_and_install below, while ch is alive.
           p.started = [&](std::optional<uint64_t> len) {
             ch.send(ipc::json{{"event", "Started"}, {"data", {{"contentLength", len ? ipc::json(*len) : ipc::json(nullptr)}}}});
           };
           p.chunk = [&](size_t n) { ch.send(ipc::json{{"event", "Progress"}, {"data", {{"chunkLength", n}}}}); };
           p.finished = [&] { ch.send(ipc::json{{"event", "Finished"}}); };
           if (auto s = st->updater->download_and_install(p); !s) return std::move(s).take_error();
           return ipc::JsonText(nullptr);
         }},
    };
  }

 private:
  struct State {
    std::mutex mu;
    std::optional<update::Updater> updater;
  };
  void stop() {
    // Without a successful setup there is no updater, and nothing is cancelled.
    if (state_->updater) state_->updater->cancel();
  }
  std::shared_ptr<State> state_ = std::make_shared<State>();
  bool installable_ = false;
};

}  // namespace

std::unique_ptr<Plugin> updater() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace vorn::webview::plugins
