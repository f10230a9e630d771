function readme_examples (readme, builddir, version)
  ## Runs every Octave session shown in README (the ```octave blocks) as
  ## typed, in a temporary folder, and compares what each command
  ## prints with the lines shown after it, blank lines and runs of spaces
  ## aside. A command shown without output must run without error. A path
  ## that starts with build/, as from the top of the project, is read in
  ## BUILDDIR, the build tree of this run. Packages are installed into a temporary prefix only. Every version
  ## of the form siftcast-X.Y.Z in README must be VERSION. Exits with status
  ## 1 on any difference.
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
    for c = 1:numel (commands)
      line = regexprep (commands{c}, '(^|\s)build/', ['$1' builddir '/']);
      checked += 1;
      try
        got = evalc (line);
      catch err
        printf ("README: %s\n  failed: %s\n", commands{c}, err.message);
        failed += 1;
        continue;
      end_try_catch
      if (! isempty (expected{c}) && ! strcmp (normal (got), normal (expected{c})))
        printf ("README: %s\n  shows:\n%s\n  prints:\n%s\n", commands{c}, expected{c}, got);
        failed += 1;
      endif
    endfor
  endfor
  cd (start);
  confirm_recursive_rmdir (false, "local");
  rmdir (prefix, "s");
  printf ("README: %d commands run, %d differ\n", checked, failed);
  exit (failed > 0 || checked == 0);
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
