#!/usr/bin/env bash
# The battery monitor end to end through `cedev run`, on a copy of the
# installed sample device (advanced mode, its clock at 2026-01-10 09:00):
#   - the user switches Merrow on from the menu (Battery monitor: watch, 30 %,
#     back up automatically); the battery stands at 35 %, draining 10 % an
#     hour, off AC;
#   - the device runs a day: Merrow's force check finds the charge below
#     30 % and asks for a backup; the backup resets the device twice, Merrow
#     starts again from its Startup shortcut, finds the charge still low and
#     remembers that it asked: exactly one backup, one image;
#   - AC power arms the request again without a backup; unplugged and low,
#     Merrow asks once more: one second backup.
# Run after the build: scripts/e2e-merrow.sh [BIN-DIR].
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$(realpath "${1:-build/bin}")"
source scripts/e2e-lib.sh

dev="$work/device"
card='\Storage Card'
e2e_cleanup_hooks+=("stop_left_running '$dev'")

merrow_log() { cedev cat "$dev" '\Windows\Merrow.log' 2>/dev/null || true; }
# The backups a run asked for: starts of the main program with the
# battery keyword.
backups_in() { grep -c -E 'Quilmo Backup\.exe "MerrowAutoBackup" started by' "$1" || true; }
card_images() { cedev ls "$dev" "$card" | awk '/\.pbf$/ { print $NF }' | sort | tr '\n' ' '; }
asked_value() { cedev reg "$dev" query 'HKLM\SOFTWARE\Merrow' | awk '$1 == "bBackupAsked" { print $NF }'; }
# run_until NAME UNTIL: the device runs up to the device time UNTIL; the
# programs still running (Merrow) go on into the next run (--keep-running).
run_until() {
  local rc=0
  cedev run --max-resets 12 --timeout 300 --keep-running "$dev" --until "$2" >"$work/$1.out" 2>&1 || rc=$?
  check "$1: the device ran up to $2 within its reset budget" test "$rc" = 0
  [[ $rc == 0 ]] || tail -n 15 "$work/$1.out"
}

phase "the device: advanced mode, 2026-01-10 09:00, the battery at 35 % draining 10 % an hour"
new_device "$dev"
cedev reg "$dev" set "$product\\Settings" bAdvancedMode dword 1 >/dev/null
cedev clock "$dev" set 2026-01-10T09:00:00 >/dev/null
cedev battery "$dev" 35 --ac off --drain 10 >/dev/null

phase "Merrow switched on from the menu: watch, 30 %, back up automatically"
printf '%s\n' 'program "Quilmo Backup.exe"' 'dialog 200' 'advance 1100' 'menu 32793' 'dialog 257' 'check 2020 1' \
  'expect-text 2056 "Back up automatically"' 'set 2028 30' 'click 1' 'dialog 65361' 'click 2' >"$work/setup.ui"
rc=0
cedev run --ui-script "$work/setup.ui" --keep-running "$dev" --until 2026-01-10T09:01:00 "$program" \
  >"$work/setup.out" 2>&1 || rc=$?
check "the settings run used its whole UI script" test "$rc" = 0
[[ $rc == 0 ]] || grep -E '^ui script|^run:' "$work/setup.out" || true
check "Merrow runs, started through the starter" grep -q -E '\\Windows\\Merrow\.exe "" started by' "$work/setup.out"
check "its Startup shortcut is there" bash -c "'$bin/cedev' ls '$dev' '\\Windows\\StartUp' | grep -q Merrow.lnk"
merrow_log >"$work/merrow-setup.log"
check "35 % is no reason for a backup" grep -q -E 'check: battery 3[45]%, threshold 30%: no backup' "$work/merrow-setup.log"

phase "a device day on battery"
run_until day 2026-01-11T09:00:00
merrow_log >"$work/merrow-day.log"
check "one backup in the day: $(backups_in "$work/day.out")" test "$(backups_in "$work/day.out")" = 1
check "the backup's two resets, no more" grep -q -E '^boots: 2, resets: 2$' "$work/day.out"
check "Merrow asked once, at the force check that found the charge below 30 %" \
  test "$(grep -c 'below, started QuilmoStart.exe /runbackupapp /args MerrowAutoBackup' "$work/merrow-day.log")" = 1
check "started again from its Startup shortcut after the backup, it remembers the request" \
  bash -c "grep -A2 -F 'start \" \"/StartUp\"\"' '$work/merrow-day.log' | grep -q 'below, backup asked for already'"
check "the request is kept in Merrow's own key" test "$(asked_value)" = '(1)'
check "one image on the card: $(card_images)" test "$(card_images)" = 'Backup_2026-01-10.pbf '
check "the report says the backup succeeded" \
  bash -c "'$bin/cedev' cat '$dev' '$report' | iconv -f UTF-16 -t UTF-8 | grep -q '^Result : Backup succeeded'"

phase "on AC power: armed again, no backup; unplugged and low: one more"
cedev battery "$dev" 10 --ac on --drain 0 >/dev/null
run_until charging 2026-01-11T10:30:00
check "no backup while on AC power" test "$(backups_in "$work/charging.out")" = 0
merrow_log >"$work/merrow-charging.log"
check "Merrow saw the AC power" grep -q 'below, on AC power: no backup' "$work/merrow-charging.log"
check "the request is armed again" test "$(asked_value)" = '(0)'
cedev battery "$dev" 20 --ac off --drain 0 >/dev/null
run_until unplugged 2026-01-11T13:00:00
check "one backup after the charger went: $(backups_in "$work/unplugged.out")" \
  test "$(backups_in "$work/unplugged.out")" = 1
check "two images on the card: $(card_images)" test "$(card_images)" = 'Backup_2026-01-10.pbf Backup_2026-01-11.pbf '
finish
