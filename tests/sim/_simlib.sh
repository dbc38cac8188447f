# Shared machinery of the stand-in programs (test fixtures, never shipped); sourced by them.
# Every knob lives in the folder named by VELKOR_SIM_STATE; see README.md.

if [ -z "$VELKOR_SIM_STATE" ]; then
  echo "stand-in: VELKOR_SIM_STATE is not set" >&2
  exit 97
fi
S="$VELKOR_SIM_STATE"
[ -d "$S" ] || mkdir -p "$S"

# sim_text NAME DEFAULT: the knob file's content (trailing newline dropped), else DEFAULT.
sim_text() {
  if [ -f "$S/$1" ]; then cat "$S/$1"; else printf '%s' "$2"; fi
}

# The characters PowerShell takes for a single quote: ' and U+2018 to U+201B.
sim_quotes="' ‘ ’ ‚ ‛"

# sim_unquote TEXT: the inside of a single-quoted PowerShell string into $unquoted. Two
# quote characters in a row stand for the second; a lone one (any of $sim_quotes) would
# end the string, so it fails. Shell built-ins only: the stand-ins run on every engine probe.
sim_unquote() {
  rest=$1
  unquoted=
  while :; do
    # The earliest quote character in what is left.
    best=
    bestq=
    for q in $sim_quotes; do
      case "$rest" in
        *"$q"*)
          pre=${rest%%"$q"*}
          if [ -z "$bestq" ] || [ ${#pre} -lt ${#best} ]; then best=$pre; bestq=$q; fi ;;
      esac
    done
    if [ -z "$bestq" ]; then unquoted="$unquoted$rest"; return 0; fi
    unquoted="$unquoted$best"
    rest=${rest#"$best"}
    rest=${rest#"$bestq"}
    for q in $sim_quotes; do
      case "$rest" in
        "$q"*) unquoted="$unquoted$q"; rest=${rest#"$q"}; continue 2 ;;
      esac
    done
    return 1
  done
}

# sim_log PROGRAM ARGS...: one line in calls.log, the program and its arguments separated by tabs.
sim_log() {
  line="$1"
  shift
  for a in "$@"; do line="$line	$a"; done
  printf '%s\n' "$line" >> "$S/calls.log"
}

# sim_answer KEY OUT ERR CODE: writes the answer of one call, each part replaceable by KEY's knobs.
sim_answer() {
  k="$1"
  [ -f "$S/$k.delay" ] && sleep "$(cat "$S/$k.delay")"
  if [ -s "$S/$k.seq" ]; then
    # One line per call: the first one answers this call and leaves the file.
    sed -n 1p "$S/$k.seq"
    sed -i 1d "$S/$k.seq"
  elif [ -f "$S/$k.bytes" ]; then
    n=$(cat "$S/$k.bytes")
    yes "$(printf '%01023d' 0 | tr 0 x)" | head -c "$n"
  elif [ -f "$S/$k.out" ]; then
    cat "$S/$k.out"
  else
    printf '%s' "$2"
  fi
  if [ -f "$S/$k.err" ]; then cat "$S/$k.err" >&2; else printf '%s' "$3" >&2; fi
  if [ -f "$S/$k.hang" ]; then
    # The stand-in itself waits, no helper of its own: what ends it leaves nothing behind.
    exec sleep 2147483647
  fi
  if [ -f "$S/$k.signal" ]; then
    kill -s "$(cat "$S/$k.signal")" $$
    sleep 5
  fi
  exit "$(sim_text "$k.code" "${4:-0}")"
}
