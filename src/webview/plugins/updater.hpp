#pragma once
// Self-update: the release manifest is fetched over HTTPS, and a package is used only after its
// minisign signature checks out against the compiled-in public key.
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace vorn::webview::plugins::update {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

// `text` is the key file ("untrusted comment: ..." then the Base64 line), or that file in Base64.
Result<PublicKey> parse_public_key(std::string_view text);
// Checks a signature file (or that file in Base64) over `data`: key id, the signature (of the
// BLAKE2b-512 hash for "ED", of the data for "Ed") and the global signature over the trusted comment.
Status verify_signature(const PublicKey& key, std::string_view signature, std::span<const uint8_t> data);

// "1.2.3" or "1.2.3-rc.1": digits without leading zeros, an optional dotted pre-release.
bool is_release_version(std::string_view v);
// Is a newer than b: one leading "v" dropped, cut at "-", parts compared as numbers (missing: 0).
bool is_newer(std::string_view a, std::string_view b);

struct Release {
  std::string version;
  std::string current_version;
  std::string date;
  std::string notes;
  std::string url;        // of the package
  std::string signature;  // Base64 of the signature file
};

// The release for this platform from a manifest; nullopt when it is not newer than `current`.
Result<std::optional<Release>> read_manifest(const nlohmann::json& manifest, std::string_view platform,
                                             std::string_view current);

struct Settings {
  std::string endpoint;  // the manifest's address
  std::string pubkey;
  std::string current_version;
  std::string platform = "linux-x86_64";
  std::filesystem::path target;  // the file a package replaces
  std::string ca_file;           // empty: the system's certificates
  size_t max_package = 512u * 1024 * 1024;
};

struct Progress {
  std::function<void(std::optional<uint64_t> content_length)> started;
  std::function<void(size_t chunk)> chunk;
  std::function<void()> finished;
};

// An HTTPS GET whose body is held in memory, at most `max_body` bytes. Redirects stay on HTTPS.
// Setting `*stop` from another thread ends it soon with "the update download was cancelled".
Result<std::vector<uint8_t>> https_get(const std::string& url, const std::string& ca_file, size_t max_body,
                                       const Progress* progress = nullptr, const std::atomic<bool>* stop = nullptr);

class Updater {
 public:
  explicit Updater(Settings s) : s_(std::move(s)) {}
  // The newer release, or nullopt; the release found is kept for the install.
  Result<std::optional<Release>> check();
  // Downloads the release found by the last check, verifies it, then replaces the target.
  Status download_and_install(const Progress& progress);
  // Any thread: ends a running check or download and refuses later ones (the program is leaving).
  void cancel() { stop_ = true; }
  const Settings& settings() const { return s_; }

 private:
  Settings s_;
  std::optional<Release> pending_;
  std::atomic<bool> stop_{false};
};

}  // namespace vorn::webview::plugins::update
