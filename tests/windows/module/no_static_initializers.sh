#!/usr/bin/env bash
# The module's globals are constant-initialised: no code of ours runs as a static constructor
# when the module loads (the C++ runtime's own initialiser is the only one allowed).
set -euo pipefail
module=$1
nm=${NM:-i686-w64-mingw32-nm}
found=$("$nm" -C "$module" | grep '_GLOBAL__sub_I' | grep -v '__gnu_cxx' || true)
if [ -n "$found" ]; then
  echo "static initializers in $module:"
  echo "$found"
  exit 1
fi
echo "no static initializers"
