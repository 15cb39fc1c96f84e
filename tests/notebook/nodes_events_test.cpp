// When each hierarchy event is written relative to the connection lock: success events and
// most refusals only after it is released; the guard's, the cycle and depth refusals and the
// delete's not-found while it is still held.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "audit/event.hpp"
#include "nodes_fixture.hpp"
#include "notebook/node_settings.hpp"
#include "notebook/nodes_clone.hpp"
#include "notebook/nodes_move.hpp"

namespace quillstow::test {
namespace {

using node_position::Append;
using namespace std::chrono_literals;

// For every hierarchy event, asks from another thread whether the connection lock can be taken
// within a moment. The asking thread is left waiting when the lock is held; it finishes once
// the operation lets go, and is joined after the operation returns.
class LockProbe : public audit::Subscriber {
 public:
  // The lowest threshold, so no hierarchy event is dropped for its level before on_event sees it.
  audit::Level min_level() const override { return audit::Level::Trace; }

  // Relies on being called in the middle of the operation: while this method waits, the operation
  // stands still at the point where it writes the event, so the answer describes the lock at that
  // moment. The question needs a second thread, because the calling thread may itself be the one
  // holding the lock.
  void on_event(const audit::Event& e) override {
    if (e.target != nodes::hierarchy_stream && e.target != nodes::hierarchy_failed_stream) return;
    std::string op;
    for (const auto& f : e.fields)
      if (f.name == "op") op = f.value.text();
    std::lock_guard lock(mu_);
    // Without a watched connection events are ignored. That covers the time before the first watch
    // and after stop, when the probe is still installed.
    if (!conn_) return;
    // Shared with the asking thread, which can outlive this call when the lock is held. A plain
    // local flag would be gone by the time the thread sets it.
    auto got = std::make_shared<std::atomic<bool>>(false);
    threads_.emplace_back([c = *conn_, got] {
      auto guard = db::lock_connection(c);
      got->store(true);
    });
    // Generous, so a busy machine cannot make a free lock look held.
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (!got->load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    // A free lock is noticed within about a millisecond, while each "held" answer costs the full
    // two seconds.
    seen_.push_back(op + (got->load() ? " released" : " held"));
  }

  // Call this just before the operation, and collect once it has returned. Events are kept in the
  // order they were written.
  void watch(const NotebookConnection& conn) {
    std::lock_guard lock(mu_);
    conn_ = conn;
    seen_.clear();
  }
  // What was seen since `watch`, once every asking thread has finished.
  std::vector<std::string> collect() {
    std::vector<std::thread> threads;
    {
      // The threads are moved out under mu_ but joined without it. An operation may hold the
      // connection lock while on_event waits for mu_; joining under mu_ would then wait for asking
      // threads that wait for that same connection lock, and nothing could move on.
      std::lock_guard lock(mu_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    std::lock_guard lock(mu_);
    return std::exchange(seen_, {});
  }
  // Collecting first joins the outstanding threads, as destroying a joinable std::thread ends the
  // program. Resetting conn_ then drops the probe's copy of the handle.
  void stop() {
    collect();
    std::lock_guard lock(mu_);
    conn_.reset();
  }

 private:
  // Guards the three members below. The asking threads do not take it; they use only their own
  // copy of the handle and the shared flag.
  std::mutex mu_;
  std::optional<NotebookConnection> conn_;
  std::vector<std::thread> threads_;
  std::vector<std::string> seen_;
};

// Installs the probe once per process, on first use, and returns the same one afterwards.
// Ownership passes to the audit layer, so the raw pointer is good only while the subscriber stays
// installed there.
LockProbe* probe() {
  static LockProbe* p = [] {
    auto owned = std::make_unique<LockProbe>();
    LockProbe* raw = owned.get();
    EXPECT_TRUE(audit::set_global_subscriber(std::move(owned)));
    return raw;
  }();
  return p;
}

TEST_F(NodesTest, EventsAreWrittenOnTheRightSideOfTheLock) {
  auto g = add(NodeKind::Group, root, "G");
  auto p = add(NodeKind::Page, g.id, "P");
  auto archived = add(NodeKind::Group, root, "archived");
  auto a1 = add(NodeKind::Page, g.id, "taken1");
  auto a2 = add(NodeKind::Page, g.id, "taken2");
  auto a3 = add(NodeKind::Page, g.id, "taken3");
  // Starts under the root and must still be there for the successful move, so the two refused
  // moves before it must leave it in place.
  auto spare = add(NodeKind::Page, root, "spare");
  sql("UPDATE nodes SET is_archived = 1 WHERE id = '" + archived.id + "'");
  const std::string too_big(nodes::max_settings_bytes + 1, 'x');

  // The cases share one tree and run in order, so adding or moving one can change what later ones
  // meet. Each expects exactly one hierarchy event. In the cycle case p is both a page and a child
  // of g, so the result also shows that the cycle refusal comes before the parent-kind one.
  const struct {
    const char* what;
    std::function<void()> op;
    std::vector<std::string> seen;
  } cases[] = {
      {"insert",
       [&] {
         (void)nodes::insert_node(conn, NewNode{NodeKind::Page, g.id, "n", Append{}});
       },
       {"node_inserted released"}},
      {"insert under a page",
       [&] {
         (void)nodes::insert_node(conn, NewNode{NodeKind::Page, p.id, "n", Append{}});
       },
       {"move_rejected_parent_kind released"}},
      {"insert into archived",
       [&] {
         (void)nodes::insert_node(conn, NewNode{NodeKind::Page, archived.id, "n", Append{}});
       },
       {"node_inserted held"}},
      {"rename", [&] { (void)nodes::rename_node(conn, p.id, "renamed"); }, {"node_renamed released"}},
      {"move into a descendant",
       [&] { (void)nodes::move_node(conn, g.id, p.id, "80"); },
       {"move_rejected_cycle held"}},
      {"move under a page",
       [&] { (void)nodes::move_node(conn, spare.id, p.id, "80"); },
       {"move_rejected_parent_kind released"}},
      {"move onto taken keys",
       [&] { (void)nodes::move_node(conn, spare.id, g.id, a1.position); },
       {"invalid_position released"}},
      {"move", [&] { (void)nodes::move_node(conn, spare.id, g.id, "ff80"); }, {"node_moved released"}},
      {"clone", [&] { (void)nodes::clone_subtree(conn, g.id); }, {"node_cloned released"}},
      {"clone the root", [&] { (void)nodes::clone_subtree(conn, root); }, {"node_cloned released"}},
      {"clone unknown", [&] { (void)nodes::clone_subtree(conn, "missing"); }, {"node_cloned released"}},
      {"clone archived", [&] { (void)nodes::clone_subtree(conn, archived.id); }, {"node_cloned held"}},
      {"settings too large",
       [&] { (void)nodes::set_node_settings(conn, p.id, too_big); },
       {"node_settings_set released"}},
      {"settings on a group",
       [&] { (void)nodes::set_node_settings(conn, g.id, std::nullopt); },
       {"node_settings_set released"}},
      {"settings unknown",
       [&] { (void)nodes::set_template_flag(conn, "missing", true); },
       {"node_template_set released"}},
      {"template", [&] { (void)nodes::set_template_flag(conn, p.id, true); }, {"node_template_set released"}},
      {"delete unknown",
       [&] { (void)nodes::delete_node(conn, "missing"); },
       {"delete_rejected_not_found held"}},
      {"delete", [&] { (void)nodes::delete_node(conn, a3.id); }, {"node_deleted released"}},
      {"delete the root", [&] { (void)nodes::delete_node(conn, root); }, {"node_deleted released"}},
  };
  (void)a2;
  // Fetched after the tree is built, and nothing is watched until the loop starts, so the setup
  // inserts are not recorded.
  LockProbe* lp = probe();
  for (const auto& c : cases) {
    lp->watch(conn);
    c.op();
    // The operation has returned by now, so any asking thread left waiting can get the lock and be
    // joined.
    EXPECT_EQ(lp->collect(), c.seen) << c.what;
  }
  // The probe outlives this test, so its copy of conn has to be given up before the fixture is
  // torn down.
  lp->stop();
}

}  // namespace
}  // namespace quillstow::test
