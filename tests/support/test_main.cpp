#include <gtest/gtest.h>
#include <signal.h>

#include "support/process.hpp"

int main(int argc, char** argv) {
  // A closed pipe must answer EPIPE to the writer, not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  // The tests live in their own folder, away from the program and its helper.
  vorn::proc::set_reaper_program(VORN_REAPER);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
