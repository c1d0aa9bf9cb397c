#!/usr/bin/env bash
# Details of the backup road end to end through `cedev run`, each on its own
# sample device with the built package:
#   logging-off   with "EnableLogging" 0 a command-line backup runs across
#                 its resets without a box, and a refused command line shows
#                 only its own box
#   save-folder   the Backup page's save dialog lists "Backups" of the card
#                 beside "A\Backups": choosing it saves into "\Storage
#                 Card\Backups"
#   report-held   a history report that another program holds open cannot
#                 be moved on: the new report is written all the same and
#                 says so
# Usage: scripts/e2e-backup-details.sh [BIN-DIR] [SCENARIO...] (all without one).
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$(realpath "${1:-build/bin}")"
shift || true
source scripts/e2e-lib.sh

scenarios=("$@")
[[ ${#scenarios[@]} -gt 0 ]] || scenarios=(logging-off save-folder report-held)
history='\Program Files\Quilmo Backup\Quilmo Backup History'
report_text() { cedev cat "$dev" "$report" | iconv -f UTF-16 -t UTF-8 | tr -d '\r'; }
# no_box TEXT: the device's screen log shows no box holding TEXT.
no_box() {
  local boxes
  boxes=$(cedev screenlog "$dev")
  ! grep -q -F -- "$1" <<<"$boxes"
}

scenario_logging_off() {
  dev="$work/logging-off"
  new_device "$dev"
  cedev reg "$dev" set "$product\\Config" EnableLogging dword 0 >/dev/null
  cedev run "$dev" "$program" 'LocalBackup "\Storage Card\Quiet.pbf"' >"$work/quiet.out" 2>&1 || true
  check "the backup ran across both resets" grep -q '^boots: 2, resets: 2' "$work/quiet.out"
  check "its image is on the card" test -s "$dev/fs/Storage Card/Quiet.pbf"
  check "its report says it succeeded" bash -c "$(declare -f report_text cedev); bin='$bin' dev='$dev' \
    report='$report'; report_text | grep -q 'Result : Backup succeeded'"
  check "no \"Logging not started\" box stopped it" no_box 'Logging not started'
  check "and no log was written" test ! -e "$dev/fs/temp/BackupLog.txt"
  cedev run "$dev" "$program" EnableFileScheduling >"$work/refused.out" 2>&1 || true
  check "a refused command line shows its own box only" bash -c \
    "'$bin/cedev' screenlog '$dev' | grep -q 'Invalid command line parameter' &&
     ! '$bin/cedev' screenlog '$dev' | grep -q 'Logging not started'"
}

scenario_save_folder() {
  dev="$work/save-folder"
  new_device "$dev"
  # Options 0, 1, 3 and 9: close programs, compress, leave images out; no
  # password, no date suffix.
  local v
  cedev reg "$dev" set "$product\\Settings" dwBackupOptionsBitField dword 523 >/dev/null
  for v in bManageFileSize dwManageFileSizeSize bManageFileQuantity dwManageFileQuantityQuantity; do
    cedev reg "$dev" set "$product\\Settings" "$v" dword 0 >/dev/null
  done
  cedev reg "$dev" set "$product\\Settings" bAdvancedMode dword 1 >/dev/null
  mkdir -p "$dev/fs/Storage Card/A/Backups" "$dev/fs/Storage Card/Backups"
  # The folder choice: the card's root entry, then "A", then "Backups".
  ui_run save "program \"Quilmo Backup.exe\"
dialog 200
advance 400
click 2000
dialog 361
expect-text 2105 \"Storage Card\"
select 2103 2
set 2098 Chosen
click 1
dialog 200
expect-text 1999 $(q '\Storage Card\Backups\Chosen.pbf')
click 2001
dialog 256
click 1
program Halvey.exe
bubble 124"
  ui_checked save "the Backup page's run used the whole UI script"
  check "the image is in the listed folder" test -s "$dev/fs/Storage Card/Backups/Chosen.pbf"
  check "not in the deeper folder of that name" test ! -e "$dev/fs/Storage Card/A/Backups/Chosen.pbf"
}

scenario_report_held() {
  dev="$work/report-held"
  new_device "$dev"
  mkdir -p "$dev/fs/Program Files/Quilmo Backup/Quilmo Backup History"
  printf 'newest old report' >"$work/r0"
  printf 'held report' >"$work/r1"
  cedev put "$dev" "$work/r0" "$history\\BackupReport.txt"
  cedev put "$dev" "$work/r1" "$history\\BackupReport1.txt"
  echo "held_open = $history\\BackupReport1.txt" >>"$dev/profile.txt"
  cedev run "$dev" "$program" 'LocalBackup "\Storage Card\Held.pbf"' >"$work/held.out" 2>&1 || true
  check "the backup ran across both resets" grep -q '^boots: 2, resets: 2' "$work/held.out"
  check "the new report is written" bash -c "$(declare -f report_text cedev); bin='$bin' dev='$dev' \
    report='$report'; report_text | grep -q 'Result : Backup succeeded'"
  check "and says the history could not be moved on" bash -c "$(declare -f report_text cedev); bin='$bin' \
    dev='$dev' report='$report'; report_text | grep -q ' : Error iterating history files'"
  check "the held report is as it was" bash -c "[[ \$(cat '$dev/fs/Program Files/Quilmo Backup/Quilmo Backup History/BackupReport1.txt') == 'held report' ]]"
  check "the log names the report it could not move" \
    logged "$dev" 'Unable to move the report .*BackupReport1?\.txt( -?[0-9]+)?'
}

for s in "${scenarios[@]}"; do
  phase "$s"
  case $s in
    logging-off) scenario_logging_off ;;
    save-folder) scenario_save_folder ;;
    report-held) scenario_report_held ;;
    *)
      echo "unknown scenario $s (logging-off save-folder report-held)" >&2
      exit 2
      ;;
  esac
done
finish
