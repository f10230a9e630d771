## A short tour of the modules: run from the project with the built modules
## on the path (scripts/demo.sh does all of it). Where Octave can draw
## off-screen, it also draws the matches and some projections into the PNG
## file named by `picture` (set it first), by default demo.png beside this
## script.

1;

if (! exist ("picture", "var"))
  picture = fullfile (fileparts (mfilename ("fullpath")), "demo.png");
endif

function s = passes (count)
  if (count == 1)
    s = "1 refinement pass";
  else
    s = sprintf ("%d refinement passes", count);
  endif
endfunction

function s = enet_size (v, alpha)
  s = sum (alpha * v.^2 + (1 - alpha) * v);
endfunction

function c = ifelse_colour (ok)
  if (ok), c = [0 0.6 0]; else, c = [0.85 0 0]; endif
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
printf ("size of the projection: %.12f after %s\n", enet_size (p, alpha), ...
        passes (iters));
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
printf ("a vector inside the ball comes back unchanged: [%g %g], %s\n", q, passes (iters));

printf ("\nballcast_columns: every column of a matrix in one call\n");
printf ("-------------------------------------------------------\n");
X = abs (randn (8, 5));
[P, iters] = ballcast_columns (X, alpha, radius);
same = true;
for j = 1:columns (X)
  [pj, ~] = ballcast (X(:, j), alpha, radius);
  same = same && isequal (P(:, j), pj);
endfor
printf ("5 columns, refinement passes %s; each column as ballcast gives it: %s\n", ...
        mat2str (iters), yes_no (same));

## The picture, where a toolkit can draw without a screen: gnuplot's does.
can_draw = any (strcmp (available_graphics_toolkits (), "gnuplot")) ...
           && ! isempty (file_in_path (getenv ("PATH"), "gnuplot"));
if (! can_draw)
  printf ("\nno graphics toolkit can draw here (install gnuplot), so no picture\n");
endif
try
  if (! can_draw), error ("demo:no_toolkit", "no toolkit"); endif
  warning ("off", "Octave:gnuplot-graphics");
  graphics_toolkit ("gnuplot");
  fig = figure ("visible", "off", "position", [0 0 1200 520]);
  set (fig, "defaultaxesfontsize", 5, "defaulttextfontsize", 5);

  axes ("position", [0.02 0.12 0.6 0.78]);
  hold on;
  gap = 150;                                     # view 2 drawn to the right of view 1
  plot (A(:, 1), A(:, 2), "ko", "markersize", 4);
  plot (B(:, 1) + gap, B(:, 2), "ko", "markersize", 4);
  for j = 1:numel (picked)
    a = A(kept(1, j), :);  b = B(kept(2, j), :) + [gap 0];
    colour = ifelse_colour (correct(j));
    plot ([a(1) b(1)], [a(2) b(2)], "-", "color", colour, "linewidth", 1.5);
  endfor
  h1 = plot (NaN, NaN, "-", "color", [0 0.6 0], "linewidth", 1.5);
  h2 = plot (NaN, NaN, "-", "color", [0.85 0 0], "linewidth", 1.5);
  legend ([h1 h2], {sprintf("correct (%d)", sum (correct)), sprintf("wrong (%d)", sum (! correct))}, ...
          "location", "southoutside", "orientation", "horizontal");
  legend boxoff;
  axis equal;  axis off;
  title ("pairsift: the matches kept, view 1 (left) to view 2 (right)");

  axes ("position", [0.66 0.14 0.3 0.74]);
  hold on;
  ## The boundary of { w >= 0 : alpha |w|^2 + (1 - alpha) (w1 + w2) <= r }:
  ## an arc of the circle around -c (1, 1), and the two axes up to it.
  r = 1;  c = (1 - alpha) / (2 * alpha);
  R = sqrt (r / alpha + 2 * c^2);
  t = linspace (0, pi / 2, 200);
  arc = [-c + R * cos(t); -c + R * sin(t)];
  arc = arc(:, all (arc >= -1e-12));
  edge = -c + sqrt (R^2 - c^2);
  fill ([0 arc(1, :) 0], [0 arc(2, :) 0], [0.9 0.93 1], "edgecolor", "none");
  plot ([0 arc(1, :) 0 0], [0 arc(2, :) edge 0], "b-", "linewidth", 1.5);
  points = [2.2 1.6; 0.3 2.4; 2.6 -0.4; -0.6 1.9; 1.8 0.2; 0.1 0.2; 2.8 2.6];
  for k = 1:rows (points)
    [w, ~] = ballcast (points(k, :), alpha, r);
    plot ([points(k, 1) w(1)], [points(k, 2) w(2)], "k:");
    plot (points(k, 1), points(k, 2), "kx", "markersize", 8, "linewidth", 1.5);
    plot (w(1), w(2), "r.", "markersize", 18);
  endfor
  plot ([-1 3], [0 0], "-", "color", [0.6 0.6 0.6]);
  plot ([0 0], [-1 3], "-", "color", [0.6 0.6 0.6]);
  axis equal;  axis ([-1 3 -1 3]);
  title ("ballcast: points (x), projected (dots)");
  xlabel (sprintf ("alpha %.1f, radius %d", alpha, r));
  ## gnuplot's cairo terminal writes the PNG itself; print's warning that
  ## Ghostscript is missing concerns other formats.
  nogs = warning ("query", "print:nogs");
  warning ("off", "print:nogs");
  unwind_protect
    print (fig, picture, "-dpngcairo", "-S1200,520");
  unwind_protect_cleanup
    warning (nogs.state, "print:nogs");
  end_unwind_protect
  close (fig);
  printf ("\nwrote %s\n", picture);
catch err
  if (! strcmp (err.identifier, "demo:no_toolkit"))
    printf ("\nthe picture could not be drawn (%s); the rest stands\n", err.message);
  endif
end_try_catch
