# Sourced by the build scripts: one compiler cache for the main, fuzz and TSan builds.
# Paths are relative to the checkout and the working directory is left out of the hash, so another
# checkout of the same sources (a worktree, a fresh clone in CI) reuses the cache despite debug info.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ondrel-ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
# Precompiled headers: the cache may use a header made moments ago, and the PCH's macros and
# __TIME__ do not make a compile differ.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
