// Benchmarks of the three cores against their literal forms (and the
// columns core against its earlier version) on the same inputs,
// and of the selection against a sort-then-walk as well. After the usual
// table it prints, for every input, how many times faster the real core ran
// than each yardstick.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "lanes.h"
#include "literal_cores.h"
#include "project_columns.h"
#include "project_elastic_net.h"
#include "select_matches.h"
#include "selection_problems.h"

// The cores of an earlier version of this tree (scripts/bench.sh --previous
// REV), compiled from its own sources with their names prefixed: the
// signatures of 47b697f on (select_matches with its thread count last).
#if defined(SIFTCAST_BENCH_PREVIOUS)
void previous_select_matches(const double* scores, std::int32_t n, const double* pairs,
                             std::vector<std::int32_t>& selected, bool (*stop_check)(void*),
                             void* stop_context, int threads);
void previous_project_elastic_net(const double* x, std::int32_t n, double alpha, double radius,
                                  double* proj, std::int32_t* iters, bool (*stop_check)(void*),
                                  void* stop_context);
void previous_project_elastic_net_columns(const double* x, std::int32_t rows, std::int32_t cols,
                                          double alpha, const double* radius,
                                          bool radius_per_column, double* proj, std::int32_t* iters,
                                          int threads, bool (*stop_check)(void*),
                                          void* stop_context);
#endif

namespace {

using SelectFn = void (*)(const double*, std::int32_t, const double*, std::vector<std::int32_t>&);
using ProjectFn = void (*)(const double*, std::int32_t, double, double, double*, std::int32_t*);

// ---- select_matches inputs: problems/selection_problems.h ----

using problems::ascending;
using problems::colliding_labels;
using problems::dense_pairs;
using problems::distinct;
using problems::filtered_lists;
using problems::halves;
using problems::interleaved_rivals;
using problems::Matches;
using problems::nearest;
using problems::one_endpoint;
using problems::rank_blocks;
using problems::sparse_lists;
using problems::spread_labels;
using problems::ties_and_blanks;

// One read of a selection's inputs, 24 bytes a candidate: the least any
// selection can cost.
void read_inputs(const double* scores, std::int32_t n, const double* pairs,
                 std::vector<std::int32_t>& selected) {
  double sum = 0.0;
  for (std::int32_t i = 0; i < n; ++i) sum += scores[i];
  for (std::int64_t i = 0; i < 2 * std::int64_t{n}; ++i) sum += pairs[i];
  benchmark::DoNotOptimize(sum);
  selected.clear();
}

// A bare sort of the candidates that can be picked, (score, index) pairs
// in the greedy order, with no walk: what ordering alone costs.
void bare_sort(const double* scores, std::int32_t n, const double* pairs,
               std::vector<std::int32_t>& selected) {
  std::vector<std::pair<double, std::int32_t>> order;
  for (std::int32_t i = 0; i < n; ++i) {
    if (scores[i] > 0.0) order.emplace_back(scores[i], i);
  }
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a.first > b.first || (a.first == b.first && a.second < b.second);
  });
  benchmark::DoNotOptimize(order.data());
  benchmark::DoNotOptimize(pairs);
  selected.clear();
}

// The floor of ordering the scores: a one-thread LSD radix sort of the
// candidates that can be picked, (score bits, index) in the greedy order,
// 8-bit digits, stable, the digits that every key shares skipped; no walk.
// As a floor should, it keeps its two buffers between calls (touched once,
// as a long-running process would have them) and counts every digit in
// one pass over the keys.
void radix_sort(const double* scores, std::int32_t n, const double* pairs,
                std::vector<std::int32_t>& selected) {
  struct Key {
    std::uint64_t key;  // the complement of the score's bits: ascending is the greedy order
    std::int32_t index;
  };
  static std::vector<Key> a, b;
  a.clear();
  a.reserve(static_cast<std::size_t>(n));
  std::uint64_t all_or = 0, all_and = ~std::uint64_t{0};
  static std::size_t count[8][257];
  std::memset(count, 0, sizeof count);
  for (std::int32_t i = 0; i < n; ++i) {
    if (!(scores[i] > 0.0)) continue;
    std::uint64_t bits;
    std::memcpy(&bits, &scores[i], sizeof bits);
    const std::uint64_t key = ~bits;
    a.push_back(Key{key, i});
    all_or |= key;
    all_and &= key;
    for (int digit = 0; digit < 8; ++digit) ++count[digit][((key >> (8 * digit)) & 0xff) + 1];
  }
  b.resize(a.size());
  const std::uint64_t differ = all_or ^ all_and;
  for (int digit = 0; digit < 8; ++digit) {
    const int shift = 8 * digit;
    if (((differ >> shift) & 0xff) == 0) continue;
    std::size_t* c = count[digit];
    for (int d = 0; d < 256; ++d) c[d + 1] += c[d];
    for (const Key& k : a) b[c[(k.key >> shift) & 0xff]++] = k;
    a.swap(b);
  }
  benchmark::DoNotOptimize(a.data());
  benchmark::DoNotOptimize(pairs);
  selected.clear();
}

template <Matches (*Make)(std::int32_t)>
void BM_select(benchmark::State& state, SelectFn select) {
  const Matches m = Make(static_cast<std::int32_t>(state.range(0)));
  const std::int32_t count = static_cast<std::int32_t>(m.scores.size());
  std::vector<std::int32_t> selected;
  for (auto _ : state) {
    selected.clear();
    select(m.scores.data(), count, m.pairs.data(), selected);
    benchmark::DoNotOptimize(selected.data());
  }
  state.counters["n"] = count;
  state.counters["picks"] = static_cast<double>(selected.size());
}

// ---- project_elastic_net inputs ----

struct Vector {
  std::vector<double> x;
  double alpha;
  double radius;
};

constexpr double kAlpha = 0.5;

double enet_size(const std::vector<double>& v) {
  double s = 0.0;
  for (double e : v) s += ((e * kAlpha) * e) + (e * (1.0 - kAlpha));
  return s;
}

// A radius at which the projection keeps about `keep` of the entries of an
// x drawn uniformly from [lo, 1].
Vector uniform_vector(std::int32_t n, double lo, double keep, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(lo, 1.0);
  Vector v{std::vector<double>(static_cast<std::size_t>(n)), kAlpha, 0.0};
  for (double& e : v.x) e = u(rng);
  const double shift = 1.0 - keep * (1.0 - std::max(lo, 0.0));
  const double mu = shift * 2.0 / (1.0 - kAlpha);
  std::vector<double> w(v.x.size());
  for (std::size_t i = 0; i < w.size(); ++i) {
    w[i] = std::max(0.0, (v.x[i] - shift) / (1.0 + mu * kAlpha));
  }
  v.radius = enet_size(w);
  return v;
}

Vector nonnegative(std::int32_t n) { return uniform_vector(n, 0.0, 0.15, 4); }
Vector with_negatives(std::int32_t n) { return uniform_vector(n, -1.0, 0.15, 5); }

// Values crowded just below 1 with a tiny alpha and radius: every pass
// removes only a slice of the smallest, so a call makes 10 to 20 passes.
Vector many_passes(std::int32_t n) {
  Vector v{std::vector<double>(static_cast<std::size_t>(n)), 1e-6, 3e-10};
  for (std::int32_t i = 0; i < n; ++i) {
    v.x[static_cast<std::size_t>(i)] = std::pow((i + 1.0) / n, 1e-4);
  }
  return v;
}

template <Vector (*Make)(std::int32_t)>
void BM_project(benchmark::State& state, ProjectFn project) {
  const std::int32_t n = static_cast<std::int32_t>(state.range(0));
  const Vector v = Make(n);
  std::vector<double> proj(v.x.size());
  std::int32_t iters = 0;
  for (auto _ : state) {
    project(v.x.data(), n, v.alpha, v.radius, proj.data(), &iters);
    benchmark::DoNotOptimize(proj.data());
  }
  // The closed-form pass and the refinements.
  state.counters["passes"] = iters + 1.0;
  state.counters["elem_passes"] = static_cast<double>(n) * (iters + 1.0);
}

// ---- project_elastic_net_columns inputs ----

using ColumnsFn = void (*)(const double*, std::int32_t, std::int32_t, double, const double*, bool,
                           double*, std::int32_t*, int);

// Random columns with a third of their entries negative, in the unit ball's
// neighbourhood: a few passes each. Args: rows, columns, threads.
void BM_columns(benchmark::State& state, ColumnsFn columns) {
  const auto rows = static_cast<std::int32_t>(state.range(0));
  const auto cols = static_cast<std::int32_t>(state.range(1));
  const int threads = static_cast<int>(state.range(2));
  std::mt19937_64 rng(10);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> x(static_cast<std::size_t>(rows) * cols), proj(x.size());
  for (double& v : x) v = (normal(rng) + 0.3) * (1.1 / std::sqrt(rows));
  std::vector<std::int32_t> iters(static_cast<std::size_t>(cols));
  const double radius = 1.0;
  for (auto _ : state) {
    columns(x.data(), rows, cols, 0.5, &radius, false, proj.data(), iters.data(), threads);
    benchmark::DoNotOptimize(proj.data());
  }
  double passes = 0;
  for (std::int32_t i : iters) passes += i + 1.0;
  state.counters["elem_passes"] = passes * rows;
}

// Today's core without a stop check, as the benchmarks call it.
void core_columns(const double* x, std::int32_t rows, std::int32_t cols, double alpha,
                  const double* radius, bool radius_per_column, double* proj, std::int32_t* iters,
                  int threads) {
  project_elastic_net_columns(x, rows, cols, alpha, radius, radius_per_column, proj, iters,
                              threads);
}

// The same on one thread with a set of vector lanes forced (the same bits
// whichever): what each set gains over one column at a time.
void BM_columns_by_lanes(benchmark::State& state, ballcast_columns::Lanes lanes) {
  ballcast_columns::force_lanes(lanes);
  BM_columns(state, core_columns);
  ballcast_columns::unforce_lanes();
}

// Collects every run so that the end of the output can put each real core's
// run beside the literal form's on the same input, with the ratio of their
// times and the measure of throughput that suits the core.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colour only on a terminal, so that redirected output stays plain.
  RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

  // With --benchmark_repetitions, each input's median stands for it.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type == Run::RT_Aggregate && !median) continue;
      const std::string name = r.run_name.str();
      if (runs_.count(name) == 0) order_.push_back(name);
      Entry& e = runs_[name];
      if (e.median && !median) continue;
      e.median = median;
      e.ns = r.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit);
      for (const auto& [counter, value] : r.counters) e.counters[counter] = value.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-44s %11s %11s %8s %12s %9s %11s %8s %8s %8s %8s %8s\n", "input", "core (us)",
                "prev (us)", "ratio", "literal (us)", "ratio", "sorted (us)", "ratio", "/sort",
                "/radix", "/read", "picks");
    // The selection on the cores allowed has a row of its own, beside the
    // same yardsticks, and its gain over the one-thread core.
    for (const std::string& name : order_) {
      const bool all_cores = name.rfind("cores/", 0) == 0;
      if (name.rfind("core/", 0) != 0 && !all_cores) continue;
      const Entry& core = runs_.at(name);
      const std::string input = name.substr(name.find('/') + 1);
      const std::string shown = all_cores ? input + " (cores)" : input;
      std::printf("%-44s %11.1f ", shown.c_str(), core.ns * 1e-3);
      // Each yardstick's time and how many times the core's it is; for one
      // read of the inputs, how many reads the core takes.
      for (const char* yardstick : {"previous/", "literal/", "sort_walk/"}) {
        const int width = yardstick[0] == 'l' ? 12 : 11;
        const auto other = runs_.find(yardstick + input);
        if (other == runs_.end()) {
          std::printf("%*s %8s ", width, "-", "-");
        } else {
          std::printf("%*.1f %7.2fx ", width, other->second.ns * 1e-3, other->second.ns / core.ns);
        }
      }
      // How many bare sorts of the pickable candidates the core takes, and
      // how many reads of the inputs.
      for (const char* floor : {"bare_sort/", "radix_sort/", "read/"}) {
        const auto other = runs_.find(floor + input);
        if (other == runs_.end()) {
          std::printf("%8s ", "-");
        } else if (floor[0] != 'r' || floor[1] == 'a') {
          std::printf("%7.2fx ", core.ns / other->second.ns);
        } else {
          std::printf("%7.0fx ", core.ns / other->second.ns);
        }
      }
      if (all_cores) {
        std::printf("%8.0f  %.2fx one thread\n", core.counters.at("picks"),
                    runs_.at("core/" + input).ns / core.ns);
      } else if (core.counters.count("picks")) {
        std::printf("%8.0f\n", core.counters.at("picks"));
      } else {
        std::printf("%5.2f ns/elem/pass\n", core.ns / core.counters.at("elem_passes"));
      }
    }
    // Each set of vector lanes against one column at a time.
    const std::string per_column =
        "lanes_" + ballcast_columns::lanes_name(ballcast_columns::Lanes::per_column) + "/";
    bool heading = false;
    for (const std::string& name : order_) {
      if (name.rfind(per_column, 0) != 0) continue;
      const std::string input = name.substr(per_column.size());
      if (!heading) {
        std::printf("\n%-44s", "input, one thread, by lanes (us, and gain)");
        for (const ballcast_columns::Lanes lanes : ballcast_columns::lanes_here()) {
          std::printf(" %20s", ballcast_columns::lanes_name(lanes).c_str());
        }
        std::printf("\n");
        heading = true;
      }
      const double base = runs_.at(name).ns;
      std::printf("%-44s", input.c_str());
      for (const ballcast_columns::Lanes lanes : ballcast_columns::lanes_here()) {
        const double ns = runs_.at("lanes_" + ballcast_columns::lanes_name(lanes) + "/" + input).ns;
        std::printf(" %11.1f (%5.2fx)", ns * 1e-3, base / ns);
      }
      std::printf("\n");
    }
  }

 private:
  struct Entry {
    double ns = 0;
    bool median = false;
    std::map<std::string, double> counters;
  };
  std::map<std::string, Entry> runs_;
  std::vector<std::string> order_;  // as the runs came
};

// The selection inputs with their sizes; the literal form, whose cost grows
// with n times the picks, runs only up to `literal_up_to`.
struct SelectInput {
  const char* name;
  void (*run)(benchmark::State&, SelectFn);
  std::vector<std::int64_t> sizes;
  std::int64_t literal_up_to;
};

// Registers `fn` run by `run` on `args` as prefix/what, timed in
// microseconds.
template <class Run, class Fn>
void add(const char* prefix, const std::string& what, Run run, Fn fn,
         const std::vector<std::int64_t>& args) {
  benchmark::RegisterBenchmark((std::string(prefix) + "/" + what).c_str(), run, fn)
      ->Args(args)
      ->Unit(benchmark::kMicrosecond);
}

// With `long_mode`, the selection at 1.6e7 candidates too.
void register_all(bool long_mode) {
  // The sizes users run, 4e3 to 1e5 candidates (2000 to 20000 keypoints
  // with 2 to 5 candidates each), and beyond.
  const SelectInput inputs[] = {
      {"distinct", BM_select<distinct>, {4000, 10000, 50000, 100000, 1000000}, 10000},
      {"sparse", BM_select<sparse_lists>, {1000, 4000, 10000, 50000, 100000, 1000000}, 100000},
      {"dense", BM_select<dense_pairs>, {10000, 250000, 1000000}, 1000000},
      {"ties_zero_nan", BM_select<ties_and_blanks>, {4000, 10000, 50000, 100000}, 100000},
      {"nearest1", BM_select<nearest<1>>, {2000, 20000}, 20000},
      {"nearest2", BM_select<nearest<2>>, {2000, 5000, 25000, 50000}, 20000},
      {"nearest5", BM_select<nearest<5>>, {800, 2000, 10000, 20000, 200000}, 20000},
      {"one_endpoint", BM_select<one_endpoint>, {1000000}, 1000000},
      {"interleaved_rivals", BM_select<interleaved_rivals>, {100000, 1000000}, 100000},
      {"ascending", BM_select<ascending>, {10000, 100000}, 10000},
      {"rank_blocks", BM_select<rank_blocks>, {8192, 100000, 1000000}, 100000},
      {"colliding_labels", BM_select<colliding_labels>, {4000, 100000, 1000000}, 0},
      {"spread_labels", BM_select<spread_labels>, {10000, 100000, 1000000}, 0},
      {"halves", BM_select<halves>, {10000, 100000, 1000000}, 0},
      {"filtered_lists", BM_select<filtered_lists>, {10000, 100000, 1000000}, 0},
      // How the cost grows past a million; the smoke run leaves these out.
      {"large_distinct", BM_select<distinct>, {2000000, 4000000, 8000000}, 0},
      {"large_sparse", BM_select<sparse_lists>, {2000000, 4000000, 8000000}, 0},
      {"large_ties_zero_nan", BM_select<ties_and_blanks>, {4000000, 8000000}, 0},
      // Five nearest neighbours of 4e5 to 1.6e6 keypoints: 2e6 to 8e6 candidates.
      {"large_nearest5", BM_select<nearest<5>>, {400000, 800000, 1600000}, 0},
      {"large_rank_blocks", BM_select<rank_blocks>, {8000000}, 0},
      {"large_dense", BM_select<dense_pairs>, {8000000}, 0},
      {"large_spread_labels", BM_select<spread_labels>, {8000000}, 0},
      {"large_filtered_lists", BM_select<filtered_lists>, {8000000}, 0},
  };
  // The long mode's largest inputs, 1.6e7 candidates.
  const SelectInput long_inputs[] = {
      {"large_distinct", BM_select<distinct>, {16000000}, 0},
      {"large_sparse", BM_select<sparse_lists>, {16000000}, 0},
      {"large_nearest5", BM_select<nearest<5>>, {3200000}, 0},
      {"large_rank_blocks", BM_select<rank_blocks>, {16000000}, 0},
      {"large_ties_zero_nan", BM_select<ties_and_blanks>, {16000000}, 0},
      {"large_spread_labels", BM_select<spread_labels>, {16000000}, 0},
  };
  const struct {
    const char* prefix;
    SelectFn select;
  } selectors[] = {
    {"core",
     [](const double* scores, std::int32_t n, const double* pairs,
        std::vector<std::int32_t>& selected) { select_matches(scores, n, pairs, selected); }},
    // On the threads the work pays for, up to the cores allowed (taskset),
    // as the entry point calls it.
    {"cores",
     [](const double* scores, std::int32_t n, const double* pairs,
        std::vector<std::int32_t>& selected) {
       select_matches(scores, n, pairs, selected, nullptr, nullptr, 0);
     }},
#if defined(SIFTCAST_BENCH_PREVIOUS)
    {"previous",
     [](const double* scores, std::int32_t n, const double* pairs,
        std::vector<std::int32_t>& selected) {
       previous_select_matches(scores, n, pairs, selected, nullptr, nullptr, 1);
     }},
    {"previous_cores",
     [](const double* scores, std::int32_t n, const double* pairs,
        std::vector<std::int32_t>& selected) {
       previous_select_matches(scores, n, pairs, selected, nullptr, nullptr, 0);
     }},
#endif
    {"literal", literal_select_matches},
    {"sort_walk", sort_then_walk_select_matches},
    {"bare_sort", bare_sort},
    {"radix_sort", radix_sort},
    {"read", read_inputs}
  };
  // Each input's runs side by side, so that a machine whose load changes
  // over the run weighs on the core and its yardsticks alike.
  const auto add_selections = [&](const SelectInput& in) {
    for (const std::int64_t size : in.sizes) {
      const bool large = std::string(in.name).rfind("large_", 0) == 0;
      for (const auto& f : selectors) {
        if (f.select == literal_select_matches && size > in.literal_up_to) continue;
        // One read of the inputs only where cost is compared with it: at
        // the largest sizes; a bare sort there and at a million; the floor
        // of ordering at every size.
        if (f.select == read_inputs && !large) continue;
        if (f.select == bare_sort && !large && size < 200000) continue;
        add(f.prefix, std::string("select_matches/") + in.name, in.run, f.select, {size});
      }
    }
  };
  for (const SelectInput& in : inputs) add_selections(in);
  if (long_mode) {
    for (const SelectInput& in : long_inputs) add_selections(in);
  }

  const struct {
    const char* prefix;
    ProjectFn project;
  } projectors[] = {
    {"core", [](const double* x, std::int32_t n, double alpha, double radius, double* proj,
                std::int32_t* iters) { project_elastic_net(x, n, alpha, radius, proj, iters); }},
#if defined(SIFTCAST_BENCH_PREVIOUS)
    {"previous",
     [](const double* x, std::int32_t n, double alpha, double radius, double* proj,
        std::int32_t* iters) {
       previous_project_elastic_net(x, n, alpha, radius, proj, iters, nullptr, nullptr);
     }},
#endif
    {"literal", literal_project_elastic_net}
  };
  const struct {
    const char* name;
    void (*run)(benchmark::State&, ProjectFn);
    std::vector<std::int64_t> sizes;
  } vectors[] = {
      {"nonnegative", BM_project<nonnegative>, {100, 1000, 10000, 100000, 1000000, 10000000}},
      {"negatives", BM_project<with_negatives>, {100000, 1000000, 10000000}},
      {"many_passes", BM_project<many_passes>, {10000, 100000, 1000000}},
  };
  for (const auto& in : vectors) {
    for (const std::int64_t size : in.sizes) {
      for (const auto& f : projectors) {
        add(f.prefix, std::string("project_elastic_net/") + in.name, in.run, f.project, {size});
      }
    }
  }

  const struct {
    const char* prefix;
    ColumnsFn columns;
  } columners[] = {
    {"core", core_columns},
#if defined(SIFTCAST_BENCH_PREVIOUS)
    {"previous",
     [](const double* x, std::int32_t rows, std::int32_t cols, double alpha, const double* radius,
        bool radius_per_column, double* proj, std::int32_t* iters, int threads) {
       previous_project_elastic_net_columns(x, rows, cols, alpha, radius, radius_per_column, proj,
                                            iters, threads, nullptr, nullptr);
     }},
#endif
  };
  const std::vector<std::int64_t> shapes[] = {
      {64, 10000, 1}, {64, 10000, 4}, {1000, 1000, 1}, {10, 100000, 1}};
  for (const auto& shape : shapes) {
    for (const auto& f : columners) {
      add(f.prefix, "project_elastic_net_columns", BM_columns, f.columns, shape);
    }
    if (shape[2] != 1) continue;
    for (const ballcast_columns::Lanes lanes : ballcast_columns::lanes_here()) {
      const std::string name = "lanes_" + ballcast_columns::lanes_name(lanes);
      add(name.c_str(), "project_elastic_net_columns", BM_columns_by_lanes, lanes, shape);
    }
  }
}

}  // namespace

// `--long` (ours, before Google Benchmark's options) adds the largest inputs.
int main(int argc, char** argv) {
  const bool long_mode = argc > 1 && std::string(argv[1]) == "--long";
  if (long_mode) {
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  benchmark::Initialize(&argc, argv);
  register_all(long_mode);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
