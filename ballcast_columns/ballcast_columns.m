## -*- texinfo -*-
## @deftypefn  {} {@var{P} =} ballcast_columns (@var{X}, @var{alpha}, @var{radius})
## @deftypefnx {} {[@var{P}, @var{iters}] =} ballcast_columns (@var{X}, @var{alpha}, @var{radius})
## @deftypefnx {} {[@dots{}] =} ballcast_columns (@var{X}, @var{alpha}, @var{radius}, @var{threads})
## Project every column of a matrix onto the nonnegative part of an
## elastic-net ball, in one call.
##
## One output or two, as you like: @code{P = ballcast_columns (@dots{})}
## gives the projections alone.
##
## @var{X} is a real full double matrix, M-by-N, with M at least 1 (N may be
## 0).  Column j of @var{P} is, bit for bit, what
## @code{[p, ~] = ballcast (X(:,j), alpha, radius)} gives (where that is NaN,
## a NaN, whose sign may differ), and @var{iters}(j) is that call's number of
## refinement passes: see @code{help ballcast} for what the projection does.
## @var{P} is M-by-N and @var{iters} 1-by-N.
##
## @var{alpha} is a real scalar in (0,1), as for @code{ballcast}.
## @var{radius} is a positive real scalar, used for every column, or holds N
## positive radii, one per column (a row or a column of them).  A NaN
## @var{alpha} or radius gives NaN columns; an infinite radius copies its
## column.
##
## The columns are shared out among threads when the matrix is large enough
## to pay for them (about 32768 entries a thread), up to the cores that
## Octave may run on.  @var{threads}, a whole number as a double, sets the
## most threads to use: 1 keeps the call on Octave's own thread, 0 (the
## default) lets the work decide.  A count above what the work and those
## cores can use is taken as that most (what 0 would choose), since more
## threads than cores only wait on each other.  On each thread, columns of up to 4096 rows are projected
## several at once in the processor's vector lanes (AVX-512, AVX2 or SSE2,
## whichever it has and pays).  The results are the same whatever the count
## and whichever the lanes.
##
## Ctrl-C stops a long call at once, as it stops Octave's own functions:
## the output is not assigned and the rest of the line is skipped.
##
## Bad input gets an error and nothing else: a call with other than three or
## four inputs or more than two outputs; an @var{X} that is not a real full
## double matrix of two dimensions with at least one row; an @var{alpha} out
## of range; a @var{radius} that is not positive or holds neither 1 nor N
## values; a @var{threads} that is not a double (an @code{int32} count
## says so) or not a whole number of at least 0.  Each error carries an
## identifier, @code{siftcast:ballcast_columns:@var{what}}, listed with its
## message in @file{docs/errors.md}.  A
## complex @var{X} is refused, where @code{ballcast} reads one by its real
## part; the scalars are read by their real parts, as there.
##
## Example:
## @example
## @group
## [P, iters] = ballcast_columns ([2 4; 0.5 0; 0 0], 0.25, 1)
##   @result{} P =
##
##        1   1
##        0   0
##        0   0
##
##      iters =
##
##        2   1
##
## @end group
## @end example
## @seealso{ballcast}
## @end deftypefn

%!demo
%! ## A dictionary's atoms, the columns of D, projected back onto the ball
%! ## after a gradient step, in one call: each column is what ballcast gives
%! ## it, and the call shares the columns out among threads when they pay.
%! randn ("state", 5);
%! D = abs (randn (64, 2000)) / 8;  G = randn (64, 2000) / 20;
%! X = max (D - G, 0);
%! tic;  [D, iters] = ballcast_columns (X, 0.5, 1);  t = toc;
%! sizes = 0.5 * sum (D.^2) + 0.5 * sum (D);
%! printf ("%d columns in %.1f ms: sizes from %.4f to %.4f, at most %d passes\n", ...
%!         columns (D), 1e3 * t, min (sizes), max (sizes), max (iters));
%! [p, it] = ballcast (X(:, 1), 0.5, 1);
%! printf ("the first column again through ballcast: the same bits (%d)\n", isequal (p, D(:, 1)));
