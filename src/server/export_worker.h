// The one thread that runs binder exports, one at a time and in the order in
// which they were asked for. The PDF tool library, ours or another of that
// name, is not known to be thread-safe, and two exports of the same catalog
// name share their working files: exports must never overlap.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace velmor::server {

class ExportWorker {
 public:
  // Hands a finished job's continuation to the loop thread; called on the
  // worker thread, so it must be safe to call from any thread.
  using PostToLoop = std::function<void(std::function<void()>)>;

  explicit ExportWorker(PostToLoop post);
  // Jobs not begun are dropped; the one that runs is waited for, so that its
  // files are whole (the program ends cleanly in the middle of an export).
  ~ExportWorker();
  ExportWorker(const ExportWorker&) = delete;
  ExportWorker& operator=(const ExportWorker&) = delete;

  // work runs on the worker thread and returns what is to run on the loop
  // thread afterwards.
  void Submit(std::function<std::function<void()>()> work);

 private:
  void Run();

  PostToLoop post_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<std::function<void()>()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velmor::server
