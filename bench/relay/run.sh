#!/usr/bin/env bash
# Relay load runs recorded in bench/README.md: 1,000 and 10,000 sockets, each once
# unpaced (throughput) and once paced (latency at a steady rate).
# Usage: bench/relay/run.sh [build-dir]   (default: build)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$here/build}"
relay="$build/relay/keldorix-relay"
load="$build/bench/relay/relay_load"

# The load generators are not part of the default build.
cmake --build "$build" --target keldorix-relay relay_load presence_load >/dev/null

# Each side holds one descriptor per socket, plus a few.
ulimit -n "$(ulimit -Hn)"
if [ "$(ulimit -n)" -lt 10100 ]; then
  echo "need at least 10100 open files per process (ulimit -Hn is $(ulimit -Hn))" >&2
  exit 1
fi

# All load comes from one loopback address: lift the per-address limits.
open_limits=(--relay-arg --max-sockets-per-address --relay-arg 100000
             --relay-arg --address-joins-per-second --relay-arg 100000
             --relay-arg --address-packets-per-second --relay-arg 100000)

run() {
  echo "== relay_load $*"
  "$load" --relay "$relay" "${open_limits[@]}" "$@"
  echo
}

run --clients 1000 --packets 40
run --clients 1000 --packets 20 --rate 2000
run --clients 10000 --packets 10
run --clients 10000 --packets 4 --rate 2000

# Presence traffic at 1,000 users online: all arrive, one request each, all re-announce.
echo "== presence_load --users 1000"
"$build/bench/relay/presence_load" --relay "$relay" --users 1000 -- \
  --max-sockets-per-address 100000 --address-joins-per-second 100000 \
  --address-announcements-per-minute 1000000 --address-requests-per-minute 1000000
