#!/usr/bin/env bash
# User journeys that cross the program's parts, end to end through `cedev
# run` and UI scripts, each on its own copy of the installed sample device
# (the journeys run side by side). Each checks what the user chose against
# what the image's content index holds (imagels) and what the device holds:
#   restore-page  an image opened on the Restore page, then a backup from
#                 the Backup page: the new image follows the device (a file
#                 made after the first image is in it) and carries the
#                 annotation the user wrote (the dialog has its Cancel);
#   command-line  a command-line backup whose option word keeps programs
#                 and whose inclusion list names two folders, while
#                 "Settings" leaves programs out: exactly those folders,
#                 programs included, nothing else;
#   scheduled     a scheduled backup that leaves programs out ("Settings"
#                 keeps them), its list naming "\Program Files" and the
#                 browser's cookie folder: no program file, the held-open
#                 cookie index in the image from its boot-time copy;
#   merrow        a battery backup on the "Merrow" options and list, while
#                 "Unattended" names other folders;
#   databases     a database name in the object store and in a volume: both
#                 in the image, both back after a restore;
#   clean         a backup of the sample device and a restore of it read
#                 "succeeded" without a warning (the held-open cookie index
#                 from its boot copy, the ROM bitmap written back); after the
#                 restore "Last backup" on the Schedule page is the newest
#                 backup, not the image's.
# Run after the build: scripts/e2e-journeys.sh [BIN-DIR] [JOURNEY...]
set -euo pipefail
cd "$(dirname "$0")/.."
bin_arg=build/bin
if [[ $# -gt 0 && -d $1 ]]; then
  bin_arg=$1
  shift
fi
bin="$(realpath "$bin_arg")"
source scripts/e2e-lib.sh

all_journeys=(restore-page command-line scheduled merrow databases clean)
journeys=("$@")
[[ ${#journeys[@]} -gt 0 ]] || journeys=("${all_journeys[@]}")

settings="$product\\Settings"
card='\Storage Card'

# Helpers of one journey: $j is its name, $dev its device.
setreg() { cedev reg "$dev" set "$@" >/dev/null; }
put_text() {  # put_text DEVICE-PATH TEXT
  printf '%s' "$2" >"$work/$j.put"
  cedev put "$dev" "$work/$j.put" "$1"
}
# inclusion_list DEVICE-PATH FOLDER...: a list naming the file system and
# those folders.
inclusion_list() {
  local path=$1 folder xml='<inclusion-list><toplevel name="filesystem">'
  shift
  for folder in "$@"; do xml+="<directory name=\"$folder\"/>"; done
  put_text "$path" "$xml</toplevel></inclusion-list>"
}
# "Settings" as the option dialogs store them: the option word and the four
# file-management values beside it.
settings_options() {
  setreg "$settings" dwBackupOptionsBitField dword "$1"
  local name
  for name in bManageFileSize dwManageFileSizeSize bManageFileQuantity dwManageFileQuantityQuantity; do
    setreg "$settings" "$name" dword 0
  done
}
# unattended_options KEY OPTIONS FILE LIST: one of the unattended option sets.
unattended_options() {
  local key="$settings\\$1"
  setreg "$key" dwUnattendedOptions dword "$2"
  setreg "$key" csUnattendedFilename sz "$3"
  setreg "$key" bScheduledReset dword 0
  setreg "$key" bRemoteMode dword 0
  setreg "$key" csInclusionList sz "$4"
}
# run_program NAME COMMAND-LINE: the main program until the device is idle
# (the product's verdict is checked on the device, not by the exit code).
run_program() { cedev run "$dev" "$program" "$2" >"$work/$j.$1.out" 2>&1 || true; }
# listing NAME IMAGE: the image's content index into $work/$j.NAME.ls.
listing() { "$bin/imagels" "$dev" "$2" >"$work/$j.$1.ls" 2>&1 || true; }
lists() { grep -q -x -F "$2" "$work/$j.$1.ls"; }
lists_none() { ! grep -q -E "$2" "$work/$j.$1.ls"; }
count_of() { grep -c -E "$2" "$work/$j.$1.ls" || true; }
# Files of the image outside the folders given (extended regexes).
files_outside() {
  local listing="$work/$j.$1.ls"
  shift
  local pattern
  pattern=$(printf '|%s' "$@")
  grep -E '^file ' "$listing" | grep -v -E "^file (${pattern:1})" || true
}
annotation_of() { "$bin/imagels" --metadata "$dev" "$1" | sed -n 's/^annotation //p'; }
report_text() { cedev cat "$dev" "$report" 2>/dev/null | iconv -f utf-16 -t utf-8 | tr -d '\r'; }
# The report of the last operation starts RESULT and has no warning or error.
clean_report() {
  report_text >"$work/$j.report.$2.txt"
  [[ $(head -n 1 "$work/$j.report.$2.txt") == "Result : $1" ]] &&
    ! grep -q -E '^(Warning|Error) :' "$work/$j.report.$2.txt"
}
device_files_below() { (cd "$dev/fs/$1" && find . -type f | wc -l); }
the_image() { compgen -G "$dev/fs/Storage Card/$1" | head -n 1 | sed "s|^$dev/fs/Storage Card/|$card\\\\|"; }
value() {  # value KEY NAME: a registry value's data as `cedev reg query` shows it
  cedev reg "$dev" query "$1" | awk -v n="$2" '$1 == n && !found { found = 1; $1 = ""; $2 = ""; sub(/^ +/, ""); print }'
}

journey_restore_page() {
  settings_options 587  # close, compress, images and cards left out, exclusions; no password, no date
  setreg "$settings" bAdvancedMode dword 1
  run_program first "LocalBackup \"$card\\first.pbf\""
  check "the first image carries its run's description" \
    bash -c "[[ \$(\"$bin/imagels\" --metadata '$dev' '$card\\first.pbf' | sed -n 's/^annotation //p') == 'Scheduled backup '* ]]"
  put_text '\My Documents\new-after-good.txt' 'made after the first image'
  # The page starts without an image: the user opens one.
  cedev reg "$dev" delete "$settings" csDefaultBackupFilename >/dev/null 2>&1 || true
  ui_run "$j.ui" "$(cat <<EOF
program "Quilmo Backup.exe"
$(restore_browse_steps)
list-tap 2106 =first.pbf
click 140
dialog 201
expect-text 1999 $(q "$card\\first.pbf")
expect-visible 2015 1
expect-enabled 2004 1
tab 0
dialog 200
advance 1100
expect-tree 2015 "This device/My Documents/new-after-good.txt" checked
click 2002
dialog 325
expect-visible 2 1
expect-text 2158 "Tap here to add a note to this backup"
set 2158 "my own words"
click 1
dialog 200
click 2000
dialog 361
set 2098 AfterRestore
click 1
dialog 200
click 2001
dialog 256
click 1
program Halvey.exe
bubble 124
EOF
)"
  ui_checked "$j.ui" "the Restore page, then the Backup page's tree, annotation (with Cancel), save dialog and Backup"
  listing after "$card\\AfterRestore.pbf"
  check "the new image holds the file made after the first image" \
    lists after 'file \My Documents\new-after-good.txt'
  check "and the annotation the user wrote" \
    bash -c "[[ \$(\"$bin/imagels\" --metadata '$dev' '$card\\AfterRestore.pbf' | sed -n 's/^annotation //p') == 'my own words' ]]"
}

journey_command_line() {
  settings_options 731  # programs left out
  inclusion_list '\My Documents\cmd-list.xml' '\Program Files\Pocket Notes' '\My Documents\Business'
  setreg "$settings\\CommandLine" dwUnattendedOptions dword 715  # programs kept
  setreg "$settings\\CommandLine" csInclusionList sz '\My Documents\cmd-list.xml'
  run_program backup "LocalBackup \"$card\\cmd.pbf\""
  check "the command-line backup succeeded" clean_report 'Backup succeeded' backup
  listing cmd "$card\\cmd.pbf"
  local programs business
  programs=$(find "$dev/fs/Program Files/Pocket Notes" -type f -iregex '.*\.\(exe\|dll\)' | wc -l)
  business=$(device_files_below 'My Documents/Business')
  check "its own option word keeps the $programs program files of Pocket Notes" \
    test "$(count_of cmd '^file \\Program Files\\Pocket Notes\\.*\.(exe|dll)$')" -eq "$programs"
  check "its list's folders are in whole ($business files of Business)" \
    test "$(count_of cmd '^file \\My Documents\\Business\\')" -eq "$business"
  check "no file outside the list's folders" \
    test -z "$(files_outside cmd '\\Program Files\\Pocket Notes\\' '\\My Documents\\Business\\')"
  check "no part the list leaves out (databases, registry, mail)" lists_none cmd '^(database|registry|volume) '
  check "no boot-time copy of the browser file the list leaves out" \
    bash -c "! '$bin/cedev' cat '$dev' '\\QuilmoInitLog.txt' | grep -q Cookies"
}

journey_scheduled() {
  settings_options 715  # programs kept
  inclusion_list '\My Documents\sched-list.xml' '\Program Files' '\Windows\Cookies'
  unattended_options Unattended 731 "$card\\Sched.pbf" '\My Documents\sched-list.xml'  # programs left out
  run_program backup ScheduledBackup
  local image
  image=$(the_image 'Sched_*.pbf')
  check "the scheduled backup wrote its image" test -n "$image"
  check "and succeeded" clean_report 'Backup succeeded' backup
  listing sched "$image"
  check "its own option word leaves every program file out" lists_none sched '^file .*\.(exe|dll)$'
  check "the rest of \\Program Files is in" lists sched 'file \Program Files\Quilmo Backup\quilmobackup.xml'
  check "the held-open cookie index is in, from its boot-time copy" lists sched 'file \Windows\Cookies\index.dat'
  check "the boot-time runner copied it" \
    bash -c "'$bin/cedev' cat '$dev' '\\QuilmoInitLog.txt' | grep -q -F 'Copied \\Windows\\Cookies\\index.dat to'"
  check "no file outside the list's folders" \
    test -z "$(files_outside sched '\\Program Files\\' '\\Windows\\Cookies\\')"
}

journey_merrow() {
  settings_options 715
  inclusion_list '\My Documents\merrow-list.xml' '\Program Files\Pocket Notes'
  inclusion_list '\My Documents\sched-list.xml' '\Windows'
  unattended_options Merrow 731 "$card\\Merrow.pbf" '\My Documents\merrow-list.xml'
  unattended_options Unattended 715 "$card\\Other.pbf" '\My Documents\sched-list.xml'
  run_program backup MerrowAutoBackup
  local image
  image=$(the_image 'Merrow_*.pbf')
  check "the battery backup wrote its image on the Merrow options" test -n "$image"
  check "and succeeded" clean_report 'Backup succeeded' backup
  listing merrow "$image"
  check "its list's folder is in (the program's data)" \
    test "$(count_of merrow '^file \\Program Files\\Pocket Notes\\Data\\')" -gt 0
  check "its own option word leaves the program files out" lists_none merrow '^file .*\.(exe|dll)$'
  check "nothing of the folders the scheduled backup's list names" lists_none merrow '^(file|directory) \\Windows'
  check "no file outside its list's folder" test -z "$(files_outside merrow '\\Program Files\\Pocket Notes\\')"
}

journey_databases() {
  cedev db "$dev" create SystemHeap Notes 1
  cedev db "$dev" list >"$work/$j.before.db"
  check "\"Notes\" is in the object store (1 record) and in a volume (25 records)" bash -c \
    "grep -q -E '^SystemHeap +CEDB +Notes .*records 1 ' '$work/$j.before.db' &&
     grep -q -E '^\\\\My Documents\\\\notes.vol +CEDB +Notes .*records 25 ' '$work/$j.before.db'"
  cedev db "$dev" digest | grep -P '\tNotes\t' >"$work/$j.digest.before"
  run_program backup "LocalBackup \"$card\\db.pbf\""
  check "the backup succeeded" clean_report 'Backup succeeded' backup
  listing db "$card\\db.pbf"
  check "the image lists \"Notes\" in both groups" test "$(count_of db '^database Notes$')" -eq 2
  # Both lose a record.
  local volume oid
  for volume in SystemHeap '\My Documents\notes.vol'; do
    # (awk reads to the end: an early exit would end cedev by SIGPIPE.)
    oid=$(cedev db "$dev" dump "$volume" Notes | awk '/^record / && !n { print $2; n = 1 }')
    cedev db "$dev" delete "$volume" Notes "$oid"
  done
  run_program restore "LocalRestore \"$card\\db.pbf\""
  check "the restore succeeded" clean_report 'Restore succeeded' restore
  cedev db "$dev" digest | grep -P '\tNotes\t' >"$work/$j.digest.after"
  check "both \"Notes\" are back, each with its own records" diff "$work/$j.digest.before" "$work/$j.digest.after"
}

journey_clean() {
  setreg "$settings" bAdvancedMode dword 1  # the Schedule page from the menu
  setreg 'HKLM\Software\Journeys' Colour sz blue
  run_program first "LocalBackup \"$card\\clean.pbf\""
  check "a backup of the sample device reads \"succeeded\" without a warning" clean_report 'Backup succeeded' first
  check "its bubble says so" bash -c "'$bin/cedev' screenlog '$dev' | grep -q 'The backup finished successfully.'"
  listing clean "$card\\clean.pbf"
  check "the held-open cookie index is in, from its boot-time copy" lists clean 'file \Windows\Cookies\index.dat'
  check "the ROM bitmap the restore writes back is in" lists clean 'file \Windows\stwater.gif'
  setreg 'HKLM\Software\Journeys' Colour sz red
  cedev clock "$dev" advance 3600 >/dev/null
  run_program newer "LocalBackup \"$card\\newer.pbf\""
  check "a second backup an hour later succeeded" clean_report 'Backup succeeded' newer
  local high low ended zone last
  high=$(value "$settings" dwLastBackupHigh)
  low=$(value "$settings" dwLastBackupLow)
  run_program restore "LocalRestore \"$card\\clean.pbf\""
  check "the restore of the first image reads \"succeeded\" without a warning" clean_report 'Restore succeeded' restore
  check "the ROM bitmap is back" cmp "$dev/fs/Windows/stwater.gif" "$E2E_J_ORIGINAL/fs/Windows/stwater.gif"
  check "the registry is the image's" bash -c "'$bin/cedev' reg '$dev' query 'HKLM\\Software\\Journeys' | grep -q blue"
  check "\"dwLastBackup*\" are the newest backup's, not the image's" \
    bash -c "[[ '$(value "$settings" dwLastBackupHigh)' == '$high' && '$(value "$settings" dwLastBackupLow)' == '$low' && -n '$high' ]]"
  ended=$(((${high%% *} * 4294967296 + ${low%% *}) / 10000000 - 11644473600))
  zone=$(awk -F ' *= *' '$1 == "timezone" { print $2 }' "$dev/profile.txt")
  last=$(TZ=$zone date -d "@$ended" '+%A %-m/%-d/%Y %-I:%M:%S %p')
  ui_run "$j.schedule" "$(printf 'program "Quilmo Backup.exe"\ndialog 200\nadvance 1100\nmenu 32814\ndialog 254\nexpect-text 2064 "%s"\nclick 1\ndialog 65361\nclick 2' "$last")"
  ui_checked "$j.schedule" "the Schedule page shows the newest backup ($last) as the last one"
}

# Each journey in the background on its own device; its lines and checks in
# $work/JOURNEY.log, its failed checks as its exit status.
run_journey() {
  j=$1
  dev="$work/$j"
  new_device "$dev"
  failed=0
  "journey_${j//-/_}"
  exit $((failed > 0 ? 1 : 0))
}

phase "the journeys: ${journeys[*]}"
E2E_J_ORIGINAL="$work/original"
new_device "$E2E_J_ORIGINAL"
declare -A pids
for j in "${journeys[@]}"; do
  (run_journey "$j") >"$work/$j.log" 2>&1 &
  pids[$j]=$!
done
for j in "${journeys[@]}"; do
  rc=0
  wait "${pids[$j]}" || rc=$?
  phase "$j"
  cat "$work/$j.log"
  if ((rc)); then
    failed=$((failed + 1))
    echo "FAILED:  journey $j"
  fi
done
finish
