## Times the built modules against the plain Octave code that a user without
## them would write, on the same inputs in one run, checks that the results
## agree and prints the ratios. Run with the modules on the path
## (scripts/bench.sh does it); set quick = true first for a single timing of
## each, as the test suite does to keep the script working.

1;

if (! exist ("quick", "var"))
  quick = false;
endif

## pairsift without the module: sort the scores once and walk them from the
## top, marking the endpoints that are used.
function picked = sort_then_walk (x, c)
  x = x(:);
  [~, ~, a] = unique (c(1, :));
  [~, ~, b] = unique (c(2, :));
  used_a = false (max ([a(:); 0]), 1);
  used_b = false (max ([b(:); 0]), 1);
  [s, order] = sort (x, "descend");
  order = order(s > 0);
  picked = zeros (numel (order), 1);
  count = 0;
  for i = order'
    if (! used_a(a(i)) && ! used_b(b(i)))
      count += 1;
      picked(count) = i;
      used_a(a(i)) = true;
      used_b(b(i)) = true;
    endif
  endfor
  picked = picked(1:count);
endfunction

## ballcast without the module: the active-set loop, vectorised.
function [w, iters] = active_set_loop (x, alpha, radius)
  x = x(:);
  iters = 0;
  if (radius > sum (alpha * x.^2 + (1 - alpha) * x))
    w = x;
    return;
  endif
  active = true (size (x));
  do
    k = nnz (active);
    xa = x(active);
    m = k * (1 - alpha)^2 / 2 + 2 * radius * alpha;
    T = sum (alpha * xa.^2 + (1 - alpha) * xa);
    mu = (-m + sqrt (m^2 + 2 * alpha * m * (T - radius))) / (alpha * m);
    w = (x - mu * (1 - alpha) / 2) / (1 + mu * alpha);
    w(! active) = 0;
    leaving = active & w < 0;
    active(leaving) = false;
    again = any (leaving);
    iters += again;
  until (! again)
endfunction

## Both results, as the module must be asked for them.
function p = ballcast_both (x, alpha, radius)
  [p, it] = ballcast (x, alpha, radius);
endfunction

## The best of three timings of y = f (), each repeated to last at least 0.1 s.
function t = best_time (f, quick)
  if (quick)
    tic; y = f (); t = toc;
    return;
  endif
  reps = 1;
  do
    tic; for r = 1:reps, y = f (); endfor; t = toc;
    reps *= 4;
  until (t > 0.1)
  reps /= 4;
  t = t / reps;
  for k = 1:2
    tic; for r = 1:reps, y = f (); endfor; t = min (t, toc / reps);
  endfor
endfunction

rand ("seed", 7);
printf ("%-34s %12s %12s %8s\n", "input", "module (ms)", "Octave (ms)", "ratio");

## The module against the script on one problem: same picks, then times.
function compare_pairsift (label, x, c, quick)
  assert (pairsift (x, c), sort_then_walk (x, c));
  tm = best_time (@() pairsift (x, c), quick);
  to = best_time (@() sort_then_walk (x, c), quick);
  printf ("%-34s %12.3f %12.3f %7.2fx\n", label, 1e3 * tm, 1e3 * to, to / tm);
endfunction

function s = ifelse_text (c, a, b)
  if (c), s = a; else, s = b; endif
endfunction

## In a quick run, the smaller sizes alone.
function s = sizes (all, quick)
  s = all(1:(quick * 2 + ! quick * numel (all)));
endfunction

for n = sizes ([1000 5000 12500 25000 50000 100000 1000000], quick)
  ## Sparse candidate lists: 5 per feature, random second endpoints.
  x = rand (n, 1);
  c = [floor((0:n-1) / 5) + 1; randi(n / 5, 1, n)];
  compare_pairsift (sprintf ("pairsift sparse n=%d", n), x, c, quick);
endfor

if (! quick)
  ## At 1e7 candidates the script's walk would take minutes: set against
  ## Octave's own sort of the scores, what ordering them alone costs.
  n = 1e7;
  x = rand (n, 1);
  c = [floor((0:n-1) / 5) + 1; randi(n / 5, 1, n)];
  tm = best_time (@() pairsift (x, c), quick);
  ts = best_time (@() sort (x, "descend"), quick);
  printf ("%-34s %12.3f %12.3f %7.2fx  (Octave: sort (x, \"descend\") alone)\n",
          sprintf ("pairsift sparse n=%d", n), 1e3 * tm, 1e3 * ts, ts / tm);
  clear x c;
endif

for f = sizes ([100 500 1000], quick)
  ## Every pair between f features on each side.
  [a, b] = meshgrid (1:f, 1:f);
  compare_pairsift (sprintf ("pairsift dense n=%d", f * f), rand (f * f, 1), ...
                    [a(:)'; b(:)'], quick);
endfor

for f = sizes ([2000 8000 20000], quick)
  ## Shaped like feature matching: the 5 nearest neighbours of each of f
  ## keypoints (second endpoints near the keypoint's own), scored by a
  ## distance quantised to 1/256, so that exact ties are common.
  d = cumsum ([rand(1, f) * 0.5; rand(4, f) * 0.1]);
  x = round ((1 - d(:)) * 256) / 256;
  near = mod (repmat (0:f-1, 5, 1) + round (randn (5, f) * 20), f) + 1;
  c = [kron(1:f, ones(1, 5)); near(:)'];
  compare_pairsift (sprintf ("pairsift nearest5 n=%d", 5 * f), x, c, quick);
endfor

for n = sizes ([1e4 1e5 1e6], quick)
  ## Nonnegative vectors with a radius that keeps about 15% of the entries.
  x = rand (n, 1);
  alpha = 0.5;
  shift = 0.85;
  mu = 2 * shift / (1 - alpha);
  w = max (0, (x - shift) / (1 + mu * alpha));
  radius = sum (alpha * w.^2 + (1 - alpha) * w);
  [p, it] = ballcast (x, alpha, radius);
  [q, iq] = active_set_loop (x, alpha, radius);
  assert (it, iq);
  assert (max (abs (p - q)) < 1e-12);
  tm = best_time (@() ballcast_both (x, alpha, radius), quick);
  to = best_time (@() active_set_loop (x, alpha, radius), quick);
  printf ("%-34s %12.3f %12.3f %7.2fx\n", sprintf ("ballcast nonnegative n=%d", n), ...
          1e3 * tm, 1e3 * to, to / tm);
endfor

## ballcast_columns against the loop over the columns that a user would
## otherwise write, and on one thread against more. Two shapes of columns:
## "step", a dictionary's atoms in projected gradient descent, each a
## projection of the last step (nonnegative, sparse, on the ball) moved by a
## small gradient step; and "fresh", random columns with a third of their
## entries negative, which take more passes.
function P = loop_over_columns (X, alpha, radius)
  P = zeros (size (X));
  for j = 1:columns (X)
    [P(:, j), ~] = ballcast (X(:, j), alpha, radius);
  endfor
endfunction

## The same for a whole matrix as a user would write it without the module:
## the active-set loop over all columns at once, vectorised, each column
## left alone once a pass removes none of its entries.
function P = active_set_matrix (X, alpha, radius)
  P = X;
  todo = ! (radius > sum (alpha * X.^2 + (1 - alpha) * X, 1));
  active = true (size (X));
  while (any (todo))
    M = sum (active, 1) * (1 - alpha)^2 / 2 + 2 * radius * alpha;
    T = sum ((alpha * X.^2 + (1 - alpha) * X) .* active, 1);
    mu = (-M + sqrt (M.^2 + 2 * alpha * M .* (T - radius))) ./ (alpha * M);
    W = (X - mu * (1 - alpha) / 2) ./ (1 + mu * alpha);
    W(! active) = 0;
    leaving = active & W < 0;
    P(:, todo) = W(:, todo);
    active(:, todo) &= ! leaving(:, todo);
    todo &= any (leaving, 1);
  endwhile
endfunction

shapes = [64 10000; 1000 1000; 10 100000];
alpha = 0.5;
for s = 1:(quick * 1 + ! quick * rows (shapes))
  [m, n] = deal (shapes(s, 1), shapes(s, 2));
  fresh = (randn (m, n) + 0.3) * (1.1 / sqrt (m));
  step = ballcast_columns (abs (randn (m, n)) * (2 / sqrt (m)), alpha, 1);
  step += randn (m, n) * (0.02 / sqrt (m));
  for kind = {"step", step; "fresh", fresh}'
    X = kind{2};
    P = ballcast_columns (X, alpha, 1);
    assert (typecast (P(:), "uint64"), typecast (loop_over_columns (X, alpha, 1)(:), "uint64"));
    to = best_time (@() loop_over_columns (X, alpha, 1), quick);
    label = sprintf ("ballcast_columns %s %dx%d", kind{1}, m, n);
    ## Against the vectorised code, on one thread: the comparison a user of
    ## a whole matrix would make.
    V = active_set_matrix (X, alpha, 1);
    assert (max (abs (V(:) - P(:))) < 1e-9 * max (1, max (abs (P(:)))));
    tv = best_time (@() active_set_matrix (X, alpha, 1), quick);
    t1 = best_time (@() ballcast_columns (X, alpha, 1, 1), quick);
    printf ("%-34s %12.3f %12.3f %7.2fx\n", [label " 1 thr, vectorised"], 1e3 * t1, 1e3 * tv, tv / t1);
    for threads = [1 2 4 8 0]
      t = best_time (@() ballcast_columns (X, alpha, 1, threads), quick);
      name = ifelse_text (threads == 0, "default", sprintf ("%d thr", threads));
      printf ("%-34s %12.3f %12.3f %7.2fx\n", [label " " name], 1e3 * t, 1e3 * to, to / t);
    endfor
  endfor
endfor

## What a call costs beside Octave's own copy of its input, x + 0, which
## makes and fills a result of the same size: the part of the call that is
## the host's (making the result, taking it back) against the projection.
function s = ifelse_size (all, small, quick)
  s = all;
  if (quick)
    s = small;
  endif
endfunction
function [p, it] = project_in_ball (x)
  [p, it] = ballcast (x, 0.5, 1e300);
endfunction
for n = ifelse_size ([1e7 1e8], 1e5, quick)
  x = rand (n, 1);
  tp = best_time (@() ballcast_both (x, 0.5, 1), quick);
  tc = best_time (@() project_in_ball (x), quick);
  tx = best_time (@() x + 0, quick);
  printf ("%-34s %12.3f %12.3f %7.2fx\n", sprintf ("ballcast n=%d, x + 0", n), ...
          1e3 * tp, 1e3 * tx, tx / tp);
  printf ("%-34s %12.3f %12.3f %7.2fx\n", sprintf ("ballcast copied n=%d, x + 0", n), ...
          1e3 * tc, 1e3 * tx, tx / tc);
  clear x;
endfor
X = rand (64, 10000) * 0.3;
tb = best_time (@() ballcast_columns (X, 0.5, 1, 1), quick);
tx = best_time (@() X + 0, quick);
printf ("%-34s %12.3f %12.3f %7.2fx\n", "ballcast_columns 64x10000, X + 0", 1e3 * tb, 1e3 * tx, tx / tb);

## From two images' descriptors to kept matches: pairsift_candidates and
## pairsift against the recipe a user would otherwise write, the whole
## distance matrix, a sort of each row and the score 1 ./ (1 + dist), with
## the two nearest a keypoint; SIFT-like descriptors, whole numbers 0-255.
function m = recipe_matches (D1, D2, k)
  d = sqrt (max (0, sum (D1.^2, 2) + sum (D2.^2, 2)' - 2 * D1 * D2'));
  [dist, idx] = sort (d, 2);
  x = reshape (1 ./ (1 + dist(:, 1:k)'), [], 1);
  c = [repelem(1:rows (D1), k); reshape(idx(:, 1:k)', 1, [])];
  m = pairsift (x, c);
endfunction

function m = module_matches (D1, D2)
  [x, c] = pairsift_candidates (D1, D2, 1);
  m = pairsift (x, c);
endfunction

for n = sizes ([2000 10000], quick)
  n = n / (1 + 3 * quick);
  D1 = min (255, floor (-log (rand (n, 128)) * 25));
  D2 = min (255, max (0, D1(randperm (n), :) + round (randn (n, 128) * 3)));
  tm = best_time (@() module_matches (D1, D2), quick);
  to = best_time (@() recipe_matches (D1, D2, 2), quick);
  printf ("%-34s %12.3f %12.3f %7.2fx\n", sprintf ("candidates+pairsift n=%d", n), ...
          1e3 * tm, 1e3 * to, to / tm);
endfor
