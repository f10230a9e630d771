// The projection of one group of columns, a column in each lane, written
// once for every set of lanes: included by lanes.cpp inside each set's
// target region, in a namespace of its own whose `Ops` gives the set's
// operations (V a register of doubles, M a mask of lanes); so it has no
// include guard. No lambdas and no calls out, so that everything here is
// compiled for the set's unit.
//
// Each step mirrors project_elastic_net's for one column, in its order:
// the size's chain of additions in ascending row order, the closed-form
// multiplier and its soundness check (ballcast::closed_form_holds), and the
// sweeps that drop the entries whose w is below zero. Entries that left
// stay in place with their lane's bit cleared in `active`; adding +0.0
// for them is exact, as in the one-column sweep.

using V = Ops::V;
using M = Ops::M;

// An entry's contribution to the size: ((v alpha) v) + v (1 - alpha).
inline V term(V v, V alpha, V one_minus_alpha) {
  return Ops::add(Ops::mul(Ops::mul(v, alpha), v), Ops::mul(v, one_minus_alpha));
}

// The coefficient m for k active entries: ((k / 2) q) + p.
inline V coefficient(V k, V q, V p) {
  return Ops::add(Ops::mul(Ops::mul(k, Ops::set1(0.5)), q), p);
}

// The lanes where ballcast::closed_form_holds(m, d, h, mu, alpha) is false,
// with o = m alpha.
inline M closed_form_fails(V m, V d, V h, V mu, V o, V alpha) {
  const V zero = Ops::set1(0.0);
  const M nan_m_or_d = Ops::mor(Ops::unordered(m, m), Ops::unordered(d, d));
  const M d_nonzero = Ops::neq(d, zero);
  const M tiny_o = Ops::mand(Ops::lt(o, Ops::set1(DBL_MIN)), d_nonzero);
  const M mu_not_finite = Ops::mnot(Ops::lt(Ops::abs(mu), Ops::set1(HUGE_VAL)));
  const V least = Ops::mul(m, Ops::set1(0x1p-16));
  const M few_bits = Ops::mnot(Ops::ge(Ops::abs(Ops::sub(m, h)), least));
  const M g_small = Ops::mand(
      Ops::lt(d, zero), Ops::lt(Ops::add(m, Ops::mul(Ops::mul(alpha, Ops::set1(2.0)), d)), least));
  return Ops::mandnot(nan_m_or_d, Ops::mor(Ops::mor(tiny_o, mu_not_finite),
                                           Ops::mand(d_nonzero, Ops::mor(few_bits, g_small))));
}

// What a sweep leaves in each lane: the size over the entries that stay,
// summed in row order, and how many left.
struct Swept {
  V size;
  V removed;
};

// One sweep of every row: an active entry whose w = (v - shift) / scale is
// below zero leaves. That is told by v - shift alone, without the quotient,
// and exactly, wherever the scale is above zero and finite (or NaN, with the
// shift): for a scale below 2, a difference below zero is at most -2^-1074
// and its quotient cannot round to -0.0; for a scale of 2 or more, mu alpha
// is at least 1, so shift / scale = mu (1 - alpha) / (2 (mu alpha + 1)) is
// at least (1 - alpha) / (4 alpha) >= 2^-55, and a difference from the
// shift of at least half its ulp gives a quotient of at least 2^-108. NaN
// in the scale comes with NaN in the shift, and then in the difference.
Swept sweep(const double* values, double* active, std::size_t rows, V shift, V alpha,
            V one_minus_alpha) {
  const V zero = Ops::set1(0.0);
  const V one = Ops::set1(1.0);
  V size = zero;
  V removed = zero;
  for (std::size_t i = 0; i < rows; ++i) {
    const V v = Ops::load(values + i * Ops::kLanes);
    M in = Ops::load_mask(active, i);
    const M leaves = Ops::lt_within(in, Ops::sub(v, shift), zero);
    in = Ops::mandnot(leaves, in);
    Ops::store_mask(active, i, in);
    size = Ops::masked_add(size, in, term(v, alpha, one_minus_alpha));
    removed = Ops::masked_add(removed, leaves, one);
  }
  return Swept{size, removed};
}

// The lanes whose scale lies outside (0, +infinity) and is not NaN. Where
// the closed form holds that cannot be (an infinite multiplier fails its
// check, and a d < 0 whose scale could round to zero or below cancels, which
// the check catches too); such a lane would go to the caller all the same.
inline M scale_out_of_range(V scale) {
  const M positive = Ops::mand(Ops::lt(Ops::set1(0.0), scale), Ops::lt(scale, Ops::set1(HUGE_VAL)));
  return Ops::mnot(Ops::mor(positive, Ops::unordered(scale, scale)));
}

// Asks for the cache line that holds *p.
inline void fetch_ahead(const double* p) {
  _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
}

unsigned project_group(const ballcast_columns::LaneGroup& group, double* work) {
  constexpr int kLanes = Ops::kLanes;
  // Rows moved between the columns and the lanes at once: a cache line of
  // each column.
  constexpr std::size_t kBlockRows = 8;
  const std::size_t rows = static_cast<std::size_t>(group.rows);
  const std::size_t group_size = rows * kLanes;  // from a column to the next group's
  double* const values = work;                   // row i's entries at values + i kLanes
  double* const active = work + rows * kLanes;   // their masks, as Ops keeps them

  const V alpha = Ops::set1(group.alpha);
  const V one_minus_alpha = Ops::set1(1.0 - group.alpha);
  const V q = Ops::set1((1.0 - group.alpha) * (1.0 - group.alpha));
  const V zero = Ops::set1(0.0);
  const V one = Ops::set1(1.0);
  const V two = Ops::set1(2.0);
  const V half = Ops::set1(0.5);
  double lane_radius[kLanes];
  for (int c = 0; c < kLanes; ++c) {
    lane_radius[c] = group.radius[group.radius_per_column ? c : 0];
  }
  const V radius = Ops::load(lane_radius);

  // The columns side by side, a block of rows at a time so that the block
  // stays in the cache while every column adds to it, and their sizes.
  V size = zero;
  for (std::size_t begin = 0; begin < rows; begin += kBlockRows) {
    const std::size_t end = begin + kBlockRows < rows ? begin + kBlockRows : rows;
    for (int c = 0; c < kLanes; ++c) {
      const double* column = group.x + static_cast<std::size_t>(c) * rows;
      // The columns are read once, from memory as a rule, in short runs of
      // many columns that the processor's own guesses miss: the next
      // group's block is asked for now, a group's work ahead.
      if (group.next_follows) fetch_ahead(column + group_size + begin);
      for (std::size_t i = begin; i < end; ++i) values[i * kLanes + c] = column[i];
    }
    for (std::size_t i = begin; i < end; ++i) {
      size = Ops::add(size, term(Ops::load(values + i * kLanes), alpha, one_minus_alpha));
      Ops::store_mask(active, i, Ops::all());
    }
  }

  // Inside the ball: copied. On its edge with an infinite size, whether
  // to copy turns on the entries: left to the caller.
  const M copy = Ops::lt(size, radius);
  M alone = Ops::mand(Ops::eq(radius, size), Ops::eq(Ops::abs(size), Ops::set1(HUGE_VAL)));
  M live = Ops::mnot(Ops::mor(copy, alone));

  // The closed-form pass, every entry active.
  const V p = Ops::mul(Ops::mul(radius, two), alpha);
  V k = Ops::set1(static_cast<double>(group.rows));
  V m = coefficient(k, q, p);
  V d = Ops::sub(size, radius);
  V disc = Ops::add(Ops::mul(Ops::mul(Ops::mul(alpha, two), m), d), Ops::mul(m, m));
  V h = Ops::sqrt(disc);
  V o = Ops::mul(m, alpha);
  V mu = Ops::div(Ops::sub(m, h), Ops::neg(o));
  V shift = Ops::mul(Ops::mul(mu, one_minus_alpha), half);
  V scale = Ops::add(Ops::mul(mu, alpha), one);
  alone = Ops::mor(alone, Ops::mand(live, Ops::mor(closed_form_fails(m, d, h, mu, o, alpha),
                                                   scale_out_of_range(scale))));
  live = Ops::mandnot(alone, live);
  V passes = zero;

  // Sweeps until no live lane removes an entry. The other lanes sweep too,
  // and what they remove counts for nothing: a lane that finished keeps
  // its last pass, which removes nothing again and whose w are its result;
  // the results of a lane copied or left to the caller are not used.
  while (Ops::any(live)) {
    const Swept swept = sweep(values, active, rows, shift, alpha, one_minus_alpha);
    live = Ops::mandnot(Ops::eq(swept.removed, zero), live);
    if (!Ops::any(live)) break;
    // A refinement pass over the k entries left.
    passes = Ops::masked_add(passes, live, one);
    k = Ops::sub(k, swept.removed);
    m = coefficient(k, q, p);
    o = Ops::mul(m, alpha);
    d = Ops::sub(swept.size, radius);
    disc = Ops::add(Ops::mul(Ops::mul(o, two), d), Ops::mul(m, m));
    h = Ops::sqrt(disc);
    mu = Ops::div(Ops::sub(m, h), Ops::neg(o));
    // A lane that finished gets its last pass again, from the same count
    // and the same size summed in the same order.
    shift = Ops::mul(Ops::mul(mu, one_minus_alpha), half);
    scale = Ops::add(Ops::mul(mu, alpha), one);
    const M fails = Ops::mand(
        live, Ops::mor(closed_form_fails(m, d, h, mu, o, alpha), scale_out_of_range(scale)));
    alone = Ops::mor(alone, fails);
    live = Ops::mandnot(fails, live);
  }

  // The result: x where copied, else the last pass's w for the entries
  // still active and +0.0 for the others.
  double block[kBlockRows * kLanes];
  for (std::size_t begin = 0; begin < rows; begin += kBlockRows) {
    const std::size_t end = begin + kBlockRows < rows ? begin + kBlockRows : rows;
    for (std::size_t i = begin; i < end; ++i) {
      const V v = Ops::load(values + i * kLanes);
      const V w = Ops::keep(Ops::load_mask(active, i), Ops::div(Ops::sub(v, shift), scale));
      Ops::store(block + (i - begin) * kLanes, Ops::select(copy, v, w));
    }
    for (int c = 0; c < kLanes; ++c) {
      double* column = group.proj + static_cast<std::size_t>(c) * rows;
      // As for x: the lines the next group will write.
      if (group.next_follows) fetch_ahead(column + group_size + begin);
      for (std::size_t i = begin; i < end; ++i) column[i] = block[(i - begin) * kLanes + c];
    }
  }
  double lanes[kLanes];
  Ops::store(lanes, passes);
  for (int c = 0; c < kLanes; ++c) group.iters[c] = static_cast<std::int32_t>(lanes[c]);
  return Ops::bits(alone);
}
