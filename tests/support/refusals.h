// The check that the entry points' tests share for a refused call: the
// module's sentence and identifier, every output slot left unwritten, and
// nothing created through the host.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "mex.h"

inline void expect_refused(const mexstub::Call& call, const std::string& message,
                           const std::string& identifier) {
  EXPECT_TRUE(call.refused);
  EXPECT_EQ(call.error, message);
  EXPECT_EQ(call.identifier, identifier);
  for (mxArray* slot : call.outputs) EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(mexstub::created(), 0u);
}
