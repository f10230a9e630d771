## ballcast_columns as an Octave user sees it.

%!test
%! [P, iters] = ballcast_columns ([2 4; 0.5 0; 0 0], 0.25, 1);
%! assert (P, [1 1; 0 0; 0 0]);
%! assert (iters, [2 1]);
%! P = ballcast_columns ([2 4; 0.5 0; 0 0], 0.25, 1);
%! assert (P, [1 1; 0 0; 0 0]);

%!test
%! ## Every column the bits of ballcast on it (a NaN for a NaN, of whatever
%! ## sign), for every thread count: random signs, columns inside the ball,
%! ## NaN, huge entries and a tiny alpha.
%! rand ("seed", 11);
%! X = [rand(30, 40) * 3 - 0.5, rand(30, 5) * 1e-3, [NaN; rand(29, 1)], ...
%!      rand(30, 3) * 1e200, rand(30, 3) * 2^1000];
%! for alpha = [0.5, 1e-9, 1 - 1e-9]
%!   radius = 0.1 + rand (1, columns (X)) * 3;
%!   for t = {{}, {0}, {1}, {3}, {64}}
%!     for per_column = [false true]
%!       r = radius;
%!       if (! per_column), r = radius(1); endif
%!       [P, iters] = ballcast_columns (X, alpha, r, t{1}{:});
%!       for j = 1:columns (X)
%!         [p, it] = ballcast (X(:, j), alpha, r(min (j, end)));
%!         q = P(:, j);
%!         assert (isnan (q), isnan (p));
%!         assert (typecast (q(! isnan (q)), "uint64"), typecast (p(! isnan (p)), "uint64"));
%!         assert (iters(j), it);
%!       endfor
%!     endfor
%!   endfor
%! endfor

%!test
%! ## A matrix large enough to be shared out, with columns needing many passes.
%! X = repmat (((1:500)' / 500) .^ 1e-4, 1, 300);
%! X(:, 2:2:end) = rand (500, 150);
%! P1 = ballcast_columns (X, 1e-6, 3e-10, 1);
%! [P, iters] = ballcast_columns (X, 1e-6, 3e-10);
%! assert (typecast (P(:), "uint64"), typecast (P1(:), "uint64"));
%! assert (max (iters) >= 10);

%!test
%! ## No columns; one row; an infinite or NaN radius per column.
%! [P, iters] = ballcast_columns (zeros (3, 0), 0.5, 1);
%! assert (size (P), [3 0]);
%! assert (size (iters), [1 0]);
%! [P, iters] = ballcast_columns ([4 0.1 4], 0.5, [1 1 Inf]);
%! assert (P, [1 0.1 4]);
%! assert (iters, [0 0 0]);
%! P = ballcast_columns ([4; 4], 0.5, NaN);
%! assert (isnan (P));

## Bad calls
%!error <Usage: \[P,iters\] = ballcast_columns\(X, alpha, radius\[, threads\]\)\.> ballcast_columns (1, 0.5)
%!error <Usage> ballcast_columns (1, 0.5, 1, 1, 1)
%!error <Usage> [a, b, c] = ballcast_columns (1, 0.5, 1)
%!error <The first argument must be a real full double matrix with at least one row\.> ballcast_columns (zeros (0, 3), 0.5, 1)
%!error <real full double matrix> ballcast_columns ([], 0.5, 1)
%!error <real full double matrix> ballcast_columns ([1+2i; 3], 0.5, 1)
%!error <real full double matrix> ballcast_columns (sparse ([1; 2]), 0.5, 1)
%!error <real full double matrix> ballcast_columns (single ([1; 2]), 0.5, 1)
%!error <real full double matrix> ballcast_columns (ones (2, 2, 2), 0.5, 1)
%!error <The second argument must be a real scalar in \(0,1\)\.> ballcast_columns (1, 0, 1)
%!error <real scalar in \(0,1\)> ballcast_columns (1, 1, 1)
%!error <The third argument must be a positive real scalar, or hold one positive radius per column\.> ballcast_columns (1, 0.5, 0)
%!error <one positive radius per column> ballcast_columns (ones (2, 3), 0.5, [1 1])
%!error <one positive radius per column> ballcast_columns (ones (2, 3), 0.5, [1 -1 1])
%!error <The fourth argument must be a whole number of threads, or 0 to let the work decide\.> ballcast_columns (1, 0.5, 1, -1)
%!error <whole number of threads> ballcast_columns (1, 0.5, 1, 2.5)
%!error <whole number of threads> ballcast_columns (1, 0.5, 1, NaN)
## With no column every argument is still checked.
%!error <one positive radius per column> ballcast_columns (zeros (4, 0), 0.5, int32 (1))
%!error <one positive radius per column> ballcast_columns (zeros (4, 0), 0.5, [1 1])
%!error <real scalar in \(0,1\)> ballcast_columns (zeros (4, 0), single (0.5), 1)
%!error <whole number of threads> ballcast_columns (zeros (4, 0), 0.5, 1, 0.5)
## A huge whole count is held to the columns, not converted past int.
%!assert (ballcast_columns (ones (2, 3), 0.5, 1, 1e300), ballcast_columns (ones (2, 3), 0.5, 1))

## Every refusal carries an identifier a caller can catch.
%!error id=siftcast:ballcast_columns:usage ballcast_columns (1, 0.5)
%!error id=siftcast:ballcast_columns:matrix ballcast_columns (single ([1; 2]), 0.5, 1)
%!error id=siftcast:ballcast_columns:alpha ballcast_columns (1, 0, 1)
%!error id=siftcast:ballcast_columns:radius ballcast_columns (1, 0.5, 0)
%!error id=siftcast:ballcast_columns:threads ballcast_columns (1, 0.5, 1, 2.5)
%!error id=siftcast:ballcast_columns:threads-class ballcast_columns (1, 0.5, 1, int32 (2))
%!error <must be a double scalar: a count of threads> ballcast_columns (1, 0.5, 1, single (2))

## A count above what the cores and the work can use is taken as that most.
%!test
%! x = rand (5, 40);
%! [p0, i0] = ballcast_columns (x, 0.3, 1);
%! [p1, i1] = ballcast_columns (x, 0.3, 1, 1e10);
%! assert (isequaln (p1, p0) && isequal (i1, i0));
