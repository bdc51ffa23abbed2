#include "ota/fetch_pool.h"

#include <exception>

namespace nomlark::ota {

FetchPool::FetchPool(std::size_t workers, std::chrono::milliseconds timeout, std::string ca_file)
    : workers_(workers > 0 ? workers : 1), timeout_(timeout), ca_file_(std::move(ca_file)) {}

FetchPool::~FetchPool() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    queue_.clear();
    for (auto& entry : running_) entry.second.request_stop();
  }
  changed_.notify_all();
  for (auto& thread : threads_) thread.join();
}

bool FetchPool::add(std::size_t place, Job job) {
  std::lock_guard lock(mutex_);
  if (place > last_kept_) return false;
  queue_.push_back({place, std::move(job)});
  // A new worker only for a job no free one will take, so a run with little
  // to fetch opens few connections.
  if (queue_.size() > idle_ && threads_.size() < workers_)
    threads_.emplace_back([this] { work(); });
  changed_.notify_all();
  return true;
}

void FetchPool::give_up_after(std::size_t place) {
  std::lock_guard lock(mutex_);
  give_up_after_locked(place);
  changed_.notify_all();
}

void FetchPool::give_up_after_locked(std::size_t place) {
  if (place >= last_kept_) return;
  last_kept_ = place;
  std::erase_if(queue_, [place](const Queued& queued) { return queued.place > place; });
  for (auto it = running_.upper_bound(place); it != running_.end(); ++it) it->second.request_stop();
}

std::optional<FetchPool::Failed> FetchPool::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return queue_.empty() && running_.empty(); });
  return failed_;
}

void FetchPool::work() {
  // Opened on this thread and kept for every job it runs.
  HttpClient client(timeout_, ca_file_);
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
    --idle_;
    if (closing_) return;
    Queued queued = std::move(queue_.front());
    queue_.pop_front();
    std::stop_source& stop = running_[queued.place];
    const std::stop_token token = stop.get_token();
    lock.unlock();
    Status status;
    try {
      status = queued.job(client, token);
    } catch (const std::exception& e) {
      status = Err{e.what()};
    }
    lock.lock();
    running_.erase(queued.place);
    // A job given up fails only because it was stopped: not a failure to report.
    if (!status && queued.place <= last_kept_) {
      if (!failed_ || queued.place < failed_->place) failed_ = Failed{queued.place, status.error()};
      give_up_after_locked(queued.place);
    }
    changed_.notify_all();
  }
}

}  // namespace nomlark::ota
