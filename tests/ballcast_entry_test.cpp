// The ballcast entry point through the MEX stand-in: the order and messages
// of its four tests, the refusals of unreadable input, and both results.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "mex.h"
#include "refusals.h"
#include "test_helpers.h"

namespace {

using test_helpers::kInf;
using test_helpers::kNaN;

// The whole text of a message is its key in id_of, so these six must stay distinct, and a changed
// wording in the entry point has to be matched here exactly.
const std::string kUsage = "Usage: [proj,iters] = ballcast(x, alpha, radius).";
const std::string kVector = "The first argument must be either a row or column vector.";
const std::string kVectorClass = "The first argument must be a full (non-sparse) double vector.";
const std::string kAlpha = "The second argument must be a real scalar in (0,1).";
const std::string kRadius = "The third argument must be a positive real scalar.";
const std::string kVectorCount = "The first argument must have at most 2147483647 elements.";

// The identifier that each refusal carries, for callers that catch it.
std::string id_of(const std::string& message) {
  // Built on the first call, which comes from a running test and so after the constants above are
  // initialised; a namespace-scope map in another source file would have no such guarantee.
  static const std::map<std::string, std::string> ids = {
      {kUsage, "siftcast:ballcast:usage"},
      {kVector, "siftcast:ballcast:vector"},
      {kVectorClass, "siftcast:ballcast:vector-class"},
      {kVectorCount, "siftcast:ballcast:vector-count"},
      {kAlpha, "siftcast:ballcast:alpha"},
      {kRadius, "siftcast:ballcast:radius"}};
  // A message without an entry makes at() throw, which fails the test. A new refusal therefore
  // needs both its text above and its identifier in this map.
  return ids.at(message);
}

mxArray* scalar(double v) { return mexstub::make_double(1, 1, {v}); }

// An m-by-n shape over data of one double, as no host would make it.
mxArray* claimed(std::size_t m, std::size_t n) {
  // The data stay one double whatever shape is claimed, so a refusal has to come from the counts
  // alone: reading a second element would already run past the end.
  mxArray* a = mexstub::make_double(1, 1, {0.5});
  mexstub::claim_shape(a, m, n);
  return a;
}

class BallcastEntry : public ::testing::Test {
 protected:
  // Runs after a failed check too. Arrays made in a test, and the outputs of its calls, must not
  // be used past this point.
  void TearDown() override { mexstub::release_all(); }

  // Makes a new array at each call, so cases in one table never share their x.
  mxArray* vec() { return mexstub::column({2.0, 0.5, 0.0}); }

  // The leading :: is needed: inside the class the plain name finds this two-parameter member,
  // which hides the global helper taking three arguments.
  void expect_refused(const mexstub::Call& call, const std::string& message) {
    ::expect_refused(call, message, id_of(message));
  }

  // Holds copies of the numbers, so it can be compared after the output arrays are released.
  struct Out {
    std::vector<double> proj;
    // No test expects -1, so a refused call, which returns early, can't pass for one that made 0
    // passes.
    double iters = -1;
  };

  // An accepted call: an n-by-1 real double proj and a 1-by-1 iters.
  Out expect_results(const mexstub::Call& call, std::size_t n) {
    Out out;
    EXPECT_FALSE(call.refused) << call.error;
    // The check above can't be an ASSERT, since those need a function returning void. This return
    // keeps a refused call from reading its outputs.
    if (call.refused) return out;
    // Both outputs are read, so callers must ask for two; at() throws instead of reading past a
    // shorter list.
    const mxArray* proj = call.outputs.at(0);
    const mxArray* iters = call.outputs.at(1);
    EXPECT_EQ(mexstub::class_of(proj), mxDOUBLE_CLASS);
    EXPECT_FALSE(mexstub::is_complex(proj));
    EXPECT_EQ(mxGetM(proj), n);
    EXPECT_EQ(mxGetN(proj), 1u);
    EXPECT_EQ(mxGetM(iters), 1u);
    EXPECT_EQ(mxGetN(iters), 1u);
    out.proj = mexstub::doubles(proj);
    out.iters = mexstub::doubles(iters).at(0);
    return out;
  }
};

TEST_F(BallcastEntry, ReturnsProjectionAndPasses) {
  const Out out = expect_results(mexstub::call(2, {vec(), scalar(0.25), scalar(1)}), 3);
  EXPECT_EQ(out.proj, (std::vector<double>{1.0, 0.0, 0.0}));
  EXPECT_EQ(out.iters, 2.0);
}

// Ctrl-C, pending before the call or pressed while it sweeps, leaves the
// call as interrupted, with no slot written (the host frees the result
// made before the core ran); a call nobody stops asks the query.
TEST_F(BallcastEntry, CtrlCLeavesTheCallWithNothingAssigned) {
  std::vector<double> x(3000000);
  // The values run from 1 down to 1/977 and repeat every 977 entries, so x is the same on each
  // run, without zeros but with many ties.
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = 1.0 / (1.0 + static_cast<double>(i % 977));
  for (const long polls : {0L, 1L, 2L}) {
    SCOPED_TRACE("interrupted after " + std::to_string(polls) + " questions");
    mexstub::interrupt_after(polls);
    const mexstub::Call call =
        mexstub::call(2, {mexstub::column(x), mexstub::column({0.5}), mexstub::column({1.0})});
    EXPECT_TRUE(call.interrupted);
    // An interrupt is not a refusal: the call ends without an error of its own.
    EXPECT_FALSE(call.refused);
    for (mxArray* slot : call.outputs) EXPECT_EQ(slot, nullptr);
  }
  mexstub::interrupt_after(-1);
  const mexstub::Call call =
      mexstub::call(2, {mexstub::column(x), mexstub::column({0.5}), mexstub::column({1.0})});
  EXPECT_FALSE(call.interrupted);
  EXPECT_EQ(expect_results(call, x.size()).proj.size(), x.size());
  // The loop above lets up to two questions pass before the interrupt. For the third to be asked
  // at all, x must be long enough for more than two, which this holds; shortening x may break it.
  EXPECT_GT(mexstub::interrupt_polls(), 2);
}

// A call too short for the core to ask: Ctrl-C pending as it ends still
// leaves it interrupted, the inside of the ball and a projection alike.
TEST_F(BallcastEntry, CtrlCPendingAsAShortCallEndsLeavesNothingAssigned) {
  // With x = [2; 0.5; 0], radius 1 needs a projection, while at 100 x already lies inside the
  // ball.
  for (const double radius : {1.0, 100.0}) {
    SCOPED_TRACE("radius " + std::to_string(radius));
    mexstub::interrupt_after(0);
    const mexstub::Call call = mexstub::call(2, {vec(), scalar(0.5), scalar(radius)});
    EXPECT_TRUE(call.interrupted);
    EXPECT_FALSE(call.refused);
    for (mxArray* slot : call.outputs) EXPECT_EQ(slot, nullptr);
  }
  // TearDown only releases arrays, so the pending interrupt is withdrawn here. The checks above
  // are non-fatal, so this line is reached even when they fail.
  mexstub::interrupt_after(-1);
}

// Exactly two outputs and three inputs are accepted. The last case has a matrix for x, alpha 2 and
// radius -1 as well as one output, and still gets the usage message.
TEST_F(BallcastEntry, CountsAreTestedFirst) {
  mxArray* matrix = mexstub::make(mxDOUBLE_CLASS, 2, 3);
  const struct {
    int nlhs;
    std::vector<const mxArray*> inputs;
  } cases[] = {
      {2, {}},
      {2, {vec(), scalar(0.5)}},
      {2, {vec(), scalar(0.5), scalar(1), scalar(1)}},
      {1, {vec(), scalar(0.5), scalar(1)}},
      {0, {vec(), scalar(0.5), scalar(1)}},
      {3, {vec(), scalar(0.5), scalar(1)}},
      {1, {matrix, scalar(2), scalar(-1)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("nlhs " + std::to_string(c.nlhs) + ", nrhs " + std::to_string(c.inputs.size()));
    expect_refused(mexstub::call(c.nlhs, c.inputs), kUsage);
  }
}

// A case with two faults pins the order: a 2-by-2 single x is refused for its shape, not its
// class. Empty shapes such as 0-by-1 count as no vector, though one dimension is 1.
TEST_F(BallcastEntry, FirstFailingTestWins) {
  using mexstub::Storage;
  // All arrays of the table are made before the first call, so release_all must not run inside the
  // loop; it would take away the inputs of later cases.
  const struct {
    const char* what;
    mxArray* x;
    mxArray* alpha;
    mxArray* radius;
    const std::string& message;
  } cases[] = {
      {"2-by-3", mexstub::make(mxDOUBLE_CLASS, 2, 3), scalar(0.5), scalar(1), kVector},
      {"0-by-0", mexstub::make(mxDOUBLE_CLASS, 0, 0), scalar(0.5), scalar(1), kVector},
      {"1-by-0", mexstub::make(mxDOUBLE_CLASS, 1, 0), scalar(0.5), scalar(1), kVector},
      {"0-by-1", mexstub::make(mxDOUBLE_CLASS, 0, 1), scalar(0.5), scalar(1), kVector},
      {"matrix before alpha", mexstub::make(mxDOUBLE_CLASS, 2, 2), scalar(2), scalar(1), kVector},
      {"shape before class", mexstub::make(mxSINGLE_CLASS, 2, 2), scalar(0.5), scalar(1), kVector},
      {"single x", mexstub::make(mxSINGLE_CLASS, 1, 2), scalar(0.5), scalar(1), kVectorClass},
      {"int16 x", mexstub::make(mxINT16_CLASS, 3, 1), scalar(0.5), scalar(1), kVectorClass},
      {"sparse x", mexstub::make(mxDOUBLE_CLASS, 1, 2, mxREAL, Storage::sparse, 1), scalar(0.5),
       scalar(1), kVectorClass},
      {"x class before alpha", mexstub::make(mxCHAR_CLASS, 1, 2), scalar(2), scalar(1),
       kVectorClass},
      {"alpha 0", vec(), scalar(0.0), scalar(1), kAlpha},
      {"alpha -0", vec(), scalar(-0.0), scalar(1), kAlpha},
      {"alpha 1", vec(), scalar(1.0), scalar(1), kAlpha},
      {"alpha 1.5", vec(), scalar(1.5), scalar(1), kAlpha},
      {"alpha -0.2", vec(), scalar(-0.2), scalar(1), kAlpha},
      {"alpha inf", vec(), scalar(kInf), scalar(1), kAlpha},
      {"alpha -inf", vec(), scalar(-kInf), scalar(1), kAlpha},
      {"alpha before radius", vec(), scalar(2), scalar(-1), kAlpha},
      {"alpha empty", vec(), mexstub::make(mxDOUBLE_CLASS, 0, 0), scalar(1), kAlpha},
      {"alpha int8", vec(), mexstub::make(mxINT8_CLASS, 1, 1), scalar(1), kAlpha},
      {"alpha sparse", vec(), mexstub::make(mxDOUBLE_CLASS, 1, 1, mxREAL, Storage::sparse, 1),
       scalar(1), kAlpha},
      {"alpha cell", vec(), mexstub::make(mxCELL_CLASS, 1, 1), scalar(1), kAlpha},
      {"radius 0", vec(), scalar(0.5), scalar(0.0), kRadius},
      {"radius -0", vec(), scalar(0.5), scalar(-0.0), kRadius},
      {"radius -1", vec(), scalar(0.5), scalar(-1), kRadius},
      {"radius 1-by-0", vec(), scalar(0.5), mexstub::make(mxDOUBLE_CLASS, 1, 0), kRadius},
      {"radius logical", vec(), scalar(0.5), mexstub::make(mxLOGICAL_CLASS, 1, 1), kRadius},
      // Counts that do not fit 32 bits, over data of one double: refused,
      // never read as their low bits (2^32 + 1 rows as one).
      {"2^31 rows", claimed(std::size_t{1} << 31, 1), scalar(0.5), scalar(1), kVectorCount},
      {"2^31 columns", claimed(1, std::size_t{1} << 31), scalar(0.5), scalar(1), kVectorCount},
      {"2^32 + 1 rows", claimed((std::size_t{1} << 32) + 1, 1), scalar(0.5), scalar(1),
       kVectorCount},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_refused(mexstub::call(2, {c.x, c.alpha, c.radius}), c.message);
  }
}

TEST_F(BallcastEntry, AcceptsTheEdgesOfEachRange) {
  // Each row is alpha, then radius. Both ranges are open at their finite ends, so these are the
  // nearest doubles inside them: the least positive one, and 1 - 2^-53. Infinity is allowed for
  // the radius only.
  const double values[][2] = {
      {std::numeric_limits<double>::denorm_min(), 1.0},
      {std::nextafter(1.0, 0.0), 1.0},
      {0.5, std::numeric_limits<double>::denorm_min()},
      {0.5, kInf},
  };
  for (const auto& v : values) {
    SCOPED_TRACE(std::to_string(v[0]) + ", " + std::to_string(v[1]));
    expect_results(mexstub::call(2, {vec(), scalar(v[0]), scalar(v[1])}), 3);
    // Safe inside this loop because each round makes its own arrays and the results have been
    // checked by now.
    mexstub::release_all();
  }
}

TEST_F(BallcastEntry, NaNScalarsPassThrough) {
  // Both pairs must deduce to the same type for the list to compile, hence 1.0 and not 1.
  for (const auto& [alpha, radius] : {std::pair{kNaN, 1.0}, std::pair{0.5, kNaN}}) {
    const Out out = expect_results(mexstub::call(2, {vec(), scalar(alpha), scalar(radius)}), 3);
    // NaN equals nothing, itself included, so isnan is used instead of a comparison with expected
    // values. Even the zero entry of x becomes NaN. An empty proj would skip this loop, but
    // expect_results has then already failed.
    for (double v : out.proj) EXPECT_TRUE(std::isnan(v));
    EXPECT_EQ(out.iters, 0.0);
  }
}

TEST_F(BallcastEntry, ReadsWhatTheShapesAllow) {
  // A row gives the same column as a column; one element is a vector.
  const std::vector<double> values{3.0, 1.0, 0.25, 2.0, 0.0};
  const Out from_row = expect_results(
      mexstub::call(2, {mexstub::make_double(1, 5, values), scalar(0.5), scalar(1)}), 5);
  const Out from_column =
      expect_results(mexstub::call(2, {mexstub::column(values), scalar(0.5), scalar(1)}), 5);
  // Compared by bits, which is stricter than ==: that would take -0 and 0 as equal.
  EXPECT_TRUE(test_helpers::same_bits(from_row.proj, from_column.proj));
  EXPECT_EQ(from_row.iters, from_column.iters);

  EXPECT_EQ(expect_results(mexstub::call(2, {scalar(4.0), scalar(0.5), scalar(1)}), 1).proj,
            std::vector<double>{1.0});

  // Of a longer alpha only the first element counts.
  const Out first_of_two = expect_results(
      mexstub::call(2, {vec(), mexstub::make_double(1, 2, {0.25, 7}), scalar(1)}), 3);
  // The same projection as for a scalar alpha of 0.25. The 7 lies outside (0,1) and would be
  // refused if it were tested.
  EXPECT_EQ(first_of_two.proj, (std::vector<double>{1.0, 0.0, 0.0}));

  // An infinite radius copies x.
  EXPECT_EQ(expect_results(mexstub::call(2, {vec(), scalar(0.5), scalar(kInf)}), 3).proj,
            (std::vector<double>{2.0, 0.5, 0.0}));
}

// Only x and alpha are complex, with just their real parts filled in. The point lies inside the
// ball, so 0.1 and 0.2 come back exactly and no pass is counted.
TEST_F(BallcastEntry, ComplexInputsUseTheirRealParts) {
  mxArray* x = mexstub::make(mxDOUBLE_CLASS, 1, 2, mxCOMPLEX);
  mxGetPr(x)[0] = 0.1;
  mxGetPr(x)[1] = 0.2;
  mxArray* alpha = mexstub::make(mxDOUBLE_CLASS, 1, 1, mxCOMPLEX);
  mxGetPr(alpha)[0] = 0.5;
  const Out out = expect_results(mexstub::call(2, {x, alpha, scalar(1)}), 2);
  EXPECT_EQ(out.proj, (std::vector<double>{0.1, 0.2}));
  EXPECT_EQ(out.iters, 0.0);
}

}  // namespace
