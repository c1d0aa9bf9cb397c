#!/usr/bin/env bash
# What the user reads, end to end through `cedev run` on a sample device with
# the built package: every box and post-boot bubble the roads below show
# says a text of the resource library (inserts filled in), and no bubble's
# message ends in "..". The roads:
#   - a command-line backup, its bubble;
#   - the restore of an image damaged in its middle (the checks before the
#     restore refuse it after the reset): its bubble says the library's
#     damaged-image text;
#   - the restore of a good image whose file system cannot be put back (a
#     file stands where its folder goes): its bubble says the general
#     failure (65293), not the component's internal text;
#   - the battery monitor's threshold left blank: the range's box (57658);
# then tools/textcheck reads the device's screen log against the library's
# strings and the report viewer's own.
# Run after the build: scripts/e2e-texts.sh [BIN-DIR].
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$(realpath "${1:-build/bin}")"
source scripts/e2e-lib.sh

dev="$work/device"
image='\Storage Card\texts.pbf'
host_image="$dev/fs/Storage Card/texts.pbf"

# bubble_says NAME TEXT: the last bubble of run NAME showed TEXT.
bubble_says() { grep 'notification .* shown: ' "$work/$1.boxes" | tail -n 1 | grep -q -F "shown: $2"; }
# A run of the main program with the popup's bubble answered; its boxes.
run_with_bubble() {
  local name=$1 args=$2
  printf 'program "Quilmo Backup.exe"\nprogram Halvey.exe\nbubble 124\n' >"$work/$name.ui"
  local t0=$SECONDS
  cedev run --ui-script "$work/$name.ui" "$dev" "$program" "$args" >"$work/$name.out" 2>&1 || true
  echo "$name: $((SECONDS - t0)) s"
  cedev screenlog "$dev" >"$work/$name.boxes"
}
res() {  # res ID: the library's text of string ID, as the resource file holds it
  sed -n "s/^ *<string id=\"$1\">\(.*\)<\/string>.*/\1/p" resources/QuilmoRes.xml | sed 's/&amp;/\&/g'
}

phase "the device"
new_device "$dev"

phase "a command-line backup"
run_with_bubble backup "LocalBackup \"$image\""
check "backup: the image is written" test -s "$host_image"
check "backup: the bubble tells the outcome with one full stop" bash -c "
  grep 'notification .* shown: ' '$work/backup.boxes' | tail -n 1 | grep -q -E 'shown: The backup finished.*[^.]\\. \\['"
cp "$host_image" "$work/good.pbf"

phase "the restore of an image damaged in its middle"
size=$(stat -c %s "$host_image")
printf 'damage' | dd of="$host_image" bs=1 seek=$((size / 2)) conv=notrunc status=none
run_with_bubble damaged "LocalRestore \"$image\""
check "damaged: the log keeps the internal text" \
  bash -c "'$bin/cedev' cat '$dev' '$device_log' | grep -q 'The backup file is corrupt'"
check "damaged: the bubble says the library's text" bubble_says damaged "$(res 61402)"

phase "the restore of a good image whose file system cannot be put back"
cp "$work/good.pbf" "$host_image"
rm -rf "$dev/fs/My Documents"
echo 'a file where the folder goes' >"$dev/fs/My Documents"
run_with_bubble component "LocalRestore \"$image\""
check "component: the failure is logged" \
  bash -c "'$bin/cedev' cat '$dev' '$device_log' | grep -q 'Restore of FileSystem failed'"
check "component: the bubble says the general failure" bubble_says component "$(res 65293)"
check "component: the failed restore leaves no boot copy" bash -c "! ls '$dev/fs' | grep -q -i 'volc\$'"
rm -f "$dev/fs/My Documents"
mkdir -p "$dev/fs/My Documents"

phase "the battery monitor's threshold left blank"
cedev reg "$dev" set "$product\\Config" BasicModeEnabled dword 0 >/dev/null
ui_run merrow "$(printf 'dialog 200\nadvance 1100\nmenu 32793\ndialog 257\ncheck 2020 1\nset 2028 ""\nclick 1\nbox 57658 ok\nclick 2\ndialog 65361\nclick 2')"
ui_checked merrow "merrow: the range's box came, as the script expected"

phase "every box and bubble against the library"
cedev screenlog "$dev" >"$work/all.boxes"
check "the roads showed boxes and bubbles" bash -c "grep -c 'shown: ' '$work/all.boxes' | grep -q -v '^0$'"
if "$bin/textcheck" "$dev" "$bin/QuilmoRes.dll" "$bin/Ombric" >"$work/textcheck.out" 2>&1; then
  echo "checked: $(tail -n 1 "$work/textcheck.out")"
else
  echo "FAILED:  texts of no resource or bubbles ending in \"..\":"
  sed 's/^/    /' "$work/textcheck.out"
  failed=$((failed + 1))
fi
finish
