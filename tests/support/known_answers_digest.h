// One line of the known-answer table per problem: what it is, its name,
// the count that goes with its result (indices picked, or passes made) and
// the digest of the result, tab-separated.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "known_answers.h"
#include "project_columns.h"
#include "project_elastic_net.h"
#include "select_matches.h"

namespace known {

inline std::string line(const char* kind, const std::string& name, long count,
                        std::uint64_t digest) {
  char text[400];
  std::snprintf(text, sizeof text, "%s\t%s\t%ld\t%016" PRIx64, kind, name.c_str(), count, digest);
  return text;
}

// The columns of a matrix: the first projections across the range, cut or
// padded with zeros to 12 rows, one radius each, one alpha for all.
struct Columns {
  std::vector<double> x, radius;
  std::int32_t rows = 12, cols = 40;
};

inline Columns columns() {
  Columns c;
  for (std::int32_t j = 0; j < c.cols; ++j) {
    const Projection p = across_the_range(1000 + j);
    for (std::int32_t i = 0; i < c.rows; ++i)
      c.x.push_back(i < static_cast<std::int32_t>(p.x.size()) ? p.x[i] : 0.0);
    c.radius.push_back(p.radius);
  }
  return c;
}

// Every line, as this platform computes it.
inline std::vector<std::string> lines() {
  std::vector<std::string> out;
  for (const Selection& s : selections()) {
    std::vector<std::int32_t> selected;
    select_matches(s.scores.data(), static_cast<std::int32_t>(s.scores.size()), s.pairs.data(),
                   selected);
    Digest d;
    for (std::int32_t i : selected) d.word(static_cast<std::uint64_t>(i));
    out.push_back(line("select", s.name, static_cast<long>(selected.size()), d.h));
  }
  for (const Projection& p : projections()) {
    std::vector<double> proj(p.x.size());
    std::int32_t iters = -1;
    project_elastic_net(p.x.data(), static_cast<std::int32_t>(p.x.size()), p.alpha, p.radius,
                        proj.data(), &iters);
    Digest d;
    for (double v : proj) d.value(v);
    out.push_back(line("project", p.name, iters, d.h));
  }
  const Columns c = columns();
  for (int threads : {1, 4}) {
    std::vector<double> proj(c.x.size());
    std::vector<std::int32_t> iters(static_cast<std::size_t>(c.cols));
    project_elastic_net_columns(c.x.data(), c.rows, c.cols, 0.3, c.radius.data(), true, proj.data(),
                                iters.data(), threads);
    Digest d;
    long passes = 0;
    for (double v : proj) d.value(v);
    for (std::int32_t k : iters) passes += k;
    out.push_back(
        line("columns", "12x40 across the range, threads " + std::to_string(threads), passes, d.h));
  }
  return out;
}

}  // namespace known
