#!/usr/bin/env bash
# Shows the package at work on the simulated bus: replays the example CAN
# log (and, once the Ethernet components are built, the example Ethernet
# capture) onto one channel while another channel records, in one process
# and in two, then sums up what went through. Exits non-zero when anything
# was lost or changed. Files land in build/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
echo "== building (default preset)"
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target ordavix-run vtbusapi_can_sim vtbusapi_eth_sim Pretrax \
  >build/demo-build.log 2>&1 || { tail -30 build/demo-build.log; exit 1; }
rm -f build/demo-build.log

RUN=build/host/ordavix-run
OUT=build/demo
rm -rf "$OUT" && mkdir -p "$OUT"
export ORDAVIX_VTBUSAPI_DIR="$PWD/build/sim"
# A bus domain of its own: no other run on this machine shares its buses.
export VTBUSAPI_SIM_DOMAIN="demo-$$"
unset VTBUSAPI_SIM_CONFIG
status=0

# The example diagram's recorder and player names and the player's file.
diagram_names() {
  /usr/bin/python3 - "$1" <<'EOF'
import json, sys
d = json.load(open(sys.argv[1]))
by = {c["model"]: c for c in d["components"]}
player = by.get("PcapPlayer") or by.get("CanLogPlayer")
recorder = by.get("PcapRecorder") or by.get("CanLogRecorder")
print(player["name"], player["properties"]["file"], recorder["name"])
EOF
}

# Runs an example diagram with its recording going to $2.
run_example() {
  local diagram=$1 recording=$2 summary=$3 player file recorder
  read -r player file recorder < <(diagram_names "$diagram")
  echo
  echo "== ordavix-run run $diagram"
  "$RUN" run "$diagram" --set "$recorder.file=$recording" --summary-json "$summary" --stats-interval 0.5 \
    || status=1
  INPUT=$file
}

# Waits until a line of the file matches (at most a minute).
wait_for_line() {
  for _ in $(seq 600); do
    if grep -Eq "$2" "$1" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "demo: gave up waiting for \"$2\" in $1" >&2
  return 1
}

# record in one process, replay in another, then Ctrl-C the recording.
two_processes() {
  local bus=$1 input=$2 tx=$3 rx=$4 recording=$5 expected=$6 recorder
  shift 6
  echo
  echo "== ordavix-run record --bus $bus --channel $rx $recording   (in the background)"
  "$RUN" record --bus "$bus" --channel "$rx" "$recording" --stats-interval 0.2 \
    --summary-json "$OUT/${bus}_record.json" >"$OUT/${bus}_record.out" 2>"$OUT/${bus}_record.err" &
  recorder=$!
  wait_for_line "$OUT/${bus}_record.err" "recorder:" || status=1
  echo "== ordavix-run replay $input --bus $bus --channel $tx $*"
  "$RUN" replay "$input" --bus "$bus" --channel "$tx" "$@" --stats-interval 0.5 \
    --summary-json "$OUT/${bus}_replay.json" || status=1
  wait_for_line "$OUT/${bus}_record.err" "recorder: r [0-9]+ fr $expected " || status=1
  kill -INT "$recorder"
  wait "$recorder" || [ $? -eq 130 ] || status=1
  echo "-- the recording process, after Ctrl-C:"
  cat "$OUT/${bus}_record.out"
}

run_example examples/diagrams/can_replay_and_record.json "$OUT/can_recorded.log" "$OUT/can_example.json"
can_input=$INPUT
can_frames=$(grep -c '^(' "$can_input")
two_processes can "$can_input" CAN3 CAN4 "$OUT/can_two_processes.pcap" "$can_frames"

eth=no
# Read whole before grep: with pipefail, grep -q leaving early fails the pipe.
eth_tables=$("$RUN" inspect VtEthInject 2>/dev/null || true)
if grep -Eq '^\s+iEth\s' <<<"$eth_tables" && [ -f examples/diagrams/eth_replay_and_record.json ]; then
  eth=yes
  run_example examples/diagrams/eth_replay_and_record.json "$OUT/eth_recorded.pcap" "$OUT/eth_example.json"
  eth_input=$INPUT
  eth_frames=$(capinfos -T -r -c "$eth_input" | cut -f2)
  two_processes eth "$eth_input" ETH3 ETH4 "$OUT/eth_two_processes.pcap" "$eth_frames" --reassemble someip
fi

echo
echo "################ at a glance ################"
report() { /usr/bin/python3 scripts/demo_report.py "$@" || status=1; }
report can "CAN, one process: examples/diagrams/can_replay_and_record.json" "$can_input" \
  "$OUT/can_recorded.log" "$OUT/can_example.json"
report can "CAN, two processes: record and replay" "$can_input" "$OUT/can_two_processes.pcap" \
  "$OUT/can_record.json" "$OUT/can_replay.json"
if [ "$eth" = yes ]; then
  description="${eth_input%.pcap}.json"
  report eth "Ethernet, one process: examples/diagrams/eth_replay_and_record.json" "$eth_input" \
    "$OUT/eth_recorded.pcap" "$description" "$OUT/eth_example.json"
  report eth "Ethernet, two processes: record and replay --reassemble someip" "$eth_input" \
    "$OUT/eth_two_processes.pcap" "$description" "$OUT/eth_record.json" "$OUT/eth_replay.json"
else
  echo "== Ethernet: not shown (VtEthInject and VtEthMonitoring have no inputs and outputs in this build yet)"
fi
for pcap in "$OUT"/*.pcap; do
  echo
  echo "== capinfos $pcap"
  capinfos -t -E -c -d -u -a -e -i "$pcap" | tail -n +2
done
echo
if [ "$status" -eq 0 ]; then
  echo "demo: everything sent was captured, nothing lost (files in $OUT/)"
else
  echo "demo: SOMETHING WENT WRONG (see above; files in $OUT/)"
fi
exit "$status"
