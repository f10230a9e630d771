## -*- texinfo -*-
## @deftypefn  {} {[@var{x}, @var{c}] =} pairsift_candidates (@var{D1}, @var{D2}, @var{k})
## @deftypefnx {} {[@var{x}, @var{c}, @var{d}] =} pairsift_candidates (@dots{}, @var{name}, @var{value}, @dots{})
## Score candidate matches between two sets of descriptors, for @code{pairsift}.
##
## @var{D1} (n1-by-p) and @var{D2} (n2-by-p) hold one descriptor a row, of
## class double, single or uint8. For every row i of @var{D1} this finds its
## @var{k} nearest rows of @var{D2}, exactly, nearest first (ties to the
## lower row), and returns them as n1*@var{k} candidates, row by row of
## @var{D1}:
##
## @itemize
## @item @var{c}, 2-by-(n1*@var{k}): the candidate's row of @var{D1} and
## its row of @var{D2}, 1-based, as @code{pairsift} takes them;
## @item @var{d}, a column: the distances;
## @item @var{x}, a column: the scores. A candidate at distance d, with dn
## the distance of the (@var{k}+1)-th nearest row, scores 1 - d/(ratio*dn)
## where d < ratio*dn (the ratio test), else 0: only candidates clearly
## nearer than the next row pass, the most distinctive scoring highest.
## Where @var{k} is n2, so that there is no next row, a candidate scores
## 1/(1+d); a (@var{k}+1)-th distance of 0 lets nothing pass.
## @end itemize
##
## Options, as name-value pairs:
##
## @table @asis
## @item "metric"
## "l2" (the default): Euclidean distance. "hamming": for uint8 rows of
## packed bits, as binary descriptors come, the count of differing bits.
## @item "ratio"
## The ratio test's bound, in (0, 1]; 0.8 unless given.
## @item "threads"
## The most threads to use; 0 (the default) takes as many as the work pays
## for, up to the cores the process may run on. The results are the same
## bits whatever the count and the processor.
## @end table
##
## Whole-number descriptors (every uint8, and SIFT's, whole numbers 0-255)
## give exact distances. Other doubles and singles are summed from the first
## column to the last in double precision, each operation rounded on its own.
## A NaN in a descriptor makes its distances NaN, ranked after every number,
## and their scores 0.
##
## Working storage is @var{D2} once more and, for each thread, a block of
## up to 64 rows of @var{D1} with their nearest: nothing of n1 by n2.
## Ctrl-C stops the call and assigns nothing.
##
## @example
## @group
## D1 = [0 0; 10 10; 20 0];
## D2 = [10 11; 0 1; 50 50];
## [x, c, d] = pairsift_candidates (D1, D2, 1);
## c
##   @result{} c =
##         1   2   3
##         2   1   1
## m = pairsift (x, c)'
##   @result{} m =
##         1   2
## @end group
## @end example
##
## @seealso{pairsift}
## @end deftypefn

%!demo
%! ## Two views of the same points, the second shifted and a little noisy,
%! ## with points of its own: the ratio test keeps the distinctive matches.
%! rand ("seed", 1);
%! D1 = round (255 * rand (200, 32));
%! D2 = [D1(1:150, :) + round (4 * rand (150, 32) - 2); round (255 * rand (100, 32))];
%! [x, c] = pairsift_candidates (D1, D2, 1);
%! m = pairsift (x, c);
%! printf ("%d matches kept, %d of them right\n", numel (m), sum (c(1, m) == c(2, m)));
