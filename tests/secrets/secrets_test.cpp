// The secrets commands through the dispatcher against a real Secret Service (gnome-keyring) on a
// private session bus, and the answer when there is no bus at all.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "modules/secrets/secrets.hpp"
#include "secrets/keyring_session.hpp"
#include "support/helpers.hpp"

namespace vorn::modules::secrets {
namespace {

using ipc::json;

// Set in the child that runs without any bus.
constexpr const char* kNoBusChild = "VORN_TEST_SECRETS_NO_BUS";

class KeyringEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv(kNoBusChild)) return;
    auto s = test::KeyringSession::start();
    ASSERT_TRUE(s) << s.error();
    session = std::move(*s);
  }
  void TearDown() override { session.reset(); }
  static inline std::unique_ptr<test::KeyringSession> session;
};
[[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new KeyringEnvironment);

class Secrets : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv(kNoBusChild)) GTEST_SKIP() << "only the no-bus case runs in this child";
    app_.states().manage(std::make_shared<SecretsState>());
  }
  ipc::Answer call(const std::string& command, const json& args) { return test::call(app_, command, args); }
  json get(const std::string& account, const std::string& service = "vorn-ai") {
    auto a = call("secrets_get", {{"service", service}, {"account", account}});
    EXPECT_TRUE(a.ok) << a.body;
    return json::parse(a.ok ? a.body : "\"<error>\"");
  }
  void set(const std::string& account, const std::string& password, const std::string& service = "vorn-ai") {
    auto a = call("secrets_set", {{"service", service}, {"account", account}, {"password", password}});
    ASSERT_TRUE(a.ok) << a.body;
    EXPECT_EQ(a.body, "null");
  }
  ipc::App app_;
};

TEST_F(Secrets, SetGetReplaceDelete) {
  EXPECT_EQ(get("openai-api-key"), nullptr);
  set("openai-api-key", "sk-first");
  EXPECT_EQ(get("openai-api-key"), "sk-first");
  set("openai-api-key", "sk-second");
  EXPECT_EQ(get("openai-api-key"), "sk-second");
  EXPECT_EQ(get("openai-api-key", "other-service"), nullptr);
  for (int i = 0; i < 2; ++i) {  // deleting what is not there is no error
    auto d = call("secrets_delete", {{"service", "vorn-ai"}, {"account", "openai-api-key"}});
    ASSERT_TRUE(d.ok) << d.body;
    EXPECT_EQ(d.body, "null");
  }
  EXPECT_EQ(get("openai-api-key"), nullptr);
}

TEST_F(Secrets, ValuesRoundTripExactly) {
  const std::string values[] = {
      "abc",                          // odd length
      "\xf0\x9f\x98\x80x",            // outside the BMP, five bytes
      "",                             // an empty secret is stored and read back as text, not null
      std::string("a\0b", 3),         // an embedded NUL
      std::string(1280, 'k'),         // at the limit in UTF-16 units
      [] {                            // 640 surrogate pairs: 1280 units as well
        std::string s;
        for (int i = 0; i < 640; ++i) s += "\xf0\x9f\x94\x91";
        return s;
      }(),
  };
  for (const auto& v : values) {
    set("compat-local-api-key", v);
    EXPECT_EQ(get("compat-local-api-key"), v) << v.size();
  }
}

TEST_F(Secrets, LimitsAreCheckedFirst) {
  const std::string too_long = "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";
  auto a = call("secrets_set", {{"service", "s"}, {"account", "a"}, {"password", std::string(1281, 'k')}});
  EXPECT_EQ(a.body, too_long);
  std::string astral;
  for (int i = 0; i < 641; ++i) astral += "\xf0\x9f\x94\x91";
  EXPECT_EQ(call("secrets_set", {{"service", "s"}, {"account", "a"}, {"password", astral}}).body, too_long);

  const std::string long_account(514, 'a');
  const std::string user_text = "Attribute 'user' is longer than platform limit of 513 chars";
  EXPECT_EQ(call("secrets_get", {{"service", "s"}, {"account", long_account}}).body, user_text);
  EXPECT_EQ(call("secrets_set", {{"service", "s"}, {"account", long_account}, {"password", "p"}}).body, user_text);
  EXPECT_EQ(call("secrets_delete", {{"service", "s"}, {"account", long_account}}).body, user_text);
  EXPECT_EQ(call("secrets_get", {{"service", std::string(32767, 's')}, {"account", "a"}}).body,
            "Attribute 'target' is longer than platform limit of 32767 chars");
  set(std::string(513, 'a'), "fits");
  EXPECT_EQ(get(std::string(513, 'a')), "fits");
}

TEST_F(Secrets, GetAllAnswersOnePerAccount) {
  set("one", "1");
  set("three", "3");
  auto a = call("secrets_get_all", {{"service", "vorn-ai"}, {"accounts", {"one", "two", "three", std::string(514, 'x')}}});
  ASSERT_TRUE(a.ok) << a.body;
  EXPECT_EQ(a.body, R"(["1",null,"3",null])");
  EXPECT_EQ(call("secrets_get_all", {{"service", "vorn-ai"}, {"accounts", json::array()}}).body, "[]");
  EXPECT_EQ(call("secrets_get_all", {{"service", "vorn-ai"}}).body,
            "invalid args `accounts` for command `secrets_get_all`: command secrets_get_all missing required key "
            "accounts");
}

SecretSchema our_schema() {
  SecretSchema s{};
  s.name = kSchemaName;
  s.attributes[0] = {kTargetAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
  s.attributes[1] = {kUserAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
  return s;
}

TEST_F(Secrets, EntryLayoutIsReadableByOtherPrograms) {
  set("anthropic-api-key", "sk-layout");
  // Another client of the Secret Service finds the item by its target name alone.
  proc::Spec lookup;
  lookup.program = "secret-tool";
  lookup.args = {"lookup", "xdg:schema", kSchemaName, "target", "anthropic-api-key.vorn-ai"};
  auto r = proc::run_captured(lookup, proc::Limits{});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "sk-layout");
  proc::Spec search = lookup;
  search.args = {"search", "--all", "target", "anthropic-api-key.vorn-ai"};
  auto s = proc::run_captured(search, proc::Limits{});
  ASSERT_TRUE(s) << s.error();
  EXPECT_NE(s->out.find("label = anthropic-api-key.vorn-ai"), std::string::npos) << s->out;
  EXPECT_NE((s->out + s->err).find("attribute.user = anthropic-api-key"), std::string::npos) << s->err;

  // Written by another program as bytes that are not UTF-8: an error for the one, null among many.
  const SecretSchema schema = our_schema();
  SecretValue* value = secret_value_new("\xff\xfe\x41", 3, "application/octet-stream");
  GError* e = nullptr;
  ASSERT_TRUE(secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "foreign", value, nullptr, &e,
                                                kTargetAttribute, "foreign.vorn-ai", kUserAttribute, "foreign",
                                                nullptr));
  secret_value_unref(value);
  EXPECT_EQ(call("secrets_get", {{"service", "vorn-ai"}, {"account", "foreign"}}).body, "Data is not UTF-8 encoded");
  EXPECT_EQ(call("secrets_get_all", {{"service", "vorn-ai"}, {"accounts", {"foreign", "anthropic-api-key"}}}).body,
            R"([null,"sk-layout"])");
}

TEST_F(Secrets, TextsJoiningToOneTargetShareOneEntry) {
  set("a.b", "first", "c");
  set("a", "second", "b.c");
  EXPECT_EQ(get("a.b", "c"), "second");
  const SecretSchema schema = our_schema();
  GError* e = nullptr;
  GList* found = secret_password_search_sync(&schema, SECRET_SEARCH_ALL, nullptr, &e, kTargetAttribute, "a.b.c",
                                             nullptr);
  EXPECT_EQ(g_list_length(found), 1u);
  g_list_free_full(found, g_object_unref);
}

TEST_F(Secrets, AnUnansweredUnlockPromptEndsAtTheTimeLimit) {
  set("openai-api-key", "sk-kept");
  auto& keyring = *KeyringEnvironment::session;
  auto started = test::UnansweredPrompter::start(keyring.bus_address());
  ASSERT_TRUE(started) << started.error();
  auto& prompter = **started;
  auto locked = keyring.lock();
  ASSERT_TRUE(locked) << locked.error();
  struct Restore {
    test::KeyringSession& keyring;
    test::UnansweredPrompter& prompter;
    ~Restore() {
      prompter.cancel_all();
      (void)keyring.unlock();
    }
  } restore{keyring, prompter};
  // The commands of a state that waits half a second for the service.
  ipc::App quick;
  quick.states().manage(std::make_shared<SecretsState>(SecretsState{std::chrono::milliseconds(500)}));
  auto call = [&](const std::string& command, const json& args) { return test::call(quick, command, args); };

  const std::string no_answer =
      "Couldn't access platform secure storage: the secret service did not answer in time (an unlock prompt may be "
      "waiting)";
  const json get_args = {{"service", "vorn-ai"}, {"account", "openai-api-key"}};
  const json set_args = {{"service", "vorn-ai"}, {"account", "openai-api-key"}, {"password", "sk-new"}};

  // The locked keyring asks the person at the screen, who is not there. Two calls at once: each
  // ends at its own limit, neither waits behind the other.
  auto first = std::async(std::launch::async, [&] { return call("secrets_get", get_args); });
  auto second = std::async(std::launch::async, [&] { return call("secrets_set", set_args); });
  EXPECT_EQ(first.get().body, no_answer);
  EXPECT_EQ(second.get().body, no_answer);
  ASSERT_TRUE(prompter.wait_for("PerformPrompt", 1));

  // While a prompt waits for the person, calls answer at once and put no further prompt up.
  const size_t prompts = prompter.count("BeginPrompting");
  EXPECT_EQ(call("secrets_set", set_args).body, no_answer);
  EXPECT_EQ(call("secrets_delete", get_args).body, no_answer);
  EXPECT_EQ(call("secrets_get_all", {{"service", "vorn-ai"}, {"accounts", {"openai-api-key", "other"}}}).body,
            "[null,null]");
  EXPECT_EQ(prompter.count("BeginPrompting"), prompts);

  // The person comes back, cancels the prompts and unlocks the keyring: calls work again, and the
  // stores that got no answer changed nothing.
  prompter.cancel_all();
  auto unlocked = keyring.unlock();
  ASSERT_TRUE(unlocked) << unlocked.error();
  ipc::Answer a;
  for (int i = 0; i < 200 && (a = call("secrets_get", get_args)).body == no_answer; ++i) {
    prompter.cancel_all();  // one still coming up
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(a.body, "\"sk-kept\"");
}

TEST(SecretsNoBus, ClearErrorWithoutABus) {
  if (std::getenv(kNoBusChild)) GTEST_SKIP();
  // The session bus of this process is already connected; a child starts without any.
  test::TempDir run;
  proc::Spec spec;
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  spec.program = self;
  spec.args = {"--gtest_filter=SecretsNoBus.ChildAnswers"};
  // A bus address whose socket is gone; no address at all, where the bus would be launched for a
  // display that is not there.
  const std::optional<std::string> addresses[] = {"unix:path=" + (run / "no-bus").string(), std::nullopt};
  const std::optional<std::string> displays[] = {std::nullopt, ":97"};
  for (int i = 0; i < 2; ++i) {
    spec.env = {{kNoBusChild, "1"},
                {"DBUS_SESSION_BUS_ADDRESS", addresses[i]},
                {"XDG_RUNTIME_DIR", run.path().string()},
                {"DISPLAY", displays[i]}};
    proc::Limits limits;
    limits.timeout = std::chrono::seconds(60);
    auto r = proc::run_captured(spec, limits);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status.as_code(), 0) << i << r->out << r->err;
    EXPECT_NE(r->out.find("[  PASSED  ] 1 test"), std::string::npos) << i << r->out;
  }
}

TEST(SecretsNoBus, ChildAnswers) {
  if (!std::getenv(kNoBusChild)) GTEST_SKIP() << "runs in the child of ClearErrorWithoutABus";
  ipc::App app;
  app.states().manage(std::make_shared<SecretsState>());
  for (const char* command : {"secrets_get", "secrets_delete"}) {
    auto a = test::call(app, command, {{"service", "vorn-ai"}, {"account", "openai-api-key"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.body.rfind("Couldn't access platform secure storage: ", 0), 0u) << a.body;
  }
  auto s = test::call(app, "secrets_set", {{"service", "vorn-ai"}, {"account", "k"}, {"password", "secret-value"}});
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.body.find("secret-value"), std::string::npos);
  EXPECT_EQ(test::call(app, "secrets_get_all", {{"service", "vorn-ai"}, {"accounts", {"k"}}}).body, "[null]");
}

}  // namespace
}  // namespace vorn::modules::secrets
