## ballcast as an Octave user sees it.


%!test
%! [p, it] = ballcast ([2; 0.5; 0], 0.25, 1);
%! assert (p, [1; 0; 0]);
%! assert (it, 2);
%! [p, it] = ballcast ([0 0.5 2], 0.25, 1);
%! assert (p, [0; 0; 1]);
%! assert (it, 2);

## ref_ballcast, beside this file, repeats the closed form's steps one
## operation at a time, so that the module's bits can be compared with them
## where the closed form holds (everywhere but at the edges of the range).

%!test
%! ## alpha near 0: 1 solves the one-entry equation exactly, where the closed
%! ## form's m - h would cancel to 6e-8 above it.
%! [p, it] = ballcast ([3 1], 1e-9, 1);
%! assert (size (p), [2 1]);
%! assert (abs (p(1) - 1) <= 4 * eps);
%! assert (p(2), 0);
%! assert (it, 1);

%!test
%! ## A size that overflows is still projected, to finite entries; inside an
%! ## infinite radius x comes back as it is.
%! [p, it] = ballcast ([1e200 1], 0.5, 1);
%! assert (abs (p - [1; 0]) <= 4 * eps);
%! [p, it] = ballcast ([1e300 3e299], 0.25, 1e-300);
%! assert (all (isfinite (p)) && all (abs (p) <= 4 * eps * 1e300));
%! [p, it] = ballcast ([1e200 -1], 0.5, Inf);
%! assert (p, [1e200; -1]);
%! assert (it, 0);

%!test
%! ## The same bits as the stated steps, on vectors that need refinements.
%! rand ("seed", 3);
%! for k = 1:20
%!   x = rand (1, 12) * 3 - 0.5;  alpha = 0.05 + 0.9 * rand ();  radius = 0.1 + rand ();
%!   [p, it] = ballcast (x, alpha, radius);
%!   [w, iters] = ref_ballcast (x, alpha, radius);
%!   assert (typecast (p, "uint64"), typecast (w, "uint64"));
%!   assert (it, iters);
%! endfor

%!test
%! ## A size equal to the radius is projected: -0 comes back as +0.
%! [p, it] = ballcast ([1, -0], 0.5, 1);
%! assert (typecast (p(2), "uint64"), uint64 (0));
%! assert (it, 0);
%! ## Inside the ball x is copied, signs and all.
%! [p, it] = ballcast ([0.1; -0], 0.5, 1);
%! assert (typecast (p, "uint64"), typecast ([0.1; -0], "uint64"));
%! assert (it, 0);

%!test
%! ## NaN alpha or radius passes the tests and gives NaN throughout.
%! [p, it] = ballcast ([1 2], NaN, 1);
%! assert (isnan (p) & size (p) == [2 1]);
%! assert (it, 0);
%! [p, it] = ballcast ([1 2], 0.5, NaN);
%! assert (all (isnan (p)));
%! assert (it, 0);
%! [p, it] = ballcast ([3 -1], 0.5, Inf);
%! assert (p, [3; -1]);
%! assert (it, 0);

%!test
%! ## A nonnegative x comes back as the nearest point of the ball.
%! x = [0.3 2 1.1 0 0.7];  alpha = 0.4;  radius = 1.5;
%! [p, it] = ballcast (x, alpha, radius);
%! assert (all (p >= 0));
%! assert (sum (alpha * p.^2 + (1 - alpha) * p), radius, 1e-12);
%! ## Stationarity: p - x is -mu/2 times the size's gradient where p > 0.
%! k = p > 0;
%! g = 2 * alpha * p(k) + (1 - alpha);
%! ratio = (x(k)' - p(k)) ./ g;
%! assert (ratio, repmat (ratio(1), size (ratio)), 1e-12);

%!test
%! ## Of a longer alpha the first element counts; complex inputs by real parts.
%! [p, it] = ballcast ([2; 0.5; 0], [0.25 7], 1);
%! assert (p, [1; 0; 0]);
%! [p, it] = ballcast ([0.1+2i 0.2], 0.5 + 1i, 1);
%! assert (p, [0.1; 0.2]);
%! assert (isreal (p));

## Counts: exactly three inputs and two assigned results
%!error <^ballcast: Usage: \[proj,iters\] = ballcast\(x, alpha, radius\)\.$> [p, it] = ballcast ([1 2], 0.5)
%!error <^ballcast: Usage: \[proj,iters\] = ballcast\(x, alpha, radius\)\.$> [p, it] = ballcast ([1 2], 0.5, 1, 1)
%!error <^ballcast: Usage: \[proj,iters\] = ballcast\(x, alpha, radius\)\.$> p = ballcast ([1 2], 0.5, 1)
%!error <^ballcast: Usage: \[proj,iters\] = ballcast\(x, alpha, radius\)\.$> ballcast ([1 2], 0.5, 1)
%!error <^ballcast: Usage: \[proj,iters\] = ballcast\(x, alpha, radius\)\.$> p = ballcast (ones (2, 3), 2, -1)

## The vector, then alpha, then radius: the first failing test wins
%!error <^ballcast: The first argument must be either a row or column vector\.$> [p, it] = ballcast (ones (2, 3), 0.5, 1)
%!error <^ballcast: The first argument must be either a row or column vector\.$> [p, it] = ballcast ([], 0.5, 1)
%!error <^ballcast: The first argument must be either a row or column vector\.$> [p, it] = ballcast (zeros (1, 0), 0.5, 1)
%!error <^ballcast: The first argument must be either a row or column vector\.$> [p, it] = ballcast (ones (2, 2), 2, 1)
%!error <^ballcast: The second argument must be a real scalar in \(0,1\)\.$> [p, it] = ballcast ([1 2], 0, 1)
%!error <^ballcast: The second argument must be a real scalar in \(0,1\)\.$> [p, it] = ballcast ([1 2], -0, 1)
%!error <^ballcast: The second argument must be a real scalar in \(0,1\)\.$> [p, it] = ballcast ([1 2], 1, 1)
%!error <^ballcast: The second argument must be a real scalar in \(0,1\)\.$> [p, it] = ballcast ([1 2], -Inf, 1)
%!error <^ballcast: The second argument must be a real scalar in \(0,1\)\.$> [p, it] = ballcast ([1 2], 2, -1)
%!error <^ballcast: The third argument must be a positive real scalar\.$> [p, it] = ballcast ([1 2], 0.5, 0)
%!error <^ballcast: The third argument must be a positive real scalar\.$> [p, it] = ballcast ([1 2], 0.5, -0)
%!error <^ballcast: The third argument must be a positive real scalar\.$> [p, it] = ballcast ([1 2], 0.5, -1)

## Data that cannot be read as doubles
%!error <^ballcast: The first argument must be a full \(non-sparse\) double vector\.$> [p, it] = ballcast (single ([1 2]), 0.5, 1)
%!error <^ballcast: The first argument must be a full \(non-sparse\) double vector\.$> [p, it] = ballcast (sparse ([1 2]), 0.5, 1)
%!error <^ballcast: The first argument must be a full \(non-sparse\) double vector\.$> [p, it] = ballcast ("ab", 0.5, 1)
%!error <^ballcast: The second argument must be a real scalar in \(0,1\)\.$> [p, it] = ballcast ([1 2], [], 1)
%!error <^ballcast: The second argument must be a real scalar in \(0,1\)\.$> [p, it] = ballcast ([1 2], int8 (1), 1)
%!error <^ballcast: The second argument must be a real scalar in \(0,1\)\.$> [p, it] = ballcast ([1 2], {0.5}, 1)
%!error <^ballcast: The third argument must be a positive real scalar\.$> [p, it] = ballcast ([1 2], 0.5, zeros (1, 0))
%!error <^ballcast: The third argument must be a positive real scalar\.$> [p, it] = ballcast ([1 2], 0.5, sparse (1))

%!test
%! ## Octave goes on after every refusal.
%! try
%!   [p, it] = ballcast (single ([1 2]), 0.5, 1);
%! catch
%! end_try_catch
%! [p, it] = ballcast (4, 0.5, 1);
%! assert ([p, it], [1, 0]);

## Every refusal carries an identifier a caller can catch.
%!error id=siftcast:ballcast:usage p = ballcast ([1 2], 0.5, 1)
%!error id=siftcast:ballcast:vector [p, it] = ballcast (ones (2, 3), 0.5, 1)
%!error id=siftcast:ballcast:vector-class [p, it] = ballcast (single ([1 2]), 0.5, 1)
%!error id=siftcast:ballcast:alpha [p, it] = ballcast ([1 2], 1, 1)
%!error id=siftcast:ballcast:radius [p, it] = ballcast ([1 2], 0.5, -1)

## The ball without the sign constraint: sign (x) .* ballcast (abs (x), ...)
## against the projection found by bisection on the multiplier mu, where
## w_i = sign (x_i) max (0, (|x_i| - mu (1 - alpha) / 2) / (1 + mu alpha))
## and the size of w is the radius: the optimality conditions of the
## nearest point of the ball, solved without the closed form.
%!function w = signed_by_bisection (x, alpha, radius)
%!  w_of = @(mu) sign (x) .* max (0, (abs (x) - mu * (1 - alpha) / 2) / (1 + mu * alpha));
%!  size_of = @(w) alpha * sum (w.^2) + (1 - alpha) * sum (abs (w));
%!  if (size_of (x) <= radius)
%!    w = x;
%!    return;
%!  endif
%!  lo = 0;  hi = 1;
%!  while (size_of (w_of (hi)) > radius)
%!    hi *= 2;
%!  endwhile
%!  for k = 1:200
%!    mid = (lo + hi) / 2;
%!    if (size_of (w_of (mid)) > radius)
%!      lo = mid;
%!    else
%!      hi = mid;
%!    endif
%!  endfor
%!  w = w_of (hi);
%!endfunction
%!test
%! randn ("state", 7);
%! for trial = 1:50
%!   x = randn (20, 1) * 3;
%!   alpha = 0.05 + 0.9 * rand ();
%!   radius = 0.1 + 5 * rand ();
%!   [p, ~] = ballcast (abs (x), alpha, radius);
%!   w = sign (x) .* p;
%!   assert (w, signed_by_bisection (x, alpha, radius), 1e-9 * max (1, max (abs (x))));
%!   assert (alpha * sum (w.^2) + (1 - alpha) * sum (abs (w)) <= radius * (1 + 1e-12));
%! endfor
