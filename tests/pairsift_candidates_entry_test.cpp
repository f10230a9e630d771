// pairsift_candidates' entry point through the MEX stand-in: every refusal
// with its sentence and identifier, the outputs asked for, the options, and
// Ctrl-C.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "candidate_reference.h"
#include "mex.h"
#include "refusals.h"
#include "test_helpers.h"

namespace {

// Joined with a row's what to give the full identifier, so the k rows expect
// siftcast:pairsift_candidates:k.
const std::string kId = "siftcast:pairsift_candidates:";

mxArray* scalar(double v) { return mexstub::make_double(1, 1, {v}); }

// D1 = [0 0; 10 10; 20 0], D2 = [10 11; 0 1; 50 50]: the help's example.
mxArray* d1() { return mexstub::make_double(3, 2, {0, 10, 20, 0, 10, 0}); }
// Entries are listed column by column: 10, 0, 50 is the first column and 11, 1, 50 the second. A
// new array is made at each call, so a test may use d2() again after release_all.
mxArray* d2() { return mexstub::make_double(3, 2, {10, 0, 50, 11, 1, 50}); }

mxArray* of_class(mxClassID cls, std::size_t m, std::size_t n) { return mexstub::make(cls, m, n); }

// One refusal to provoke. A row may break two rules at once, and the message it expects then fixes
// which check has to come first.
struct Refused {
  const char* name;
  int nlhs;
  std::function<std::vector<const mxArray*>()> inputs;
  std::string message;
  std::string what;  // the identifier's last part
};

class CandidatesEntry : public ::testing::Test {
 protected:
  // An ASSERT that fails returns from the test before its own release_all, so the arrays are
  // released here as well.
  void TearDown() override { mexstub::release_all(); }
};

TEST_F(CandidatesEntry, EveryBadInputIsRefusedWithItsIdentifier) {
  const std::string usage = "Usage: [x, c, d] = pairsift_candidates(D1, D2, k[, name, value ...]).";
  const std::string descriptors =
      "The descriptors D1 and D2 must be real full matrices of class double, single or uint8, "
      "one descriptor a row.";
  // One sentence and one identifier serve three limits: the rows, the columns, and the rows of D1
  // times k.
  const std::string size =
      "The descriptors may have at most 2147483647 rows and columns, and D1 at most 2147483647 "
      "candidates (its rows times k).";
  const std::string option =
      "Options come as name-value pairs; the names are \"metric\", \"ratio\" and \"threads\".";
  const std::string metric = "The metric must be \"l2\" or \"hamming\".";
  const std::string ratio = "The ratio must be a real scalar in (0, 1].";
  const std::string threads =
      "The number of threads must be a whole number, or 0 to let the work decide.";
  // The 3 is the row count of d2(). Each k row adds the value as the message prints it and a full
  // stop, so k = 1.5 expects the sentence to end in "it is 1.5."
  const std::string k_of_3 = "k must be a whole number from 1 to 3, the rows of D2; it is ";
  // The options' arrays made afresh for each call, as the inputs are,
  // since every call's arrays are released after it.
  using Extra = std::vector<const mxArray*> (*)();
  // Puts options after three good inputs, so that the options or the output count are what gets
  // refused. The pointer is captured by value because the returned function runs after this
  // parameter is gone. Extra is a plain function pointer, so the lambdas passed in may capture
  // nothing.
  const auto with = [](Extra extra) {
    return [extra] {
      std::vector<const mxArray*> in{d1(), d2(), scalar(1)};
      const std::vector<const mxArray*> more = extra();
      in.insert(in.end(), more.begin(), more.end());
      return in;
    };
  };
  // The array is made with a single entry and then given a huge shape, so no gigabytes are needed.
  // The refusal has to rest on the shape alone, before any descriptor is read.
  const auto claimed = [](std::size_t m, std::size_t n) {
    mxArray* a = mexstub::make_double(1, 1, {1});
    mexstub::claim_shape(a, m, n);
    return a;
  };
  const std::vector<Refused> table = {
      {"two inputs", 1,
       [] {
         return std::vector<const mxArray*>{d1(), d2()};
       },
       usage, "usage"},
      {"an option without its value", 1,
       with([] { return std::vector<const mxArray*>{mexstub::text("ratio")}; }), usage, "usage"},
      {"four outputs", 4, with([] { return std::vector<const mxArray*>{}; }), usage, "usage"},
      {"complex", 1,
       [] {
         return std::vector<const mxArray*>{mexstub::make(mxDOUBLE_CLASS, 3, 2, mxCOMPLEX), d2(),
                                            scalar(1)};
       },
       descriptors, "descriptors"},
      {"sparse", 1,
       [] {
         // Here D1 is good and D2 is bad, so the check has to look at both matrices.
         return std::vector<const mxArray*>{
             d1(), mexstub::make(mxDOUBLE_CLASS, 3, 2, mxREAL, mexstub::Storage::sparse, 6),
             scalar(1)};
       },
       descriptors, "descriptors"},
      {"int16", 1,
       [] {
         // D2 is double, so the classes differ too. The descriptors sentence is expected, which
         // puts the check of each class ahead of the comparison between them.
         return std::vector<const mxArray*>{of_class(mxINT16_CLASS, 3, 2), d2(), scalar(1)};
       },
       descriptors, "descriptors"},
      {"a char matrix", 1,
       [] {
         return std::vector<const mxArray*>{d1(), mexstub::text("ab"), scalar(1)};
       },
       descriptors, "descriptors"},
      {"three dimensions", 1,
       [] {
         // Real, full and double, so the count of dimensions is what breaks the descriptors rule.
         // Its 4 columns would not match D2's 2 either, yet the width sentence must not be the one
         // given.
         mxArray* a = mexstub::make(mxDOUBLE_CLASS, 3, 4);
         mexstub::set_dimensions(a, 3);
         return std::vector<const mxArray*>{a, d2(), scalar(1)};
       },
       descriptors, "descriptors"},
      {"single with double", 1,
       [] {
         // Single and double are each accepted alone; the mixture is what gets refused.
         return std::vector<const mxArray*>{of_class(mxSINGLE_CLASS, 3, 2), d2(), scalar(1)};
       },
       "The descriptors D1 and D2 must be of the same class.", "classes"},
      {"2^31 rows", 1,
       [&] {
         // 2^31 is one past the limit of 2147483647. The shift is done in size_t because 2^31 does
         // not fit a 32-bit int.
         return std::vector<const mxArray*>{claimed(std::size_t{1} << 31, 2), d2(), scalar(1)};
       },
       size, "size"},
      {"2^31 columns", 1,
       [&] {
         // D1 has 2 columns, so the widths differ as well; the size check must come before the
         // width check.
         return std::vector<const mxArray*>{d1(), claimed(3, std::size_t{1} << 31), scalar(1)};
       },
       size, "size"},
      {"rows times k past 2^31 - 1", 1,
       [&] {
         // 2^30 rows pass the row limit and k = 2 is within D2's 3 rows, but 2^30 * 2 = 2^31
         // candidates are one too many.
         return std::vector<const mxArray*>{claimed(std::size_t{1} << 30, 2), d2(), scalar(2)};
       },
       size, "size"},
      {"no rows", 1,
       [] {
         return std::vector<const mxArray*>{mexstub::make(mxDOUBLE_CLASS, 0, 2), d2(), scalar(1)};
       },
       "The descriptors D1 and D2 must each have at least one row and one column.", "empty"},
      {"no columns", 1,
       [] {
         // 0 columns against 2 is also a width mismatch, so emptiness has to be checked first.
         return std::vector<const mxArray*>{d1(), mexstub::make(mxDOUBLE_CLASS, 3, 0), scalar(1)};
       },
       "The descriptors D1 and D2 must each have at least one row and one column.", "empty"},
      {"widths", 1,
       [] {
         return std::vector<const mxArray*>{d1(), mexstub::make(mxDOUBLE_CLASS, 3, 5), scalar(1)};
       },
       "D1 and D2 must have the same number of columns; D1 has 2 and D2 has 5.", "width"},
      {"k 0", 1,
       [] {
         return std::vector<const mxArray*>{d1(), d2(), scalar(0)};
       },
       k_of_3 + "0.", "k"},
      {"k past n2", 1,
       [] {
         return std::vector<const mxArray*>{d1(), d2(), scalar(4)};
       },
       k_of_3 + "4.", "k"},
      {"k a fraction", 1,
       [] {
         // Within 1 to 3, so a range check alone would let it through; it is refused for not being
         // whole.
         return std::vector<const mxArray*>{d1(), d2(), scalar(1.5)};
       },
       k_of_3 + "1.5.", "k"},
      {"k NaN", 1,
       [] {
         // Every ordered comparison with NaN is false, so a test of the form k < 1 or k > 3 would
         // accept it.
         return std::vector<const mxArray*>{d1(), d2(), scalar(test_helpers::kNaN)};
       },
       k_of_3 + "NaN.", "k"},
      {"k -Inf", 1,
       [] {
         return std::vector<const mxArray*>{d1(), d2(), scalar(-test_helpers::kInf)};
       },
       k_of_3 + "-Inf.", "k"},
      {"k a pair", 1,
       [] {
         return std::vector<const mxArray*>{d1(), d2(), mexstub::column({1, 2})};
       },
       k_of_3 + "not a real double scalar.", "k"},
      {"k uint8", 1,
       [] {
         // The shape is right and the class is wrong. The message then names the kind of input
         // expected instead of printing a value.
         return std::vector<const mxArray*>{d1(), d2(), of_class(mxUINT8_CLASS, 1, 1)};
       },
       k_of_3 + "not a real double scalar.", "k"},
      {"an unknown option", 1, with([] {
         return std::vector<const mxArray*>{mexstub::text("neighbours"), scalar(2)};
       }),
       option, "option"},
      {"an option name not text", 1, with([] {
         return std::vector<const mxArray*>{scalar(1), scalar(2)};
       }),
       option, "option"},
      {"an unknown metric", 1, with([] {
         return std::vector<const mxArray*>{mexstub::text("metric"), mexstub::text("cosine")};
       }),
       metric, "metric"},
      {"a metric not text", 1, with([] {
         return std::vector<const mxArray*>{mexstub::text("metric"), scalar(2)};
       }),
       metric, "metric"},
      {"hamming on doubles", 1, with([] {
         // The metric's name is a valid one, but d1() and d2() are doubles. This depends on the
         // option and the descriptors' class together, hence an identifier of its own.
         return std::vector<const mxArray*>{mexstub::text("metric"), mexstub::text("hamming")};
       }),
       "The \"hamming\" metric takes uint8 descriptors, each row a run of bytes of packed bits.",
       "hamming-class"},
      {"ratio 0", 1, with([] {
         // The range is open at 0: the ratio multiplies the next distance in the score's divisor,
         // as the Hamming test below works out.
         return std::vector<const mxArray*>{mexstub::text("ratio"), scalar(0)};
       }),
       ratio, "ratio"},
      {"ratio past 1", 1, with([] {
         return std::vector<const mxArray*>{mexstub::text("ratio"), scalar(1.0000001)};
       }),
       ratio, "ratio"},
      {"ratio NaN", 1, with([] {
         return std::vector<const mxArray*>{mexstub::text("ratio"), scalar(test_helpers::kNaN)};
       }),
       ratio, "ratio"},
      {"ratio text", 1, with([] {
         // Text that reads as a number is still text and is not converted.
         return std::vector<const mxArray*>{mexstub::text("ratio"), mexstub::text("0.8")};
       }),
       ratio, "ratio"},
      {"threads -1", 1, with([] {
         return std::vector<const mxArray*>{mexstub::text("threads"), scalar(-1)};
       }),
       threads, "threads"},
      {"threads 1.5", 1, with([] {
         return std::vector<const mxArray*>{mexstub::text("threads"), scalar(1.5)};
       }),
       threads, "threads"},
      {"threads Inf", 1, with([] {
         return std::vector<const mxArray*>{mexstub::text("threads"), scalar(test_helpers::kInf)};
       }),
       threads, "threads"},
      {"the last of two options", 1, with([] {
         // The first pair is valid, so the options after it have to be checked too.
         return std::vector<const mxArray*>{mexstub::text("ratio"), scalar(0.5),
                                            mexstub::text("threads"), scalar(-2)};
       }),
       threads, "threads"},
  };
  // The table holds functions, not arrays, so each row's inputs are built only when its turn
  // comes, after the previous row's have been released.
  for (const Refused& r : table) {
    SCOPED_TRACE(r.name);
    const auto in = r.inputs();
    expect_refused(mexstub::call(r.nlhs, in), r.message, kId + r.what);
    mexstub::release_all();
  }
}

// The outputs asked for, from none (x into ans) to all three, hold the
// core's candidates; options in any case and order.
TEST_F(CandidatesEntry, HandsBackTheOutputsAskedFor) {
  // The same entries as d1() and d2(), in plain vectors because the reference takes a
  // DescriptorMatrix and not an mxArray. options.k keeps its default, which has to agree with the
  // 1 passed in the call.
  const std::vector<double> a{0, 10, 20, 0, 10, 0};
  const std::vector<double> b{10, 0, 50, 11, 1, 50};
  CandidateOptions options;
  options.ratio = 0.5;
  const auto want =
      candidate_reference::nearest({a.data(), DescriptorClass::float64, 3, 2},
                                   {b.data(), DescriptorClass::float64, 3, 2}, options);
  for (int nlhs = 0; nlhs <= 3; ++nlhs) {
    SCOPED_TRACE("nlhs " + std::to_string(nlhs));
    // 1e9 threads is a valid request. The core allows no more threads than there are tiles of 4
    // rows in D1, so these 3 rows run on one.
    const mexstub::Call call =
        mexstub::call(nlhs, {d1(), d2(), scalar(1), mexstub::text("THREADS"), scalar(1e9),
                             mexstub::text("Ratio"), scalar(0.5)});
    ASSERT_FALSE(call.refused) << call.error;
    ASSERT_EQ(call.outputs.size(), static_cast<std::size_t>(nlhs > 1 ? nlhs : 1));
    EXPECT_EQ(mxGetM(call.outputs[0]), 3u);
    EXPECT_EQ(mxGetN(call.outputs[0]), 1u);
    // Compared bit for bit, so the entry point must hand on the core's scores without rounding or
    // rescaling them.
    EXPECT_TRUE(test_helpers::same_bits(mxGetPr(call.outputs[0]), want.x.data(), 3));
    if (nlhs >= 2) {
      EXPECT_EQ(mxGetM(call.outputs[1]), 2u);
      EXPECT_EQ(mxGetN(call.outputs[1]), 3u);
      // One column a candidate: the row of D1, then the row of D2, both counted from 1. Row 3 of
      // D1, (20, 0), has squared distances 221, 401 and 3400 to the rows of D2, so its column is
      // 3, 1.
      EXPECT_EQ(mexstub::doubles(call.outputs[1]), (std::vector<double>{1, 2, 2, 1, 3, 1}));
    }
    if (nlhs == 3) {
      EXPECT_EQ(mxGetM(call.outputs[2]), 3u);
      EXPECT_TRUE(test_helpers::same_bits(mxGetPr(call.outputs[2]), want.d.data(), 3));
    }
    mexstub::release_all();
  }
}

// Hamming on uint8 rows, through the entry point.
TEST_F(CandidatesEntry, TakesPackedBitsUnderHamming) {
  mxArray* a = mexstub::make(mxUINT8_CLASS, 2, 1);
  mxArray* b = mexstub::make(mxUINT8_CLASS, 3, 1);
  const unsigned char first[] = {0x0f, 0xff};
  // In bits, 0x0f is 4, 1 and 8 away from these three and 0xff is 8, 5 and 4 away, so the nearest
  // rows are 2 and 3.
  const unsigned char second[] = {0x00, 0x0e, 0xf0};
  std::copy(first, first + 2, mexstub::bytes(a));
  std::copy(second, second + 3, mexstub::bytes(b));
  const mexstub::Call call =
      mexstub::call(3, {a, b, scalar(1), mexstub::text("metric"), mexstub::text("hamming")});
  ASSERT_FALSE(call.refused) << call.error;
  EXPECT_EQ(mexstub::doubles(call.outputs[1]), (std::vector<double>{1, 2, 2, 3}));
  // Plain counts of differing bits. With the next distances 4 and 5 and the default ratio 0.8, the
  // scores below come to 1 - 1/3.2 = 0.6875 and 1 - 4/4 = 0.
  EXPECT_EQ(mexstub::doubles(call.outputs[2]), (std::vector<double>{1, 4}));
  // 0x0f is 1 bit from 0x0e and 4 from 0x00: it passes; 0xff is 4 from
  // 0xf0 and 5 from 0x0e, at the ratio's bound, where nothing passes.
  EXPECT_EQ(mexstub::doubles(call.outputs[0]),
            (std::vector<double>{1 - 1 / (0.8 * 4), 1 - 4 / (0.8 * 5)}));
}

// Ctrl-C, pending before the call or pressed while the search runs,
// leaves the call as interrupted with nothing assigned; a call nobody
// stops asks the query.
TEST_F(CandidatesEntry, CtrlCLeavesTheCallWithNothingAssigned) {
  // 2048 by 2048 rows of 128 columns: 2^29 products of pairs and columns,
  // a question every 2^26 a thread, so at least twice a thread for 1 or 4.
  const auto inputs = [](double threads) {
    mxArray* a = mexstub::make(mxUINT8_CLASS, 2048, 128);
    mxArray* b = mexstub::make(mxUINT8_CLASS, 2048, 128);
    // Both matrices have the same shape, so one byte count serves for both. Entries run down the
    // columns and 2048 is a multiple of 256, so every row holds one repeated value and rows recur
    // every 256. That is enough here, where the amount of work matters and the candidates found
    // are not checked.
    for (std::size_t i = 0; i < mexstub::byte_count(a); ++i) {
      mexstub::bytes(a)[i] = static_cast<unsigned char>(i * 7);
      mexstub::bytes(b)[i] = static_cast<unsigned char>(i * 13);
    }
    return std::vector<const mxArray*>{a, b, scalar(2), mexstub::text("threads"), scalar(threads)};
  };
  for (const double threads : {1.0, 4.0}) {
    for (const int nlhs : {0, 1, 3}) {
      // 0 stands for a Ctrl-C already pending at the first question; 1 and 2 let that many
      // questions pass first, so the stop comes later in the call.
      for (const long polls : {0L, 1L, 2L}) {
        SCOPED_TRACE("threads " + std::to_string(threads) + ", nlhs " + std::to_string(nlhs) +
                     ", interrupted after " + std::to_string(polls) + " questions");
        mexstub::interrupt_after(polls);
        const mexstub::Call call = mexstub::call(nlhs, inputs(threads));
        // An interruption is an outcome separate from a refusal, so both flags are checked.
        EXPECT_TRUE(call.interrupted);
        EXPECT_FALSE(call.refused);
        // Holds for nlhs 0 too, where a finished call would have put x in the first slot.
        for (mxArray* slot : call.outputs) EXPECT_EQ(slot, nullptr);
        mexstub::release_all();
      }
    }
    // A negative count means no interruption, so this call has to run to its end and fill all
    // three outputs.
    mexstub::interrupt_after(-1);
    const mexstub::Call call = mexstub::call(3, inputs(threads));
    EXPECT_FALSE(call.interrupted);
    EXPECT_NE(call.outputs.at(2), nullptr);
    // More than 2 questions in a full run shows that the largest count tried above, 2, falls
    // inside the call and not after its last question.
    EXPECT_GT(mexstub::interrupt_polls(), 2);
    mexstub::release_all();
  }
}

}  // namespace
