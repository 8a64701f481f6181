/*
 * Runs jobs against a Store for an event loop and reports each one to its Done callback, with a
 * StoreError pointer or null. LoopRunner schedules each job on the loop itself and uses the
 * caller's store. WorkerRunner queues jobs to one thread that owns the store, and may open it from
 * a factory at the first job. Completions come back to the loop through a pipe that the loop
 * watches. Attempt turns a StoreError or any std::exception into a failure.
 */
#include "store/store_runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace store {
namespace {

// Runs a job, and gives what it threw as a StoreError.
std::optional<StoreError> Attempt(const std::function<void()>& work) {
  try {
    work();
    return std::nullopt;
  } catch (const StoreError& e) {
    return e;
  } catch (const std::exception& e) {
    return StoreError(e.what());
  }
}

void Finish(const StoreRunner::Done& done, const std::optional<StoreError>& failure) {
  // The pointer is good only during the callback.
  if (done) done(failure ? &*failure : nullptr);
}

class LoopRunner final : public StoreRunner {
 public:
  LoopRunner(platform::EventLoop& loop, Store& store) : loop_(loop), store_(store) {}
  ~LoopRunner() override {
    // Cancels the tasks not yet run, since they refer to this runner.
    for (const platform::TaskId id : pending_) loop_.cancel(id);
  }
  void post(std::function<void(Store&)> job, Done done) override {
    // Shared because the lambda needs the id that schedule returns only after the lambda is built.
    const auto id = std::make_shared<platform::TaskId>();
    *id = loop_.schedule(0, [this, id, job = std::move(job), done = std::move(done)] {
      std::erase(pending_, *id);
      Finish(done, Attempt([&] { job(store_); }));
    });
    pending_.push_back(*id);
  }

 private:
  platform::EventLoop& loop_;
  Store& store_;
  std::vector<platform::TaskId> pending_;
};

class WorkerRunner final : public StoreRunner {
 public:
  WorkerRunner(platform::EventLoop& loop, std::unique_ptr<Store> store,
               std::function<std::unique_ptr<Store>()> open)
      : loop_(loop), store_(std::move(store)), open_(std::move(open)) {
    // Non-blocking, so a full pipe never stalls the worker and deliver's read loop stops once the
    // pipe is drained.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
      throw StoreError("Не удалось создать канал для работы с базой данных");
    watch_ = loop_.watchReadable(wake_[0], [this] { deliver(); });
    worker_ = std::thread([this] { work(); });
  }
  // The worker runs every queued job and closes the store before the watch is cancelled.
  // Completions not yet delivered by then are dropped.
  ~WorkerRunner() override {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    posted_.notify_one();
    worker_.join();
    loop_.cancel(watch_);
    close(wake_[0]);
    close(wake_[1]);
  }

  void post(std::function<void(Store&)> job, Done done) override {
    {
      const std::lock_guard lock(mutex_);
      jobs_.push_back({std::move(job), std::move(done), std::nullopt});
    }
    posted_.notify_one();
  }

 private:
  struct Job {
    std::function<void(Store&)> run;
    Done done;
    std::optional<StoreError> failure;
  };

  // The worker: each job in turn; at the end the queued ones too, then the store is closed
  // on this thread, the only one that used it.
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      posted_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) break;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      // If open_ throws, the job fails and store_ stays empty, so the next job tries to open it
      // again.
      job.failure = Attempt([this, &job] {
        if (!store_) store_ = open_();
        job.run(*store_);
      });
      // Drops the job's captured state on the worker, so that only done and failure pass to the
      // loop.
      job.run = nullptr;
      lock.lock();
      finished_.push_back(std::move(job));
      const char byte = 1;
      [[maybe_unused]] const auto written = write(wake_[1], &byte, 1);  // full: a wake is due
    }
    lock.unlock();
    store_.reset();
  }

  // On the loop: the completions of the jobs done so far, in order.
  void deliver() {
    char bytes[64];
    while (read(wake_[0], bytes, sizeof bytes) > 0) {
    }
    std::deque<Job> done;
    {
      const std::lock_guard lock(mutex_);
      // Taken under the lock and run without it, so a callback can post new jobs.
      done.swap(finished_);
    }
    for (const Job& job : done) Finish(job.done, job.failure);
  }

  platform::EventLoop& loop_;
  std::unique_ptr<Store> store_;
  std::function<std::unique_ptr<Store>()> open_;  // when store_ is not open yet
  int wake_[2] = {-1, -1};  // the worker writes a byte when a job is done
  platform::TaskId watch_ = 0;
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Job> jobs_, finished_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace

std::unique_ptr<StoreRunner> RunOnLoop(platform::EventLoop& loop, Store& store) {
  return std::make_unique<LoopRunner>(loop, store);
}

std::unique_ptr<StoreRunner> RunOnWorker(platform::EventLoop& loop, std::unique_ptr<Store> store) {
  return std::make_unique<WorkerRunner>(loop, std::move(store), nullptr);
}

std::unique_ptr<StoreRunner> RunOnWorker(platform::EventLoop& loop,
                                         std::function<std::unique_ptr<Store>()> open) {
  return std::make_unique<WorkerRunner>(loop, nullptr, std::move(open));
}

}  // namespace store
