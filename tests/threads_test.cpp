// The three cores called at once from many threads, each on data of its
// own (ballcast_columns with two threads of its own in each): every result
// must equal the one computed on a single thread. Built under
// ThreadSanitizer as well, which reports any shared state.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "project_columns.h"
#include "project_elastic_net.h"
#include "select_matches.h"
#include "test_helpers.h"

namespace {

struct Job {
  std::vector<double> scores, pairs, x;
  double alpha = 0.5, radius = 1.0;
  std::vector<std::int32_t> selected;
  std::vector<double> proj;
  std::int32_t iters = -1;
  std::vector<double> columns_proj;  // x as 4 columns
  std::vector<std::int32_t> columns_iters = std::vector<std::int32_t>(4, -1);

  void run(int repeats) {
    for (int r = 0; r < repeats; ++r) {
      selected.clear();
      select_matches(scores.data(), static_cast<std::int32_t>(scores.size()), pairs.data(),
                     selected);
      project_elastic_net(x.data(), static_cast<std::int32_t>(x.size()), alpha, radius, proj.data(),
                          &iters);
      project_elastic_net_columns(x.data(), static_cast<std::int32_t>(x.size() / 4), 4, alpha,
                                  &radius, false, columns_proj.data(), columns_iters.data(), 2);
    }
  }
};

Job make_job(std::mt19937_64& rng) {
  Job job;
  const std::size_t n = 200 + rng() % 2000;
  std::uniform_real_distribution<double> u(-0.2, 1.0);
  for (std::size_t i = 0; i < n; ++i) {
    job.scores.push_back(u(rng));
    job.pairs.push_back(static_cast<double>(rng() % 50));
    job.pairs.push_back(static_cast<double>(rng() % 50));
    job.x.push_back(u(rng));
  }
  job.alpha = 0.1 + 0.8 * std::uniform_real_distribution<double>(0, 1)(rng);
  job.radius = 0.5 + 5.0 * std::uniform_real_distribution<double>(0, 1)(rng);
  job.proj.assign(n, 0.0);
  job.columns_proj.assign(n, 0.0);
  return job;
}

TEST(Threads, SeparateDataGiveTheSingleThreadedResults) {
  std::mt19937_64 rng(31);
  const unsigned threads = 16;
  std::vector<Job> jobs, expected;
  for (unsigned t = 0; t < threads; ++t) jobs.push_back(make_job(rng));
  expected = jobs;
  for (Job& job : expected) job.run(1);

  std::vector<std::thread> pool;
  for (Job& job : jobs) pool.emplace_back([&job] { job.run(20); });
  for (std::thread& t : pool) t.join();

  for (unsigned t = 0; t < threads; ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    EXPECT_EQ(jobs[t].selected, expected[t].selected);
    EXPECT_EQ(jobs[t].iters, expected[t].iters);
    EXPECT_EQ(jobs[t].columns_iters, expected[t].columns_iters);
    EXPECT_TRUE(test_helpers::same_bits(jobs[t].columns_proj, expected[t].columns_proj));
    EXPECT_TRUE(test_helpers::same_bits(jobs[t].proj, expected[t].proj));
  }
}

}  // namespace
