function bad_input_matrix (moddir)
  ## Calls every module with every class Octave has, full and sparse, real
  ## and complex, of every small shape, with too few and too many inputs and
  ## outputs. Each call must end in one of the modules' own messages or in a
  ## correct result, and Octave must go on. Exits with status 1 on any other
  ## outcome, printing it.
  addpath (moddir);
  kinds = all_kinds ();
  tally = struct ("calls", 0, "refused", 0, "answered", 0, "failed", 0);
  messages = containers.Map ();

  ## pairsift: every kind in each position, with every count of inputs and
  ## outputs, and every kind of x against every kind of two-row candidate
  ## matrix (any other shape is refused before x is looked at).
  good = {[0.9; 0.9; 0.5; 0.8], [1 1 2 3; 1 2 2 1]};
  two_rows = kinds(cellfun (@(k) rows (k.value) == 2, kinds));
  for i = 1:numel (kinds)
    for j = 1:numel (two_rows)
      [tally, messages] = try_call ("pairsift", 1, {kinds{i}.value, two_rows{j}.value}, ...
                                    tally, messages);
    endfor
  endfor
  [tally, messages] = each_position ("pairsift", good, kinds, 1, [0 1 3 4], tally, messages);

  ## ballcast: every kind in each position, the other two valid, and every
  ## count of inputs and outputs.
  good = {[2; 0.5; 0], 0.25, 1};
  [tally, messages] = each_position ("ballcast", good, kinds, 2, [0 1 2 4 5], tally, messages);

  ## ballcast_columns: the same, with the optional thread count as a fourth
  ## argument, and N-d arrays as well.
  good = {[2 4; 0.5 0; 0 0], 0.25, 1, 2};
  columns_kinds = [kinds, {kind(ones (2, 2, 2)), kind(ones (1, 1, 3)), kind(zeros (2, 0, 3))}];
  [tally, messages] = each_position ("ballcast_columns", good, columns_kinds, 2, [0 1 2 5], ...
                                     tally, messages);

  ## pairsift_candidates: the same, with an option pair, and N-d arrays.
  good = {[0 0; 10 10; 20 0], [10 11; 0 1; 50 50], 1, "ratio", 0.8};
  [tally, messages] = each_position ("pairsift_candidates", good, columns_kinds, 3, ...
                                     [0 1 2 4 6], tally, messages);

  printf ("%d calls: %d refused, %d answered correctly, %d otherwise\n", ...
          tally.calls, tally.refused, tally.answered, tally.failed);
  for key = keys (messages)
    printf ("  %6d  %s\n", messages(key{1}), key{1});
  endfor
  exit (tally.failed > 0);
endfunction

function [tally, messages] = each_position (name, good, kinds, nout_right, nins, tally, messages)
  ## Every kind in each position with the other arguments GOOD, for every
  ## count of outputs from none to one too many; then every wrong count of
  ## inputs in NINS, with the right count of outputs NOUT_RIGHT.
  nouts = 0:nout_right + 1;
  for i = 1:numel (kinds)
    for pos = 1:numel (good)
      args = good;  args{pos} = kinds{i}.value;
      for nout = nouts
        [tally, messages] = try_call (name, nout, args, tally, messages);
      endfor
    endfor
  endfor
  for nin = nins
    [tally, messages] = try_call (name, nout_right, repmat ({0.5}, 1, nin), tally, messages);
  endfor
endfunction

function kinds = all_kinds ()
  ## One value of each class, storage, complexity and shape.
  shapes = {[0 0], [1 0], [0 3], [1 1], [1 4], [4 1], [2 3], [2 4], [3 2]};
  numeric = {"double", "single", "int8", "uint8", "int16", "uint16", ...
             "int32", "uint32", "int64", "uint64"};
  kinds = {};
  for s = 1:numel (shapes)
    sz = shapes{s};
    base = reshape (mod (0:prod (sz) - 1, 3) + 1, sz) / 2;
    for c = 1:numel (numeric)
      cls = numeric{c};
      kinds{end+1} = kind (cast (base * (1 + ! isfloat (cast (1, cls))), cls));
      if (any (strcmp (cls, {"double", "single"})))
        kinds{end+1} = kind (complex (cast (base, cls), cast (base, cls)));
      endif
    endfor
    kinds{end+1} = kind (sparse (base));
    kinds{end+1} = kind (sparse (complex (base, base)));
    kinds{end+1} = kind (base > 0.6);
    kinds{end+1} = kind (sparse (base > 0.6));
    kinds{end+1} = kind (char (base + 64));
    kinds{end+1} = kind (num2cell (base));
    kinds{end+1} = kind (repmat (struct ("a", 1), sz));
  endfor
  kinds{end+1} = kind (@sin);
  kinds{end+1} = kind (NaN);
  kinds{end+1} = kind (-Inf);
endfunction

function k = kind (value)
  k.value = value;
endfunction

function [tally, messages] = try_call (name, nout, args, tally, messages)
  tally.calls += 1;
  out = cell (1, nout);
  try
    [out{:}] = feval (name, args{:});
  catch err
    prefix = [name ": "];
    text = err.message(numel (prefix)+1:end);
    if (strncmp (err.message, prefix, numel (prefix)) && ...
        (any (strcmp (text, own_messages (name))) || ...
         any (cellfun (@(p) ! isempty (regexp (text, p, "once")), own_patterns (name)))))
      tally.refused += 1;
      if (isKey (messages, err.message))
        messages(err.message) += 1;
      else
        messages(err.message) = 1;
      endif
    else
      tally.failed += 1;
      printf ("unexpected error from %s with %s: %s\n", name, describe (args), err.message);
    endif
    return;
  end_try_catch
  if (correct (name, args, out))
    tally.answered += 1;
  else
    tally.failed += 1;
    printf ("wrong result from %s with %s\n", name, describe (args));
  endif
endfunction

function ok = correct (name, args, out)
  if (strcmp (name, "pairsift_candidates"))
    ## The reference's candidates, to the bit; a NaN for a NaN.
    want = cell (1, 3);
    [want{:}] = ref_pairsift_candidates (args{:});
    ok = true;
    for o = 1:numel (out)
      ok = ok && isa (out{o}, "double") && isreal (out{o}) && ! issparse (out{o}) ...
           && isequal (size (out{o}), size (want{o})) && isequaln (out{o}, want{o});
    endfor
  elseif (strcmp (name, "pairsift"))
    expected = ref_pairsift (args{:});
    ok = isa (out{1}, "double") && isreal (out{1}) && ! issparse (out{1}) ...
         && isequal (size (out{1}), [numel(expected) 1]) && isequal (out{1}, expected);
  elseif (strcmp (name, "ballcast_columns"))
    ## Each column as ballcast gives it, bits and passes.
    X = args{1};  r = args{3};
    P = out{1};
    ok = isa (P, "double") && isreal (P) && ! issparse (P) && isequal (size (P), size (X));
    if (numel (out) > 1)
      ok = ok && isequal (size (out{2}), [1 columns(X)]);
    endif
    for j = 1:columns (X)
      [p, it] = ballcast (X(:, j), args{2}, r(min (j, end)));
      q = P(:, j);
      nan = isnan (p) & isnan (q);
      ok = ok && isequal (typecast (p(! nan), "uint64"), typecast (q(! nan), "uint64"));
      if (numel (out) > 1)
        ok = ok && out{2}(j) == it;
      endif
    endfor
  else
    x = real (args{1});  alpha = real (args{2}(1));  radius = real (args{3}(1));
    [w, iters] = ref_ballcast (x, alpha, radius);
    ## The same bits, but a NaN's sign and payload depend on which operand
    ## carried it, so any NaN matches any NaN.
    p = out{1};
    nan = isnan (p) & isnan (w);
    ok = isa (p, "double") && isreal (p) && ! issparse (p) ...
         && isequal (size (p), [numel(x) 1]) && isequal (out{2}, iters) ...
         && isequal (typecast (p(! nan), "uint64"), typecast (w(! nan), "uint64"));
  endif
endfunction

function p = own_patterns (name)
  ## The refusals that tell what the call passed.
  p = {};
  if (strcmp (name, "pairsift_candidates"))
    p = {'^D1 and D2 must have the same number of columns; D1 has \d+ and D2 has \d+\.$', ...
         '^k must be a whole number from 1 to \d+, the rows of D2; it is (\S+|not a real double scalar)\.$'};
  endif
endfunction

function m = own_messages (name)
  if (strcmp (name, "pairsift_candidates"))
    m = {"Usage: [x, c, d] = pairsift_candidates(D1, D2, k[, name, value ...]).", ...
         "The descriptors D1 and D2 must be real full matrices of class double, single or uint8, one descriptor a row.", ...
         "The descriptors D1 and D2 must be of the same class.", ...
         "The descriptors D1 and D2 must each have at least one row and one column.", ...
         "Options come as name-value pairs; the names are \"metric\", \"ratio\" and \"threads\".", ...
         "The metric must be \"l2\" or \"hamming\".", ...
         "The \"hamming\" metric takes uint8 descriptors, each row a run of bytes of packed bits.", ...
         "The ratio must be a real scalar in (0, 1].", ...
         "The number of threads must be a whole number, or 0 to let the work decide."};
  elseif (strcmp (name, "pairsift"))
    m = {"Usage: nmatches = pairsift(x, candidate_matches).", ...
         "The candidate matches must be passed as a n-by-2 matrix (maybe you forgot to transpose?)", ...
         "The scores x must be a full (non-sparse) double array.", ...
         "The candidate matches must be a full (non-sparse) double array.", ...
         "The scores x must have at least one column.", ...
         "The candidate matches must have at least as many columns as x has rows.", ...
         "The scores x must have at most 2147483647 rows."};
  elseif (strcmp (name, "ballcast_columns"))
    m = {"Usage: [P,iters] = ballcast_columns(X, alpha, radius[, threads]).", ...
         "The first argument must be a real full double matrix with at least one row.", ...
         "The second argument must be a real scalar in (0,1).", ...
         "The third argument must be a positive real scalar, or hold one positive radius per column.", ...
         "The fourth argument must be a whole number of threads, or 0 to let the work decide.", ...
         "The fourth argument must be a double scalar: a count of threads, or 0 to let the work decide."};
  else
    m = {"Usage: [proj,iters] = ballcast(x, alpha, radius).", ...
         "The first argument must be either a row or column vector.", ...
         "The first argument must be a full (non-sparse) double vector.", ...
         "The first argument must have at most 2147483647 elements.", ...
         "The second argument must be a real scalar in (0,1).", ...
         "The third argument must be a positive real scalar."};
  endif
endfunction

function s = describe (args)
  parts = cellfun (@(a) sprintf ("%s %s%s%s", class (a), mat2str (size (a)), ...
                                 ifelse (issparse (a), " sparse", ""), ...
                                 ifelse (isnumeric (a) && ! isreal (a), " complex", "")), ...
                   args, "UniformOutput", false);
  s = strjoin (parts, ", ");
endfunction

function r = ifelse (c, a, b)
  if (c), r = a; else, r = b; endif
endfunction
