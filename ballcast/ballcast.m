## -*- texinfo -*-
## @deftypefn {} {[@var{proj}, @var{iters}] =} ballcast (@var{x}, @var{alpha}, @var{radius})
## Project a vector onto the nonnegative part of an elastic-net ball.
##
## Ask for both outputs: @code{[proj, iters] = ballcast (x, alpha, radius)}.
## The function insists on two, so @code{p = ballcast (@dots{})} or a call
## inside an expression is refused with the usage line; to keep only the
## projection, write @code{[p, ~] = ballcast (x, alpha, radius)}.  For many
## vectors at once, or one output, see @code{ballcast_columns}.
##
## The size of a vector v is
## @code{sum (alpha * v.^2 + (1 - alpha) * v)}, summed in index order with
## the entries' signs (there is no absolute value).  @var{x} is a row or
## column vector of at least one element, @var{alpha} a real scalar in
## (0,1) and @var{radius} a positive real scalar.
##
## If the size of @var{x} is below @var{radius}, @var{proj} is @var{x}
## unchanged, bit for bit (as a column), negative entries and all, and
## @var{iters} is 0.  Otherwise the multiplier that brings the size to
## @var{radius} is solved in closed form, every entry that comes out negative
## is held at zero, and the remaining entries are solved again until no
## further entry turns negative.  A size exactly equal to @var{radius} is
## projected, not copied.
##
## For an @var{x} without negative entries, @var{proj} is the Euclidean
## projection of @var{x} onto the vectors w with @code{w >= 0} and a size of
## at most @var{radius}, to rounding.  An @var{x} with negative entries is
## not first made nonnegative: inside the ball it comes back as it is,
## negatives included (a projected gradient step whose radius does not bind
## keeps them); outside, its negative entries are held at zero and the rest
## are solved to a size of @var{radius} (to rounding), which can move them away
## from zero, so that the result is then not always the nearest such point.
## For the projection onto the nonnegative ball of any @var{x}, project
## @code{max (x, 0)}.
##
## @var{proj} is always a column of as many entries as @var{x}.
## @var{iters} is the number of refinement passes made after the first
## closed-form pass: 0 when @var{x} was copied or when that pass set no entry
## to zero, and never more than the number of entries.  The size and the
## closed-form pass each sweep all of @var{x}; a refinement pass sweeps only
## the entries still active, so a call costs a few sweeps of @var{x} where
## the first pass holds most negative entries at zero.
##
## NaN in @var{x}, @var{alpha} or @var{radius} (all accepted) gives a
## @var{proj} of NaN throughout and an @var{iters} of 0, as does an infinite
## entry of @var{x}.  An infinite @var{radius} copies @var{x}.
##
## Everywhere else in the double range a finite @var{x} without negative
## entries gets finite entries, each within about 2^16 eps times
## @code{max (x)} of the exact projection (measured: a few eps), as long as
## the size and @var{radius} are above about 1e-301; below, in the
## subnormal range, doubles hold too few bits of the size for that bound.
## Where the closed form would overflow or cancel, an algebraically equal
## form that does neither is taken; elsewhere, as in common use, the result
## is the closed form's to the bit.  With negative entries the same holds of
## the steps above.  The numerics notes of the project's sources
## (@file{docs/numerics.md}) tell where and why each form is taken.
##
## Ctrl-C stops a long call at once, as it stops Octave's own functions:
## the output is not assigned and the rest of the line is skipped.
##
## Bad input gets an error and nothing else: a call with other than three
## inputs and two outputs; an @var{x} that is empty or not a vector, has
## 2^31 elements or more, or is not a full (non-sparse) double array; an
## @var{alpha} or @var{radius} that is out of range or not a full double
## array with at least one element.  Each error carries an identifier,
## @code{siftcast:ballcast:@var{what}}, listed with its message in
## @file{docs/errors.md}.
## Of a longer @var{alpha} or @var{radius} the first element is used, and a
## complex input is read by its real part (@code{ballcast_columns}, the
## newer module, refuses a complex @var{X}).
##
## Example:
## @example
## @group
## [proj, iters] = ballcast ([2; 0.5; 0], 0.25, 1)
##   @result{} proj =
##
##        1
##        0
##        0
##
##      iters = 2
## [p, ~] = ballcast ([3 4], 0.5, 1);
## p'
##   @result{} ans =
##
##        0.4707   0.7481
##
## @end group
## @end example
## @seealso{ballcast_columns}
## @end deftypefn

%!demo
%! ## Points of the plane projected onto the nonnegative part of the
%! ## elastic-net ball of size 1 with alpha 0.5: each lands on the ball's
%! ## edge, or stays where it is when it lies inside.
%! alpha = 0.5;  radius = 1;
%! X = [1.5 0.2; 0.3 1.4; 1 1; 0.2 0.1; 2 -0.5];
%! for i = 1:rows (X)
%!   [p, it] = ballcast (max (X(i, :), 0), alpha, radius);
%!   s = alpha * sum (p.^2) + (1 - alpha) * sum (p);
%!   printf ("(%5.2f, %5.2f) -> (%6.4f, %6.4f), size %6.4f, %d refinement passes\n", ...
%!           X(i, :), p, s, it);
%! endfor
%! if (! isempty (getenv ("DISPLAY")) && ! isempty (available_graphics_toolkits ()))
%!   ## The edge: the w >= 0 of size radius, one entry given the other.
%!   edge = @(r) (sqrt ((1 - alpha)^2 + 4 * alpha * r) - (1 - alpha)) / (2 * alpha);
%!   w1 = linspace (0, edge (radius), 200);
%!   w2 = edge (max (0, radius - alpha * w1.^2 - (1 - alpha) * w1));
%!   clf;  plot (w1, w2, "k-");  hold on;
%!   for i = 1:rows (X)
%!     [p, ~] = ballcast (max (X(i, :), 0), alpha, radius);
%!     plot ([X(i, 1) p(1)], [X(i, 2) p(2)], "b.-");
%!   endfor
%!   axis equal;  title ("ballcast: points and their projections onto the ball");  hold off;
%! endif
