#!/usr/bin/env bash
# The reset sweep (scripts/reset-sweep.sh) over the operations that run on
# the sample device today, each on a fresh installed sample device:
#   - the main program's command-line backup start ("LocalBackup" with an
#     image on the storage card; its log may hold anything afterwards);
#   - the boot-time action runner QuilmoInit from the boot launch list,
#     carrying out a queued restore copy of a 90000-byte file over a
#     100000-byte one (the copy goes in several writes: a reset between them
#     must leave the launch entry for the next boot to finish the copy).
#
# With --roads it sweeps instead the main program's whole command-line
# backup ("LocalBackup", stored options without a password) and the
# command-line restore ("LocalRestore") of its image, each through its
# resets; the product's own log, history, popup files and image may hold
# anything afterwards. The restore road starts from a device changed after
# the backup (a file, a registry value, a record of each of two volumes),
# so that what the restore puts back shows.
#
#   scripts/reset-sweep-samples.sh [--short | --ci | --sample] [--roads [--road backup|restore]]
#                                  [--over-image] [--jobs J] [--bin DIR] [-- SWEEP-OPTIONS...]
#
# --short resets after 4 calls of each operation, spread from the first to
# one past the last (the CTest entry reset_sweep_short); --ci after 3 calls
# spread so and the last one, and with --roads inside each window of the
# roads, found where the plain run places each program's calls: the
# backup's boot-time copies (QuilmoInit's first run), the main program's
# own restore, the boot-time actions it writes with its report and popup
# (the last calls of its run), and QuilmoInit's copy-back and hive
# replacement (its second run) (the CTest entry reset_sweep_roads);
# --sample after every 37th call and the first and last 10; without any of
# them every call is swept, stepping by a prime where that is more than 400
# runs (the long form). --road sweeps one road only; --over-image makes the
# backup road write over an image a plain backup left at its target (the
# window of a backup over an existing image). Options after "--" go to
# reset-sweep.sh as they are (for example --only 1489 or --keep DIR).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$here/../build/bin"
form=()
roads="" road="" jobs=1 ci="" overImage=""
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --short) form=(--spread 4); shift ;;
    --sample) form=(--step 37 --ends 10); shift ;;
    --ci) form=(--spread 3 --ends 1); ci=1; shift ;;
    --roads) roads=1; shift ;;
    --over-image) overImage=1; shift ;;
    --road) road="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --bin) bin="$2"; shift 2 ;;
    --) shift; extra=("$@"); break ;;
    *) echo "usage: $0 [--short | --ci | --sample] [--roads [--road backup|restore]] [--over-image] [--jobs J] [--bin DIR] [-- OPTIONS]" >&2
       exit 2 ;;
  esac
done
form+=(--jobs "$jobs" "${extra[@]+"${extra[@]}"}")
cedev="$bin/cedev"
work="$(mktemp -d "${TMPDIR:-/tmp}/reset-samples.XXXXXX")"
trap 'rm -rf "$work"' EXIT

"$cedev" create "$work/sample" >/dev/null
"$cedev" install "$work/sample" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; exit 1; }

status=0
program='\Program Files\Quilmo Backup\Quilmo Backup.exe'
if [ -n "$roads" ]; then
  product='HKLM\SOFTWARE\Quilmo Software\Quilmo Backup'
  image='\Storage Card\sweep.pbf'
  "$cedev" reg "$work/sample" set "$product\Config" AllowLocalCommandLineOps dword 1 >/dev/null
  # The command-line options without the password, so no dialog waits.
  "$cedev" reg "$work/sample" set "$product\Settings\CommandLine" dwUnattendedOptions dword 715 >/dev/null
  productFiles=(--vary 'temp/BackupLog*.txt' --vary 'QuilmoInitLog.txt' --vary 'QuilmoInitOutcome.txt'
    --vary 'temp/popupMessage.txt*' --vary 'temp/Halvey.lnk'
    --vary 'Program Files/Quilmo Backup/Quilmo Backup History/*' --vary 'temp/HK*.img*' --vary 'Storage Card/sweep.pbf*'
    # The state of an operation whose resuming start was cut short after it
    # removed the location file and the shortcut: void, cleared by the next
    # start.
    --may-leave 'Program Files/Quilmo Backup/Reboot/Persist.*'
    # What the product keeps of its own runs in the registry, and the
    # boot-time actions and launch entry (checked by their effect).
    --vary-reg '^HKEY_LOCAL_MACHINE\\Software\\Quilmo Software\\(RebootActions|RebootActionsProgress|Quilmo Backup\\Reboot)(\\|\|)'
    --vary-reg '^HKEY_LOCAL_MACHINE\\Software\\Quilmo Software\\Quilmo Backup\\Settings\|(dwLastBackup|csDefaultBackupFilename)'
    --vary-reg '^HKEY_LOCAL_MACHINE\\Software\\Quilmo Software\\Quilmo Backup(\\Settings)?\|csBackupHistoryFolder'
    --vary-reg '^HKEY_LOCAL_MACHINE\\init\|(Launch|Depend)(2[1-9]|1[0-9])'
    # The notification volume's queue: its times follow the device's clock.
    --vary-db '*'$'\t''DB_notify_queue'
    --report '\Program Files\Quilmo Backup\Quilmo Backup History\BackupReport.txt' --image "$image")
  program='\Program Files\Quilmo Backup\Quilmo Backup.exe'
  cp -a "$work/sample" "$work/restore"
  if [ "$road" != restore ]; then
    windows=()
    [ -n "$ci" ] && windows=(--window 'QuilmoInit.exe@1:2')
    # The first start of the product on the sample writes its own settings
    # (its version): they stand on their own.
    windows+=(--vary-reg '^HKEY_LOCAL_MACHINE\\Software\\Quilmo Software\\Quilmo Backup\\Settings\|')
    if [ -n "$overImage" ]; then
      "$cedev" run "$work/sample" "$program" "LocalBackup \"$image\"" >"$work/first.log" 2>&1 ||
        { cat "$work/first.log" >&2; exit 1; }
    fi
    "$here/reset-sweep.sh" --bin "$bin" --device "$work/sample" "${form[@]}" "${windows[@]+"${windows[@]}"}" \
      "${productFiles[@]}" "$program" "LocalBackup \"$image\"" || status=1
  fi
  if [ "$road" != backup ]; then
    "$cedev" run "$work/restore" "$program" "LocalBackup \"$image\"" >"$work/backup.log" 2>&1 ||
      { cat "$work/backup.log" >&2; exit 1; }
    # What the restore puts back: a file, a registry value, a record of the
    # contacts and of the messages.
    echo "changed after the backup" >"$work/changed.txt"
    "$cedev" put "$work/restore" "$work/changed.txt" '\My Documents\Personal\Budget list 513.txt'
    "$cedev" reg "$work/restore" set 'HKLM\Ident' Name sz 'Changed after the backup' >/dev/null
    "$cedev" reg "$work/restore" set 'HKCU\ControlPanel\Owner' Name sz 'Changed after the backup' >/dev/null
    for db in $'\\pim.vol\tContacts' $'\\cemail.vol\tMessages'; do
      oid=$("$cedev" db "$work/restore" dump "${db%%$'\t'*}" "${db#*$'\t'}" | sed -n 's/^record \([0-9]*\) .*/\1/p' | head -1)
      "$cedev" db "$work/restore" delete "${db%%$'\t'*}" "${db#*$'\t'}" "$oid" >/dev/null
    done
    windows=()
    # The main program's own restore; the boot-time actions, report and
    # popup it writes last; QuilmoInit's copy-back; its user hive, clean-up
    # and system hive replacement.
    [ -n "$ci" ] && windows=(--window 'Quilmo Backup.exe@2:1' --window-tail 'Quilmo Backup.exe@2:60:2'
      --window 'QuilmoInit.exe@2:2' --window-tail 'QuilmoInit.exe@2:14:2')
    "$here/reset-sweep.sh" --bin "$bin" --device "$work/restore" "${form[@]}" "${windows[@]+"${windows[@]}"}" \
      "${productFiles[@]}" "$program" "LocalRestore \"$image\"" || status=1
  fi
  exit $status
fi

# (The refused start writes the product's version values first.)
"$here/reset-sweep.sh" --bin "$bin" --device "$work/sample" "${form[@]}" --vary 'temp/BackupLog*.txt' \
  --vary-reg '^HKEY_LOCAL_MACHINE\\Software\\Quilmo Software\\Quilmo Backup\\Settings\|' \
  '\Program Files\Quilmo Backup\Quilmo Backup.exe' 'LocalBackup "\Storage Card\sweep.pbf"' || status=1

cp -a "$work/sample" "$work/actions"
head -c 100000 /dev/urandom >"$work/old.bin"
head -c 90000 /dev/urandom >"$work/new.bin"
"$cedev" put "$work/actions" "$work/old.bin" '\My Documents\sweep.bin'
"$cedev" put "$work/actions" "$work/new.bin" '\temp\sweep.new'
key='HKLM\Software\Quilmo Software\RebootActions\CopyFile0'
"$cedev" reg "$work/actions" set "$key" Operation dword 2
"$cedev" reg "$work/actions" set "$key" ActualPath sz '\My Documents\sweep.bin'
"$cedev" reg "$work/actions" set "$key" BackupPath sz '\temp\sweep.new'
"$cedev" reg "$work/actions" set "$key" Attributes dword 32
"$cedev" reg "$work/actions" set 'HKLM\init' Launch90 sz '\Windows\QuilmoInit.exe'
"$here/reset-sweep.sh" --bin "$bin" --device "$work/actions" "${form[@]}" --vary 'QuilmoInitLog.txt' \
  --vary 'QuilmoInitOutcome.txt' \
  '\Windows\QuilmoInit.exe' 90 || status=1
exit $status
