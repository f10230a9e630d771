// Calls the three installed cores and checks their answers on small problems.
#include <siftcast/project_columns.h>
#include <siftcast/project_elastic_net.h>
#include <siftcast/select_matches.h>

#include <cstdio>
#include <vector>

// Solves one small problem with each of the three installed cores and compares the results exactly
// with fixed answers, printing a summary. The exit status is 0 when all of them match and 1
// otherwise. The iteration and pass counts start at -1, so one left unwritten fails the
// comparison.
int main() {
  const double scores[] = {0.9, 0.9, 0.5, 0.8};
  // Each candidate is a pair: (1,1), (1,2), (2,2), (3,1). Candidate 0 wins the tie at 0.9, ruling
  // out 1 and 3, so 0 and 2 remain.
  const double pairs[] = {1, 1, 1, 2, 2, 2, 3, 1};
  std::vector<std::int32_t> selected;
  select_matches(scores, 4, pairs, selected);

  const double x[] = {2.0, 0.5, 0.0};
  double proj[3];
  std::int32_t iters = -1;
  project_elastic_net(x, 3, 0.25, 1.0, proj, &iters);

  const double columns[] = {2.0, 0.5, 0.0, 4.0, 0.0, 0.0};
  const double radius = 1.0;
  double projected[6];
  std::int32_t passes[2] = {-1, -1};
  project_elastic_net_columns(columns, 3, 2, 0.25, &radius, false, projected, passes, 2);

  const bool ok = projected[0] == 1.0 && projected[3] == 1.0 && passes[0] == 2 && passes[1] == 1 &&
                  selected == std::vector<std::int32_t>{0, 2} && proj[0] == 1.0 && proj[1] == 0.0 &&
                  proj[2] == 0.0 && iters == 2;
  std::printf(
      "select_matches picked %zu, project_elastic_net took %d passes, "
      "project_elastic_net_columns %d and %d: %s\n",
      selected.size(), iters, passes[0], passes[1], ok ? "as expected" : "WRONG");
  return ok ? 0 : 1;
}
