/*
 * Runs a shell command as a detached job and keeps its recent output for later reads.
 * spawn_background_job checks the working directory, builds a contained shell process and starts
 * three threads. Two threads copy stdout and stderr into the job's single OutputRing under
 * output_m, and the third waits for the exit and publishes the result through the job's atomics.
 * The job is stored in state.jobs under a handle, and the log, kill and list calls look it up
 * there. OutputRing keeps the newest cap bytes in a circular buffer that grows by doubling, and
 * counts every byte ever pushed so that offsets stay absolute after old bytes are dropped.
 */
#include "modules/shell/background.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "modules/shell/shell.hpp"
#include "support/fatal.hpp"
#include "support/runtime.hpp"
#include "support/text.hpp"

namespace vorn::modules::shell {

namespace {

// Clamps at UINT64_MAX instead of wrapping, so the running byte counts can never go back to small
// numbers.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Wall-clock milliseconds since the epoch; a clock set before the epoch gives 0 rather than a huge
// unsigned value.
uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace

// The buffer starts at the smaller of the two sizes (64 KiB of a 4 MiB cap by default) and grows
// only when output needs the room.
OutputRing::OutputRing(size_t cap, size_t initial) : buf_(std::min(cap, initial)), cap_(cap) {}

// Doubles from the current size (at least 1) until `need` fits, then stops at cap_; 64 KiB needing
// 100 KiB becomes 128 KiB. The held bytes are unwrapped so the oldest lands at index 0.
void OutputRing::grow(size_t need) {
  if (need <= buf_.size()) return;
  size_t n = std::max<size_t>(buf_.size(), 1);
  while (n < need) n *= 2;
  n = std::min(n, cap_);
  std::vector<char> next(n);
  // The held bytes run from head_ to the end of the old buffer, and any remainder wraps around to
  // its start.
  const size_t first = std::min(size_, buf_.size() - head_);
  std::memcpy(next.data(), buf_.data() + head_, first);
  std::memcpy(next.data() + first, buf_.data(), size_ - first);
  buf_ = std::move(next);
  head_ = 0;
}

void OutputRing::drop_front(size_t n) {
  n = std::min(n, size_);
  // The empty-buffer check avoids a modulo by zero; evicted bytes are added to the dropped count.
  head_ = buf_.empty() ? 0 : (head_ + n) % buf_.size();
  size_ -= n;
  dropped_ = saturating_add(dropped_, n);
}

void OutputRing::append(const char* p, size_t n) {
  grow(size_ + n);
  // The write starts just after the newest byte and is split in two where it passes the end of the
  // buffer.
  const size_t tail = (head_ + size_) % buf_.size();
  const size_t first = std::min(n, buf_.size() - tail);
  std::memcpy(buf_.data() + tail, p, first);
  std::memcpy(buf_.data(), p + first, n - first);
  size_ += n;
}

void OutputRing::push(std::string_view bytes) {
  const size_t n = bytes.size();
  if (n == 0) return;
  // Counts every byte, including bytes that are never stored, so total() is the absolute offset of
  // the next byte.
  total_ = saturating_add(total_, n);
  // A chunk at least as large as the cap keeps only its last cap_ bytes; all held bytes and the
  // chunk's head count as dropped. With a 4 MiB cap, a 5 MiB chunk adds 1 MiB plus the old
  // contents to dropped_.
  if (n >= cap_) {
    drop_front(size_);
    dropped_ = saturating_add(dropped_, n - cap_);
    head_ = 0;
    append(bytes.data() + (n - cap_), cap_);
    return;
  }
  // Otherwise only enough of the oldest bytes are evicted to fit: with cap 10, 8 held and 5 new, 3
  // are dropped.
  if (size_ + n > cap_) drop_front(size_ + n - cap_);
  append(bytes.data(), n);
}

std::string OutputRing::read_from(uint64_t index) const {
  if (index >= size_) return {};
  const size_t n = size_ - static_cast<size_t>(index);
  // `index` is relative to the window start, so it is offset from head_ and may wrap past the end
  // of the buffer.
  const size_t from = (head_ + static_cast<size_t>(index)) % buf_.size();
  std::string out(n, '\0');
  const size_t first = std::min(n, buf_.size() - from);
  std::memcpy(out.data(), buf_.data() + from, first);
  std::memcpy(out.data() + first, buf_.data(), n - first);
  return out;
}

// Sends SIGKILL to the whole process group through a shared child handle.
void BackgroundJob::kill() { proc::Child::kill_group(child.share(), SIGKILL); }

std::optional<int32_t> BackgroundJob::exit_code_if_known() const {
  // The acquire load pairs with the release store in wait_for_exit, so a job seen as exited also
  // shows its stored exit_code.
  if (!exited.load(std::memory_order_acquire) || wait_failed.load()) return std::nullopt;
  return exit_code.load();
}

ipc::ordered_json to_json(const BackgroundLogsChunk& c) {
  ipc::ordered_json j;
  j["bytes"] = c.bytes;
  j["next_offset"] = c.next_offset;
  j["dropped"] = c.dropped;
  j["exited"] = c.exited;
  j["exit_code"] = c.exit_code ? ipc::ordered_json(*c.exit_code) : ipc::ordered_json(nullptr);
  return j;
}

namespace {

constexpr size_t kReadSize = 8192;

// Uses blocking reads until EOF or an error and retries on EINTR. Both stream threads push into
// the same ring, so stdout and stderr chunks interleave in the order they arrive.
void read_into_ring(std::shared_ptr<BackgroundJob> job, int fd) {
  char buf[kReadSize];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(job->output_m);
    job->output.push(std::string_view(buf, static_cast<size_t>(n)));
  }
  ::close(fd);
}

void wait_for_exit(std::shared_ptr<BackgroundJob> job) {
  const auto child = job->child.share();
  const proc::ExitStatus st = proc::Child::wait_exit(child);
  // A status with neither a code nor a signal means the wait itself failed, so no exit code is
  // reported.
  if (!st.code && !st.signal)
    job->wait_failed.store(true);
  else
    job->exit_code.store(st.as_code());
  job->exited.store(true, std::memory_order_release);
  // Leftovers of the shell run on under the reaper until they end or the job is killed; reaping the
  // reaper then closes the job's last descriptors, while the record stays.
  proc::Child::wait(child);
}

void start_thread(const char* name, std::function<void()> fn) {
  // Not being able to start a thread is fatal rather than an error for the caller.
  if (!rt::spawn_thread(name, std::move(fn))) fatal("failed to spawn thread");
}

}  // namespace

Result<uint32_t> spawn_background_job(ShellState& state, const workspace::WorkspaceRegistry& registry,
                                      std::string_view command_arg, const std::optional<std::string>& cwd,
                                      const std::optional<WorkspaceEnv>& env_arg, std::string_view local_shell) {
  // A missing environment means the default WorkspaceEnv.
  const WorkspaceEnv env = env_arg.value_or(WorkspaceEnv{});
  auto checked = registry.resolve_authorized_cwd(cwd, env);
  if (!checked) return std::move(checked).take_error();
  const std::string_view command = text::trim(command_arg);
  if (command.empty()) return err("empty command");
  std::optional<std::string> dir;
  if (cwd) {
    // A blank cwd passed the check unchecked; any other was found to be an authorised directory.
    if (!*checked) return err("cwd is not a directory: " + *cwd);
    // Turns the checked directory into the text the process spec expects for this environment.
    dir = env_dir_text(**checked, env, *cwd);
  }
  auto spec = shell_process(command, env, dir, local_shell);
  if (!spec) return std::move(spec).take_error();
  auto spawned = proc::Child::spawn(*spec, proc::Stdio{});
  if (!spawned) return std::move(spawned).take_error();
  proc::Child child = std::move(*spawned);
  const int out = child.take_stdout();
  if (out < 0) return err("no stdout pipe");  // the child dies with its handle
  const int errfd = child.take_stderr();
  // The stdout descriptor taken above has to be closed here, as the job that would own it is never
  // made.
  if (errfd < 0) {
    ::close(out);
    return err("no stderr pipe");
  }
  // The three threads and the registry each hold a shared_ptr, so the job lives until all of them
  // let go.
  auto job = std::make_shared<BackgroundJob>(std::string(command), cwd, std::move(child), now_ms());
  start_thread("vorn-bg-stdout", [job, out] { read_into_ring(job, out); });
  start_thread("vorn-bg-stderr", [job, errfd] { read_into_ring(job, errfd); });
  start_thread("vorn-bg-waiter", [job] { wait_for_exit(job); });
  return state.jobs.add(std::move(job));
}

Result<BackgroundLogsChunk> background_logs(ShellState& state, uint32_t handle, std::optional<uint64_t> since) {
  auto job = state.jobs.find(handle);
  if (!job) return err("no background handle");
  BackgroundLogsChunk c;
  {
    std::lock_guard lock(job->output_m);
    const OutputRing& ring = job->output;
    const uint64_t start = ring.start();
    // A missing offset, or one older than the oldest byte held, reads from the window start. With
    // total 10 and 6 bytes held, the start is 4: since 7 gives the last 3 bytes, and since 2 gives
    // all 6. An offset at or past the total gives nothing.
    const uint64_t index = since && *since >= start ? *since - start : 0;
    c.bytes = text::utf8_lossy(ring.read_from(index));
    // The caller passes next_offset back as `since` to get only the newer bytes.
    c.next_offset = ring.total();
    c.dropped = ring.dropped();
  }
  // The exit state is read after the lock is released, so it can be newer than the bytes returned.
  c.exited = job->exited.load(std::memory_order_acquire);
  c.exit_code = job->exit_code_if_known();
  return c;
}

void kill_background_job(ShellState& state, uint32_t handle) {
  state.jobs.with(handle, [](BackgroundJob& job) { job.kill(); });
}

ipc::ordered_json list_background_jobs(ShellState& state) {
  struct Row {
    uint32_t handle;
    ipc::ordered_json info;
  };
  std::vector<Row> rows;
  state.jobs.each([&](uint32_t handle, BackgroundJob& job) {
    ipc::ordered_json j;
    j["handle"] = handle;
    j["command"] = job.command;
    j["cwd"] = job.cwd ? ipc::ordered_json(*job.cwd) : ipc::ordered_json(nullptr);
    j["started_at_ms"] = job.started_at_ms;
    j["exited"] = job.exited.load(std::memory_order_acquire);
    const auto code = job.exit_code_if_known();
    j["exit_code"] = code ? ipc::ordered_json(*code) : ipc::ordered_json(nullptr);
    rows.push_back({handle, std::move(j)});
  });
  // Sorting by handle gives a stable order whatever order `each` visits the jobs in.
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.handle < b.handle; });
  ipc::ordered_json out = ipc::ordered_json::array();
  for (auto& r : rows) out.push_back(std::move(r.info));
  return out;
}

}  // namespace vorn::modules::shell
