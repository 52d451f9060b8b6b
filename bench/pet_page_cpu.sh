#!/usr/bin/env bash
# CPU time of the pet window page idling in headless Chromium, visible and hidden.
# Needs the built pages (npm --prefix web run build). QUILLET_BENCH_SECONDS overrides the 30 s.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [[ ! -f "$here/web/dist/index.html" ]]; then
  npm --prefix "$here/web" run build >/dev/null
fi
exec node "$here/web/bench/petPageCpu.mjs"
