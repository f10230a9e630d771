## A short tour of both modules: run from the project with the built modules
## on the path (scripts/demo.sh does all of it).

1;

function s = enet_size (v, alpha)
  s = sum (alpha * v.^2 + (1 - alpha) * v);
endfunction

function s = yes_no (b)
  if (b), s = "yes"; else, s = "no"; endif
endfunction

printf ("pairsift: matching keypoints across two views\n");
printf ("---------------------------------------------\n");
rand ("seed", 42);  randn ("seed", 42);
nkeys = 30;
A = 100 * rand (nkeys, 2);                       # keypoints in view 1
theta = pi / 12;  R = [cos(theta) -sin(theta); sin(theta) cos(theta)];
perm = randperm (nkeys);                         # view 2 lists them shuffled
B = zeros (nkeys, 2);
B(perm, :) = A * R' + [8 -5] + 0.4 * randn (nkeys, 2);
truth = perm;                                    # keypoint i of view 1 is perm(i) of view 2

## Candidates: each keypoint of view 1 against its 4 nearest in view 2, after
## the known transform, scored by distance with noise; the noise makes some
## wrong candidates outscore the true one for the same keypoint.
pred = A * R' + [8 -5];
first = [];  second = [];  scores = [];
for i = 1:nkeys
  d = sqrt (sum ((B - pred(i, :)).^2, 2));
  [ds, order] = sort (d);
  for k = 1:4
    first(end+1) = i;  second(end+1) = order(k);
    scores(end+1) = exp (-ds(k) / 10) + 0.4 * randn ();
  endfor
endfor
candidate_matches = [first; second];
x = scores(:);

picked = pairsift (x, candidate_matches);
kept = candidate_matches(:, picked);
correct = kept(2, :) == truth(kept(1, :));
best_per_key = accumarray (first(:), x, [nkeys 1], @max);
tempted = sum (arrayfun (@(i) x(find (first == i & second == truth(i), 1)) < best_per_key(i), 1:nkeys));
printf ("%d candidates for %d keypoints; the true match is outscored for %d of them\n", ...
        numel (x), nkeys, tempted);
printf ("kept %d matches, %d correct (precision %.2f, recall %.2f)\n", numel (picked), ...
        sum (correct), mean (correct), sum (correct) / nkeys);
printf ("first five picks (candidate: view-1 key -> view-2 key, score, correct?)\n");
for j = 1:min (5, numel (picked))
  printf ("  %3d: %2d -> %2d  %.3f  %s\n", picked(j), kept(1, j), kept(2, j), ...
          x(picked(j)), yes_no (correct(j)));
endfor
assert (numel (unique (kept(1, :))) == numel (picked) && numel (unique (kept(2, :))) == numel (picked));

printf ("\nballcast: projecting onto the nonnegative elastic-net ball\n");
printf ("----------------------------------------------------------\n");
alpha = 0.5;  radius = 2;
v = abs (randn (8, 1));
[p, iters] = ballcast (v, alpha, radius);
printf ("size of x: %.4f, radius %.1f, alpha %.1f\n", enet_size (v, alpha), radius, alpha);
printf ("size of the projection: %.12f after %d refinement passes\n", enet_size (p, alpha), iters);
printf ("entries set to zero: %d of %d\n", sum (p == 0), numel (p));

## The nearest point of the ball, found without the closed form: bisect on
## the multiplier of w(mu) = max(0, (x - mu (1 - alpha) / 2) / (1 + mu alpha)).
w = @(mu) max (0, (v - mu * (1 - alpha) / 2) / (1 + mu * alpha));
lo = 0;  hi = 1;
while (enet_size (w (hi), alpha) > radius), hi *= 2; endwhile
for k = 1:200
  mid = (lo + hi) / 2;
  if (enet_size (w (mid), alpha) > radius), lo = mid; else, hi = mid; endif
endfor
printf ("largest difference from the nearest point found by bisection: %.2g\n", ...
        max (abs (p - w ((lo + hi) / 2))));
[q, iters] = ballcast ([0.1 0.2], alpha, radius);
printf ("a vector inside the ball comes back unchanged: [%g %g], %d passes\n", q, iters);
