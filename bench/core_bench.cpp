// Benchmarks of both cores against their literal forms on the same inputs.
// After the usual table it prints, for every input, how many times faster
// the real core ran than the literal form.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "literal_cores.h"
#include "project_elastic_net.h"
#include "select_matches.h"

namespace {

using SelectFn = void (*)(const double*, std::int32_t, const double*, std::vector<std::int32_t>&);
using ProjectFn = void (*)(const double*, std::int32_t, double, double, double*, std::int32_t*);

// ---- select_matches inputs ----

struct Matches {
  std::vector<double> scores;
  std::vector<double> pairs;
};

// F features with 5 candidates each, second endpoints drawn at random.
Matches sparse_lists(std::int32_t n) {
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> score(0.0, 1.0);
  const std::int32_t features = n / 5;
  std::uniform_int_distribution<std::int32_t> target(0, features - 1);
  Matches m;
  for (std::int32_t i = 0; i < n; ++i) {
    m.scores.push_back(score(rng));
    m.pairs.push_back(i / 5);
    m.pairs.push_back(target(rng));
  }
  return m;
}

// All F*F pairs between F features on each side.
Matches dense_pairs(std::int32_t n) {
  std::mt19937_64 rng(2);
  std::uniform_real_distribution<double> score(0.0, 1.0);
  const std::int32_t features = static_cast<std::int32_t>(std::lround(std::sqrt(n)));
  Matches m;
  for (std::int32_t a = 0; a < features; ++a) {
    for (std::int32_t b = 0; b < features; ++b) {
      m.scores.push_back(score(rng));
      m.pairs.push_back(a);
      m.pairs.push_back(b);
    }
  }
  return m;
}

// Sparse lists whose scores are mostly ties, zeros of both signs and NaN.
Matches ties_and_blanks(std::int32_t n) {
  Matches m = sparse_lists(n);
  std::mt19937_64 rng(3);
  const double values[] = {0.0, -0.0, std::numeric_limits<double>::quiet_NaN(), 0.5, 0.25};
  for (double& s : m.scores) s = values[rng() % 5];
  return m;
}

template <Matches (*Make)(std::int32_t)>
void BM_select(benchmark::State& state, SelectFn select) {
  const std::int32_t n = static_cast<std::int32_t>(state.range(0));
  const Matches m = Make(n);
  const std::int32_t count = static_cast<std::int32_t>(m.scores.size());
  std::vector<std::int32_t> selected;
  for (auto _ : state) {
    selected.clear();
    select(m.scores.data(), count, m.pairs.data(), selected);
    benchmark::DoNotOptimize(selected.data());
  }
  // The literal form visits every candidate in 2k + 1 scans for k picks.
  state.counters["picks"] = static_cast<double>(selected.size());
  state.counters["visits"] = (2.0 * static_cast<double>(selected.size()) + 1.0) * count;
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

// Collects every run so that the end of the output can put each real core's
// run beside the literal form's on the same input, with the ratio of their
// times and the measure of throughput that suits the core.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (runs_.count(r.benchmark_name()) == 0) order_.push_back(r.benchmark_name());
      Entry& e = runs_[r.benchmark_name()];
      e.ns = r.real_accumulated_time * 1e9 / static_cast<double>(r.iterations);
      for (const auto& [name, counter] : r.counters) e.counters[name] = counter.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-38s %12s %12s %8s %20s\n", "input", "core (us)", "literal (us)", "ratio",
                "core throughput");
    for (const std::string& name : order_) {
      if (name.rfind("core/", 0) != 0) continue;
      const Entry& core = runs_.at(name);
      const std::string input = name.substr(5);
      const auto literal = runs_.find("literal/" + input);
      if (literal == runs_.end()) continue;
      std::printf("%-38s %12.1f %12.1f %7.2fx ", input.c_str(), core.ns * 1e-3,
                  literal->second.ns * 1e-3, literal->second.ns / core.ns);
      if (core.counters.count("visits")) {
        std::printf("%11.2f visits/ns\n", core.counters.at("visits") / core.ns);
      } else {
        std::printf("%7.2f ns/elem/pass\n", core.ns / core.counters.at("elem_passes"));
      }
    }
  }

 private:
  struct Entry {
    double ns = 0;
    std::map<std::string, double> counters;
  };
  std::map<std::string, Entry> runs_;
  std::vector<std::string> order_;  // as the runs came
};

void register_all() {
  const struct {
    const char* prefix;
    SelectFn select;
    ProjectFn project;
  } forms[] = {{"core", select_matches, project_elastic_net},
               {"literal", literal_select_matches, literal_project_elastic_net}};
  for (const auto& f : forms) {
    const std::string p = f.prefix;
    benchmark::RegisterBenchmark((p + "/select_matches/sparse").c_str(), BM_select<sparse_lists>,
                                 f.select)
        ->Arg(1000)
        ->Arg(10000)
        ->Arg(25000)
        ->Arg(100000)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((p + "/select_matches/dense").c_str(), BM_select<dense_pairs>,
                                 f.select)
        ->Arg(10000)
        ->Arg(250000)
        ->Arg(1000000)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((p + "/select_matches/ties_zero_nan").c_str(),
                                 BM_select<ties_and_blanks>, f.select)
        ->Arg(10000)
        ->Arg(100000)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((p + "/project_elastic_net/nonnegative").c_str(),
                                 BM_project<nonnegative>, f.project)
        ->RangeMultiplier(10)
        ->Range(100, 10000000)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((p + "/project_elastic_net/negatives").c_str(),
                                 BM_project<with_negatives>, f.project)
        ->Arg(100000)
        ->Arg(1000000)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((p + "/project_elastic_net/many_passes").c_str(),
                                 BM_project<many_passes>, f.project)
        ->Arg(10000)
        ->Arg(100000)
        ->Arg(1000000)
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  register_all();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
