/*
 * Turns the text trace of a recorded run into lines with numeric fields and judges the run by
 * them. parseTrace splits the text and parseLine reads each line, while linesOf picks lines by
 * kind and keeps their order. The judging functions return an empty text when nothing is wrong and
 * otherwise stop at the first difference they meet. wholeActionBreach ends with
 * traceOwnershipBreach, so its empty answer covers ownership too; postsBreach looks at posts
 * alone.
 */
#include "recording_trace.h"

#include <stdlib.h>

#include <set>

#include "recording_checks.h"
#include "test_vocabulary.h"

namespace keypress_test {

namespace {

TraceLine parseLine(const std::string& text) {
  TraceLine line;
  line.text = text;
  const size_t space = text.find(' ');
  line.kind = text.substr(0, space);
  size_t at = space;
  // A problem line is free text, so it stays whole in `text` and is not split into fields. A line
  // without a space is all kind: `at` is npos and the loop never runs.
  while (at != std::string::npos && line.kind != "problem") {
    const size_t from = at + 1;
    at = text.find(' ', from);
    const std::string word = text.substr(from, at == std::string::npos ? at : at - from);
    const size_t equals = word.find('=');
    if (equals != std::string::npos) {
      // Base 0 reads both notations: flags=0x10 gives 16 and key=9 gives 9.
      line.field[word.substr(0, equals)] = strtoll(word.c_str() + equals + 1, nullptr, 0);
    }
  }
  return line;
}

}  // namespace

std::vector<TraceLine> parseTrace(const std::string& trace) {
  std::vector<TraceLine> lines;
  size_t start = 0;
  while (start < trace.size()) {
    size_t end = trace.find('\n', start);
    // A last line without its newline is still parsed here; traceOwnershipBreach is what rejects
    // such a trace.
    if (end == std::string::npos) end = trace.size();
    lines.push_back(parseLine(trace.substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

std::vector<TraceLine> linesOf(const std::vector<TraceLine>& lines, const std::string& kind) {
  std::vector<TraceLine> found;
  for (const TraceLine& line : lines) {
    if (line.kind == kind) found.push_back(line);
  }
  return found;
}

std::vector<TraceLine> postsIn(const std::string& trace) {
  return linesOf(parseTrace(trace), "post");
}

std::string traceOwnershipBreach(const std::string& trace) {
  if (!trace.empty() && trace.back() != '\n') return "the trace ends inside a line";
  std::vector<long long> inputSources;
  std::vector<long long> events;
  long long source = 0;
  std::vector<long long> released;
  for (const TraceLine& line : parseTrace(trace)) {
    if (line.kind == "problem") return line.text;
    const long long id = line.field.count("id") ? line.field.at("id") : 0;
    // Id 0 marks a failed creation, which leaves no object to release.
    if (line.kind == "source" && id != 0) source = id;
    if (line.kind == "inputsource" && id != 0) inputSources.push_back(id);
    if ((line.kind == "keyboard" || line.kind == "scroll") && id != 0) events.push_back(id);
    if (line.kind == "release") released.push_back(id);
  }
  return releaseOrderBreach(inputSources, events, source, released);
}

std::string wholeActionBreach(const std::string& trace, const Action& action) {
  const std::vector<TraceLine> lines = parseTrace(trace);
  const std::vector<TraceLine> posts = linesOf(lines, "post");
  // The action's own releases: the layout lookup's input sources aside
  // (traceOwnershipBreach holds those to their one release).
  std::set<long long> inputSources;
  for (const TraceLine& line : linesOf(lines, "inputsource")) {
    if (line.field.at("id") != 0) inputSources.insert(line.field.at("id"));
  }
  size_t releases = 0;
  for (const TraceLine& line : linesOf(lines, "release")) {
    if (inputSources.count(line.field.at("id")) == 0) ++releases;
  }
  // Counts come first, so a run cut short is reported as such and not as a wrong post.
  if (posts.size() != action.posts || releases != action.releases()) {
    return std::to_string(posts.size()) + " posts and " + std::to_string(releases) +
           " releases, expected " + std::to_string(action.posts) + " and " +
           std::to_string(action.releases());
  }
  for (size_t p = 0; p < posts.size(); ++p) {
    // Posts beyond the chord, or all of them when there is none, are held to the pause alone.
    if (p < action.chord.size() && (posts[p].field.at("key") != action.chord[p].keyCode ||
                                    posts[p].field.at("down") != action.chord[p].keyDown)) {
      return "post " + std::to_string(p + 1) + " is " + posts[p].text;
    }
    if (p > 0 && posts[p].field.at("t") - posts[p - 1].field.at("t") < kMinPauseNs) {
      return "less than the pause before post " + std::to_string(p + 1);
    }
  }
  return traceOwnershipBreach(trace);
}

std::string postsBreach(const std::vector<TraceLine>& posts,
                        const std::vector<std::string>& expected) {
  if (posts.size() != expected.size()) {
    return std::to_string(posts.size()) + " posts, expected " + std::to_string(expected.size());
  }
  for (size_t i = 0; i < posts.size(); ++i) {
    const std::string which = "post " + std::to_string(i + 1);
    // The spaces on both sides keep a search ending in flags=0x1 from matching flags=0x10. They
    // also require the expected fields to stand together, in the trace's order and notation, with
    // another field after them.
    if (posts[i].text.find(" " + expected[i] + " ") == std::string::npos) {
      return which + " is \"" + posts[i].text + "\", expected " + expected[i];
    }
    if (i > 0 && posts[i].field.at("t") - posts[i - 1].field.at("t") < kMinPauseNs) {
      return which + " came less than the pause after the one before";
    }
  }
  return "";
}

}  // namespace keypress_test
