function [x, c, d] = ref_pairsift_candidates (D1, D2, k, varargin)
  ## pairsift_candidates as its help states it, pair by pair: every distance
  ## summed column by column, sorted stably (ties to the lower row, NaN
  ## last), and each candidate scored against the next row beyond the k.
  ratio = 0.8;  hamming = false;
  for a = 1:2:numel (varargin)
    switch (lower (varargin{a}))
      case "ratio"
        ratio = varargin{a + 1};
      case "metric"
        hamming = strcmpi (varargin{a + 1}, "hamming");
    endswitch
  endfor
  n1 = rows (D1);  n2 = rows (D2);
  x = zeros (n1 * k, 1);  c = zeros (2, n1 * k);  d = zeros (n1 * k, 1);
  for i = 1:n1
    dist = zeros (n2, 1);
    for j = 1:n2
      s = 0;
      for col = 1:columns (D1)
        if (hamming)
          s = s + sum (bitget (bitxor (D1(i, col), D2(j, col)), 1:8));
        else
          ## A product, not ^2: Octave's power is the library's pow, which
          ## may round a square otherwise than the product does.
          diff = double (D1(i, col)) - double (D2(j, col));
          s = s + diff * diff;
        endif
      endfor
      dist(j) = s;
    endfor
    if (! hamming), dist = sqrt (dist); endif
    [dist, order] = sort (dist);
    has_next = n2 > k && ! isnan (dist(min (k + 1, n2)));
    for t = 1:k
      at = (i - 1) * k + t;
      if (isnan (dist(t)))
        x(at) = 0;
      elseif (! has_next)
        x(at) = 1 / (1 + dist(t));
      elseif (dist(t) < ratio * dist(k + 1))
        x(at) = 1 - dist(t) / (ratio * dist(k + 1));
      endif
      c(:, at) = [i; order(t)];
      d(at) = dist(t);
    endfor
  endfor
endfunction
