#!/usr/bin/env bash
# Sets up the machine, builds, and starts the application.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$here/setup.sh"
echo "The Morvanel application is not built yet: the core library, its tests and the test host are." >&2
exit 1
