#!/usr/bin/env bash
# Roads through the main sheet that cross program starts and resets, end to
# end through `cedev run` on a copy of the installed sample device (advanced
# mode, advanced options shown, the desktop host on and served by
# build/bin/hostservice, its clock at Saturday 2026-01-10 09:00):
#   - a daily backup at 10:30 to the desktop PC, chosen in the schedule
#     change page's save dialog; the advanced options confirmed untouched
#     leave that schedule alone; at 10:30 the image lands in the host's
#     folder;
#   - after a local backup, a plain start's Restore page offers that last
#     backup ("csDefaultBackupFilename"), not the descriptor's default;
#   - a restore from there cancelled in its countdown leaves the program in
#     the resumed run; Restore in that run's Restore page starts the
#     restore all the same, and the changed file is put back.
# Run after the build: scripts/e2e-sheet-roads.sh [BIN-DIR].
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$(realpath "${1:-build/bin}")"
source scripts/e2e-lib.sh

dev="$work/device"
settings="$product\\Settings"
letter='\My Documents\sheet letter.txt'
e2e_cleanup_hooks+=("stop_left_running '$dev'")

start_host_service "$work/host"
port=$host_port

put_letter() {
  printf '%s' "$1" >"$work/letter"
  cedev put "$dev" "$work/letter" "$letter"
}
letter_is() { [[ "$(cedev cat "$dev" "$letter")" == "$1" ]]; }
report_says() { cedev cat "$dev" "$report" | iconv -f UTF-16 -t UTF-8 | grep -q "^Result : $1"; }
scheduled_at() { cedev notify "$dev" list | grep -q -E "time +$1 +\\\\Windows\\\\QuilmoStart.exe \"ScheduledBackup\""; }

phase "the device: advanced mode and options, the desktop host at 127.0.0.1:$port, 2026-01-10 09:00"
new_device "$dev"
cedev reg "$dev" set "$settings" bAdvancedMode dword 1 >/dev/null
cedev reg "$dev" set "$product\\Config" ShowAdvancedOpts dword 1 >/dev/null
cedev reg "$dev" set "$settings" bRemoteEnabled dword 1 >/dev/null
cedev reg "$dev" set "$settings" csHostName sz 127.0.0.1 >/dev/null
cedev reg "$dev" set "$settings" dwPort dword "$port" >/dev/null
cedev reg "$dev" set "$settings" bUseDefaultPort dword 0 >/dev/null
cedev clock "$dev" set 2026-01-10T09:00:00 >/dev/null

phase "a daily backup at 10:30 to the desktop PC; then the advanced options, OK untouched"
# The save dialog's places: Network, Storage Card, My Documents, Desktop PC.
# The scheduled password is cancelled (the backup runs without one).
ui_run schedule 'program "Quilmo Backup.exe"
dialog 200
advance 1100
menu 32814
dialog 254
click 2047
dialog 380
check 2027 1
select 2054 1
datetime 2023 10:30
click 2000
dialog 361
select 2105 3
expect-text 2105 "Desktop PC"
click 1
dialog 380
expect-text 1999 "Desktop PC: Backup.pbf"
click 1
dialog 231
click 2
dialog 254
click 1
dialog 65361
menu 32801
dialog 306
click 1
dialog 65361
click 2'
ui_checked schedule "the schedule run used its whole UI script"
unattended="$settings\\Unattended"
check "the run goes to the host: \"bRemoteMode\" 1" value_is "$unattended" bRemoteMode '0x00000001 (1)'
check "with the host's file name" value_is "$unattended" csUnattendedFilename 'Backup.pbf'
check "the advanced options' untouched OK kept the daily schedule on" \
  value_is "$settings\\Scheduling" dwEnable '0x00000001 (1)'
check "and its period" value_is "$settings\\Scheduling" dwSchedulePeriod '0x00000001 (1)'
check "and its notification at 10:30" scheduled_at '2026-01-10 10:30:00'
check "log: the untouched OK left the schedule" logged "$dev" 'Schedule file left off: the registered schedule stays'

phase "10:30: the scheduled backup goes to the desktop PC"
cedev power "$dev" off >/dev/null
rc=0
cedev run "$dev" --until 2026-01-10T10:45:00 >"$work/scheduled.out" 2>&1 || rc=$?
stop_left_running "$dev"
check "the device ran up to 10:45" test "$rc" = 0
check "the notification started the scheduled backup" \
  grep -q -E '^2026-01-10 10:30:[0-9]+ .*Quilmo Backup.exe "ScheduledBackup" started by' "$work/scheduled.out"
check "the image is in the host's folder: $(ls "$work/host" | tr '\n' ' ')" test -s "$work/host/Backup_2026-01-10.pbf"
check "the report says the backup succeeded" report_says 'Backup succeeded'
check "log: the task ran in host mode" bash -c \
  "'$bin/cedev' cat '$dev' '$device_log' | grep -q 'Operation : Backup; Mode : Host;.*Backup_2026-01-10.pbf'"
check "tomorrow's start is registered" scheduled_at '2026-01-11 10:30:00'

phase "a local backup; then a file changed"
put_letter 'the backed-up letter'
# (Up to a time: the daily schedule's next start stays in the future.)
cedev run "$dev" --until 2026-01-10T11:00:00 "$program" 'LocalBackup "\Storage Card\Last.pbf"' >"$work/last.out" 2>&1 ||
  true
check "the local image is written" test -s "$dev/fs/Storage Card/Last.pbf"
check "it is the last backup: \"csDefaultBackupFilename\"" \
  value_is "$settings" csDefaultBackupFilename '\Storage Card\Last.pbf'
put_letter 'changed after the backup'

phase "a plain start offers the last backup; its restore, cancelled, then started again in the resumed run"
# First start: the Restore page shows the last backup; Restore, the reset
# warning OK. Second start (the resumed run): the countdown cancelled, the
# main sheet opens; on its Restore page Restore again. The third start (the
# next resume) runs the restore with nothing scripted.
rc=0
printf '%s\n' 'program "Quilmo Backup.exe"' 'dialog 200' 'advance 1100' 'tab 1' 'dialog 201' 'advance 1000' \
  "expect-text 1999 $(q '\Storage Card\Last.pbf')" 'expect-enabled 2003 1' 'click 2003' 'dialog 256' 'click 1' \
  'program "Quilmo Backup.exe"' 'dialog 132' 'click 2013' 'advance 1000' 'click 1002' 'dialog 200' 'advance 1100' \
  'tab 1' 'dialog 201' 'advance 1000' \
  "expect-text 1999 $(q '\Storage Card\Last.pbf')" 'click 2003' 'dialog 256' 'click 1' >"$work/restore.ui"
cedev run --max-resets 8 --ui-script "$work/restore.ui" "$dev" --until 2026-01-10T12:00:00 "$program" \
  >"$work/restore.out" 2>&1 || rc=$?
check "the restore run used its whole UI script" bash -c "test $rc = 0 && ! grep -q '^ui script' '$work/restore.out'"
grep -E '^ui script' "$work/restore.out" || true
check "the cancel left the program in the resumed run (\"Operation cancelled\")" \
  logged "$dev" 'Operation cancelled'
check "the second Restore reset the device again: three starts of the main program" \
  test "$(grep -c -E '^  pid [0-9]+  \\Program Files\\Quilmo Backup\\Quilmo Backup\.exe ' "$work/restore.out")" -ge 3
check "the changed file is back as it was backed up" letter_is 'the backed-up letter'
check "the report says the restore succeeded" report_says 'Restore succeeded'
finish
