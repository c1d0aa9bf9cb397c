#!/usr/bin/env bash
# The reset sweep: runs one operation on copies of a device, resetting the
# device right after each of its device-changing calls in turn, and checks
# that the device survives every one of those resets.
#
#   scripts/reset-sweep.sh [OPTIONS] PROGRAM [COMMAND-LINE]
#
# A plain run on a copy counts the operation's calls (cedev run
# --count-calls: file, registry and process calls of every program of the
# run, over all its boots) and gives the state after it. Then for N from 1
# to one past the count (every N while that is at most --max-runs runs,
# else every Pth for the smallest prime P that fits) a fresh copy runs
# `cedev run --reset-after N`, which resets the device after call N, boots
# it and goes on until the device is idle. Checked for each N:
#   no crash    the run's status (cedev run) is not 3: no device program
#               ended abnormally (an end by the reset is no crash) and no
#               limit stopped the run; 1, a failure the product tells of the
#               operation the reset cut, is allowed;
#   no hang     each run ends within --timeout host seconds;
#   Startup     "\Windows\StartUp" holds the files it held before (names and
#               contents);
#   no torn file every file of the device is as before the operation or as
#               after the plain run (--vary names files whose content may be
#               anything, such as logs), and none of those two is lost;
#   volumes     every database volume mounts (cedev db digest), and every
#               database holds its old or its new records: one whose
#               digest is neither is compared record by record (each record
#               old or new; one missing, or a missing database, counts as
#               left old for the outcome check);
#   hives       both hives open and read (cedev reg dump HKLM and HKCU),
#               and every value is old or new, none that both states hold
#               missing;
#   outcome     a run that says it succeeded (the report's first line or
#               the popup's bubble, --claim) leaves no file, database or
#               hive old, cut or missing, and its image (--image) holds
#               every volume whole (one it leaves out, its report names);
#               a run that leaves the device partly
#               changed tells it (the report, the popup or a box of the
#               rerun's start, --notice);
#   rerun       a later plain run of the same operation ends with the plain
#               run's status (0, or 1 for an operation the product refuses),
#               and the checks above hold after it too; a boot-time copy ("<file>c")
#               or a staging file beside its file ("<file>~qr", the boot-time
#               runner's "<file>~qi" beside a file or its copy) that the
#               reset left may stay until then, not after it.
# The hive files and the device's databases are checked by reading them,
# not by their bytes.
#
# Options:
#   --device DIR     the device to start from (default: a fresh sample device,
#                    created and installed with cedev)
#   --bin DIR        the build's bin folder (default: build/bin)
#   --only N[,N...]  these N only
#   --spread K       K values of N spread evenly from 1 to one past the count
#                    (the short form)
#   --max-runs R     at most R reset runs (400)
#   --timeout S      host seconds per run (120)
#   --vary PATH      a device path, "/" for "\", relative to the root, that may
#                    hold any content afterwards; shell patterns, case
#                    ignored (repeatable)
#   --may-leave PATH a device path (as for --vary) that a start cut short by
#                    the reset may leave for the next start to clear: allowed
#                    after the reset run, not after the rerun (repeatable)
#   --ends K         with the step or --spread: also the first K and the last K
#                    values of N
#   --step P         every Pth N from 1 (in place of the smallest prime that fits
#                    --max-runs)
#   --window NAME[@K]:P
#                    also P values of N spread evenly inside the calls of the Kth run
#                    (1 unless given) of the device program NAME (the file
#                    name, "QuilmoInit.exe"), as the plain run placed them
#                    (cedev run --count-calls: "run: calls of pid ..."); a
#                    window of the operation, found wherever it lies
#   --window-tail NAME[@K]:D:P
#                    the same over the last D calls of that run
#   --vary-reg REGEX a hive value ("KEY|NAME TYPE DATA" as cedev reg dump
#                    shows it, extended regular expression, case ignored)
#                    that may hold anything afterwards (repeatable)
#   --vary-db NAME   a database ("VOLUME<TAB>NAME" as cedev db digest shows
#                    it, shell pattern) whose records may be anything, so
#                    long as it reads (repeatable)
#   --report PATH    the device path of the operation's text report (UTF-16):
#                    its first line, when the run wrote it, is what the run
#                    says of itself
#   --image PATH     the device path of the image the operation writes:
#                    one the run calls succeeded must list (imagels) with
#                    every volume of the plain run's image at its size
#   --claim REGEX    what a report's first line or a bubble says when it
#                    claims success (default: succeeded|finished successfully|finished with)
#   --notice REGEX   what tells that the operation did not finish (default:
#                    failed|did not finish|could not)
#   --jobs J         J reset runs at once (1)
#   --keep DIR       keep the copies of failed runs in DIR
# Prints one line per N and a summary; exits 1 when any check failed.
set -uo pipefail

bin="$(cd "$(dirname "$0")/.." && pwd)/build/bin"
device="" only="" spread="" maxRuns=400 timeout=120 keep="" ends=0 step="" jobs=1
vary=() mayLeave=() windows=() varyReg=() varyDb=() reportPath="" imagePath=""
claim='succeeded|finished successfully|finished with' notice='failed|did not finish|could not'
while [ $# -gt 0 ]; do
  case "$1" in
    --device) device="$2"; shift 2 ;;
    --bin) bin="$2"; shift 2 ;;
    --only) only="$2"; shift 2 ;;
    --spread) spread="$2"; shift 2 ;;
    --max-runs) maxRuns="$2"; shift 2 ;;
    --timeout) timeout="$2"; shift 2 ;;
    --vary) vary+=("$2"); shift 2 ;;
    --may-leave) mayLeave+=("$2"); shift 2 ;;
    --keep) keep="$2"; shift 2 ;;
    --ends) ends="$2"; shift 2 ;;
    --step) step="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --window) windows+=("span:$2"); shift 2 ;;
    --window-tail) windows+=("tail:$2"); shift 2 ;;
    --vary-reg) varyReg+=("$2"); shift 2 ;;
    --vary-db) varyDb+=("$2"); shift 2 ;;
    --report) reportPath="$2"; shift 2 ;;
    --image) imagePath="$2"; shift 2 ;;
    --claim) claim="$2"; shift 2 ;;
    --notice) notice="$2"; shift 2 ;;
    --*) echo "reset-sweep: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  sed -n '2,/^set -uo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
program="$1"
cmdline="${2:-}"
cedev="$bin/cedev"
imagels="$bin/imagels"
[ -x "$cedev" ] || { echo "reset-sweep: no $cedev (build first)" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/reset-sweep.XXXXXX")"
trap 'rm -rf "$work"' EXIT

if [ -z "$device" ]; then
  device="$work/sample"
  if ! "$cedev" create "$device" >"$work/create.log" 2>&1 || ! "$cedev" install "$device" >>"$work/create.log" 2>&1
  then
    cat "$work/create.log" >&2
    echo "reset-sweep: the sample device could not be made" >&2
    exit 2
  fi
fi

# The content of every file of a device as "HASH PATH" lines (PATH relative
# to the device root), hive and database files left out.
fingerprint() {
  (cd "$1/fs" && find . -type f ! -name '*.hv' ! -name '*.hv-*' ! -name '*.vol' ! -name '*.vol-*' -print0 |
     sort -z | xargs -0 -r sha256sum) | sed 's#  \./# #'
}

varies() {  # varies PATH [PATTERN...]: PATH matches one of the patterns (default: --vary)
  local path="$1" pattern
  shift
  [ $# -gt 0 ] || set -- "${vary[@]+"${vary[@]}"}"
  shopt -s nocasematch
  for pattern in "$@"; do
    # shellcheck disable=SC2053  # the pattern is meant to match
    if [[ "$path" == $pattern ]]; then shopt -u nocasematch; return 0; fi
  done
  shopt -u nocasematch
  return 1
}

startup() { (cd "$1/fs/Windows/StartUp" 2>/dev/null && find . -type f -print0 | sort -z | xargs -0 -r sha256sum); }

# A hive as sorted "KEY|VALUE LINE" lines ("KEY|" for each key), less the
# --vary-reg values; "UNREADABLE" when it cannot be dumped.
hive() {
  local regex="" pattern
  for pattern in "${varyReg[@]+"${varyReg[@]}"}"; do regex+="${regex:+|}($pattern)"; done
  { "$cedev" reg "$1" dump "$2" 2>/dev/null || echo UNREADABLE; } |
    awk '/^HKEY/ { key = $0; print key "|"; next } /^UNREADABLE/ { print; next } { sub(/^ +/, ""); print key "|" $0 }' |
    { if [ -n "$regex" ]; then grep -v -i -E "$regex" || true; else cat; fi; } | LC_ALL=C sort
}

# The databases as cedev db digest shows them ("VOLUME GEN NAME COUNT
# HASH", tab-separated), a --vary-db one with its count and hash left out;
# "UNREADABLE" when a volume cannot be read.
databases() {
  local out volume gen name count hash pattern
  out=$("$cedev" db "$1" digest 2>/dev/null) || { echo UNREADABLE; return; }
  while IFS=$'\t' read -r volume gen name count hash; do
    for pattern in "${varyDb[@]+"${varyDb[@]}"}"; do
      # shellcheck disable=SC2053  # the pattern is meant to match
      [[ "$volume"$'\t'"$name" == $pattern ]] && { count='*'; hash='*'; break; }
    done
    printf '%s\t%s\t%s\t%s\t%s\n' "$volume" "$gen" "$name" "$count" "$hash"
  done <<<"$out" | LC_ALL=C sort
}

# The records of one database, one line each (its properties, no record
# id), sorted.
records() {
  "$cedev" db "$1" dump "$2" "$3" 2>/dev/null |
    awk '/^record / { if (r != "") print r; r = "#"; next } r != "" { r = r "|" $0 } END { if (r != "") print r }' |
    LC_ALL=C sort
}

# What the checks read of a device, into the folder $2: hklm, hkcu, dbs,
# screen (the screen log) and report (the report file's bytes, then its
# first line in report.line).
state() {
  local dir="$1" out="$2"
  mkdir -p "$out"
  hive "$dir" HKLM >"$out/hklm"
  hive "$dir" HKCU >"$out/hkcu"
  databases "$dir" >"$out/dbs"
  "$cedev" screenlog "$dir" >"$out/screen" 2>/dev/null || true
  : >"$out/report"
  : >"$out/report.line"
  if [ -n "$reportPath" ] && "$cedev" cat "$dir" "$reportPath" >"$out/report" 2>/dev/null; then
    iconv -f UTF-16 -t UTF-8 <"$out/report" 2>/dev/null | head -1 | tr -d '\r\n' >"$out/report.line" || true
  fi
}

run() {  # run DIR LOG ARGS...: a cedev run under the time limit; its exit code
  local dir="$1" log="$2"
  shift 2
  timeout --kill-after=10 "$((timeout + 30))" "$cedev" run --timeout "$timeout" "$@" "$dir" "$program" \
    ${cmdline:+"$cmdline"} >"$log" 2>&1
}

# The plain run: the count and the state after the operation.
cp -a "$device" "$work/ref"
run "$work/ref" "$work/ref.log" --count-calls
refStatus=$?
if [ $refStatus -ne 0 ] && [ $refStatus -ne 1 ]; then
  tail -20 "$work/ref.log" >&2
  echo "reset-sweep: the plain run failed (exit $refStatus)" >&2
  exit 1
fi
total=$(sed -n 's/^run: calls counted: \([0-9]*\) .*/\1/p' "$work/ref.log" | tail -1)
[ -n "$total" ] || { echo "reset-sweep: the plain run printed no count" >&2; exit 1; }
echo "reset-sweep: $program \"$cmdline\": $(grep '^run: calls counted' "$work/ref.log" | tail -1 | cut -d: -f3-)"

declare -A before after
while read -r hash path; do before["$path"]=$hash; done < <(fingerprint "$device")
while read -r hash path; do after["$path"]=$hash; done < <(fingerprint "$work/ref")
startupBefore="$(startup "$device")"
state "$device" "$work/state.before"
state "$work/ref" "$work/state.after"
grep -q UNREADABLE "$work/state.after"/{hklm,hkcu,dbs} &&
  { echo "reset-sweep: the plain run leaves a hive or a volume that cannot be read" >&2; exit 1; }
if [ -n "$imagePath" ]; then
  "$imagels" -l "$work/ref" "$imagePath" 2>/dev/null | grep '^volume ' | LC_ALL=C sort >"$work/image.after" ||
    { echo "reset-sweep: the plain run's image $imagePath cannot be listed" >&2; exit 1; }
fi

# The N to reset after.
points=()
last=$((total + 1))
if [ -n "$only" ]; then
  IFS=, read -r -a points <<<"$only"
elif [ -n "$spread" ]; then
  for ((k = 0; k < spread; k++)); do
    points+=($((spread > 1 ? 1 + k * (last - 1) / (spread - 1) : 1)))
  done
else
  if [ -z "$step" ]; then
    step=1
    if [ "$last" -gt "$maxRuns" ]; then
      isPrime() { local n=$1 d; for ((d = 2; d * d <= n; d++)); do ((n % d)) || return 1; done; return 0; }
      step=2
      while ! isPrime $step || [ $(((last + step - 1) / step)) -gt "$maxRuns" ]; do step=$((step + 1)); done
    fi
  fi
  for ((n = 1; n <= last; n += step)); do points+=("$n"); done
fi
# The windows: where the plain run placed each program's calls.
for window in "${windows[@]+"${windows[@]}"}"; do
  kind=${window%%:*} spec=${window#*:}
  name=${spec%%:*} rest=${spec#*:}
  k=1
  [[ "$name" == *@* ]] && { k=${name##*@}; name=${name%@*}; }
  if [ "$kind" = tail ]; then depth=${rest%%:*} count=${rest#*:}; else depth=0 count=$rest; fi
  span=$(grep '^run: calls of pid ' "$work/ref.log" |
    awk -v name="$name" '{ line = tolower($0); n = tolower(name) }
         index(line, "\\" n " \"") { print }' | sed -n "${k}p" | sed -n 's/.*: [0-9]*, from \([0-9]*\) to \([0-9]*\)$/\1 \2/p')
  if [ -z "$span" ]; then
    echo "reset-sweep: the plain run has no run $k of $name (--$kind $spec)" >&2
    exit 1
  fi
  read -r from to <<<"$span"
  [ "$depth" -gt 0 ] && [ $((to - depth + 1)) -gt "$from" ] && from=$((to - depth + 1))
  for ((i = 1; i <= count; i++)); do points+=($((from + i * (to - from) / (count + 1)))); done
  echo "reset-sweep: window $name run $k$([ "$depth" -gt 0 ] && echo " (last $depth)"): calls $from to $to"
done
if [ -z "$only" ] && [ "$ends" -gt 0 ]; then
  for ((n = 1; n <= ends && n <= last; n++)); do points+=("$n"); done
  for ((n = last - ends + 1; n <= last; n++)); do [ $n -ge 1 ] && points+=("$n"); done
fi
mapfile -t points < <(printf '%s\n' "${points[@]}" | sort -n -u)
if [ -z "$only" ]; then
  echo "reset-sweep: ${#points[@]} reset runs, N from 1 to $last${step:+ step $step}${spread:+ spread $spread}$([ "$ends" -gt 0 ] && echo ", ends $ends")"
fi

# Checks one device after its reset run (mode "reset") or after the plain
# run that follows it (mode "rerun"); prints the problems found. A boot-time
# copy ("<file>c") or a staging file ("<file>~qr", "<file>~qi", "<file>c~qi")
# beside its file that a cut-short operation left may stay until the next
# operation, not after it. In mode "reset" it leaves in $3 whether the
# device is partly changed and nothing told it yet ("untold ...").
check() {
  local dir="$1" mode="$2" untoldFile="${3:-/dev/null}" hash path base
  local old=0 new=0 oldWhat="" newWhat=""
  [ "$(startup "$dir")" = "$startupBefore" ] || echo "the Startup folder changed"
  # An item that the operation changes counts as old or new.
  changed() {  # changed WHAT old|new
    if [ "$2" = old ]; then old=$((old + 1)); oldWhat=${oldWhat:-$1}; else new=$((new + 1)); newWhat=${newWhat:-$1}; fi
  }
  declare -A seen=()
  while read -r hash path; do
    seen["$path"]=1
    varies "$path" && continue
    if [ "${before[$path]:-}" != "$hash" ] && [ "${after[$path]:-}" != "$hash" ]; then
      if [ -z "${before[$path]:-}" ] && [ -z "${after[$path]:-}" ]; then
        if [ "$mode" = reset ]; then
          [[ "$path" == *c ]] && [ -f "$dir/fs/${path%c}" ] && continue
          [[ "$path" == *~qr ]] && [ -f "$dir/fs/${path%~qr}" ] && continue
          if [[ "$path" == *~qi ]]; then
            base=${path%~qi}
            { [ -f "$dir/fs/$base" ] || [ -f "$dir/fs/${base%c}" ]; } && continue
          fi
          [ ${#mayLeave[@]} -gt 0 ] && varies "$path" "${mayLeave[@]}" && continue
        fi
        echo "torn: \\${path//\//\\} is left over (in neither state)"
      else
        echo "torn: \\${path//\//\\} is neither its old nor its new content"
      fi
    elif [ "${before[$path]:-}" != "${after[$path]:-}" ]; then
      if [ "${before[$path]:-}" = "$hash" ]; then changed "\\${path//\//\\}" old; else changed "\\${path//\//\\}" new; fi
    fi
  done < <(fingerprint "$dir")
  for path in "${!before[@]}" "${!after[@]}"; do
    [ -n "${seen[$path]:-}" ] && continue
    seen["$path"]=1
    varies "$path" && continue
    if [ -n "${after[$path]:-}" ] && [ -n "${before[$path]:-}" ]; then
      echo "lost: \\${path//\//\\}"
    elif [ -n "${after[$path]:-}" ]; then
      changed "\\${path//\//\\} (missing)" old
    else
      changed "\\${path//\//\\} (gone)" new
    fi
  done

  local now="$dir.state" volume gen name count rest line
  rm -rf "$now"
  state "$dir" "$now"
  # Hives: value by value, each old or new, none that both states hold
  # missing; as a whole old, new or part of each.
  for hive in hklm hkcu; do
    if grep -q UNREADABLE "$now/$hive"; then
      echo "the hive ${hive^^} cannot be read"
      continue
    fi
    line=$(LC_ALL=C comm -23 "$now/$hive" <(LC_ALL=C sort -u "$work/state.before/$hive" "$work/state.after/$hive") | head -1)
    [ -n "$line" ] && echo "torn: the hive ${hive^^} holds a value that is neither old nor new: $line"
    line=$(LC_ALL=C comm -23 <(LC_ALL=C comm -12 "$work/state.before/$hive" "$work/state.after/$hive") "$now/$hive" | head -1)
    [ -n "$line" ] && echo "lost: of the hive ${hive^^}: $line"
    cmp -s "$work/state.before/$hive" "$work/state.after/$hive" && continue
    cmp -s "$now/$hive" "$work/state.after/$hive" || changed "the hive ${hive^^}" old
    cmp -s "$now/$hive" "$work/state.before/$hive" || changed "the hive ${hive^^}" new
  done
  # Databases: every volume reads; each database old or new, or else record
  # by record.
  if grep -q UNREADABLE "$now/dbs"; then
    echo "a database volume cannot be read: $("$cedev" db "$dir" digest 2>&1 >/dev/null | head -1)"
  else
    while IFS=$'\t' read -r volume gen name count rest; do
      line="$volume"$'\t'"$gen"$'\t'"$name"$'\t'"$count"$'\t'"$rest"
      local inBefore=0 inAfter=0
      grep -qxF "$line" "$work/state.before/dbs" && inBefore=1
      grep -qxF "$line" "$work/state.after/dbs" && inAfter=1
      if [ $inBefore = 1 ] && [ $inAfter = 1 ]; then continue; fi
      if [ $inAfter = 1 ]; then changed "$volume $name" new; continue; fi
      if [ $inBefore = 1 ]; then changed "$volume $name" old; continue; fi
      # Neither: record by record.
      records "$dir" "$volume" "$name" >"$now/rec.now"
      records "$device" "$volume" "$name" >"$now/rec.before"
      records "$work/ref" "$volume" "$name" >"$now/rec.after"
      # (A record, or a database, that both states hold and the device
      # lacks is left missing: the outcome check judges it, as an item left
      # old.)
      if [ -n "$(LC_ALL=C comm -23 "$now/rec.now" <(LC_ALL=C sort "$now/rec.before" "$now/rec.after" | uniq))" ]; then
        echo "torn: the database $name of $volume holds a record that is neither old nor new"
      elif [ -n "$(LC_ALL=C comm -23 <(LC_ALL=C comm -12 "$now/rec.before" "$now/rec.after") "$now/rec.now")" ]; then
        changed "$volume $name (a record missing)" old
        changed "$volume $name (a record missing)" new
      else
        changed "$volume $name (part of its records)" old
        changed "$volume $name (part of its records)" new
      fi
    done <"$now/dbs"
    while IFS=$'\t' read -r volume gen name count rest; do
      grep -q -F "$volume"$'\t'"$gen"$'\t'"$name"$'\t' "$now/dbs" && continue
      grep -q -F "$volume"$'\t'"$gen"$'\t'"$name"$'\t' "$work/state.after/dbs" && changed "$volume $name (missing)" old
    done < <(sort -u "$work/state.before/dbs" "$work/state.after/dbs")
  fi

  # What the run says of itself: the report it wrote and the bubbles and
  # boxes it showed.
  local said="" told=""
  if [ -s "$now/report" ] && ! cmp -s "$now/report" "$work/state.before/report"; then
    if grep -q -i -E "$claim" "$now/report.line"; then said="the report says \"$(cat "$now/report.line")\""
    elif grep -q -i -E "$notice" "$now/report.line"; then told=report; fi
  fi
  while IFS= read -r line; do
    if [[ "$line" == *" shown: "* ]] && grep -q -i -E "$claim" <<<"${line#* shown: }"; then said=${said:-"the popup says \"${line#* shown: }\""}
    elif grep -q -i -E "$notice" <<<"${line#*: }"; then told=${told:-screen}; fi
  done < <(tail -n +"$(($(wc -l <"$work/state.before/screen") + 1))" "$now/screen")
  if [ -n "$said" ] && [ $old -gt 0 ]; then
    echo "untrue: $said, but $oldWhat is left old ($old item(s))"
  fi
  if [ -n "$said" ] && [ -n "$imagePath" ]; then
    # Every volume of the plain run's image, at its size (a later backup
    # may hold one more).
    if ! "$imagels" -l "$dir" "$imagePath" 2>/dev/null | grep '^volume ' | LC_ALL=C sort >"$now/image"; then
      echo "untrue: $said, but the image $imagePath cannot be listed"
    else
      iconv -f UTF-16 -t UTF-8 <"$now/report" >"$now/report.txt" 2>/dev/null || true
      while read -r _ volume; do
        local size=${volume##* }
        volume=${volume% *}
        if grep -q -x -F "volume $volume $size" "$now/image"; then continue; fi
        if grep -q -F "volume $volume " "$now/image"; then
          echo "untrue: $said, but the image $imagePath holds $volume cut short"
        elif ! grep -q -F "$volume" "$now/report.txt"; then
          echo "untrue: $said, but the image $imagePath leaves $volume out and the report does not say so"
        fi
      done <"$work/image.after"
    fi
  fi
  if [ "$mode" = reset ] && [ $old -gt 0 ] && [ $new -gt 0 ] && [ -z "$told" ]; then
    echo "untold $oldWhat old, $newWhat new" >"$untoldFile"
  fi
}

# One reset run and its checks, in its own folder; writes its report to
# $work/out/N (first line "ok" or "FAILED", then "where" and the problems).
sweepOne() {
  local n="$1" dir="$work/run$1" status where line
  local dev="$dir/dev" problems=()
  mkdir -p "$dir"
  cp -a "$device" "$dev"
  run "$dev" "$dir/run.log" --reset-after "$n"
  status=$?
  if [ $status -eq 124 ] || [ $status -eq 137 ]; then
    problems+=("hang: the reset run did not end within $timeout s")
  elif [ $status -ne 0 ] && [ $status -ne 1 ]; then
    # (Status 1 is the product reporting a failure: a cut-short operation
    # may.)
    problems+=("the reset run failed (status $status): $(grep -E '^(run|ui script): ' "$dir/run.log" | grep -v '^run: status' | tail -1)")
  fi
  if grep -q 'ended abnormally' "$dir/run.log"; then
    problems+=("crash: $(grep 'ended abnormally' "$dir/run.log" | head -1)")
  fi
  where=$(sed -n 's/^reset-after: call [0-9]* ([a-z]*) was \([A-Za-z]*\), a [a-z]* call, in pid [0-9]* \([^"]*\) ".*/\1 in \2/p' \
    "$dir/run.log" | head -1)
  while IFS= read -r line; do [ -n "$line" ] && problems+=("$line"); done < <(check "$dev" reset "$dir/untold")
  "$cedev" screenlog "$dev" 2>/dev/null | wc -l >"$dir/screen.lines"
  run "$dev" "$dir/rerun.log"
  status=$?
  if [ $status -ne $refStatus ]; then
    problems+=("rerun: the plain run after it ended with status $status, not $refStatus: $(grep -E '^(run|ui script): ' "$dir/rerun.log" | grep -v '^run: status' | tail -1)")
  else
    while IFS= read -r line; do [ -n "$line" ] && problems+=("rerun: $line"); done < <(check "$dev" rerun)
  fi
  # A device left partly changed is told at the latest by the rerun's start.
  if [ -s "$dir/untold" ] &&
    ! "$cedev" screenlog "$dev" 2>/dev/null | tail -n +"$(($(cat "$dir/screen.lines") + 1))" | grep -q -i -E "$notice"; then
    problems+=("untold: the reset run left the device partly changed ($(cut -d' ' -f2- "$dir/untold")) and nothing told it")
  fi
  {
    if [ ${#problems[@]} -eq 0 ]; then echo ok; else echo FAILED; fi
    echo "${where:-}"
    for line in "${problems[@]+"${problems[@]}"}"; do echo "$line"; done
  } >"$work/out/$n.tmp"
  if [ ${#problems[@]} -gt 0 ] && [ -n "$keep" ]; then
    mkdir -p "$keep"
    rm -rf "$keep/N$n"
    mv "$dev" "$keep/N$n"
    cp "$dir/run.log" "$keep/N$n.run.log"
    cp "$dir/rerun.log" "$keep/N$n.rerun.log"
  fi
  rm -rf "$dir"
  mv "$work/out/$n.tmp" "$work/out/$n"
}

# Prints the report of N (in the order of the points) once it is there.
report() {
  local n="$1" verdict where
  { read -r verdict; read -r where; } <"$work/out/$n"
  if [ -n "$where" ]; then struck=$((struck + 1)); else where="no reset (past the end)"; fi
  if [ "$verdict" = ok ]; then
    echo "N=$n: $where: ok"
  else
    failed=$((failed + 1))
    echo "N=$n: $where: FAILED"
    tail -n +3 "$work/out/$n" | sed 's/^/    /'
  fi
}

failed=0 struck=0
start=$SECONDS
mkdir -p "$work/out"
next=0  # the first point not yet reported
for ((i = 0; i < ${#points[@]}; i++)); do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  sweepOne "${points[$i]}" &
  while [ $next -le $i ] && [ -f "$work/out/${points[$next]}" ]; do report "${points[$next]}"; next=$((next + 1)); done
done
wait
while [ $next -lt ${#points[@]} ]; do report "${points[$next]}"; next=$((next + 1)); done
echo "reset-sweep: ${#points[@]} runs ($struck reset), $failed failed, $((SECONDS - start)) s"
[ $failed -eq 0 ]
