function package_check (archive)
  ## Installs the package ARCHIVE into a temporary prefix, loads it, calls
  ## both functions, reads their help and runs pkg test. Exits with status 1
  ## on any failure.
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
    assert (! isempty (strfind (evalc ("help pairsift"), "greedily")));
    assert (! isempty (strfind (evalc ("help ballcast"), "elastic-net ball")));
    installed = pkg ("list", "siftcast");
    printf ("installed siftcast %s in %s\n", installed{1}.version, installed{1}.dir);
    cd (prefix);  # pkg test writes its log in the current folder
    report = evalc ("pkg test siftcast");
    printf ("%s", report);
    passed = str2double (regexp (report, 'PASS\s+(\d+)', "tokens", "once"));
    failed = str2double (regexp (report, 'FAIL\s+(\d+)', "tokens", "once"));
    assert (passed > 0 && (isempty (failed) || isnan (failed) || failed == 0));
  unwind_protect_cleanup
    cd (start);
    confirm_recursive_rmdir (false, "local");
    rmdir (prefix, "s");
  end_unwind_protect
  exit (0);
endfunction
