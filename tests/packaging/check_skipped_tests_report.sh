#!/bin/sh
# tests/run.sh ends with one line per skipped suite and its reason, read by
# tests/skipped_tests.awk from ctest's JUnit report. Here the script reads a
# report of ctest's shape: GoogleTest skips (a reason over two lines, XML
# escapes, a suite skipped for two reasons, tests of another suite that
# passed or failed), a script that exits 77 after its "skipped:" line, and
# a skipped test with no output; then a report with no skipped test.
#
#   check_skipped_tests_report.sh <skipped_tests.awk>
set -u
script=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cat >"$scratch/report.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="Linux-g++"
	tests="7"
	failures="1"
	disabled="0"
	skipped="5"
	hostname="vm"
	time="0"
	timestamp="2027-01-03T12:00:04"
	>
	<testcase name="ToolOnLabwc.EveryKey" classname="ToolOnLabwc.EveryKey" time="0.003" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>Note: Google Test filter = ToolOnLabwc.EveryKey
[ RUN      ] ToolOnLabwc.EveryKey
/src/tests/desktop/desktop_fixture.h:111: Skipped
labwc is not installed &amp; &quot;so&quot;
(&lt;tests/debian13/run.sh&gt; installs it)
[  SKIPPED ] ToolOnLabwc.EveryKey (0 ms)
</system-out>
	</testcase>
	<testcase name="ToolOnLabwc.EachChord" classname="ToolOnLabwc.EachChord" time="0.003" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>[ RUN      ] ToolOnLabwc.EachChord
/src/tests/desktop/desktop_fixture.h:111: Skipped
labwc is not installed &amp; &quot;so&quot;
(&lt;tests/debian13/run.sh&gt; installs it)
[  SKIPPED ] ToolOnLabwc.EachChord (0 ms)
</system-out>
	</testcase>
	<testcase name="ToolOnLabwc.Scroll" classname="ToolOnLabwc.Scroll" time="0.003" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>[ RUN      ] ToolOnLabwc.Scroll
/src/tests/desktop/tool_on_desktop.cpp:40: Skipped
labwc has no pointer here
[  SKIPPED ] ToolOnLabwc.Scroll (0 ms)
</system-out>
	</testcase>
	<testcase name="ToolOnSway.EveryKey" classname="ToolOnSway.EveryKey" time="1.2" status="run">
		<system-out>[       OK ] ToolOnSway.EveryKey (1200 ms)
</system-out>
	</testcase>
	<testcase name="ToolOnSway.Scroll" classname="ToolOnSway.Scroll" time="1.2" status="fail">
		<failure message="Failed"/>
		<system-out>/src/tests/desktop/tool_on_desktop.cpp:40: Failure
[  FAILED  ] ToolOnSway.Scroll (1200 ms)
</system-out>
	</testcase>
	<testcase name="manual_page_passes_mandoc_lint" classname="manual_page_passes_mandoc_lint" time="0.01" status="notrun">
		<skipped message="SKIP_RETURN_CODE=77"/>
		<system-out>skipped: mandoc is not installed
</system-out>
	</testcase>
	<testcase name="zsh_completion_offers" classname="zsh_completion_offers" time="0.01" status="notrun">
		<skipped message="SKIP_RETURN_CODE=77"/>
	</testcase>
</testsuite>
EOF

# The five skipped tests of the report's seven, by suite and reason.
expected='x: 5 tests were skipped:
x: skipped ToolOnLabwc (2 tests): labwc is not installed & "so" (<tests/debian13/run.sh> installs it)
x: skipped ToolOnLabwc: labwc has no pointer here
x: skipped manual_page_passes_mandoc_lint: mandoc is not installed
x: skipped zsh_completion_offers: SKIP_RETURN_CODE=77'
failures=0
said=$(awk -v prefix='x: ' -f "$script" "$scratch/report.xml")
if [ "$said" != "$expected" ]; then
  printf 'FAIL: the report of skipped tests reads\n%s\ninstead of\n%s\n' "$said" "$expected" >&2
  failures=$((failures + 1))
fi

sed -e '/status="notrun"/,/<\/testcase>/d' "$scratch/report.xml" >"$scratch/none.xml"
said=$(awk -v prefix='x: ' -f "$script" "$scratch/none.xml")
if [ -n "$said" ]; then
  printf 'FAIL: a report with no skipped test gives\n%s\n' "$said" >&2
  failures=$((failures + 1))
fi

echo "2 reports, $failures failed"
[ "$failures" -eq 0 ]
