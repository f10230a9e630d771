function [w, iters] = ref_ballcast (x, alpha, radius)
  ## The closed form and its refinements one operation at a time, in the
  ## order that fixes the module's bits, for comparing them exactly where
  ## the closed form holds: it neither overflows nor cancels its multiplier.
  x = x(:);  n = numel (x);  iters = 0;
  oma = 1 - alpha;  q = oma * oma;  p = (radius * 2) * alpha;
  m = ((n * 0.5) * q) + p;
  T = 0;
  for i = 1:n, T = T + (((x(i) * alpha) * x(i)) + (x(i) * oma)); endfor
  if (radius > T), w = x; return; endif
  d = T - radius;  h = sqrt ((((alpha * 2) * m) * d) + (m * m));
  mu = (m - h) / (-(m * alpha));
  w = (x - (mu * oma) * 0.5) / ((mu * alpha) + 1);
  active = ! (0 > w);
  changed = any (! active);
  while (changed)
    iters += 1;
    m = ((sum (active) * 0.5) * q) + p;  o = m * alpha;
    T = 0;
    for i = find (active)', T = T + (((x(i) * alpha) * x(i)) + (x(i) * oma)); endfor
    h = sqrt (((o * 2) * (T - radius)) + (m * m));  mu = (m - h) / (-o);
    v = (x - (mu * oma) * 0.5) / ((mu * alpha) + 1);
    w(active) = v(active);  w(! active) = 0;
    changed = any (active & 0 > v);
    active = active & ! (0 > v);
  endwhile
endfunction
