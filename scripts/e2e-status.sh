#!/usr/bin/env bash
# The status of `cedev run` judged from what the device shows, end to end on
# a fresh sample device with the built package (the main program itself
# ends with 0 on these roads):
#   - a command-line backup whose storage card is taken out after its reset,
#     while the task window waits to start: the report says the backup
#     failed: status 1, the report named, its result line last;
#   - a command-line restore of an image that is not there: the refusal box:
#     status 1, the box named;
#   - a UI-script step that fails in the main program started after the
#     reset: status 3, the step named.
# Run after the build: scripts/e2e-status.sh [BIN-DIR].
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$(realpath "${1:-build/bin}")"
source scripts/e2e-lib.sh

dev="$work/device"

# status_run NAME [cedev run options...] -- COMMAND-LINE: the run of the main
# program; its output in $work/NAME.out, its status in $work/NAME.rc.
status_run() {
  local name=$1 rc=0
  shift
  local -a opts=()
  while [[ $1 != -- ]]; do opts+=("$1"); shift; done
  shift
  local t0=$SECONDS
  cedev run "${opts[@]}" "$dev" "$program" "$1" >"$work/$name.out" 2>&1 || rc=$?
  echo "$rc" >"$work/$name.rc"
  echo "$name: status $rc, $((SECONDS - t0)) s; last line: $(tail -n 1 "$work/$name.out")"
}
status_is() { [[ $(cat "$work/$1.rc") == "$2" ]]; }
told() { grep -q -x -F -- "$2" "$work/$1.out"; }
last_line_is() { [[ $(tail -n 1 "$work/$1.out") == "$2" ]]; }
report_says() { [[ $(cedev cat "$dev" "$report" | iconv -f UTF-16 -t UTF-8 | head -n 1 | tr -d '\r') == "$1" ]]; }

new_device "$dev"

phase "a command-line backup whose card is taken out after its reset"
# The first start saves the state and resets without a window; the start
# after the reset opens the task window, and the card goes before its task.
printf 'program "Quilmo Backup.exe"\ndialog 132\ncard remove "Storage Card"\nadvance 10000\n' >"$work/cardout.ui"
status_run cardout --ui-script "$work/cardout.ui" -- 'LocalBackup "\Storage Card\out.pbf"'
check "cardout: both resets ran" grep -q -E '^boots: 2, resets: 2$' "$work/cardout.out"
check "cardout: the card is out" bash -c "! '$bin/cedev' ls '$dev' '\\Storage Card' >/dev/null 2>&1"
check "cardout: the report on the device says the backup failed" report_says 'Result : Backup failed'
check "cardout: status 1" status_is cardout 1
check "cardout: the run names the report that says so" told cardout \
  'run: the report \Program Files\Quilmo Backup\Quilmo Backup History\BackupReport.txt says the operation failed'
check "cardout: the report's result line is the run's last" last_line_is cardout 'Result : Backup failed'
cedev card "$dev" insert >/dev/null
check "cardout: no image on the card put back" bash -c "! '$bin/cedev' ls '$dev' '\\Storage Card\\out.pbf' >/dev/null 2>&1"

phase "a restore of an image that is not there"
status_run missing -- 'LocalRestore "\Storage Card\missing.pbf"'
check "missing: no reset" grep -q -E '^boots: 0, resets: 0$' "$work/missing.out"
check "missing: the box is in the screen log" bash -c \
  "'$bin/cedev' screenlog '$dev' | tail -n 1 | grep -q 'Quilmo Backup.exe: \\[Quilmo Backup\\] .*could not be opened'"
check "missing: status 1" status_is missing 1
check "missing: the run names the refusal" \
  grep -q -E '^run: \\Program Files\\Quilmo Backup\\Quilmo Backup\.exe showed a refusal: \[Quilmo Backup\] .*could not be opened' \
  "$work/missing.out"
check "missing: no report, and the status line is the run's last" \
  last_line_is missing 'run: status 1: the product reported a failure'

phase "a UI-script step that fails in the main program started after the reset"
printf 'program "Quilmo Backup.exe"\ndialog 132\nexpect-text 2128 "not the title"\n' >"$work/uistep.ui"
status_run uistep --ui-script "$work/uistep.ui" -- 'LocalBackup "\Storage Card\step.pbf"'
check "uistep: status 3" status_is uistep 3
check "uistep: the run names the step that failed, in the main program" \
  grep -q -E '^ui script: \\Program Files\\Quilmo Backup\\Quilmo Backup\.exe: line 3: .*not the title' "$work/uistep.out"
check "uistep: that program is the one started after the reset (boot 1)" \
  grep -q -E 'Quilmo Backup\.exe ""  \[started by pid [0-9]+, boot 1\]' "$work/uistep.out"
# The failed step ends its section, and the task window it waited in.
check "uistep: the task window ended before its task: no image" test ! -e "$dev/fs/Storage Card/step.pbf"
check "uistep: the status line is the run's last" \
  last_line_is uistep 'run: status 3: a program ended abnormally, a UI-script step failed, or a limit stopped the run'
finish
