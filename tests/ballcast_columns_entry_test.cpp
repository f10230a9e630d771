// ballcast_columns' entry point through the MEX stand-in: the refusals in
// their order, the shapes of the results, Ctrl-C, and a threaded call.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "column_problems.h"
#include "mex.h"
#include "refusals.h"

namespace {

using namespace column_problems;

const std::string kUsage = "Usage: [P,iters] = ballcast_columns(X, alpha, radius[, threads]).";
const std::string kMatrix =
    "The first argument must be a real full double matrix with at least one row.";
const std::string kAlpha = "The second argument must be a real scalar in (0,1).";
const std::string kRadius =
    "The third argument must be a positive real scalar, or hold one positive radius per column.";
// A double of the wrong value gets this text, an empty one included; an int32 or sparse argument
// gets the class text instead.
const std::string kThreads =
    "The fourth argument must be a whole number of threads, or 0 to let the work decide.";
const std::string kThreadsClass =
    "The fourth argument must be a double scalar: a count of threads, or 0 to let the work "
    "decide.";

// The identifier that each refusal carries, for callers that catch it.
std::string id_of(const std::string& message) {
  // Keyed by the full message text, so a new refusal needs its own entry here: at() throws
  // std::out_of_range for a message the map does not hold.
  static const std::map<std::string, std::string> ids = {
      {kUsage, "siftcast:ballcast_columns:usage"},
      {kMatrix, "siftcast:ballcast_columns:matrix"},
      {kAlpha, "siftcast:ballcast_columns:alpha"},
      {kRadius, "siftcast:ballcast_columns:radius"},
      {kThreads, "siftcast:ballcast_columns:threads"},
      {kThreadsClass, "siftcast:ballcast_columns:threads-class"}};
  return ids.at(message);
}

// Makes a new 1-by-1 array at each use; the caller keeps no ownership, as release_all clears up
// after the test.
mxArray* scalar(double v) { return mexstub::make_double(1, 1, {v}); }

class ColumnsEntry : public ::testing::Test {
 protected:
  // GoogleTest runs this even when an ASSERT ends a test early, so the arrays made inside a failed
  // test are released too.
  void TearDown() override { mexstub::release_all(); }
  // Three columns: one needing two refinements, one inside, one at 1.
  mxArray* good_x() { return mexstub::make_double(3, 3, {2, 0.5, 0, 0.1, 0, 0, 4, 0, 0}); }
};

// Ctrl-C, pending before the call or pressed while the threads work,
// leaves the call as interrupted with no slot written, whatever the
// outputs asked for; a call nobody stops asks the query.
TEST_F(ColumnsEntry, CtrlCLeavesTheCallWithNothingAssigned) {
  // 6.4e6 entries: however the 4 threads share them, with each asking once
  // it has swept about a million, the core asks at least three times.
  const Matrix m = seeded(5, 64, 100000, 0.5);
  // Makes the inputs afresh for each call. The single radius 1.0 stands for all 100000 columns, so
  // the radii in m go unused, and the fourth input asks for 4 threads.
  const auto inputs = [&] {
    return std::vector<const mxArray*>{mexstub::make_double(64, 100000, m.x),
                                       mexstub::column({0.5}), mexstub::column({1.0}),
                                       mexstub::column({4.0})};
  };
  for (const int nlhs : {0, 1, 2}) {
    // 0 is an interrupt pending at the start; 1 and 2 let some questions pass first. Both stay
    // below the three questions the core is sure to ask, so the interrupt lands while it works.
    for (const long polls : {0L, 1L, 2L}) {
      SCOPED_TRACE("nlhs " + std::to_string(nlhs) + ", interrupted after " + std::to_string(polls) +
                   " questions");
      mexstub::interrupt_after(polls);
      const mexstub::Call call = mexstub::call(nlhs, inputs());
      EXPECT_TRUE(call.interrupted);
      // An interrupt must not be reported as a refusal: the two outcomes are told apart here.
      EXPECT_FALSE(call.refused);
      for (mxArray* slot : call.outputs) EXPECT_EQ(slot, nullptr);
    }
  }
  // A negative count means no interrupt, so the same inputs now run to the end.
  mexstub::interrupt_after(-1);
  const mexstub::Call call = mexstub::call(2, inputs());
  EXPECT_FALSE(call.interrupted);
  EXPECT_NE(call.outputs.at(1), nullptr);
  // More than two questions shows that the interrupt after 2 above was within reach; with less
  // work in the matrix that case could pass through the check at the end of the call instead.
  EXPECT_GT(mexstub::interrupt_polls(), 2);
}

// A call too short for the core to ask: Ctrl-C pending as it ends still
// leaves it interrupted, whatever the outputs asked for.
TEST_F(ColumnsEntry, CtrlCPendingAsAShortCallEndsLeavesNothingAssigned) {
  for (const int nlhs : {0, 1, 2}) {
    SCOPED_TRACE("nlhs " + std::to_string(nlhs));
    mexstub::interrupt_after(0);
    const mexstub::Call call = mexstub::call(nlhs, {good_x(), scalar(0.5), scalar(1.0)});
    EXPECT_TRUE(call.interrupted);
    EXPECT_FALSE(call.refused);
    for (mxArray* slot : call.outputs) EXPECT_EQ(slot, nullptr);
  }
  // The setting outlives this test, so it is switched off before another test makes a call.
  mexstub::interrupt_after(-1);
}

TEST_F(ColumnsEntry, RefusalsInPositionOrder) {
  // Eight doubles in a real full array with rows and columns, so the count of dimensions is the
  // one thing left to refuse.
  const auto nd = [] {
    mxArray* a = mexstub::make_double(2, 4, std::vector<double>(8, 0.5));
    mexstub::set_dimensions(a, 3);
    return a;
  };
  // A shape whose counts do not fit 32 bits, over data of one double.
  const auto claimed = [](std::size_t m, std::size_t n) {
    // 2^31 is one more than the largest 32-bit signed count, 2147483647. With a single double
    // behind the claimed shape, the refusal has to come from the counts before the entries are
    // read.
    mxArray* a = mexstub::make_double(1, 1, {0.5});
    mexstub::claim_shape(a, m, n);
    return a;
  };
  struct Case {
    const char* what;
    int nlhs;
    std::vector<const mxArray*> inputs;
    // A reference, so each case must name one of the constants above; a string literal would make
    // a temporary that is gone once the table is built.
    const std::string& message;
  };
  // Rows with several faults fix the order of the checks: counts, then X, then alpha, then radius.
  // For example, "X before alpha" also has alpha 2 and radius -1, yet expects the matrix message.
  // Zero radii for zero columns is refused although the counts agree.
  const std::vector<Case> cases = {
      {"two inputs", 2, {good_x(), scalar(0.5)}, kUsage},
      {"five inputs", 2, {good_x(), scalar(0.5), scalar(1), scalar(1), scalar(1)}, kUsage},
      {"three outputs", 3, {good_x(), scalar(0.5), scalar(1)}, kUsage},
      {"counts before X", 3, {scalar(kNaN)}, kUsage},
      {"no rows", 2, {mexstub::make_double(0, 3, {}), scalar(0.5), scalar(1)}, kMatrix},
      {"0-by-0", 2, {mexstub::make_double(0, 0, {}), scalar(0.5), scalar(1)}, kMatrix},
      {"complex",
       2,
       {mexstub::make(mxDOUBLE_CLASS, 2, 2, mxCOMPLEX), scalar(0.5), scalar(1)},
       kMatrix},
      {"sparse",
       2,
       {mexstub::make(mxDOUBLE_CLASS, 2, 2, mxREAL, mexstub::Storage::sparse, 1), scalar(0.5),
        scalar(1)},
       kMatrix},
      {"single", 2, {mexstub::make(mxSINGLE_CLASS, 2, 2), scalar(0.5), scalar(1)}, kMatrix},
      {"3-d", 2, {nd(), scalar(0.5), scalar(1)}, kMatrix},
      {"2^31 columns", 2, {claimed(1, std::size_t{1} << 31), scalar(0.5), scalar(1)}, kMatrix},
      {"2^31 rows", 2, {claimed(std::size_t{1} << 31, 1), scalar(0.5), scalar(1)}, kMatrix},
      {"X before alpha", 2, {mexstub::make_double(0, 0, {}), scalar(2), scalar(-1)}, kMatrix},
      {"alpha 0", 2, {good_x(), scalar(0.0), scalar(1)}, kAlpha},
      {"alpha 1", 2, {good_x(), scalar(1.0), scalar(1)}, kAlpha},
      {"alpha empty", 2, {good_x(), mexstub::make_double(0, 0, {}), scalar(1)}, kAlpha},
      {"alpha before radius", 2, {good_x(), scalar(-0.0), scalar(-1)}, kAlpha},
      {"radius 0", 2, {good_x(), scalar(0.5), scalar(0.0)}, kRadius},
      {"radius -0", 2, {good_x(), scalar(0.5), scalar(-0.0)}, kRadius},
      {"two radii for three columns",
       2,
       {good_x(), scalar(0.5), mexstub::make_double(1, 2, {1, 1})},
       kRadius},
      {"one radius of three not positive",
       2,
       {good_x(), scalar(0.5), mexstub::make_double(1, 3, {1, -1, 1})},
       kRadius},
      {"radius int32", 2, {good_x(), scalar(0.5), mexstub::make(mxINT32_CLASS, 1, 1)}, kRadius},
      {"no columns and no radii",
       2,
       {mexstub::make_double(3, 0, {}), scalar(0.5), mexstub::make_double(0, 0, {})},
       kRadius},
      {"threads -1", 2, {good_x(), scalar(0.5), scalar(1), scalar(-1)}, kThreads},
      {"threads 1.5", 2, {good_x(), scalar(0.5), scalar(1), scalar(1.5)}, kThreads},
      {"threads NaN", 2, {good_x(), scalar(0.5), scalar(1), scalar(kNaN)}, kThreads},
      {"threads Inf", 2, {good_x(), scalar(0.5), scalar(1), scalar(kInf)}, kThreads},
      {"threads empty",
       2,
       {good_x(), scalar(0.5), scalar(1), mexstub::make_double(0, 0, {})},
       kThreads},
      {"threads int32",
       2,
       {good_x(), scalar(0.5), scalar(1), mexstub::make(mxINT32_CLASS, 1, 1)},
       kThreadsClass},
      {"threads sparse",
       2,
       {good_x(), scalar(0.5), scalar(1),
        mexstub::make(mxDOUBLE_CLASS, 1, 1, mxREAL, mexstub::Storage::sparse, 1)},
       kThreadsClass},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_refused(mexstub::call(c.nlhs, c.inputs), c.message, id_of(c.message));
  }
}

TEST_F(ColumnsEntry, ResultsHaveTheirShapesForEveryCountOfOutputs) {
  // By column, with alpha 0.25 and radius 1, an entry v adds 0.25 v^2 + 0.75 |v| to the size. The
  // first has 2.5 + 0.4375 = 2.9375 and shrinks to 1, 0; the second has 0.0775, lies inside and is
  // copied; the third has 7 and shrinks to 1, whose size is exactly 1.
  const std::vector<double> expected{1, 0, 0, 0.1, 0, 0, 1, 0, 0};
  for (int nlhs : {0, 1, 2}) {
    // 1e300 is a whole number far beyond any integer type, so it must be accepted as a thread
    // count rather than refused.
    for (const mxArray* threads : {scalar(0), scalar(1), scalar(3), scalar(1e300)}) {
      const mexstub::Call call = mexstub::call(nlhs, {good_x(), scalar(0.25), scalar(1), threads});
      ASSERT_FALSE(call.refused) << call.error;
      // Slot 0 is filled even when no output is asked for, as MATLAB does for ans.
      const mxArray* p = call.outputs.at(0);
      EXPECT_EQ(mxGetM(p), 3u);
      EXPECT_EQ(mxGetN(p), 3u);
      EXPECT_EQ(mexstub::doubles(p), expected);
      if (nlhs == 2) {
        const mxArray* iters = call.outputs.at(1);
        EXPECT_EQ(mxGetM(iters), 1u);
        EXPECT_EQ(mxGetN(iters), 3u);
        // The copied column counts 0 passes.
        EXPECT_EQ(mexstub::doubles(iters), (std::vector<double>{2, 0, 1}));
      }
    }
  }
}

TEST_F(ColumnsEntry, EmptyColumnsPerColumnRadiiAndTheFirstAlpha) {
  // Four rows satisfy the matrix rule even with no columns, and a scalar radius needs no column to
  // match, so the results are 4-by-0 and 1-by-0.
  const mexstub::Call none =
      mexstub::call(2, {mexstub::make_double(4, 0, {}), scalar(0.5), scalar(1)});
  ASSERT_FALSE(none.refused) << none.error;
  EXPECT_EQ(mxGetM(none.outputs[0]), 4u);
  EXPECT_EQ(mxGetN(none.outputs[0]), 0u);
  EXPECT_EQ(mxGetM(none.outputs[1]), 1u);
  EXPECT_EQ(mxGetN(none.outputs[1]), 0u);

  // One radius a column, as a row or a column; of a longer alpha the first.
  const mxArray* x = mexstub::make_double(1, 3, {4, 4, 4});
  // Infinity and NaN both pass the radius check, unlike 0 or -1. At alpha 0.5 an entry of 4 has
  // size 8 + 2 = 10: radius 1 brings it to 1, infinity leaves it at 4, and NaN gives NaN.
  for (const mxArray* radii :
       {mexstub::make_double(1, 3, {1, kInf, kNaN}), mexstub::make_double(3, 1, {1, kInf, kNaN})}) {
    // The 7 lies outside (0,1), so the call would be refused if more than the first alpha were
    // looked at.
    const mexstub::Call call = mexstub::call(2, {x, mexstub::make_double(1, 2, {0.5, 7}), radii});
    ASSERT_FALSE(call.refused) << call.error;
    const std::vector<double> p = mexstub::doubles(call.outputs[0]);
    EXPECT_EQ(p[0], 1.0);
    EXPECT_EQ(p[1], 4.0);
    EXPECT_TRUE(std::isnan(p[2]));
  }
}

// Many threads through the stand-in: only the calling thread makes mx and
// mex calls, and ThreadSanitizer sees the workers touch nothing shared.
TEST(BallcastColumnsThreads, ThreadedCallThroughTheStandIn) {
  const Matrix m = seeded(5, 200, 400, 0.3);
  // The expected bits come from the one-column routine, with a radius for each column, so the
  // threaded call is not compared with itself.
  const Result expected = one_by_one(m, true);
  // The alpha repeats the 0.3 given to seeded and must stay equal to it. Eight threads are asked
  // for outright, because 80000 entries would earn no more than two under the default policy.
  const mexstub::Call call = mexstub::call(2, {mexstub::make_double(200, 400, m.x), scalar(0.3),
                                               mexstub::make_double(1, 400, m.radius), scalar(8)});
  ASSERT_FALSE(call.refused) << call.error;
  const std::vector<double> p = mexstub::doubles(call.outputs[0]);
  EXPECT_TRUE(same_results(p, expected.proj));
  const std::vector<double> iters = mexstub::doubles(call.outputs[1]);
  // The entry point returns the counts as doubles, while the core's are 32-bit integers; the
  // comparison converts them exactly.
  for (std::int32_t j = 0; j < m.cols; ++j) EXPECT_EQ(iters[j], expected.iters[j]);
  // This test has no fixture, so it releases its arrays itself.
  mexstub::release_all();
}

}  // namespace
