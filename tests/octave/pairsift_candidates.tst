## pairsift_candidates as an Octave user sees it.

%!test
%! ## The help's example: shapes, 1-based rows, and what pairsift keeps.
%! D1 = [0 0; 10 10; 20 0];
%! D2 = [10 11; 0 1; 50 50];
%! [x, c, d] = pairsift_candidates (D1, D2, 1);
%! assert (c, [1 2 3; 2 1 1]);
%! assert (d, [1; 1; sqrt(221)]);
%! assert (x, [1 - 1 / (0.8 * sqrt(221)); 1 - 1 / (0.8 * sqrt(181)); ...
%!             1 - sqrt(221) / (0.8 * sqrt(401))]);
%! assert (pairsift (x, c), [1; 2]);
%! assert (pairsift_candidates (D1, D2, 1), x);
%! [x2, c2] = pairsift_candidates (D1, D2, 1);
%! assert ({x2, c2}, {x, c});

%!test
%! ## Whole numbers 0-255: the same bits in double, single and uint8, and
%! ## the bits of the plain sums; k of 1 to n2.
%! rand ("seed", 3);
%! D1 = round (255 * rand (12, 20));
%! D2 = round (255 * rand (9, 20));
%! for k = [1 2 9]
%!   [x, c, d] = ref_pairsift_candidates (D1, D2, k);
%!   for cls = {"double", "single", "uint8"}
%!     [x1, c1, d1] = pairsift_candidates (cast (D1, cls{1}), cast (D2, cls{1}), k);
%!     assert (c1, c);
%!     assert (typecast ([x1; d1], "uint64"), typecast ([x; d], "uint64"));
%!   endfor
%! endfor

%!test
%! ## Other doubles summed from the first column to the last, to the bit;
%! ## any ratio in (0, 1].
%! randn ("state", 4);
%! D1 = randn (7, 13);  D2 = randn (30, 13);
%! for ratio = [0.8 0.3 1]
%!   [x, c, d] = ref_pairsift_candidates (D1, D2, 3, "ratio", ratio);
%!   [x1, c1, d1] = pairsift_candidates (D1, D2, 3, "ratio", ratio);
%!   assert (c1, c);
%!   assert (typecast ([x1; d1], "uint64"), typecast ([x; d], "uint64"));
%! endfor

%!test
%! ## Hamming on packed bits, option names and values in any case.
%! rand ("seed", 5);
%! D1 = uint8 (floor (256 * rand (10, 32)));
%! D2 = uint8 (floor (256 * rand (25, 32)));
%! D2(7, :) = D1(3, :);
%! [x, c, d] = ref_pairsift_candidates (D1, D2, 2, "metric", "hamming");
%! [x1, c1, d1] = pairsift_candidates (D1, D2, 2, "Metric", "HAMMING");
%! assert ({x1, c1, d1}, {x, c, d});
%! assert (c1(2, 5), 7);
%! assert (d1(5), 0);

%!test
%! ## Every thread count gives the same bits, on a search worth sharing.
%! rand ("seed", 6);
%! D1 = round (255 * rand (600, 128));
%! D2 = round (255 * rand (700, 128));
%! [x, c, d] = pairsift_candidates (D1, D2, 2, "threads", 1);
%! for t = [0 2 3 16]
%!   [x1, c1, d1] = pairsift_candidates (D1, D2, 2, "threads", t);
%!   assert (c1, c);
%!   assert (typecast ([x1; d1], "uint64"), typecast ([x; d], "uint64"));
%! endfor

%!test
%! ## NaN ranks last and scores 0; a next row at distance 0 passes nothing.
%! [x, c, d] = pairsift_candidates ([0 0; NaN 1], [5 5; NaN 0; 1 1], 2);
%! assert (c, [1 1 2 2; 3 1 1 2]);
%! assert (x(3:4), [0; 0]);
%! assert (isnan (d(3:4)));
%! assert (x(1:2), [1 / (1 + sqrt(2)); 1 / (1 + sqrt(50))]);
%! [x, c] = pairsift_candidates ([1 2], [3 3; 3 3], 1);
%! assert ({x, c}, {0, [1; 1]});

%!error <Usage: \[x, c, d\] = pairsift_candidates> pairsift_candidates (1, 1)
%!error <same number of columns; D1 has 2 and D2 has 3> pairsift_candidates ([1 2], [1 2 3], 1)
%!error <k must be a whole number from 1 to 2, the rows of D2; it is 3> pairsift_candidates ([1 2], [1 2; 3 4], 3)
%!error <"hamming" metric takes uint8> pairsift_candidates ([1 2], [1 2], 1, "metric", "hamming")
%!error <names are "metric", "ratio" and "threads"> pairsift_candidates ([1 2], [1 2], 1, "k", 2)
%!error id=siftcast:pairsift_candidates:empty pairsift_candidates (zeros (0, 2), [1 2], 1)
