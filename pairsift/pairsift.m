## -*- texinfo -*-
## @deftypefn {} {@var{nmatches} =} pairsift (@var{x}, @var{candidate_matches})
## Keep a one-to-one subset of scored candidate matches, greedily.
##
## Assign the result: @code{m = pairsift (x, candidate_matches)}.  The
## function insists on exactly one output, so a bare call such as
## @code{pairsift (x, candidate_matches)} at the prompt, whose value would
## go to @code{ans}, is refused with the usage line.
##
## @var{x} holds the scores, one per candidate: its row count is the number
## of candidates n, and its first column is read.  @var{candidate_matches} has
## exactly 2 rows and one candidate per column: row 1 holds each candidate's
## first endpoint, row 2 its second endpoint.  Columns past the n-th are
## ignored.  Endpoints are labels compared exactly as doubles; they need not
## be whole numbers.  NaN equals no label (itself included), and 0 equals -0.
##
## Again and again, the still-available candidate with the highest score
## above zero is kept (the lowest index on ties), and every still-available
## candidate with the same first endpoint or the same second endpoint is
## withdrawn.  First endpoints are compared only with first endpoints, second
## only with second.  Scores of zero or below, and NaN, are never kept, so
## a score made from a distance must stay above zero at any distance:
## @code{1 ./ (1 + dist)} does, where @code{1 - dist} keeps nothing once
## descriptors lie more than 1 apart.
##
## @var{nmatches} is a column of the 1-based indices of the kept candidates,
## in the order they were kept, so their scores never increase; it is
## 0-by-1 when nothing is kept.
##
## This is the greedy selection, not a matching of greatest total score: a
## candidate kept early withdraws its rivals even when two of them together
## would score more.
##
## A call costs about what a sort of the candidates that score above zero
## costs, and less where kept candidates withdraw many others.  Its working
## memory is at most 24 bytes a candidate and a megabyte, no more than the
## inputs themselves take (about 21 bytes a candidate where most candidates
## are kept or few are withdrawn; a few bytes where most are withdrawn).
## From about 260000 candidates on, the passes over them that do not hang on
## the order of the picks are shared out among threads, one for each 131072
## candidates up to the cores that Octave may run on (and under a megabyte
## more each); the picks themselves are made on one thread, and the result
## is the same on any number of cores.
##
## Ctrl-C stops a long call at once, as it stops Octave's own functions:
## the output is not assigned and the rest of the line is skipped.
##
## Bad input gets an error and nothing else: a call with other than two
## inputs and one output, a @var{candidate_matches} without exactly 2 rows,
## an @var{x} or @var{candidate_matches} that is not a full (non-sparse)
## double array, an @var{x} with rows but no columns or with 2^31 rows or
## more, or fewer columns of @var{candidate_matches} than rows of @var{x}.
## Each error carries an identifier, @code{siftcast:pairsift:@var{what}},
## listed with its message in @file{docs/errors.md}.  A complex input is
## read by its real part.
##
## Example:
## @example
## @group
## x = [0.9; 0.9; 0.5; 0.8];
## candidate_matches = [1 1 2 3; 1 2 2 1];
## m = pairsift (x, candidate_matches)
##   @result{} m =
##
##        1
##        3
##
## @end group
## @end example
##
## Candidate 1 ties with candidate 2 and wins on its lower index; it
## withdraws candidate 2 (same first endpoint) and candidate 4 (same second
## endpoint), and candidate 3 is kept next.
## @end deftypefn

%!demo
%! ## Keypoints seen in two views: the second jittered and listed in
%! ## another order. Each keypoint of the first takes its 3
%! ## nearest of the second as candidates, scored 1 / (1 + distance), which
%! ## stays above zero; pairsift keeps a one-to-one subset, best first.
%! rand ("state", 3);  randn ("state", 3);
%! P = rand (60, 2);  truth = randperm (60);
%! Q = zeros (60, 2);  Q(truth, :) = P + 0.01 * randn (60, 2);
%! d = sqrt (max (0, sum (P.^2, 2) + sum (Q.^2, 2)' - 2 * P * Q'));
%! [dist, idx] = sort (d, 2);  k = 3;
%! c = [repelem(1:60, k); reshape(idx(:, 1:k)', 1, [])];
%! m = pairsift (reshape (1 ./ (1 + dist(:, 1:k)'), [], 1), c);
%! right = c(2, m) == truth(c(1, m));
%! printf ("%d of %d candidates kept, %d of them the true match\n", numel (m), columns (c), sum (right));
%! if (! isempty (getenv ("DISPLAY")) && ! isempty (available_graphics_toolkits ()))
%!   clf;  hold on;
%!   plot (P(:, 1), P(:, 2), "ko", Q(:, 1), Q(:, 2), "bx");
%!   a = P(c(1, m), :);  b = Q(c(2, m), :);
%!   plot ([a(right, 1) b(right, 1)]', [a(right, 2) b(right, 2)]', "g-");
%!   plot ([a(!right, 1) b(!right, 1)]', [a(!right, 2) b(!right, 2)]', "r-");
%!   title ("kept matches: green right, red wrong");  hold off;
%! endif
