# Sourced by the benches: callgrind's count of one run's instructions.
#
#   instructions ENV... -- COMMAND...
#     prints the I refs of the first process of one run of COMMAND, with the
#     environment changed as `env` would (NAME=value, -u NAME). The run's
#     status does not matter (a usage error is a run too). Under valgrind an
#     X run forks its guardian, which valgrind reports too: the count is the
#     first process's (the pid on valgrind's first line).
#   median_instructions N ENV... -- COMMAND...
#     the median of N such counts.

instructions() {
  local environment=()
  while [[ $1 != -- ]]; do environment+=("$1"); shift; done
  shift
  { env "${environment[@]}" valgrind --tool=callgrind --callgrind-out-file=/dev/null \
      --log-fd=3 "$@" 3>&1 >/dev/null 2>/dev/null || true; } |
    awk -F'==' 'NR == 1 { first = $2 }
                $2 == first && /I *refs:/ { sub(/.*I *refs: */, ""); gsub(/,/, ""); print }'
}

median_instructions() {
  local count=$1
  shift
  for _ in $(seq "$count"); do instructions "$@"; done | sort -n | sed -n "$(((count + 1) / 2))p"
}
