#!/bin/sh
# The manual page must pass mandoc's checks without a single warning.
#
#   lint_manual_page.sh <page>
#
# Exits 77 (skipped) where mandoc is missing.
set -u
page=$1
command -v mandoc >/dev/null 2>&1 || { echo "skipped: mandoc is not installed"; exit 77; }
report=$(mandoc -T lint -W warning "$page" 2>&1)
status=$?
if [ "$status" -ne 0 ] || [ -n "$report" ]; then
  printf '%s\n' "$report" >&2
  echo "mandoc -T lint: status $status" >&2
  exit 1
fi
echo "no warnings"
