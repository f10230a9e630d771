function picked = ref_pairsift (x, c)
  ## The greedy selection in its literal form, in plain Octave, for checking
  ## results: first search (zero scores withdrawn), then per pick a pruning
  ## scan and a search of the survivors. X and C as pairsift reads them.
  n = rows (x);
  x = real (double (x(1:n)));
  c = real (double (c(:, 1:n)));
  available = true (n, 1);
  available(x == 0) = false;
  picked = zeros (0, 1);
  b = best_of (x, true (n, 1));
  while (b > 0)
    available(b) = false;
    picked(end+1, 1) = b;
    available(available & (c(1, :)' == c(1, b) | c(2, :)' == c(2, b))) = false;
    b = best_of (x, available);
  endwhile
endfunction

function b = best_of (x, available)
  best = 0;
  b = 0;
  for i = find (available)'
    if (x(i) > best)
      best = x(i);
      b = i;
    endif
  endfor
endfunction
