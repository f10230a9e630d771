function run_tst (moddir, varargin)
  % Runs the test files given against the modules in MODDIR and exits with
  % status 1 unless every test of every file passed.
  addpath (moddir);
  failed = false;
  for k = 1:numel (varargin)
    [npass, ntest] = test (varargin{k}, "quiet", stdout);
    printf ("%s: %d of %d passed\n", varargin{k}, npass, ntest);
    failed = failed || ntest == 0 || npass < ntest;
  endfor
  exit (failed);
endfunction
