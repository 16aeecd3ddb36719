#include "modules/secrets/secrets.hpp"

#include <libsecret/secret.h>
#include <string.h>

#include <fmt/format.h>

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

struct ErrorGuard {
  GError* e = nullptr;
  ~ErrorGuard() {
    if (e) g_error_free(e);
  }
};

// A store failure as text: reaching the service at all, or the service failing a call.
std::string store_error(const GError* e) {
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

Result<std::optional<std::string>> read_entry(const Entry& entry) {
  ErrorGuard error;
  SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error.e, kTargetAttribute,
                                                          entry.target.c_str(), nullptr);
  if (error.e) return err(store_error(error.e));
  if (!value) return std::optional<std::string>();
  gsize len = 0;
  const gchar* bytes = secret_value_get(value, &len);
  std::string out(bytes, len);
  secret_value_unref(value);  // libsecret keeps secrets in memory it wipes on release
  if (!text::is_valid_utf8(out)) {
    wipe(out);
    return err("Data is not UTF-8 encoded");
  }
  return std::optional<std::string>(std::move(out));
}

// Entries of other accounts whose texts join to the same target name are the same entry: they go.
Status drop_other_users(const Entry& entry) {
  ErrorGuard error;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error.e);
  if (!service) return err(store_error(error.e));
  GHashTable* attrs = secret_attributes_build(schema(), kTargetAttribute, entry.target.c_str(), nullptr);
  GList* items = secret_service_search_sync(service, schema(), attrs, SECRET_SEARCH_ALL, nullptr, &error.e);
  g_hash_table_unref(attrs);
  Status result;
  if (error.e) result = err(store_error(error.e));
  for (GList* l = items; l; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    GHashTable* found = secret_item_get_attributes(item);
    const auto* user = static_cast<const char*>(g_hash_table_lookup(found, kUserAttribute));
    if (!user || entry.user != user) {
      GError* e = nullptr;
      if (!secret_item_delete_sync(item, nullptr, &e) && e) {
        if (result) result = err(store_error(e));
        g_error_free(e);
      }
    }
    g_hash_table_unref(found);
  }
  g_list_free_full(items, g_object_unref);
  g_object_unref(service);
  return result;
}

}  // namespace

Result<std::optional<std::string>> get_secret(std::string_view service, std::string_view account) {
  auto entry = open_credential_entry(service, account);
  if (!entry) return std::move(entry).take_error();
  return read_entry(*entry);
}

Status set_secret(std::string_view service, std::string_view account, std::string_view secret) {
  auto entry = open_credential_entry(service, account);
  if (!entry) return std::move(entry).take_error();
  if (utf16_units(secret) > kMaxSecretUnits) return err(too_long("password encoded as UTF-16", 2 * kMaxSecretUnits));
  ErrorGuard error;
  // The value goes over as bytes so that an embedded NUL survives; libsecret wipes its copy.
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  const gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, entry->target.c_str(),
                                                        value, nullptr, &error.e, kTargetAttribute,
                                                        entry->target.c_str(), kUserAttribute, entry->user.c_str(),
                                                        nullptr);
  secret_value_unref(value);
  if (!ok) return err(error.e ? store_error(error.e) : "Platform secure storage failure: the item was not stored");
  return drop_other_users(*entry);
}

Status delete_secret(std::string_view service, std::string_view account) {
  auto entry = open_credential_entry(service, account);
  if (!entry) return std::move(entry).take_error();
  ErrorGuard error;
  secret_password_clear_sync(schema(), nullptr, &error.e, kTargetAttribute, entry->target.c_str(), nullptr);
  if (error.e) return err(store_error(error.e));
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
  a.state<SecretsState>("state");
  const std::string service = a.str("service");
  const std::string account = a.str("account");
  auto r = get_secret(service, account);
  if (!r) return std::move(r).take_error();
  return answer_secret(std::move(*r));
}

Reply secrets_set(ipc::Request& req) {
  const ipc::Args a(req);
  a.state<SecretsState>("state");
  const std::string service = a.str("service");
  const std::string account = a.str("account");
  std::string password = a.str("password");
  Status s = set_secret(service, account, password);
  wipe(password);
  if (!s) return std::move(s).take_error();
  return JsonText(nullptr);
}

Reply secrets_delete(ipc::Request& req) {
  const ipc::Args a(req);
  a.state<SecretsState>("state");
  const std::string service = a.str("service");
  const std::string account = a.str("account");
  Status s = delete_secret(service, account);
  if (!s) return std::move(s).take_error();
  return JsonText(nullptr);
}

Reply secrets_get_all(ipc::Request& req) {
  const ipc::Args a(req);
  a.state<SecretsState>("state");
  const std::string service = a.str("service");
  const std::vector<std::string> accounts = a.str_list("accounts");
  json out = json::array();
  for (const auto& account : accounts) {
    auto r = get_secret(service, account);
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

// D-Bus round trips, and perhaps an unlock prompt: these wait on the blocking pool.
constexpr ipc::Command kCommands[] = {
    {"secrets_get", ipc::Mode::Blocking, secrets_get},
    {"secrets_set", ipc::Mode::Blocking, secrets_set},
    {"secrets_delete", ipc::Mode::Blocking, secrets_delete},
    {"secrets_get_all", ipc::Mode::Blocking, secrets_get_all},
};

}  // namespace

std::span<const ipc::Command> commands() { return kCommands; }

}  // namespace vorn::modules::secrets
