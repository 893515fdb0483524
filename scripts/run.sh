#!/usr/bin/env bash
# Sets up the machine, builds, installs the application bundle and starts it.
#   scripts/run.sh          the library of this machine
#   scripts/run.sh --demo   a demonstration library built in a temporary folder: Debian's zam-plugins (VST3 and
#                           CLAP) and LSP's VST2 files in the system's plug-in folders, the project's test plug-ins,
#                           installer receipts; the folder stands in for the system root (MVNL_SYSTEM_ROOT) and home.
# The bundle is installed into MVNL_PREFIX (default: build/install), as Morvanel.app.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(dirname "$here")
build=${MVNL_BUILD_DIR:-$top/build}
prefix=${MVNL_PREFIX:-$build/install}
demo=0
args=()
for a in "$@"; do
  if [ "$a" = "--demo" ]; then demo=1; else args+=("$a"); fi
done

"$here/setup.sh"
cmake --install "$build" --prefix "$prefix" >/dev/null
app="$prefix/Morvanel.app/Contents/MacOS/Morvanel"

if ((demo)); then
  folder=$(mktemp -d "${TMPDIR:-/tmp}/morvanel-demo.XXXXXX")
  "$build/Tests/MorvanelAppTests/morvanel-demo-library" "$folder"
  echo "Demo library in $folder"
  # The X server's cookie stays where it was when the home folder changes.
  export XAUTHORITY="${XAUTHORITY:-$HOME/.Xauthority}"
  export MVNL_SYSTEM_ROOT="$folder/root" HOME="$folder/home"
fi
exec "$app" "${args[@]+"${args[@]}"}"
