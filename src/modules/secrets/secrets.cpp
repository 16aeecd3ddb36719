#include "modules/secrets/secrets.hpp"

#include <libsecret/secret.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "platform/session_bus.hpp"
#include "support/runtime.hpp"
#include "support/text.hpp"

namespace vorn::modules::secrets {
namespace {

using ipc::json;
using ipc::JsonText;
using ipc::Reply;

constexpr size_t kMaxAccountBytes = 513;
constexpr size_t kMaxTargetBytes = 32767;
constexpr size_t kMaxSecretUnits = 1280;

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema v{};
    v.name = kSchemaName;
    v.flags = SECRET_SCHEMA_NONE;
    v.attributes[0] = {kTargetAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    v.attributes[1] = {kUserAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return v;
  }();
  return &s;
}

struct Entry {
  std::string target;
  std::string user;
};

std::string too_long(std::string_view attribute, size_t limit) {
  return fmt::format("Attribute '{}' is longer than platform limit of {} chars", attribute, limit);
}

// The description of one entry, with the limits every store call checks first.
Result<Entry> open_credential_entry(std::string_view service, std::string_view account) {
  if (account.size() > kMaxAccountBytes) return err(too_long("user", kMaxAccountBytes));
  Entry e{fmt::format("{}.{}", account, service), std::string(account)};
  if (e.target.size() > kMaxTargetBytes) return err(too_long("target", kMaxTargetBytes));
  return e;
}

size_t utf16_units(std::string_view s) {
  size_t units = 0;
  for (size_t i = 0; i < s.size();) units += text::next_code_point(s, i) >= 0x10000 ? 2 : 1;
  return units;
}

void wipe(std::string& s) {
  explicit_bzero(s.data(), s.size());
  s.clear();
}

// A store failure as text: reaching the service at all, or the service failing a call.
std::string store_error(const GError* e) {
  if (e->domain == G_IO_ERROR && e->code == G_IO_ERROR_CLOSED)
    return fmt::format("Couldn't access platform secure storage: {}", platform::kNoSessionBus);
  const bool unreachable =
      e->domain == G_IO_ERROR || e->domain == G_SPAWN_ERROR || e->domain == G_SPAWN_EXIT_ERROR ||
      (e->domain == G_DBUS_ERROR &&
       (e->code == G_DBUS_ERROR_SERVICE_UNKNOWN || e->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
        e->code == G_DBUS_ERROR_NO_SERVER || e->code == G_DBUS_ERROR_DISCONNECTED ||
        e->code == G_DBUS_ERROR_NO_REPLY || e->code == G_DBUS_ERROR_TIMEOUT ||
        e->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND || e->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED ||
        e->code == G_DBUS_ERROR_SPAWN_CHILD_EXITED)) ||
      (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED);
  if (unreachable) return fmt::format("Couldn't access platform secure storage: {}", e->message);
  return fmt::format("Platform secure storage failure: {}", e->message);
}

constexpr const char* kNoAnswer =
    "Couldn't access platform secure storage: the secret service did not answer in time (an unlock prompt may be "
    "waiting)";

using Outcome = Result<std::optional<std::string>>;

void wipe_outcome(Outcome& o) {
  if (o && *o) wipe(**o);
}

// libsecret's asynchronous calls run on a GLib context of their own, on one thread that never
// blocks, so calls do not wait for each other. A call the service leaves unanswered (an unlock
// prompt that nobody answers) is answered at its time limit and left running: withdrawing the
// prompt would end the keyring daemon (gnome-keyring 42 aborts on a dismissed unlock), and the
// person may still answer it. While such a call runs, new calls answer at once instead of stacking
// further prompts behind it.
class StoreLoop {
 public:
  static StoreLoop& get() {
    static StoreLoop* loop = new StoreLoop();  // lives as long as the process
    return *loop;
  }
  bool running() const { return running_; }
  GMainContext* context() const { return ctx_; }
  void post(std::function<void()> fn) {
    g_main_context_invoke_full(
        ctx_, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }

  // Loop thread only: calls answered at their limit whose operation still runs.
  size_t overdue = 0;

 private:
  StoreLoop() : ctx_(g_main_context_new()) {
    running_ = rt::spawn_thread("vorn-secrets", [ctx = ctx_] {
      g_main_context_push_thread_default(ctx);
      for (;;) g_main_context_iteration(ctx, TRUE);
    });
  }
  GMainContext* ctx_;
  bool running_ = false;
};

// One store call: started, timed and completed on the loop's thread, waited for by the command's.
class Call {
 public:
  ~Call() {
    if (answer_) wipe_outcome(*answer_);
  }

  // The operation's own end; its outcome is the answer unless the time ran out first.
  void complete(Outcome o) {
    stop_timer();
    if (overdue_) {
      overdue_ = false;
      --StoreLoop::get().overdue;
      return wipe_outcome(o);
    }
    answer(std::move(o));
  }
  void answer(Outcome o) {
    std::lock_guard lock(m_);
    if (answer_) return wipe_outcome(o);
    answer_ = std::move(o);
    cv_.notify_all();
  }
  Outcome wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return answer_.has_value(); });
    Outcome o = std::move(*answer_);
    answer_.emplace(std::optional<std::string>());  // answered; nothing secret left here
    return o;
  }

  // Loop thread: answered at its limit while the operation goes on.
  bool overdue() const { return overdue_; }

  void start_timer(const std::shared_ptr<Call>& self, std::chrono::milliseconds limit) {
    timer_ = g_timeout_source_new(static_cast<guint>(std::max<int64_t>(limit.count(), 0)));
    g_source_set_callback(
        timer_,
        [](gpointer p) -> gboolean {
          const std::shared_ptr<Call> call = *static_cast<std::shared_ptr<Call>*>(p);
          call->stop_timer();
          call->overdue_ = true;
          ++StoreLoop::get().overdue;
          call->answer(err(kNoAnswer));
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Call>(self), [](gpointer p) { delete static_cast<std::shared_ptr<Call>*>(p); });
    g_source_attach(timer_, StoreLoop::get().context());
  }

 private:
  void stop_timer() {
    if (!timer_) return;
    GSource* t = std::exchange(timer_, nullptr);
    g_source_destroy(t);
    g_source_unref(t);
  }

  // Loop thread only.
  GSource* timer_ = nullptr;
  bool overdue_ = false;

  std::mutex m_;
  std::condition_variable cv_;
  std::optional<Outcome> answer_;
};
using CallPtr = std::shared_ptr<Call>;

// The completion of one asynchronous libsecret call, as a function of its result.
using Then = std::function<void(GObject*, GAsyncResult*)>;
gpointer then(Then fn) { return new Then(std::move(fn)); }
void on_ready(GObject* source, GAsyncResult* result, gpointer p) {
  std::unique_ptr<Then> fn(static_cast<Then*>(p));
  (*fn)(source, result);
}

// Starts an operation on the loop and waits for its outcome, or for its time limit.
Outcome run_call(std::chrono::milliseconds limit, std::function<void(const CallPtr&)> start) {
  StoreLoop& loop = StoreLoop::get();
  if (!loop.running()) return err("Couldn't access platform secure storage: no thread for the secret service");
  // libsecret talks over GLib's shared connection, which it opens anew once the old one is let go.
  if (auto bus = platform::hold_shared_bus(); !bus)
    return err(fmt::format("Couldn't access platform secure storage: {}", bus.error()));
  auto call = std::make_shared<Call>();
  loop.post([call, start = std::move(start), limit, &loop] {
    if (loop.overdue) return call->answer(err(kNoAnswer));
    call->start_timer(call, limit);
    start(call);
  });
  return call->wait();
}

// Completes a call with the outcome of a libsecret call that answers no value.
void complete_status(const CallPtr& call, GError* e, const char* failure = nullptr) {
  if (e) {
    call->complete(err(store_error(e)));
    g_error_free(e);
  } else if (failure) {
    call->complete(err(failure));
  } else {
    call->complete(std::optional<std::string>());
  }
}

Outcome read_entry(const Entry& entry, std::chrono::milliseconds limit) {
  // Through the service rather than the password calls: those keep a service of their own, with the
  // bus connection it was made on, for the life of the process.
  Outcome read = run_call(limit, [target = entry.target](const CallPtr& call) {
    secret_service_get(SECRET_SERVICE_NONE, nullptr, on_ready, then([call, target](GObject*, GAsyncResult* r) {
      GError* e = nullptr;
      SecretService* service = secret_service_get_finish(r, &e);
      if (!service) return complete_status(call, e, "Couldn't access platform secure storage: no service");
      GHashTable* attrs = secret_attributes_build(schema(), kTargetAttribute, target.c_str(), nullptr);
      secret_service_lookup(service, schema(), attrs, nullptr, on_ready, then([call](GObject* source, GAsyncResult* r) {
                              GError* e = nullptr;
                              SecretValue* value = secret_service_lookup_finish(SECRET_SERVICE(source), r, &e);
                              if (e) return complete_status(call, e);
                              if (!value) return call->complete(std::optional<std::string>());
                              gsize len = 0;
                              const gchar* bytes = secret_value_get(value, &len);
                              std::string out(bytes, len);
                              secret_value_unref(value);  // libsecret wipes its memory on release
                              call->complete(std::optional<std::string>(std::move(out)));
                            }));
      g_hash_table_unref(attrs);
      g_object_unref(service);
    }));
  });
  if (read && *read && !text::is_valid_utf8(**read)) {
    wipe(**read);
    return err("Data is not UTF-8 encoded");
  }
  return read;
}

// A store or a delete: the target's items in every collection are found and, with the default
// collection for a store, unlocked first, so that the change itself never waits on a prompt; once
// the call has been answered at its limit it changes nothing.
class Change {
 public:
  // value: the secret to store; null for a delete.
  Change(CallPtr call, Entry entry, SecretValue* value)
      : call_(std::move(call)), entry_(std::move(entry)), value_(value ? secret_value_ref(value) : nullptr) {}
  ~Change() {
    if (value_) secret_value_unref(value_);
    g_list_free_full(items_, g_object_unref);
    if (collection_) g_object_unref(collection_);
    if (service_) g_object_unref(service_);
  }

  static void start(const std::shared_ptr<Change>& self) {
    secret_service_get(SECRET_SERVICE_NONE, nullptr, on_ready, then([self](GObject*, GAsyncResult* r) {
      GError* e = nullptr;
      self->service_ = secret_service_get_finish(r, &e);
      if (!self->service_) return complete_status(self->call_, e, "Couldn't access platform secure storage: no service");
      GHashTable* attrs = secret_attributes_build(schema(), kTargetAttribute, self->entry_.target.c_str(), nullptr);
      secret_service_search(self->service_, schema(), attrs, SECRET_SEARCH_ALL, nullptr, on_ready,
                            then([self](GObject*, GAsyncResult* r) {
                              GError* e = nullptr;
                              self->items_ = secret_service_search_finish(self->service_, r, &e);
                              if (e) return complete_status(self->call_, e);
                              if (!self->value_) return unlock(self);
                              secret_collection_for_alias(self->service_, SECRET_COLLECTION_DEFAULT,
                                                          SECRET_COLLECTION_NONE, nullptr, on_ready,
                                                          then([self](GObject*, GAsyncResult* r) {
                                                            GError* e = nullptr;
                                                            self->collection_ = secret_collection_for_alias_finish(r, &e);
                                                            if (e) return complete_status(self->call_, e);
                                                            unlock(self);
                                                          }));
                            }));
      g_hash_table_unref(attrs);
    }));
  }

 private:
  static void unlock(const std::shared_ptr<Change>& self) {
    GList* locked = nullptr;
    for (GList* l = self->items_; l; l = l->next)
      if (secret_item_get_locked(SECRET_ITEM(l->data))) locked = g_list_prepend(locked, l->data);
    if (self->collection_ && secret_collection_get_locked(self->collection_))
      locked = g_list_prepend(locked, self->collection_);
    if (!locked) return change(self);
    secret_service_unlock(self->service_, locked, nullptr, on_ready, then([self](GObject*, GAsyncResult* r) {
      GError* e = nullptr;
      const gint unlocked = secret_service_unlock_finish(self->service_, r, nullptr, &e);
      if (e) return complete_status(self->call_, e);
      // Nothing unlocked: the person declined the prompt; the change would only ask again.
      if (unlocked <= 0)
        return self->call_->complete(err("Couldn't access platform secure storage: the keyring stays locked"));
      change(self);
    }));
    g_list_free(locked);
  }

  static void change(const std::shared_ptr<Change>& self) {
    if (self->call_->overdue()) return self->call_->complete(std::optional<std::string>());
    if (!self->value_) return delete_items(self, [](const std::string&) { return true; });
    GHashTable* attrs = secret_attributes_build(schema(), kTargetAttribute, self->entry_.target.c_str(),
                                                kUserAttribute, self->entry_.user.c_str(), nullptr);
    secret_service_store(self->service_, schema(), attrs, SECRET_COLLECTION_DEFAULT, self->entry_.target.c_str(),
                         self->value_, nullptr, on_ready, then([self](GObject*, GAsyncResult* r) {
                           GError* e = nullptr;
                           if (!secret_service_store_finish(self->service_, r, &e) || e)
                             return complete_status(self->call_, e,
                                                    "Platform secure storage failure: the item was not stored");
                           // Entries of other accounts whose texts join to the same target are this entry: they go.
                           const std::string user = self->entry_.user;
                           delete_items(self, [user](const std::string& u) { return u != user; });
                         }));
    g_hash_table_unref(attrs);
  }

  // Deletes the items found whose user the predicate picks, then completes the call.
  static void delete_items(const std::shared_ptr<Change>& self, const std::function<bool(const std::string&)>& pick) {
    struct Pending {
      size_t left = 1;  // the deletions still running, and this loop
      std::optional<std::string> error;
    };
    auto pending = std::make_shared<Pending>();
    auto done_one = [self, pending] {
      if (--pending->left) return;
      if (pending->error) return self->call_->complete(err(*pending->error));
      self->call_->complete(std::optional<std::string>());
    };
    for (GList* l = self->items_; l; l = l->next) {
      auto* item = SECRET_ITEM(l->data);
      GHashTable* found = secret_item_get_attributes(item);
      const auto* user = static_cast<const char*>(g_hash_table_lookup(found, kUserAttribute));
      const bool chosen = !user || pick(user);
      g_hash_table_unref(found);
      if (!chosen) continue;
      ++pending->left;
      secret_item_delete(item, nullptr, on_ready, then([pending, done_one](GObject* source, GAsyncResult* r) {
                           GError* e = nullptr;
                           if (!secret_item_delete_finish(SECRET_ITEM(source), r, &e) && e && !pending->error)
                             pending->error = store_error(e);
                           if (e) g_error_free(e);
                           done_one();
                         }));
    }
    done_one();
  }

  CallPtr call_;
  Entry entry_;
  SecretValue* value_;
  SecretService* service_ = nullptr;
  GList* items_ = nullptr;  // every item of the target, in any collection
  SecretCollection* collection_ = nullptr;  // the default one, for a store
};

Outcome run_change(const Entry& entry, SecretValue* value, std::chrono::milliseconds limit) {
  return run_call(limit, [entry, value](const CallPtr& call) { Change::start(std::make_shared<Change>(call, entry, value)); });
}

}  // namespace

Result<std::optional<std::string>> get_secret(std::string_view service, std::string_view account,
                                              std::chrono::milliseconds limit) {
  auto entry = open_credential_entry(service, account);
  if (!entry) return std::move(entry).take_error();
  return read_entry(*entry, limit);
}

Status set_secret(std::string_view service, std::string_view account, std::string_view secret,
                  std::chrono::milliseconds limit) {
  auto entry = open_credential_entry(service, account);
  if (!entry) return std::move(entry).take_error();
  if (utf16_units(secret) > kMaxSecretUnits) return err(too_long("password encoded as UTF-16", 2 * kMaxSecretUnits));
  // The value goes over as bytes so that an embedded NUL survives; libsecret wipes its copy.
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  Outcome stored = run_change(*entry, value, limit);
  secret_value_unref(value);
  if (!stored) return std::move(stored).take_error();
  return {};
}

Status delete_secret(std::string_view service, std::string_view account, std::chrono::milliseconds limit) {
  auto entry = open_credential_entry(service, account);
  if (!entry) return std::move(entry).take_error();
  Outcome deleted = run_change(*entry, nullptr, limit);
  if (!deleted) return std::move(deleted).take_error();
  return {};
}

namespace {

Reply answer_secret(std::optional<std::string> secret) {
  if (!secret) return JsonText(nullptr);
  JsonText out{json(*secret)};
  wipe(*secret);
  return out;
}

Reply secrets_get(ipc::Request& req) {
  const ipc::Args a(req);
  const auto limit = a.state<SecretsState>("state").time_limit;
  const std::string service = a.str("service");
  const std::string account = a.str("account");
  auto r = get_secret(service, account, limit);
  if (!r) return std::move(r).take_error();
  return answer_secret(std::move(*r));
}

Reply secrets_set(ipc::Request& req) {
  const ipc::Args a(req);
  const auto limit = a.state<SecretsState>("state").time_limit;
  const std::string service = a.str("service");
  const std::string account = a.str("account");
  std::string password = a.str("password");
  Status s = set_secret(service, account, password, limit);
  wipe(password);
  if (!s) return std::move(s).take_error();
  return JsonText(nullptr);
}

Reply secrets_delete(ipc::Request& req) {
  const ipc::Args a(req);
  const auto limit = a.state<SecretsState>("state").time_limit;
  const std::string service = a.str("service");
  const std::string account = a.str("account");
  Status s = delete_secret(service, account, limit);
  if (!s) return std::move(s).take_error();
  return JsonText(nullptr);
}

Reply secrets_get_all(ipc::Request& req) {
  const ipc::Args a(req);
  const auto limit = a.state<SecretsState>("state").time_limit;
  const std::string service = a.str("service");
  const std::vector<std::string> accounts = a.str_list("accounts");
  json out = json::array();
  for (const auto& account : accounts) {
    auto r = get_secret(service, account, limit);
    if (r && *r) {
      out.push_back(**r);
      wipe(**r);
    } else {
      out.push_back(nullptr);  // refused, missing, unreadable or a store error: null for this one only
    }
  }
  JsonText text(out);
  for (auto& v : out)
    if (v.is_string()) wipe(v.get_ref<std::string&>());
  return text;
}

// Each waits for the secret service, up to its time limit, on the blocking pool.
constexpr ipc::Command kCommands[] = {
    {"secrets_get", ipc::Mode::Blocking, secrets_get},
    {"secrets_set", ipc::Mode::Blocking, secrets_set},
    {"secrets_delete", ipc::Mode::Blocking, secrets_delete},
    {"secrets_get_all", ipc::Mode::Blocking, secrets_get_all},
};

}  // namespace

std::span<const ipc::Command> commands() { return kCommands; }

}  // namespace vorn::modules::secrets
