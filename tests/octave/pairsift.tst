## pairsift as an Octave user sees it.

## Results
%!assert (pairsift ([0.9; 0.9; 0.5; 0.8], [1 1 2 3; 1 2 2 1]), [1; 3])
%!assert (pairsift ([0.9; 0.8], [1 2; 2 1]), [1; 2])
%!assert (pairsift ([0.9; 0.8; 0.8], [1 1 2; 1 2 1]), 1)
%!assert (pairsift ([0.5; 0; 0.4; -1; 0.9], [1 9 3 9 5; 1 9 3 9 5]), [5; 1; 3])
%!assert (pairsift ([NaN; 0.2], [3 3; 4 4]), 2)
%!assert (pairsift ([0.3; 0.2], [NaN NaN; 1 2]), [1; 2])
%!assert (pairsift ([0.9; 0.8], [0 -0; 1 2]), 1)
%!assert (pairsift ([1; Inf; Inf], [1 2 3; 1 2 3]), [2; 3; 1])
%!assert (pairsift (realmin * eps, [1; 1]), 1)

%!test
%! ## Every empty or all-rejected result is a 0-by-1 double column.
%! for args = {{zeros(0, 0), zeros(2, 0)}, {zeros(0, 5), [1 2; 3 4]}, ...
%!             {[0; -1; NaN], [1 2 3; 1 2 3]}}
%!   r = pairsift (args{1}{:});
%!   assert (size (r), [0 1]);
%!   assert (class (r), "double");
%! endfor

%!test
%! ## A 1-by-k x is one candidate; columns past the n-th take no part.
%! assert (pairsift ([0.5 0.9 0.9], [1 2; 1 2]), 1);
%! assert (pairsift ([0.1; 0.2], [1 1 7; 1 2 7]), 2);
%! ## A complex x is read by its real part.
%! assert (pairsift ([0.1+5i; 0.2], [1 1; 1 2]), 2);

%!test
%! ## Random problems keep the one-to-one promise.
%! rand ("seed", 1);
%! n = 400;
%! x = round (rand (n, 1) * 20) / 20 - 0.1;
%! c = randi (30, 2, n);
%! r = pairsift (x, c);
%! assert (all (x(r) > 0));
%! assert (all (diff (x(r)) <= 0));
%! assert (numel (unique (c(1, r))), numel (r));
%! assert (numel (unique (c(2, r))), numel (r));

## Counts: exactly two inputs and one assigned result
%!error <^pairsift: Usage: nmatches = pairsift\(x, candidate_matches\)\.$> pairsift (1)
%!error <^pairsift: Usage: nmatches = pairsift\(x, candidate_matches\)\.$> pairsift ()
%!error <^pairsift: Usage: nmatches = pairsift\(x, candidate_matches\)\.$> y = pairsift (1, [1; 1], 3)
%!error <^pairsift: Usage: nmatches = pairsift\(x, candidate_matches\)\.$> pairsift (1, [1; 1])
%!error <^pairsift: Usage: nmatches = pairsift\(x, candidate_matches\)\.$> [a, b] = pairsift (1, [1; 1])
%!error <^pairsift: Usage: nmatches = pairsift\(x, candidate_matches\)\.$> pairsift (1, ones (3, 1))

## Shape: exactly two rows
%!error <^pairsift: The candidate matches must be passed as a n-by-2 matrix \(maybe you forgot to transpose\?\)$> y = pairsift ([1; 2; 3], ones (3, 2))
%!error <^pairsift: The candidate matches must be passed as a n-by-2 matrix \(maybe you forgot to transpose\?\)$> y = pairsift ([1; 2], ones (3, 2))
%!error <^pairsift: The candidate matches must be passed as a n-by-2 matrix \(maybe you forgot to transpose\?\)$> y = pairsift ([], [])
%!error <^pairsift: The candidate matches must be passed as a n-by-2 matrix \(maybe you forgot to transpose\?\)$> y = pairsift ([], ones (1, 4))

## Data that cannot be read as n scores and n candidates
%!error <^pairsift: The scores x must be a full \(non-sparse\) double array\.$> y = pairsift (int32 ([1; 2]), [1 2; 1 2])
%!error <^pairsift: The scores x must be a full \(non-sparse\) double array\.$> y = pairsift (single ([1; 2]), [1 2; 1 2])
%!error <^pairsift: The scores x must be a full \(non-sparse\) double array\.$> y = pairsift (sparse ([1; 2]), [1 2; 1 2])
%!error <^pairsift: The scores x must be a full \(non-sparse\) double array\.$> y = pairsift ({1; 2}, [1 2; 1 2])
%!error <^pairsift: The scores x must be a full \(non-sparse\) double array\.$> y = pairsift ([true; false], [1 2; 1 2])
%!error <^pairsift: The candidate matches must be a full \(non-sparse\) double array\.$> y = pairsift ([1; 2], int8 ([1 2; 1 2]))
%!error <^pairsift: The candidate matches must be a full \(non-sparse\) double array\.$> y = pairsift ([1; 2], sparse ([1 2; 1 2]))
%!error <^pairsift: The scores x must have at least one column\.$> y = pairsift (ones (3, 0), [1; 1])
%!error <^pairsift: The candidate matches must have at least as many columns as x has rows\.$> y = pairsift ([1; 2; 3], [1; 1])
## Two checks failed at once: the earlier one speaks
%!error <^pairsift: The scores x must be a full \(non-sparse\) double array\.$> y = pairsift (int32 ([1; 2]), int8 ([1 2; 1 2]))
%!error <^pairsift: The candidate matches must be a full \(non-sparse\) double array\.$> y = pairsift (ones (3, 0), int8 ([1 2 3; 1 2 3]))

%!test
%! ## Octave goes on after every refusal.
%! try
%!   y = pairsift (int32 ([1; 2]), [1 2; 1 2]);
%! catch
%! end_try_catch
%! assert (pairsift (1, [1; 1]), 1);

%!test
%! ## The same picks as the plain greedy steps, on random problems with ties,
%! ## zeros, NaN scores and NaN labels.
%! rand ("seed", 11);
%! for k = 1:30
%!   n = randi (60);
%!   x = round (rand (n, 1) * 8) / 8 - 0.25;
%!   x(rand (n, 1) < 0.1) = NaN;
%!   c = randi (6, 2, n);
%!   c(rand (2, n) < 0.05) = NaN;
%!   assert (pairsift (x, c), ref_pairsift (x, c));
%! endfor

## Every refusal carries an identifier a caller can catch.
%!error id=siftcast:pairsift:usage pairsift (1)
%!error id=siftcast:pairsift:shape y = pairsift (1, [1 1])
%!error id=siftcast:pairsift:scores-class y = pairsift (single (1), [1; 1])
%!error id=siftcast:pairsift:matches-class y = pairsift (1, int8 ([1; 1]))
%!error id=siftcast:pairsift:scores-empty y = pairsift (zeros (1, 0), [1; 1])
%!error id=siftcast:pairsift:matches-short y = pairsift ([1; 2], [1; 1])
%!test
%! try
%!   y = pairsift (1, [1 1]);
%!   error ("not refused");
%! catch err
%!   assert (err.identifier, "siftcast:pairsift:shape");
%!   assert (err.message, "pairsift: The candidate matches must be passed as a n-by-2 matrix (maybe you forgot to transpose?)");
%! end_try_catch

%!test
%! ## 3e5 candidates, enough for threads where Octave may use two cores or
%! ## more: scores quantised to 1/64 (ties by the thousand), a tenth of them
%! ## zero or NaN; first endpoints shared by the two candidates of a pair,
%! ## second endpoints distinct. The better of each pair is kept (the lower
%! ## index on a tie), the kept in rank order.
%! rand ("seed", 12);
%! n = 300000;
%! x = round (rand (n, 1) * 64) / 64;
%! x(rand (n, 1) < 0.05) = 0;
%! x(rand (n, 1) < 0.05) = NaN;
%! c = [floor((0:n-1) / 2) + 1; 1:n];
%! pairs = reshape (1:n, 2, []);
%! a = x(pairs(1, :)); b = x(pairs(2, :));
%! first_wins = a >= b | isnan (b);
%! best = pairs(2, :);
%! best(first_wins) = pairs(1, first_wins);
%! best = best(x(best) > 0);
%! ranked = sortrows ([-x(best)(:), best(:)]);
%! assert (pairsift (x, c), ranked(:, 2));
