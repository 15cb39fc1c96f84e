// The keys the window has passed on to the page and the page has not yet taken, and the pointer
// events that wait behind them. The engine passes keys on to the page one at a time, each once the
// page has taken the last, but a pointer press at once: a click right after typing would overtake
// the last letters, which would then land wherever the click put the focus (a rename box of the
// tree). So a press that comes while keys are on their way waits, with the pointer events after it,
// until the page says it has taken every key sent (or, for a page that stopped taking them, until
// the bound).
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <deque>
#include <utility>

namespace quillstow::app {

class KeysOnTheirWay {
 public:
  KeysOnTheirWay() = default;
  KeysOnTheirWay(const KeysOnTheirWay&) = delete;
  KeysOnTheirWay& operator=(const KeysOnTheirWay&) = delete;
  ~KeysOnTheirWay();

  // A key press passed on to the page. The engine gives a press the page left unhandled to the
  // window once more; that one (the same time and key) is not counted again.
  void sent(const GdkEventKey& press);
  // The page's count of the key presses it has taken since it started.
  void taken(std::uint64_t count) { taken_ = count; }
  bool all_taken() const { return taken_ >= sent_; }
  // The page did not take the keys within the bound: they count as taken, so that a count gone astray
  // never holds every later press.
  void give_up() { taken_ = sent_; }
  // A new page (or none): nothing is on its way to it; answers the pointer events that waited.
  std::deque<GdkEvent*> start_afresh();

  // Whether a pointer event has to wait; if so, a copy of it is kept.
  bool wait(const GdkEvent* event);
  bool waiting() const { return !pointer_.empty(); }
  // The pointer events that waited, oldest first, for the caller to hand on and free.
  std::deque<GdkEvent*> release() { return std::exchange(pointer_, {}); }

 private:
  std::uint64_t sent_ = 0;
  std::uint64_t taken_ = 0;
  // The time and key of the presses sent last, to know one the engine gives once more.
  std::deque<std::pair<guint32, guint16>> recent_;
  std::deque<GdkEvent*> pointer_;
};

}  // namespace quillstow::app
