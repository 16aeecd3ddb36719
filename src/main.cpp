/*
 * Names the main thread and hands control to run, which ends the process.
 */
#include <pthread.h>

#include "lib/run.hpp"

int main(int argc, char** argv) {
  pthread_setname_np(pthread_self(), "main");
  vorn::lib::run(argc, argv);
}
