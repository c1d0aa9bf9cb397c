#!/usr/bin/env bash
# The device maker's package end to end on a sample device with the product
# installed and a daily backup scheduled: `cedev install` of
# build/package/MakerExtras (its setup library Tarsel chains to the product's
# and to the maker's, and it ships no resolution detector), then
# `cedev uninstall 'Maker Extras'`. Neither touches the product: its files,
# settings, schedule and Merrow shortcut stay as they were, and the next
# morning the schedule wakes the device and the backup runs.
# Run after the build: scripts/e2e-maker.sh [BIN-DIR].
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$(realpath "${1:-build/bin}")"
source scripts/e2e-lib.sh

dev="$work/device"
maker="$(realpath "$bin/../package/MakerExtras")"
history='\Program Files\Quilmo Backup\Quilmo Backup History'

# The product as the maker's package could touch it: its files in the
# Windows and program folders, its keys, its notifications and Merrow's
# shortcut.
product_state() {
  local out="$work/$1"
  mkdir -p "$out"
  (cd "$dev/fs" && find Windows 'Program Files/Quilmo Backup' -maxdepth 1 -type f \
     \( -iname 'Quilmo*' -o -iname 'Merrow*' -o -path '*/Quilmo Backup/*' \) -print0 |
     LC_ALL=C sort -z | xargs -0 -r sha256sum) >"$out/files"
  (cd "$dev/fs" && find Windows/StartUp -type f | LC_ALL=C sort) >"$out/startup"
  { cedev reg "$dev" dump "$product"; cedev reg "$dev" dump 'HKLM\SOFTWARE\Quilmo Software\Shared'; } >"$out/registry"
  cedev notify "$dev" list | sed -E 's/^ *[0-9]+ +//' | LC_ALL=C sort >"$out/notify"
}
same_product() { same_digest "$1" "$2" files startup registry notify; }
filetime_of() {  # filetime_of 'YYYY-MM-DD HH:MM:SS' -> "HIGH LOW"
  local ft=$((($(date -u -d "$1" +%s) + 11644473600) * 10000000))
  echo "$((ft >> 32)) $((ft & 0xFFFFFFFF))"
}

phase "the product with a daily backup at 03:00 and Merrow's shortcut"
new_device "$dev"
cedev clock "$dev" set 2026-01-10T09:00:00 >/dev/null
s="$product\\Settings\\Scheduling"
read -r high low < <(filetime_of '2026-01-11 03:00:00')
cedev reg "$dev" set "$s" dwEnable dword 1 >/dev/null
cedev reg "$dev" set "$s" dwSchedule1 dword "$high" >/dev/null
cedev reg "$dev" set "$s" dwSchedule2 dword "$low" >/dev/null
cedev reg "$dev" set "$s" dwSchedulePeriod dword 1 >/dev/null
cedev reg "$dev" set "$s" csScheduleDefPath sz '' >/dev/null
u="$product\\Settings\\Unattended"
cedev reg "$dev" set "$u" dwUnattendedOptions dword 715 >/dev/null
cedev reg "$dev" set "$u" csUnattendedFilename sz '\Storage Card\Scheduled.pbf' >/dev/null
cedev reg "$dev" set "$u" bScheduledReset dword 0 >/dev/null
cedev reg "$dev" set "$u" bRemoteMode dword 0 >/dev/null
cedev reg "$dev" set "$u" csInclusionList sz '' >/dev/null
cedev run "$dev" "$program" StartScheduling >"$work/start.out" 2>&1 || true
printf '#21#\\Windows\\Merrow.exe' >"$work/merrow.lnk"
cedev put "$dev" "$work/merrow.lnk" '\Windows\StartUp\Merrow.lnk'
check "the schedule is registered" bash -c \
  "'$bin/cedev' notify '$dev' list | grep -q -E 'time +2026-01-11 03:00:00 +.*QuilmoStart.exe \"ScheduledBackup\"'"
product_state before

phase "install the maker's package"
rc=0
cedev install "$dev" "$maker" >"$work/install.out" 2>&1 || rc=$?
check "it installs (exit 0), with no resolution detector of its own" test "$rc" = 0
check "its files are in place" test -s "$dev/fs/Program Files/Maker Extras/ReadMe.txt"
check "the maker's setup library was called" grep -q '^Install_Exit folder=\\Program Files\\Maker Extras' \
  "$dev/fs/Tools/CeSetupCalls.txt"
product_state installed
check "the product is as it was (files, settings, schedule, Merrow's shortcut)" same_product before installed

phase "uninstall the maker's package"
rc=0
cedev uninstall "$dev" 'Maker Extras' >"$work/uninstall.out" 2>&1 || rc=$?
check "it uninstalls (exit 0)" test "$rc" = 0
check "its folder is gone" test ! -e "$dev/fs/Program Files/Maker Extras"
product_state removed
check "the product is as it was (\\Windows\\QuilmoRes.dll, QuilmoStart.exe, schedule ...)" \
  same_product before removed

phase "the next morning the scheduled backup runs"
cedev power "$dev" off >/dev/null
cedev run "$dev" --until 2026-01-11T04:00:00 >"$work/run.out" 2>&1 || true
check "the notification fires the starter at 03:00" \
  grep -q -E '^2026-01-11 03:00:00 notification [0-9]+: \\Windows\\QuilmoStart.exe "ScheduledBackup" fires' \
  "$work/run.out"
check "the main program starts (no box about its resources)" \
  bash -c "grep -q -E 'Quilmo Backup.exe \"ScheduledBackup\" started by' '$work/run.out' &&
           ! '$bin/cedev' screenlog '$dev' | grep -q 'resources could not be loaded'"
check "the image is written" bash -c "'$bin/cedev' ls '$dev' '\\Storage Card' | grep -q 'Scheduled_2026-01-11.pbf'"
check "the report says the backup succeeded" bash -c \
  "'$bin/cedev' cat '$dev' '$history\\BackupReport.txt' | iconv -f UTF-16 -t UTF-8 | grep -q 'Result : Backup succeeded'"
check "the next day's start is registered" bash -c \
  "'$bin/cedev' notify '$dev' list | grep -q -E 'time +2026-01-12 03:00:00 +.*QuilmoStart.exe \"ScheduledBackup\"'"
finish
