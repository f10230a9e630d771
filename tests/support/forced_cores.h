// A count of cores that the thread policy takes the process to have, for as
// long as the test that holds it runs: a test of the policy plays one core
// or many on any machine.
#pragma once

#include "common/threads.h"

class ForcedCores {
 public:
  explicit ForcedCores(int cores) : before_(siftcast::cores_for_tests().exchange(cores)) {}
  ~ForcedCores() { siftcast::cores_for_tests().store(before_); }
  ForcedCores(const ForcedCores&) = delete;
  ForcedCores& operator=(const ForcedCores&) = delete;

 private:
  int before_;
};
