## pairsift in Octave against an earlier version's module, on inputs of 8e6
## candidates shaped like real use: both must pick the same, and the table
## gives each one's best time and the earlier one's over today's. Run from
## the project's root with `previous` set to the folder of the earlier
## pairsift.mex and today's modules on the path (scripts/bench.sh
## --previous does both).

1;

function t = best_of (f, runs)
  t = Inf;
  for r = 1:runs
    tic; y = f (); t = min (t, toc);
  endfor
endfunction

function [m, t] = timed (folder, x, c, runs)
  ## The module of `folder` alone on the path, loaded afresh.
  addpath (folder);
  clear pairsift;
  m = pairsift (x, c);
  t = best_of (@() pairsift (x, c), runs);
  rmpath (folder);
  clear pairsift;
endfunction

function compare (label, x, c, today, previous)
  [m_prev, t_prev] = timed (previous, x, c, 3);
  [m_now, t_now] = timed (today, x, c, 3);
  if (! isequal (m_now, m_prev))
    error ("%s: the picks differ from the earlier version's", label);
  endif
  printf ("%-28s %10.1f %10.1f %7.2fx  %d picks\n", label, 1e3 * t_now, 1e3 * t_prev,
          t_prev / t_now, numel (m_now));
endfunction

today = fileparts (which ("pairsift"));
rmpath (today);
n = 8e6;
rand ("seed", 11);
printf ("%-28s %10s %10s %8s\n", "pairsift, n = 8e6", "today (ms)", "prev (ms)", "ratio");

## Distinct labels: every candidate kept.
x = rand (n, 1);
compare ("distinct labels", x, [1:n; 1:n], today, previous);

## Sparse lists: 5 candidates a keypoint, random second endpoints.
c = [floor((0:n-1) / 5) + 1; randi(n / 5, 1, n)];
compare ("sparse lists", x, c, today, previous);

## k-NN lists: the 5 nearest of 1.6e6 keypoints in another view, scored
## 1 / (1 + distance), the distance quantised to 1/256 (many exact ties).
k = 5;
f = n / k;
d = cumsum (rand (k, f), 1);
x = 1 ./ (1 + round (256 * d(:)) / 256);
c = [kron(1:f, ones(1, k)); randi(f, 1, n)];
compare ("k-NN lists", x, c, today, previous);

## Rank blocks: scores falling with the index, first endpoints shared by
## blocks of 64 ranks, second endpoints distinct.
x = (n:-1:1)' / n;
c = [floor((0:n-1) / 64) + 1; 1:n];
compare ("rank blocks", x, c, today, previous);

addpath (today);
