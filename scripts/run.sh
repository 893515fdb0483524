#!/usr/bin/env bash
# Sets up the machine, builds the application (not the tests), installs the application bundle and starts it.
#   scripts/run.sh          the library of this machine (its macOS plug-in folders: empty on Linux)
#   scripts/run.sh --demo   a demonstration library built in a temporary folder, removed when the application
#                           quits: multi-platform bundles of Debian's zam, LSP and DPF plug-ins and of the project's
#                           test plug-ins (a stand-in Mach-O executable for the catalogue, the real Linux binary for
#                           the test host), installer receipts, a DAW plug-in list, one product's leftovers and two
#                           damaged bundles; the folder stands in for the system root (MVNL_SYSTEM_ROOT) and home.
# Other arguments go to the application (--screenshot FILE saves the window after the first scan and quits).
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

# Only what runs is built: the application with its test host and, for the demonstration, the tool that makes its
# library (with the test plug-ins it holds). scripts/test.sh builds the rest.
targets=(Morvanel)
((demo)) && targets+=(morvanel-demo-library)
"$here/setup.sh" "${targets[@]}"
cmake --install "$build" --prefix "$prefix" >/dev/null
app="$prefix/Morvanel.app/Contents/MacOS/Morvanel"

if ((demo)); then
  folder=$(mktemp -d "${TMPDIR:-/tmp}/morvanel-demo.XXXXXX")
  # The folder goes when the application quits, however it ends (an interrupt included).
  trap 'chmod -R u+rwX "$folder" 2>/dev/null; rm -rf "$folder"' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
  "$build/Tests/MorvanelAppTests/morvanel-demo-library" "$folder"
  echo "Demo library in $folder (removed when the application quits)"
  # The X server's cookie stays where it was when the home folder changes.
  export XAUTHORITY="${XAUTHORITY:-$HOME/.Xauthority}"
  export MVNL_SYSTEM_ROOT="$folder/root" HOME="$folder/home"
  status=0
  "$app" "${args[@]+"${args[@]}"}" || status=$?
  exit "$status"
fi
exec "$app" "${args[@]+"${args[@]}"}"
