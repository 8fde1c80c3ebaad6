# Reads the JUnit report ctest writes (--output-junit) and prints one line
# per suite whose tests were skipped, with the reason the tests gave: the
# message of GTEST_SKIP (the lines between "FILE:LINE: Skipped" and
# "[  SKIPPED ]"), or the "skipped: ..." line of a script that exits 77,
# else the test's last line of output. A GoogleTest name's suite is what
# comes before its dot; any other test is a suite of its own. Tests of one
# suite skipped for different reasons get a line per reason. Prints nothing
# when no test was skipped.
#
#   awk -v prefix='tests/run.sh: ' -f tests/skipped_tests.awk REPORT.xml
#
# Plain POSIX awk: it runs where python3 is one of the missing packages.

function unescape(text) {
  gsub(/&lt;/, "<", text)
  gsub(/&gt;/, ">", text)
  gsub(/&quot;/, "\"", text)
  gsub(/&apos;/, "'", text)
  gsub(/&amp;/, "\\&", text)
  return text
}

function attribute(line, name,    start, rest) {
  start = index(line, " " name "=\"")
  if (start == 0) return ""
  rest = substr(line, start + length(name) + 3)
  return unescape(substr(rest, 1, index(rest, "\"") - 1))
}

function suiteOf(test) {
  if (test ~ /^[A-Za-z0-9_\/]+\.[A-Za-z0-9_\/]+$/) return substr(test, 1, index(test, ".") - 1)
  return test
}

# The reason in a skipped test's output (`lines` of it, in `output`).
function reasonOf(    i, reason, inSkip, last) {
  reason = ""
  inSkip = 0
  last = ""
  for (i = 1; i <= lines; i++) {
    if (inSkip) {
      if (output[i] ~ /^\[  SKIPPED \]/) return reason
      if (output[i] != "") reason = reason (reason == "" ? "" : " ") output[i]
    } else if (output[i] ~ /: Skipped$/) {
      inSkip = 1
    } else if (output[i] ~ /^skipped: /) {
      return substr(output[i], 10)
    }
    if (output[i] != "") last = output[i]
  }
  if (reason != "") return reason
  if (last != "") return last
  return message
}

/<testcase / {
  test = attribute($0, "name")
  skipped = 0
  message = ""
  lines = 0
  inOutput = 0
  next
}

/<skipped / {
  skipped = 1
  message = attribute($0, "message")
  next
}

{
  line = $0
  if (!inOutput) {
    start = index(line, "<system-out>")
    if (start == 0) {
      if (line ~ /<\/testcase>/ && skipped) record()
      next
    }
    inOutput = 1
    line = substr(line, start + length("<system-out>"))
  }
  end = index(line, "</system-out>")
  if (end > 0) {
    inOutput = 0
    line = substr(line, 1, end - 1)
  }
  output[++lines] = unescape(line)
  if (!inOutput && skipped) record()
}

function record(    key) {
  key = suiteOf(test) SUBSEP reasonOf()
  if (!(key in count)) order[++keys] = key
  count[key]++
  total++
  skipped = 0
}

END {
  if (total == 0) exit
  print prefix total (total == 1 ? " test was" : " tests were") " skipped:"
  for (i = 1; i <= keys; i++) {
    split(order[i], part, SUBSEP)
    print prefix "skipped " part[1] \
      (count[order[i]] > 1 ? " (" count[order[i]] " tests)" : "") ": " part[2]
  }
}
