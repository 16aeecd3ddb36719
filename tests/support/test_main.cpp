#include <gtest/gtest.h>
#include <signal.h>

int main(int argc, char** argv) {
  // A closed pipe must answer EPIPE to the writer, not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
