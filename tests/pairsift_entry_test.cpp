// The pairsift entry point through the MEX stand-in: the order and messages
// of its tests, the refusals of unreadable input, and the result's shape.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "mex.h"
#include "refusals.h"

namespace {

const std::string kUsage = "Usage: nmatches = pairsift(x, candidate_matches).";
const std::string kShape =
    "The candidate matches must be passed as a n-by-2 matrix (maybe you forgot to "
    "transpose?)";
const std::string kScoresClass = "The scores x must be a full (non-sparse) double array.";
const std::string kMatchesClass = "The candidate matches must be a full (non-sparse) double array.";
const std::string kScoresEmpty = "The scores x must have at least one column.";
const std::string kMatchesShort =
    "The candidate matches must have at least as many columns as x has rows.";
const std::string kScoresCount = "The scores x must have at most 2147483647 rows.";

// The identifier that each refusal carries, for callers that catch it.
std::string id_of(const std::string& message) {
  static const std::map<std::string, std::string> ids = {
      {kUsage, "siftcast:pairsift:usage"},
      {kShape, "siftcast:pairsift:shape"},
      {kScoresClass, "siftcast:pairsift:scores-class"},
      {kMatchesClass, "siftcast:pairsift:matches-class"},
      {kScoresEmpty, "siftcast:pairsift:scores-empty"},
      {kMatchesShort, "siftcast:pairsift:matches-short"},
      {kScoresCount, "siftcast:pairsift:scores-count"}};
  return ids.at(message);
}

class PairsiftEntry : public ::testing::Test {
 protected:
  void TearDown() override { mexstub::release_all(); }

  // The example of four candidates: picks 0 and 2.
  mxArray* scores() { return mexstub::column({0.9, 0.9, 0.5, 0.8}); }
  mxArray* matches() { return mexstub::make_double(2, 4, {1, 1, 1, 2, 2, 2, 3, 1}); }

  struct Refusal {
    const char* what;
    mxArray* x;
    mxArray* c;
    const std::string& message;
  };
  void expect_refusals(const std::vector<Refusal>& cases) {
    for (const Refusal& c : cases) {
      SCOPED_TRACE(c.what);
      expect_refused(mexstub::call(1, {c.x, c.c}), c.message);
    }
  }

  void expect_refused(const mexstub::Call& call, const std::string& message) {
    ::expect_refused(call, message, id_of(message));
  }

  // An accepted call: one count-by-1 real double column.
  std::vector<double> expect_column(const mexstub::Call& call) {
    EXPECT_FALSE(call.refused) << call.error;
    const mxArray* out = call.outputs.at(0);
    if (out == nullptr) return {};
    EXPECT_EQ(mexstub::class_of(out), mxDOUBLE_CLASS);
    EXPECT_FALSE(mexstub::is_complex(out));
    EXPECT_EQ(mxGetN(out), 1u);
    EXPECT_EQ(mxGetM(out), mexstub::doubles(out).size());
    return mexstub::doubles(out);
  }
};

TEST_F(PairsiftEntry, ReturnsOneBasedIndicesInPickOrder) {
  EXPECT_EQ(expect_column(mexstub::call(1, {scores(), matches()})), (std::vector<double>{1, 3}));
  // Picks 4, 0, 2 come back as 5, 1, 3.
  mxArray* x = mexstub::column({0.5, 0.0, 0.4, -1.0, 0.9});
  mxArray* c = mexstub::make_double(2, 5, {1, 1, 9, 9, 3, 3, 9, 9, 5, 5});
  EXPECT_EQ(expect_column(mexstub::call(1, {x, c})), (std::vector<double>{5, 1, 3}));
}

// Ctrl-C, pending before the call or pressed while it works, leaves the
// call as interrupted, with no slot written; a call that nobody stops asks
// the host's interrupt query and returns its picks.
TEST_F(PairsiftEntry, CtrlCLeavesTheCallWithNothingAssigned) {
  std::vector<double> scores, pairs;
  for (int i = 0; i < 200000; ++i) {
    scores.push_back(1.0 + (i * 7919 % 200000));
    pairs.push_back(i);
    pairs.push_back(-i);
  }
  for (const long polls : {0L, 1L, 3L}) {
    SCOPED_TRACE("interrupted after " + std::to_string(polls) + " questions");
    mexstub::interrupt_after(polls);
    const mexstub::Call call =
        mexstub::call(1, {mexstub::column(scores), mexstub::make_double(2, scores.size(), pairs)});
    EXPECT_TRUE(call.interrupted);
    EXPECT_FALSE(call.refused);
    EXPECT_EQ(call.outputs.at(0), nullptr);
  }
  mexstub::interrupt_after(-1);
  const mexstub::Call call =
      mexstub::call(1, {mexstub::column(scores), mexstub::make_double(2, scores.size(), pairs)});
  EXPECT_FALSE(call.interrupted);
  EXPECT_EQ(expect_column(call).size(), scores.size());
  EXPECT_GT(mexstub::interrupt_polls(), 2);
}

// Calls too short for the core to ask, or with nothing to ask about: Ctrl-C
// pending as they end still leaves them interrupted.
TEST_F(PairsiftEntry, CtrlCPendingAsAShortCallEndsLeavesNothingAssigned) {
  const auto short_calls = [this] {
    return std::vector<std::vector<const mxArray*>>{
        {scores(), matches()}, {mexstub::column({}), mexstub::make_double(2, 0, {})}};
  };
  for (const auto& inputs : short_calls()) {
    mexstub::interrupt_after(0);
    const mexstub::Call call = mexstub::call(1, inputs);
    EXPECT_TRUE(call.interrupted);
    EXPECT_FALSE(call.refused);
    EXPECT_EQ(call.outputs.at(0), nullptr);
  }
  mexstub::interrupt_after(-1);
}

TEST_F(PairsiftEntry, CountsAreTestedFirst) {
  mxArray* wrong_shape = mexstub::make_double(3, 1, {1, 2, 3});
  const struct {
    int nlhs;
    std::vector<const mxArray*> inputs;
  } cases[] = {
      {1, {}},
      {1, {scores()}},
      {1, {scores(), matches(), matches()}},
      {0, {scores(), matches()}},
      {2, {scores(), matches()}},
      {0, {scores(), wrong_shape}},
      {1, {scores(), wrong_shape, wrong_shape}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("nlhs " + std::to_string(c.nlhs) + ", nrhs " + std::to_string(c.inputs.size()));
    expect_refused(mexstub::call(c.nlhs, c.inputs), kUsage);
  }
}

TEST_F(PairsiftEntry, CandidatesNeedExactlyTwoRows) {
  const struct { std::size_t m, n; } shapes[] = {{0, 0}, {1, 4}, {3, 4}, {4, 2}, {3, 2}, {0, 2}};
  for (const auto& s : shapes) {
    SCOPED_TRACE(std::to_string(s.m) + "-by-" + std::to_string(s.n));
    mxArray* c = mexstub::make(mxDOUBLE_CLASS, s.m, s.n);
    expect_refused(mexstub::call(1, {scores(), c}), kShape);
    expect_refused(mexstub::call(1, {mexstub::make(mxDOUBLE_CLASS, 0, 0), c}), kShape);
  }
  // The shape test comes before any test of class.
  expect_refused(
      mexstub::call(1, {mexstub::make(mxINT32_CLASS, 2, 1), mexstub::make(mxINT32_CLASS, 3, 2)}),
      kShape);
}

TEST_F(PairsiftEntry, RefusesDataThatCannotBeReadAsScoresAndCandidates) {
  using mexstub::Storage;
  expect_refusals({
      {"int32 x", mexstub::make(mxINT32_CLASS, 2, 1), matches(), kScoresClass},
      {"single x", mexstub::make(mxSINGLE_CLASS, 2, 1), matches(), kScoresClass},
      {"logical x", mexstub::make(mxLOGICAL_CLASS, 2, 1), matches(), kScoresClass},
      {"char x", mexstub::make(mxCHAR_CLASS, 2, 1), matches(), kScoresClass},
      {"cell x", mexstub::make(mxCELL_CLASS, 2, 1), matches(), kScoresClass},
      {"sparse x", mexstub::make(mxDOUBLE_CLASS, 2, 1, mxREAL, Storage::sparse, 1), matches(),
       kScoresClass},
      {"int8 candidates", scores(), mexstub::make(mxINT8_CLASS, 2, 4), kMatchesClass},
      {"sparse candidates", scores(),
       mexstub::make(mxDOUBLE_CLASS, 2, 4, mxREAL, Storage::sparse, 2), kMatchesClass},
      {"class before size", mexstub::make(mxSINGLE_CLASS, 3, 0),
       mexstub::make(mxDOUBLE_CLASS, 2, 1), kScoresClass},
      {"rows but no columns", mexstub::make(mxDOUBLE_CLASS, 3, 0), matches(), kScoresEmpty},
      {"one row, no columns", mexstub::make(mxDOUBLE_CLASS, 1, 0),
       mexstub::make_double(2, 1, {1, 2}), kScoresEmpty},
      {"fewer columns than rows of x", mexstub::column({1, 2, 3}),
       mexstub::make_double(2, 1, {1, 1}), kMatchesShort},
      {"as many doubles as x has rows, not twice", mexstub::column({1, 2}),
       mexstub::make_double(2, 1, {1, 2}), kMatchesShort},
  });
}

// Counts that do not fit 32 bits, over data of one double (no host makes
// such a shape without the data): refused, never read as their low bits.
TEST_F(PairsiftEntry, RefusesCountsBeyond32Bits) {
  const auto claimed = [](std::size_t m, std::size_t n) {
    mxArray* a = mexstub::make_double(1, 1, {0.5});
    mexstub::claim_shape(a, m, n);
    return a;
  };
  const std::size_t k2to31 = std::size_t{1} << 31;
  const std::size_t k2to32 = std::size_t{1} << 32;
  expect_refusals({
      {"2^31 scores", claimed(k2to31, 1), matches(), kScoresCount},
      {"2^32 + 3 scores", claimed(k2to32 + 3, 1), matches(), kScoresCount},
      {"2^32 + 2 rows of candidates", scores(), claimed(k2to32 + 2, 4), kShape},
  });
  // 2^31 - 1 rows fit: the count passes, and the candidates' length decides.
  expect_refusals({{"2^31 - 1 scores", claimed(k2to31 - 1, 1), matches(), kMatchesShort}});
}

// Each call fails two of the data checks; the message is the earlier one's:
// the scores' class, the candidates' class, the scores' column, the
// candidates' columns.
TEST_F(PairsiftEntry, DataChecksRunInTheirOrder) {
  expect_refusals({
      {"both classes", mexstub::make(mxINT32_CLASS, 2, 1), mexstub::make(mxINT8_CLASS, 2, 2),
       kScoresClass},
      {"scores' class, candidates too few", mexstub::make(mxINT32_CLASS, 3, 1),
       mexstub::make_double(2, 1, {1, 1}), kScoresClass},
      {"scores' column, candidates' class", mexstub::make(mxDOUBLE_CLASS, 3, 0),
       mexstub::make(mxINT8_CLASS, 2, 3), kMatchesClass},
      {"candidates' class, too few", mexstub::column({1, 2, 3}), mexstub::make(mxINT8_CLASS, 2, 1),
       kMatchesClass},
      {"scores' column, candidates too few", mexstub::make(mxDOUBLE_CLASS, 3, 0),
       mexstub::make_double(2, 1, {1, 1}), kScoresEmpty},
  });
}

TEST_F(PairsiftEntry, ReadsWhatTheShapesAllow) {
  const struct {
    const char* what;
    mxArray* x;
    mxArray* c;
    std::vector<double> expected;
  } cases[] = {
      {"no rows, no columns",
       mexstub::make(mxDOUBLE_CLASS, 0, 0),
       mexstub::make(mxDOUBLE_CLASS, 2, 0),
       {}},
      {"no rows, five columns", mexstub::make(mxDOUBLE_CLASS, 0, 5), matches(), {}},
      {"nothing positive", mexstub::column({0, -1}), mexstub::make_double(2, 2, {1, 1, 2, 2}), {}},
      // A 1-by-k x is one candidate: its first value and the first column.
      {"row x", mexstub::make_double(1, 3, {0.5, 0.9, 0.9}), matches(), {1}},
      // Only the first column of x holds scores.
      {"several columns",
       mexstub::make_double(2, 2, {0.1, 0.2, 9, 9}),
       mexstub::make_double(2, 2, {1, 1, 2, 2}),
       {2, 1}},
      // Columns past the n-th take no part.
      {"extra candidates", mexstub::column({0.1, 0.2}), matches(), {2}},
      // A 2-by-2 matrix is two candidates, one per column.
      {"two by two", mexstub::column({0.2, 0.9}), mexstub::make_double(2, 2, {1, 2, 1, 3}), {2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(expect_column(mexstub::call(1, {c.x, c.c})), c.expected);
  }
}

TEST_F(PairsiftEntry, ComplexScoresUseTheirRealParts) {
  mxArray* x = mexstub::make(mxDOUBLE_CLASS, 2, 1, mxCOMPLEX);
  double* re = mxGetPr(x);
  re[0] = 0.1;
  re[1] = 0.2;
  EXPECT_EQ(expect_column(mexstub::call(1, {x, mexstub::make_double(2, 2, {1, 1, 1, 2})})),
            (std::vector<double>{2}));
}

}  // namespace
