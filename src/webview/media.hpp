#pragma once
// The media route of the page origin: a file that an editor tab opened for preview is served,
// read only, under an address of its own ("/.media/<token>") to the window that asked for it, until
// that window revokes it. Nothing else is ever served from disk.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.hpp"
#include "webview/plugin.hpp"

namespace vorn::webview {

class Shell;

inline constexpr std::string_view kMediaRoute = "/.media/";
// A range answer holds at most this much; the media element asks for the rest.
inline constexpr uint64_t kMediaChunk = 8 * 1024 * 1024;

// The content type of a previewable file by its extension; nothing for any other file.
std::optional<std::string> media_type(const std::filesystem::path& path);

struct MediaGrant {
  std::string window;
  std::filesystem::path path;  // canonical
  std::string type;
};

class MediaGrants {
 public:
  // Grants a window one host path: it must be a regular file of a previewable type. Answers the
  // address the page loads it from.
  Result<std::string> grant(const std::string& window, const std::filesystem::path& host_path);
  bool revoke(std::string_view window, std::string_view url);
  // The grant a request path names for the asking window.
  std::optional<MediaGrant> find(std::string_view window, std::string_view request_path) const;

 private:
  mutable std::mutex m_;
  std::map<std::string, MediaGrant, std::less<>> by_token_;
};

struct MediaAnswer {
  int status = 404;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<uint8_t> body;
  int fd = -1;          // when set: stream `length` bytes of this file from its start instead of body
  uint64_t length = 0;  // bytes of the answer's body
};

// Reads the answer for a granted file and the request's Range header (one byte range; others are
// answered whole). The file must still be a regular file.
MediaAnswer answer_media(const MediaGrant& grant, std::optional<std::string_view> range);

// Maps the path a page names onto a host path, by what else its request says (the workspace the
// path is in). The assembly hands in the program's workspace mapping.
using HostPath = std::function<std::filesystem::path(std::string_view path, const ipc::Args& args)>;

// The component pages call: "plugin:media|grant" {path, workspace} and "plugin:media|revoke" {url}.
class MediaComponent final : public Plugin {
 public:
  explicit MediaComponent(HostPath host_path) : host_path_(std::move(host_path)) {}
  std::string_view name() const override { return "media"; }
  std::vector<PluginCommand> commands() override;
  MediaGrants& grants() { return grants_; }

 private:
  HostPath host_path_;
  MediaGrants grants_;
};

// The scheme handler's part for a request under the media route (GTK thread).
void serve_media_request(Shell& shell, WebKitURISchemeRequest* request, const std::string& path);

}  // namespace vorn::webview
