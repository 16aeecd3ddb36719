// The locked id table behind the terminals, shell sessions, background jobs and language servers,
// and the one reader of environment variables.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "support/environment.hpp"
#include "support/helpers.hpp"
#include "support/id_table.hpp"

using namespace vorn;

TEST(IdTable, HandsOutIdsAndKeepsEntriesUntilTakenOut) {
  IdTable<int> t;
  const uint32_t a = t.add(std::make_shared<int>(1));
  const uint32_t failed = t.take_id();  // a start that failed used an id too
  const uint32_t b = t.add(std::make_shared<int>(2));
  EXPECT_NE(a, failed);
  EXPECT_NE(b, failed);
  EXPECT_NE(a, b);
  EXPECT_EQ(t.find(failed), nullptr);
  EXPECT_EQ(*t.find(a), 1);
  EXPECT_EQ(t.size(), 2u);

  int seen = 0;
  EXPECT_TRUE(t.with(b, [&](int& v) { seen = v; }));
  EXPECT_EQ(seen, 2);
  EXPECT_FALSE(t.with(failed, [&](int&) { seen = -1; }));
  EXPECT_EQ(seen, 2);

  // An entry left under an id (a wrapped one) is replaced.
  t.put(b, std::make_shared<int>(3));
  int sum = 0;
  t.each([&](uint32_t, int& v) { sum += v; });
  EXPECT_EQ(sum, 4);

  auto gone = t.remove(a);
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(*gone, 1);
  EXPECT_EQ(t.remove(a), nullptr);
  EXPECT_EQ(t.find(a), nullptr);

  const auto rest = t.drain();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(*rest[0], 3);
  EXPECT_TRUE(t.empty());
}

// The end of an entry may look in its own table (a session's teardown asks for its id): the table
// lets go of it only after its lock, whether the entry is replaced, taken out or drained.
TEST(IdTable, EntriesEndOutsideTheTablesLock) {
  struct Probe {
    Probe(IdTable<Probe>* t, int* e) : table(t), ended(e) {}
    IdTable<Probe>* table;
    int* ended;
    ~Probe() {
      (void)table->find(0);
      (void)table->size();
      ++*ended;
    }
  };
  IdTable<Probe> t;
  int ended = 0;
  auto probe = [&] { return std::make_shared<Probe>(&t, &ended); };
  const uint32_t a = t.add(probe());
  t.put(a, probe());  // replaces
  EXPECT_EQ(ended, 1);
  (void)t.remove(a);
  EXPECT_EQ(ended, 2);
  t.add(probe());
  t.add(probe());
  (void)t.drain();
  EXPECT_EQ(ended, 4);
}

TEST(IdTable, ThreadsAddFindAndRemoveAtOnce) {
  IdTable<uint32_t> t;
  constexpr int kThreads = 4, kEach = 300;
  std::vector<std::vector<uint32_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      for (int n = 0; n < kEach; ++n) {
        const uint32_t id = t.add(std::make_shared<uint32_t>(static_cast<uint32_t>(i)));
        ids[i].push_back(id);
        auto found = t.find(id);
        if (!found || *found != static_cast<uint32_t>(i)) ADD_FAILURE() << "entry " << id << " lost";
        t.each([](uint32_t, uint32_t&) {});
        if (n % 2) (void)t.remove(id);
      }
    });
  for (auto& th : threads) th.join();
  std::set<uint32_t> distinct;
  for (const auto& v : ids) distinct.insert(v.begin(), v.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(t.size(), static_cast<size_t>(kThreads * kEach / 2));
}

TEST(Environment, ReadsSetUnsetAndEmptyVariables) {
  struct Case {
    std::optional<std::string> value;
    bool set;
  } cases[] = {{std::nullopt, false}, {"", false}, {"x y", true}};
  for (const auto& c : cases) {
    test::ScopedEnv env("VORN_TEST_ENVIRONMENT_READ", c.value);
    EXPECT_EQ(env_var("VORN_TEST_ENVIRONMENT_READ"), c.value);
    EXPECT_EQ(env_set("VORN_TEST_ENVIRONMENT_READ"), c.set) << c.value.value_or("(unset)");
  }
}
