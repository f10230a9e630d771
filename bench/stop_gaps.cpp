// How long each core leaves its stop check (Ctrl-C) unasked: the longest
// stretch of a call without a question, before the first, between two, or
// from the last to the return, in wall time. A measurement, not a test: a
// busy machine stretches every figure.
//
// Usage: stop_gaps [sizes...]   (candidates; default 1.6e7 3.2e7 6.4e7)
// Each size on distinct labels (their own ids) and on labels 1000 apart
// (ids from the table), fresh storage as the Octave module has it (a new
// list of picks each call), one thread and four; then ballcast and
// ballcast_columns on as many entries; then pairsift_candidates on SIFT-like
// rows (128 whole numbers 0-255, as many rows a side as make the size in
// entries over both, up to 20 000) and on four rows of as many doubles as
// make the size over four and twenty more.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "nearest_candidates.h"
#include "project_columns.h"
#include "project_elastic_net.h"
#include "select_matches.h"
#include "selection_problems.h"

namespace {

using Clock = std::chrono::steady_clock;

// Records the longest stretch between questions; never says stop.
struct Gaps {
  Clock::time_point last;
  double longest_ms = 0.0;
  const char* where = "before the first";
  const char* longest_where = "";
  long questions = 0;

  void mark(const char* at) {
    const Clock::time_point now = Clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - last).count();
    if (ms > longest_ms) {
      longest_ms = ms;
      longest_where = where;
    }
    where = at;
    last = now;
  }
  static bool check(void* self) {
    Gaps& g = *static_cast<Gaps*>(self);
    g.mark("between two");
    ++g.questions;
    return false;
  }
};

template <class Call>
Gaps measure(Call&& call) {
  Gaps g;
  g.last = Clock::now();
  const Clock::time_point begin = g.last;
  call(g);
  g.where = g.questions == 0 ? "the whole call" : "from the last to the return";
  g.mark("");
  std::printf("  %8.1f ms longest (%s), %ld questions, %.0f ms in all\n", g.longest_ms,
              g.longest_where, g.questions,
              std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
  return g;
}

problems::Matches spread(std::int32_t n) {
  problems::Matches m = problems::distinct(n);
  for (double& label : m.pairs) label *= 1000.0;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::int32_t> sizes;
  for (int a = 1; a < argc; ++a) sizes.push_back(static_cast<std::int32_t>(std::atof(argv[a])));
  if (sizes.empty()) sizes = {16000000, 32000000, 64000000};
  for (const std::int32_t n : sizes) {
    for (const bool own : {true, false}) {
      const problems::Matches m = own ? problems::distinct(n) : spread(n);
      for (const int threads : {1, 4}) {
        std::printf("pairsift, %d candidates, %s, %d thread%s\n", n,
                    own ? "distinct labels" : "labels 1000 apart", threads, threads > 1 ? "s" : "");
        measure([&](Gaps& g) {
          std::vector<std::int32_t> selected;
          select_matches(m.scores.data(), n, m.pairs.data(), selected, Gaps::check, &g, threads);
        });
      }
    }
    std::mt19937_64 rng(3);
    std::normal_distribution<double> draw(0.0, 1.0);
    std::vector<double> x(static_cast<std::size_t>(n));
    for (double& v : x) v = draw(rng);
    std::vector<double> proj(x.size());
    std::printf("ballcast, %d entries\n", n);
    measure([&](Gaps& g) {
      std::int32_t iters = 0;
      project_elastic_net(x.data(), n, 0.5, 1.0, proj.data(), &iters, Gaps::check, &g);
    });
    for (const int threads : {1, 4}) {
      const std::int32_t rows = 64;
      std::printf("ballcast_columns, %d x %d, %d thread%s\n", rows, n / rows, threads,
                  threads > 1 ? "s" : "");
      std::vector<std::int32_t> iters(static_cast<std::size_t>(n / rows));
      const double radius = 1.0;
      measure([&](Gaps& g) {
        project_elastic_net_columns(x.data(), rows, n / rows, 0.5, &radius, false, proj.data(),
                                    iters.data(), threads, Gaps::check, &g);
      });
    }
    // At most 20 000 a side: the work grows as the square of the side.
    std::vector<double> sift(static_cast<std::size_t>(std::min(n / 256, 20000)) * 256);
    for (std::size_t i = 0; i < sift.size(); ++i)
      sift[i] = static_cast<double>((i * 2654435761u) % 256);
    const std::int32_t side = static_cast<std::int32_t>(sift.size() / 256);
    const std::int32_t wide = n / 24;
    for (const int threads : {1, 4}) {
      std::vector<double> out(3 * static_cast<std::size_t>(std::max(side, 4)));
      CandidateOptions options;
      options.threads = threads;
      std::printf("pairsift_candidates, %d x %d SIFT-like, %d thread%s\n", side, side, threads,
                  threads > 1 ? "s" : "");
      measure([&](Gaps& g) {
        nearest_candidates({sift.data(), DescriptorClass::float64, side, 128},
                           {sift.data() + sift.size() / 2, DescriptorClass::float64, side, 128},
                           options, out.data(), out.data() + side, out.data() + 2 * side,
                           Gaps::check, &g);
      });
      std::printf("pairsift_candidates, 4 x 20 rows of %d doubles, %d thread%s\n", wide, threads,
                  threads > 1 ? "s" : "");
      measure([&](Gaps& g) {
        nearest_candidates(
            {x.data(), DescriptorClass::float64, 4, wide},
            {x.data() + 4 * static_cast<std::size_t>(wide), DescriptorClass::float64, 20, wide},
            options, out.data(), out.data() + 4, out.data() + 12, Gaps::check, &g);
      });
    }
  }
  return 0;
}
