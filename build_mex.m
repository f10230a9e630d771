function build_mex ()
  % BUILD_MEX  Compile pairsift and ballcast with this host's own mex command.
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
  modules = {'pairsift', {'pairsift_mex.cpp', 'select_matches.cpp'}; ...
             'ballcast', {'ballcast_mex.cpp', 'project_elastic_net.cpp'}};

  for k = 1:size (modules, 1)
    name = modules{k, 1};
    folder = fullfile (root, name);
    sources = cellfun (@(f) fullfile (folder, f), modules{k, 2}, 'UniformOutput', false);
    includes = {['-I' host], ['-I' folder]};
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
  addpath (fullfile (root, 'pairsift'), fullfile (root, 'ballcast'));
  fprintf ('added %s and %s to the path\n', fullfile (root, 'pairsift'), fullfile (root, 'ballcast'));
end
