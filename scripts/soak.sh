#!/usr/bin/env bash
# Runs the randomized end-to-end checks (tests/e2e: candump and SocketCAN
# pcap inputs and recordings, capture variants, replays stopped with
# Ctrl-C, one-process diagrams) and the randomized component checks
# (bus_random_test: clock changes, forced failures, vanishing channels)
# with many examples and a fresh seed per round until SECONDS have passed,
# then prints a table of rounds, failures and the seeds that failed (rerun
# an end-to-end one with ORDAVIX_E2E_SEED=SEED, ORDAVIX_E2E_SHRINK=1
# minimising it; a component one with RC_PARAMS="seed=SEED"). Failing
# end-to-end runs keep their directory (named in the log) with the replay
# command line.
#   scripts/soak.sh SECONDS [BUILD_DIR]   (default build/)
set -uo pipefail

if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
  echo "usage: $0 SECONDS [BUILD_DIR]" >&2
  exit 1
fi
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${2:-$ROOT/build}" && pwd)
export ORDAVIX_RUN="$BUILD/host/ordavix-run" ORDAVIX_VTBUSAPI_DIR="$BUILD/sim" ORDAVIX_SILENT=1
export VTBUSAPI_SIM_DOMAIN="soak-$$" PYTHONDONTWRITEBYTECODE=1
export ORDAVIX_E2E_EXAMPLES="${ORDAVIX_E2E_EXAMPLES:-25}"
if [ ! -x "$ORDAVIX_RUN" ]; then
  echo "soak: no $ORDAVIX_RUN; build first" >&2
  exit 1
fi
LOGS=$(mktemp -d /tmp/ordavix-soak-XXXXXX)
end=$((SECONDS + $1))
declare -A runs fails seeds
modules=(test_can_replay test_eth_replay bus_random_test)
# Examples per test and round, as e2e_settings scales them for a module.
declare -A scale=([test_can_replay]=3 [test_eth_replay]=1 [bus_random_test]=1)
round() {  # module seed
  if [ "$1" = bus_random_test ]; then
    RC_PARAMS="seed=$2 max_success=$ORDAVIX_E2E_EXAMPLES" "$BUILD/tests/bus_random_test"
  else
    (cd "$ROOT/tests/e2e" && ORDAVIX_E2E_SEED=$2 /usr/bin/python3 -m unittest "$1")
  fi
}
for m in "${modules[@]}"; do runs[$m]=0; fails[$m]=0; seeds[$m]=""; done
while [ $SECONDS -lt $end ]; do
  for m in "${modules[@]}"; do
    [ $SECONDS -lt $end ] || break
    seed=$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')
    runs[$m]=$((runs[$m] + 1))
    if ! round "$m" "$seed" >"$LOGS/$m-$seed.log" 2>&1; then
      fails[$m]=$((fails[$m] + 1))
      seeds[$m]="${seeds[$m]} $seed"
    else
      rm -f "$LOGS/$m-$seed.log"
    fi
  done
done
printf '\n%-18s %6s %17s %8s  %s\n' module rounds "examples per test" failures "failing seeds"
status=0
for m in "${modules[@]}"; do
  printf '%-18s %6d %17d %8d  %s\n' "$m" "${runs[$m]}" $((runs[$m] * ORDAVIX_E2E_EXAMPLES * scale[$m])) "${fails[$m]}" "${seeds[$m]:- -}"
  [ "${fails[$m]}" -eq 0 ] || status=1
done
echo "logs of failing rounds: $LOGS"
exit $status
