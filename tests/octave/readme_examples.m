function readme_examples (readme, builddir, version)
  ## Runs every Octave session shown in README (the ```octave blocks) as
  ## typed, each in a workspace of its own, in a temporary folder, and
  ## compares what each command prints with the lines shown after it,
  ## blank lines and runs of spaces aside. A command shown without output
  ## must run without error. A path that starts with build/, as from the
  ## top of the project, is read in BUILDDIR, the build tree of this run.
  ## Packages are installed into a temporary prefix only. Every version of
  ## the form siftcast-X.Y.Z in README must be VERSION. Exits with status 1
  ## on any difference.
  text = fileread (readme);
  failed = 0;
  checked = 0;

  named = regexp (text, 'siftcast-(\d+\.\d+\.\d+)', "tokens");
  stale = setdiff (unique (cellfun (@(t) t{1}, named, "UniformOutput", false)), {version});
  for v = stale
    printf ("README names version %s, not %s\n", v{1}, version);
    failed += 1;
  endfor

  prefix = tempname ();
  mkdir (prefix);
  pkg ("prefix", prefix, prefix);
  pkg ("local_list", fullfile (prefix, "octave_packages"));
  pkg ("global_list", fullfile (prefix, "global_packages"));
  start = pwd ();
  cd (prefix);  # pkg test writes its log in the current folder
  blocks = regexp (text, '```octave\n(.*?)```', "tokens");
  for b = 1:numel (blocks)
    [commands, expected] = session (blocks{b}{1});
    [f, n] = run_session (commands, expected, builddir);
    failed += f;
    checked += n;
  endfor
  cd (start);
  confirm_recursive_rmdir (false, "local");
  rmdir (prefix, "s");
  printf ("README: %d commands run, %d differ\n", checked, failed);
  exit (failed > 0 || checked == 0);
endfunction

function [rx_failed, rx_checked] = run_session (rx_commands, rx_expected, rx_builddir)
  ## One session's commands, in a workspace of their own, where the names
  ## a session may take (x, c, b, ...) are free.
  rx_failed = 0;
  rx_checked = 0;
  for rx_c = 1:numel (rx_commands)
    rx_line = regexprep (rx_commands{rx_c}, '(^|\s)build/', ['$1' rx_builddir '/']);
    rx_checked += 1;
    try
      rx_got = evalc (rx_line);
    catch rx_err
      printf ("README: %s\n  failed: %s\n", rx_commands{rx_c}, rx_err.message);
      rx_failed += 1;
      continue;
    end_try_catch
    if (! isempty (rx_expected{rx_c})
        && ! strcmp (normal (rx_got), normal (rx_expected{rx_c})))
      printf ("README: %s\n  shows:\n%s\n  prints:\n%s\n", rx_commands{rx_c},
              rx_expected{rx_c}, rx_got);
      rx_failed += 1;
    endif
  endfor
endfunction

function [commands, expected] = session (block)
  ## Each line after ">> " is a command; the lines up to the next one are
  ## what it prints.
  commands = {};  expected = {};
  for line = strsplit (block, "\n")
    l = line{1};
    if (strncmp (l, ">> ", 3))
      commands{end+1} = l(4:end);
      expected{end+1} = "";
    elseif (! isempty (commands))
      expected{end} = [expected{end} l "\n"];
    endif
  endfor
  expected = cellfun (@strtrim, expected, "UniformOutput", false);
endfunction

function s = normal (text)
  ## Lines trimmed and their inner spaces collapsed, blank lines dropped.
  lines = strtrim (strsplit (text, "\n"));
  lines = regexprep (lines(! cellfun (@isempty, lines)), '\s+', ' ');
  s = strjoin (lines, "\n");
endfunction
