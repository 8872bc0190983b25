/*
 * Runs submitted jobs one at a time on its own thread, in order of arrival, and passes each
 * non-empty continuation they return to post_.
 */
#include "server/export_worker.h"

#include <utility>

namespace velmor::server {

ExportWorker::ExportWorker(PostToLoop post) : post_(std::move(post)), thread_([this] { Run(); }) {}

ExportWorker::~ExportWorker() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // Jobs not yet begun are dropped; the join below waits for a running one, whose continuation
    // is still posted.
    jobs_.clear();
  }
  wake_.notify_one();
  thread_.join();
}

void ExportWorker::Submit(std::function<std::function<void()>()> work) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void ExportWorker::Run() {
  for (;;) {
    std::function<std::function<void()>()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Called without the lock, so Submit need not wait for a long job.
    std::function<void()> continuation = job();
    if (continuation) post_(std::move(continuation));
  }
}

}  // namespace velmor::server
