function package_check (archive)
  ## Installs the package ARCHIVE into a temporary prefix, loads it, calls
  ## the four functions, reads their help, runs each module's tests and
  ## demo as test and demo find them, prints the citation and runs pkg
  ## test. Exits with status 1 on any failure.
  start = pwd ();
  prefix = tempname ();
  mkdir (prefix);
  unwind_protect
    ## Lists and files in the temporary prefix only, also when run as root.
    pkg ("prefix", prefix, prefix);
    pkg ("local_list", fullfile (prefix, "octave_packages"));
    pkg ("global_list", fullfile (prefix, "global_packages"));
    pkg ("install", "-local", archive);
    pkg ("load", "siftcast");
    assert (pairsift ([0.9; 0.9; 0.5; 0.8], [1 1 2 3; 1 2 2 1]), [1; 3]);
    [p, it] = ballcast ([2; 0.5; 0], 0.25, 1);
    assert (p, [1; 0; 0]);
    assert (it, 2);
    assert (ballcast_columns ([2 4; 0.5 0; 0 0], 0.25, 1), [1 1; 0 0; 0 0]);
    [x, c] = pairsift_candidates ([0 0; 10 10; 20 0], [10 11; 0 1; 50 50], 1);
    assert (pairsift (x, c), [1; 2]);
    assert (! isempty (strfind (evalc ("help pairsift_candidates"), "ratio test")));
    assert (! isempty (strfind (evalc ("help pairsift"), "greedily")));
    assert (! isempty (strfind (evalc ("help ballcast"), "elastic-net ball")));
    installed = pkg ("list", "siftcast");
    printf ("installed siftcast %s in %s\n", installed{1}.version, installed{1}.dir);
    ## Each module's tests where Octave looks for them, its demo, and the
    ## package's citation.
    modules = {"pairsift", "pairsift_candidates", "ballcast", "ballcast_columns"};
    for k = 1:numel (modules)
      [npass, ntest] = test (modules{k}, "quiet", stdout);
      printf ("test %s: %d of %d passed\n", modules{k}, npass, ntest);
      assert (ntest > 0 && npass == ntest);
      display = getenv ("DISPLAY");
      setenv ("DISPLAY", "");  # the demos draw only where there is a screen
      shown = evalc (sprintf ("demo %s", modules{k}));
      setenv ("DISPLAY", display);
      assert (isempty (strfind (shown, "no demo available")));
    endfor
    assert (! isempty (strfind (evalc ("citation siftcast"), "siftcast developers")));
    cd (prefix);  # pkg test writes its log in the current folder
    report = evalc ("pkg test siftcast");
    printf ("%s", report);
    passed = str2double (regexp (report, 'PASS\s+(\d+)', "tokens", "once"));
    failed = str2double (regexp (report, 'FAIL\s+(\d+)', "tokens", "once"));
    assert (passed > 0 && (isempty (failed) || isnan (failed) || failed == 0));
    ## Every file of the package holds tests.
    assert (! isempty (regexp (report, '\<0 \(of \d+\) \.m files have no tests', "once")));
  unwind_protect_cleanup
    cd (start);
    confirm_recursive_rmdir (false, "local");
    rmdir (prefix, "s");
  end_unwind_protect
  exit (0);
endfunction
