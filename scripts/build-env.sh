# Sourced by the build scripts: what every build of theirs shares. Usage: source build-env.sh DIR,
# with DIR the tree whose sources are compiled (the clone, or a dependency build's work folder).
#   jobs               parallel jobs: QUILLMERE_JOBS, else every core this process may use
#   compiler_launcher  CMake options that compile C and C++ through ccache (empty without ccache)
# One ccache for every clone on the machine (CCACHE_DIR, else /var/cache/quillmere/ccache): paths
# below DIR are hashed relative to it, and the build folder is left out of the hash, so a fresh
# clone in another folder hits what earlier clones compiled with the same flags. The debug
# information of such a hit names the folder that first compiled it.
jobs=${QUILLMERE_JOBS:-$(nproc)}
compiler_launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_DIR=${CCACHE_DIR:-/var/cache/quillmere/ccache}
  export CCACHE_BASEDIR=$1
  export CCACHE_NOHASHDIR=1
  mkdir -p "$CCACHE_DIR"
  # Every lane and the Windows libraries together take a few GiB; ccache's default of 5 GiB would
  # evict one lane for the next. Set once, in the cache's own configuration.
  if ! grep -qs '^max_size' "$CCACHE_DIR/ccache.conf"; then ccache --max-size 20G >/dev/null; fi
  compiler_launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
