#pragma once
// The downloads of one staging run, a few at a time: each worker keeps a
// connection of its own open from file to file, so a slow link costs one
// round trip per file only once per worker rather than once per file.
//
// Jobs are ranked by their place in the manifest, and so are their failures,
// as if they had run one after another: once the job at some place fails,
// every job after it is given up (never started, or stopped mid-transfer),
// while the jobs before it still run to the end, since one of them failing
// would be the failure to report.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"
#include "ota/http.h"

namespace nomlark::ota {

class FetchPool {
 public:
  // Runs on a worker, with its client; `stop` is triggered when the job is given up.
  using Job = std::function<Status(HttpClient& client, std::stop_token stop)>;

  struct Failed {
    std::size_t place = 0;
    std::string error;
  };

  // At most `workers` transfers at once, each bounded by `timeout`.
  FetchPool(std::size_t workers, std::chrono::milliseconds timeout, std::string ca_file);
  // Gives up every job and waits for the workers to end.
  ~FetchPool();
  FetchPool(const FetchPool&) = delete;
  FetchPool& operator=(const FetchPool&) = delete;

  // Queues the job at `place` (places grow from call to call). False, and
  // nothing queued, when a job before it has already failed.
  bool add(std::size_t place, Job job);
  // Gives up every job after `place`.
  void give_up_after(std::size_t place);
  // Waits until every job not given up has ended, and answers the failure of
  // the earliest one that failed.
  std::optional<Failed> wait();

 private:
  struct Queued {
    std::size_t place;
    Job job;
  };

  void work();
  void give_up_after_locked(std::size_t place);

  const std::size_t workers_;
  const std::chrono::milliseconds timeout_;
  const std::string ca_file_;

  std::mutex mutex_;
  // A plain condition variable and flag rather than stop tokens: waiting on
  // one with a stop token lost wake-ups with the Windows thread library, and
  // the pool's end never came.
  std::condition_variable changed_;
  bool closing_ = false;
  std::deque<Queued> queue_;
  std::map<std::size_t, std::stop_source> running_;  // by place
  std::size_t last_kept_ = std::numeric_limits<std::size_t>::max();  // jobs after it are given up
  std::optional<Failed> failed_;  // the earliest failure so far
  std::size_t idle_ = 0;          // workers waiting for a job
  std::vector<std::thread> threads_;
};

}  // namespace nomlark::ota
