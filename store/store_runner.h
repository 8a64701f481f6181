#pragma once
// Database work away from the event loop. A collector's calls and a window's timers must not
// stand still while the database waits for a lock, a busy server or a reconnection: each job
// runs against the store on a worker thread that alone uses the store's connection from then
// on, and its completion runs on the loop afterwards, in the order the jobs were posted. A
// store in memory (tests on virtual time) runs its jobs on the loop itself, one per turn.
//
//   auto db = store::RunOnWorker(loop, store::OpenStore(url));
//   db->post([&](store::Store& s) { rows = s.fleet(); },
//            [&](const store::StoreError* failure) { /* on the loop */ });
#include <functional>
#include <memory>

#include "platform/event_loop.h"
#include "store/store.h"

namespace store {

class StoreRunner {
 public:
  virtual ~StoreRunner() = default;
  // What a job found runs on the loop: `failure` is null when the job ended without an
  // exception, else what it threw (any exception becomes a StoreError with its text).
  using Done = std::function<void(const StoreError* failure)>;
  // Runs `job` with the store, later; then `done`, if any, on the loop. A job owns what it
  // captures until `done` has run: the loop does not touch it meanwhile.
  virtual void post(std::function<void(Store&)> job, Done done = {}) = 0;
};

// Jobs on the loop itself: for stores that never wait.
std::unique_ptr<StoreRunner> RunOnLoop(platform::EventLoop& loop, Store& store);
// Jobs on a thread of their own, which owns the store (and closes it) from now on. The loop
// must watch descriptors (the Qt loop does). Destroying the runner lets the job under way and
// those still queued finish, without their completions.
std::unique_ptr<StoreRunner> RunOnWorker(platform::EventLoop& loop, std::unique_ptr<Store> store);
// The same with a store that the thread opens itself, at its first job (and again at the next
// job when opening failed: the job fails with the reason).
std::unique_ptr<StoreRunner> RunOnWorker(platform::EventLoop& loop,
                                         std::function<std::unique_ptr<Store>()> open);

}  // namespace store
