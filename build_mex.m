function build_mex ()
  % BUILD_MEX  Compile pairsift, pairsift_candidates, ballcast and
  %   ballcast_columns with this host's own mex command.
  %
  %   Run from the MATLAB or Octave prompt, in any folder. Each module is
  %   written beside its help file, in the folders of the same names next
  %   to this script, and the folders are added to
  %   the path, so that 'help pairsift' and the others work at once. The
  %   path is this session's: run savepath afterwards to keep it.
  %
  %   On MATLAB the modules use the 32-bit-compatible array API
  %   (-compatibleArrayDims). No multiply and add may be fused, so that the
  %   results are the same to the bit on every host: GCC and Clang (Linux,
  %   macOS, MinGW-w64 on Windows) get -ffp-contract=off, and Microsoft's
  %   compiler /fp:precise, under which it makes no contraction unless told
  %   to with /fp:contract (the sources also say #pragma fp_contract(off) to
  %   it). On Linux the modules export mexFunction alone.

  root = fileparts (mfilename ('fullpath'));
  host = fullfile (root, 'host');
  % A version script where the linker writes ELF (Linux); elsewhere the
  % host's mex exports mexFunction itself.
  exports = {};
  if (isunix () && ~ismac ())
    exports = {['-Wl,--version-script=' fullfile(host, 'mexFunction.map')]};
  end
  is_octave = exist ('OCTAVE_VERSION', 'builtin') ~= 0;
  % Each module: its folder, its sources and the folders of their headers,
  % all relative to this script's folder, from the list of modules.
  modules = read_modules (fullfile (root, 'modules.txt'));

  for k = 1:size (modules, 1)
    name = modules{k, 1};
    % A core that starts threads links the system's threads library where
    % GCC or Clang builds it (MSVC links its own).
    threads = {};
    if (modules{k, 4} && ~(ispc () && ~is_octave && ~uses_mingw ()))
      threads = {'-pthread'};
    end
    folder = fullfile (root, name);
    sources = cellfun (@(f) fullfile (root, f), modules{k, 2}, 'UniformOutput', false);
    includes = [{['-I' root], ['-I' host]}, cellfun(@(d) ['-I' fullfile(root, d)], modules{k, 3}, ...
                                       'UniformOutput', false)];
    if (is_octave)
      % mkoctfile takes extra compiler flags from CXXFLAGS.
      saved = getenv ('CXXFLAGS');
      setenv ('CXXFLAGS', [strtrim(mkoctfile ('-p', 'CXXFLAGS')) ' -ffp-contract=off']);
      try
        mex (includes{:}, sources{:}, exports{:}, threads{:}, '-o', fullfile (folder, [name '.mex']));
      catch err
        setenv ('CXXFLAGS', saved);
        rethrow (err);
      end
      setenv ('CXXFLAGS', saved);
      built = fullfile (folder, [name '.mex']);
    else
      args = [{'-compatibleArrayDims', '-outdir', folder, '-output', name}, includes];
      if (ispc () && ~uses_mingw ())
        args = [args, {'COMPFLAGS=$COMPFLAGS /fp:precise'}];
      else
        args = [args, {'CXXFLAGS=$CXXFLAGS -ffp-contract=off'}];
      end
      ldflags = strjoin ([exports, threads], ' ');
      if (~isempty (ldflags))
        args = [args, {['LDFLAGS=$LDFLAGS ' ldflags]}];
      end
      % libut answers the interrupt query (Ctrl-C) that the entry points ask.
      mex (args{:}, sources{:}, '-lut');
      built = fullfile (folder, [name '.' mexext()]);
    end
    fprintf ('%s: built %s\n', name, built);
  end
  folders = cellfun (@(m) fullfile (root, m), modules(:, 1)', 'UniformOutput', false);
  addpath (folders{:});
  fprintf ('added %s to the path\n', strjoin (folders, ', '));
end

function modules = read_modules (file)
  % The modules of modules.txt: for each, its name, its sources (the entry
  % point, its core's and those of the cores it builds on), the folders of
  % their headers, and whether any of those cores starts threads.
  lines = regexp (fileread (file), '[^\r\n]+', 'match');
  lines = lines(cellfun (@(l) ~isempty (regexp (l, '^[a-z]', 'once')), lines));
  fields = cellfun (@(l) regexp (l, '\S+', 'match'), lines, 'UniformOutput', false);
  names = cellfun (@(f) f{1}, fields, 'UniformOutput', false);
  modules = cell (numel (fields), 4);
  for k = 1:numel (fields)
    [sources, folders, threads] = core_of (fields, names, k);
    modules(k, :) = {names{k}, [{[names{k} '/' names{k} '_mex.cpp']}, sources], folders, threads};
  end
end

function [sources, folders, threads] = core_of (fields, names, k)
  % The sources of module k's core and of the cores it builds on, their
  % folders, and whether any of them starts threads.
  sources = fields{k}(3:end);
  folders = names(k);
  threads = false;
  if (~strcmp (fields{k}{2}, '-'))
    for used = strsplit (fields{k}{2}, ',')
      u = find (strcmp (names, used{1}));
      if (strcmp (used{1}, 'threads'))
        threads = true;
      elseif (~isempty (u))
        [more, more_folders, more_threads] = core_of (fields, names, u);
        sources = [sources, more];
        folders = [folders, more_folders];
        threads = threads || more_threads;
      end
    end
  end
end

function yes = uses_mingw ()
  % Whether MATLAB's selected C++ compiler on Windows is MinGW-w64's GCC.
  yes = false;
  try
    cfg = mex.getCompilerConfigurations ('C++', 'Selected');
    yes = ~isempty (cfg) && ~isempty (strfind (lower ([cfg(1).ShortName ' ' cfg(1).Name]), 'mingw'));
  catch
  end
end
