#include "modules/fs/fs.hpp"

#include "modules/fs/file.hpp"
#include "modules/fs/mutate.hpp"
#include "modules/fs/tree.hpp"
#include "modules/fs/watch.hpp"

namespace vorn::modules::fs {
namespace {

using ipc::Mode;

// Reads, writes and stats run on the async run time; listings, changes and watches answer on the
// thread that delivers them.
constexpr ipc::Command kCommands[] = {
    {"fs_read_file", Mode::Async, fs_read_file},
    {"fs_write_file", Mode::Async, fs_write_file},
    {"fs_stat", Mode::Async, fs_stat},
    {"fs_canonicalize", Mode::Async, fs_canonicalize},
    {"fs_create_dir", Mode::Sync, fs_create_dir},
    {"fs_create_file", Mode::Sync, fs_create_file},
    {"fs_copy", Mode::Sync, fs_copy},
    {"fs_delete", Mode::Sync, fs_delete},
    {"fs_rename", Mode::Sync, fs_rename},
    {"fs_read_dir", Mode::Sync, fs_read_dir},
    {"list_subdirs", Mode::Sync, list_subdirs},
    {"fs_watch_add", Mode::Sync, fs_watch_add},
    {"fs_watch_remove", Mode::Sync, fs_watch_remove},
};

}  // namespace

std::span<const ipc::Command> commands() { return kCommands; }

}  // namespace vorn::modules::fs
