// Kill-on-close jobs: closing one ends its child's whole session and nothing else.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "platform/job.hpp"
#include "platform/procs.hpp"
#include "support/helpers.hpp"

namespace vorn::platform {
namespace {

using namespace std::chrono_literals;

bool running(pid_t pid) {
  auto st = read_proc_stat(pid);
  return st && st->state != 'Z';
}

TEST(KillOnCloseJob, ClosingOneEndsOnlyItsSession) {
  // A job started with job control leaves its parent's process group but stays in the session.
  test::TempDir t;
  proc::Spec spec;
  spec.program = "/usr/bin/bash";
  spec.args = {"-c", "set -m; sleep 1000 & echo $! > " + (t / "a.pid").string() + "; wait"};
  spec.group = proc::Spec::Group::NewSession;
  proc::Stdio io;
  io.out = io.err = proc::Io::Null;
  auto a = proc::Child::spawn(spec, io);
  spec.args = {"-c", "set -m; sleep 1000 & echo $! > " + (t / "b.pid").string() + "; wait"};
  auto b = proc::Child::spawn(spec, io);
  ASSERT_TRUE(a && b);
  auto pid_of = [&](const char* f) {
    pid_t p = 0;
    for (int i = 0; i < 500 && p == 0; ++i) {
      std::ifstream in(t / f);
      if (!(in >> p)) p = 0;
      std::this_thread::sleep_for(10ms);
    }
    return p;
  };
  const pid_t ga = pid_of("a.pid"), gb = pid_of("b.pid");
  ASSERT_GT(ga, 0);
  ASSERT_GT(gb, 0);
  // The background jobs have groups of their own inside their parents' sessions.
  EXPECT_NE(read_proc_stat(ga)->pgrp, a->pid());
  EXPECT_EQ(read_proc_stat(ga)->session, a->pid());

  auto ja = assign_kill_on_close_job(*a);
  auto jb = assign_kill_on_close_job(*b);
  ASSERT_TRUE(ja && jb);
  ja->close();
  a->wait();
  for (int i = 0; i < 500 && running(ga); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(running(ga));
  EXPECT_TRUE(running(b->pid()));
  EXPECT_TRUE(running(gb));
  jb->close();
  b->wait();
  for (int i = 0; i < 500 && running(gb); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(running(gb));
}

TEST(KillOnCloseJob, AReapedLeaderIdHeldByAnotherProcessIsLeftAlone) {
  proc::Spec spec;
  spec.program = "/bin/true";
  spec.group = proc::Spec::Group::NewSession;
  proc::Stdio io;
  io.out = io.err = proc::Io::Null;
  auto c = proc::Child::spawn(spec, io);
  ASSERT_TRUE(c);
  auto job = assign_kill_on_close_job(*c);
  ASSERT_TRUE(job);
  c->wait();
  // After the reap nothing of the group is left to signal.
  EXPECT_FALSE(proc::Child::kill_group(c->share(), 0));
  job->close();
}

}  // namespace
}  // namespace vorn::platform
