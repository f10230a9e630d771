function build_mex ()
  % BUILD_MEX  Compile pairsift, ballcast and ballcast_columns with this
  %   host's own mex command.
  %
  %   Run from the MATLAB or Octave prompt, in any folder. Each module is
  %   written beside its help file, in the folders pairsift/ and ballcast/
  %   next to this script, and both folders are added to the path, so that
  %   'help pairsift' and 'help ballcast' work at once.
  %
  %   On MATLAB the modules use the 32-bit-compatible array API
  %   (-compatibleArrayDims). With GCC or Clang, every build is compiled with
  %   -ffp-contract=off, so that no multiply and add are fused and the results
  %   are the same to the bit on every host, and exports mexFunction alone.

  root = fileparts (mfilename ('fullpath'));
  host = fullfile (root, 'host');
  exports = ['-Wl,--version-script=' fullfile(host, 'mexFunction.map')];
  is_octave = exist ('OCTAVE_VERSION', 'builtin') ~= 0;
  % Each module: its folder, its sources and the folders of their headers,
  % all relative to this script's folder.
  modules = {'pairsift', {'pairsift/pairsift_mex.cpp', 'pairsift/select_matches.cpp'}, {'pairsift'}; ...
             'ballcast', {'ballcast/ballcast_mex.cpp', 'ballcast/project_elastic_net.cpp'}, {'ballcast'}; ...
             'ballcast_columns', {'ballcast_columns/ballcast_columns_mex.cpp', ...
                                  'ballcast_columns/project_columns.cpp', ...
                                  'ballcast/project_elastic_net.cpp'}, {'ballcast_columns', 'ballcast'}};

  for k = 1:size (modules, 1)
    name = modules{k, 1};
    folder = fullfile (root, name);
    sources = cellfun (@(f) fullfile (root, f), modules{k, 2}, 'UniformOutput', false);
    includes = [{['-I' host]}, cellfun(@(d) ['-I' fullfile(root, d)], modules{k, 3}, ...
                                       'UniformOutput', false)];
    if (is_octave)
      % mkoctfile takes extra compiler flags from CXXFLAGS.
      saved = getenv ('CXXFLAGS');
      setenv ('CXXFLAGS', [strtrim(mkoctfile ('-p', 'CXXFLAGS')) ' -ffp-contract=off']);
      try
        mex (includes{:}, sources{:}, exports, '-o', fullfile (folder, [name '.mex']));
      catch err
        setenv ('CXXFLAGS', saved);
        rethrow (err);
      end
      setenv ('CXXFLAGS', saved);
      built = fullfile (folder, [name '.mex']);
    else
      args = [{'-compatibleArrayDims', '-outdir', folder, '-output', name}, includes];
      if (isunix () && ~ismac ())
        args = [args, {'CXXFLAGS=$CXXFLAGS -ffp-contract=off', ['LDFLAGS=$LDFLAGS ' exports]}];
      elseif (ismac ())
        args = [args, {'CXXFLAGS=$CXXFLAGS -ffp-contract=off'}];
      end
      mex (args{:}, sources{:});
      built = fullfile (folder, [name '.' mexext()]);
    end
    fprintf ('%s: built %s\n', name, built);
  end
  folders = cellfun (@(m) fullfile (root, m), modules(:, 1)', 'UniformOutput', false);
  addpath (folders{:});
  fprintf ('added %s to the path\n', strjoin (folders, ', '));
end
