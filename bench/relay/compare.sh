#!/usr/bin/env bash
# keldorix-relay against the plain Node relay on ws (bench/relay/node), and the relay's
# scale-out shapes, all driven by relay_load. See bench/README.md.
#
# Usage: bench/relay/compare.sh [build-dir] [node|cluster|all]   (default: build, all)
#   node     1,000 and 10,000 sockets, keldorix-relay then the Node relay; ratios
#   cluster  10,000 sockets: one relay with --threads 1, with --threads 2, and two
#            relay processes sharing one Redis (pairs cross processes)
# Environment: PACKETS (per client, default 20), GEN_THREADS (generator threads,
# default 1), SIZES (socket counts for the Node comparison, default "1000 10000"),
# REPEAT (runs of each relay per size, alternating; the ratios use medians; default 1),
# CLUSTER_SOCKETS (sockets for the cluster runs, default 10000).
# The generator writes each client's packets in one system call (relay_load --batch).
# Every run must deliver every packet exactly once; the script stops at the first
# run that does not.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$here/build}"
what="${2:-all}"
relay="$build/relay/keldorix-relay"
load="$build/bench/relay/relay_load"
node_relay="$here/bench/relay/node/relay.mjs"
packets="${PACKETS:-20}"
gen_threads="${GEN_THREADS:-1}"
sizes="${SIZES:-1000 10000}"
repeat="${REPEAT:-1}"

# The load generators are not part of the default build.
cmake --build "$build" --target keldorix-relay relay_load presence_load >/dev/null

for f in "$relay" "$load"; do
  [ -x "$f" ] || { echo "missing $f: build keldorix-relay and relay_load first" >&2; exit 1; }
done

# Each side holds one descriptor per socket, plus a few.
ulimit -n "$(ulimit -Hn)"
if [ "$(ulimit -n)" -lt 10100 ]; then
  echo "need at least 10100 open files per process (ulimit -Hn is $(ulimit -Hn))" >&2
  exit 1
fi

work="$(mktemp -d)"
started=()  # processes this script started, stopped on exit
cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# All load comes from one loopback address: lift the per-address limits.
open_limits=(--max-sockets-per-address 100000 --address-joins-per-second 100000
             --address-packets-per-second 100000 --address-announcements-per-minute 1000000
             --address-requests-per-minute 1000000)
relay_args=()
for a in "${open_limits[@]}"; do relay_args+=(--relay-arg "$a"); done

field() {  # field FILE a.b: one value of a relay_load report
  node -e 'let v = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
           for (const k of process.argv[2].split(".")) v = v?.[k];
           console.log(typeof v === "number" && !Number.isInteger(v) ? v.toFixed(1) : (v ?? ""))' "$1" "$2"
}

# load NAME ARGS...: one relay_load run; its report goes to $work/NAME.json.
load() {
  local name="$1"
  shift
  echo "== $name   ($(uptime | sed 's/.*load average/load average/'))"
  local out="$work/$name.out"
  if ! "$load" --batch --threads "$gen_threads" --packets "$packets" "$@" >"$out"; then
    cat "$out"
    echo "relay_load failed on $name: see above" >&2
    exit 1
  fi
  sed -n '/^{/,/^}/p' "$out" >"$work/$name.json"
  local j="$work/$name.json"
  printf '   %s delivered/s, p99 %s ms, relay CPU %s µs per delivery (%s of a core), generator CPU %s µs per delivery, %s KiB per socket; delivered %s of %s, 0 lost / duplicated / misrouted\n' \
    "$(field "$j" delivered_per_s)" "$(field "$j" latency_ms.p99)" \
    "$(field "$j" relay_cpu_us_per_delivery)" "$(field "$j" relay_cpu_share)" "$(field "$j" load_generator_cpu_us_per_delivery)" \
    "$(field "$j" relay_kib_per_socket)" "$(field "$j" delivered)" "$(field "$j" expected_deliveries)"
  if [ -n "$(field "$j" aux_cpu_us_per_delivery)" ]; then
    printf '   Redis CPU %s µs per delivery\n' "$(field "$j" aux_cpu_us_per_delivery)"
  fi
}

ratio() { node -e 'const [a, b] = process.argv.slice(1).map(Number); console.log(b ? (a / b).toFixed(2) : "n/a")' "$1" "$2"; }

median() {  # median KEY FILE...: the median of one report field over several runs
  local key="$1"
  shift
  node -e 'const fs = require("fs");
           const [key, ...files] = process.argv.slice(1);
           const v = files.map((f) => key.split(".").reduce((o, k) => o?.[k], JSON.parse(fs.readFileSync(f, "utf8")))).sort((a, b) => a - b);
           const m = v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
           console.log(Number.isInteger(m) ? m : m.toFixed(1))' "$key" "$@"
}

# start_relay OUT ARGS...: a keldorix-relay in the background; sets $relay_pid, $relay_port.
start_relay() {
  local out="$1"
  shift
  "$relay" --listen 127.0.0.1:0 "${open_limits[@]}" "$@" >"$out" 2>&1 &
  relay_pid=$!
  started+=("$relay_pid")
  for _ in $(seq 100); do
    grep -q 'listening on' "$out" && break
    kill -0 "$relay_pid" 2>/dev/null || { cat "$out" >&2; exit 1; }
    sleep 0.1
  done
  relay_port="$(grep -m1 'listening on' "$out" | sed 's/.*://')"
}

stop_pid() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

free_port() {
  node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })'
}

if [ "$what" = node ] || [ "$what" = all ]; then
  [ -d "$here/bench/relay/node/node_modules/ws" ] ||
    { echo "the Node relay's packages are missing: run scripts/bootstrap" >&2; exit 1; }
  echo "keldorix-relay against the Node relay on ws: unpaced, $packets packets per client, pairs, generator threads $gen_threads"
  summary=()
  for n in $sizes; do
    ks=() js=()
    for r in $(seq "$repeat"); do
      load "keldorix-$n-$r" --relay "$relay" "${relay_args[@]}" --clients "$n"
      load "node-$n-$r" --relay "$node_relay" --clients "$n"
      ks+=("$work/keldorix-$n-$r.json") js+=("$work/node-$n-$r.json")
    done
    kr="$(median delivered_per_s "${ks[@]}")" nr="$(median delivered_per_s "${js[@]}")"
    kc="$(median relay_cpu_us_per_delivery "${ks[@]}")" nc="$(median relay_cpu_us_per_delivery "${js[@]}")"
    kg="$(median load_generator_cpu_us_per_delivery "${ks[@]}")" ng="$(median load_generator_cpu_us_per_delivery "${js[@]}")"
    summary+=("$n sockets (medians of $repeat): throughput keldorix/Node $(ratio "$kr" "$nr")× ($kr / $nr delivered per s), relay CPU per delivery Node/keldorix $(ratio "$nc" "$kc")× ($kc / $nc µs; generator $kg / $ng µs)")
  done
  echo
  printf '%s\n' "${summary[@]}"
  echo
fi

if [ "$what" = cluster ] || [ "$what" = all ]; then
  n="${CLUSTER_SOCKETS:-10000}"
  help="$("$relay" --help)"
  echo "keldorix-relay at $n sockets: threads and processes on Redis ($packets packets per client)"
  if grep -q -- '--threads' <<<"$help"; then
    for t in 1 2; do
      load "threads-$t" --relay "$relay" "${relay_args[@]}" --relay-arg --threads --relay-arg "$t" --clients "$n"
    done
  else
    echo "== skipped: one process with --threads 1 and 2 (this keldorix-relay has no --threads)"
  fi
  if ! grep -q -- '--redis' <<<"$help"; then
    echo "== skipped: two processes on Redis (this keldorix-relay has no --redis)"
  elif ! command -v redis-server >/dev/null; then
    echo "== skipped: two processes on Redis (redis-server is not installed)"
  else
    redis_port="$(free_port)"
    redis-server --bind 127.0.0.1 --port "$redis_port" --save '' --appendonly no >"$work/redis.out" 2>&1 &
    redis_pid=$!
    started+=("$redis_pid")
    for _ in $(seq 100); do
      (exec 3<>"/dev/tcp/127.0.0.1/$redis_port") 2>/dev/null && break
      sleep 0.1
    done
    url="redis://127.0.0.1:$redis_port"
    # One thread each, so the pair compares with one process on two threads.
    one_thread=()
    grep -q -- '--threads' <<<"$help" && one_thread=(--threads 1)
    start_relay "$work/relay-a.out" --redis "$url" "${one_thread[@]}"
    pid_a=$relay_pid port_a=$relay_port
    start_relay "$work/relay-b.out" --redis "$url" "${one_thread[@]}"
    pid_b=$relay_pid port_b=$relay_port
    load "redis-2-processes" --port "$port_a" --port "$port_b" \
      --relay-pid "$pid_a" --relay-pid "$pid_b" --aux-pid "$redis_pid" --clients "$n"
    stop_pid "$pid_a"
    stop_pid "$pid_b"
    stop_pid "$redis_pid"
  fi
fi
