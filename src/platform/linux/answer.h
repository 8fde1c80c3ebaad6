// How a wait of a run ended, on every Linux backend: the server answered,
// the connection failed (it broke, or the server ended it or refused the
// request), or the run's bound on waiting (run_deadline.h) ran out first.
// A run that met anything but kAnswered posts nothing more; out of time,
// the server may only be slow, so what it reads later must leave nothing
// down.
#pragma once

namespace keypress {

enum class Answer {
  kAnswered,
  kFailed,
  kOutOfTime,
};

}  // namespace keypress
