/*
 * Numbers requests, stores their records and lets readers wait for a quiet moment. Each
 * RequestLog::begin must be paired with one finish, or the in-flight count stays up and readers
 * sit out their whole wait. Waiting on the condition variable releases the mutex, which is what
 * lets finish get in meanwhile.
 */
#include "tools/devservice/request_log.h"

namespace tamberol::devtools {

nlohmann::ordered_json RequestRecord::to_json() const {
  nlohmann::ordered_json j = {{"seq", seq}, {"method", method}, {"path", path}};
  j["headers"] = nlohmann::ordered_json::object();
  for (const auto& [k, v] : headers) j["headers"][k] = v;
  j["status"] = status;
  j["bytes"] = bytes;
  // An unset length or fault is written as null, while an unset note is left out.
  j["length"] = length ? nlohmann::ordered_json(*length) : nlohmann::ordered_json(nullptr);
  j["complete"] = complete;
  j["fault"] = fault ? nlohmann::ordered_json(*fault) : nlohmann::ordered_json(nullptr);
  if (note) j["note"] = *note;
  return j;
}

RequestLog::RequestLog(std::optional<std::filesystem::path> file) {
  if (file) file_.emplace(*file, std::ios::app);
}

uint64_t RequestLog::begin() {
  std::lock_guard lock(mu_);
  ++in_flight_;
  return ++next_seq_;
}

void RequestLog::finish(RequestRecord record) {
  std::lock_guard lock(mu_);
  // Written under the lock so lines cannot mix, and flushed so that another process can read each
  // one at once.
  if (file_) {
    *file_ << record.to_json().dump() << '\n';
    file_->flush();
  }
  records_.push_back(std::move(record));
  // The count is unsigned: going below 0 would wrap to a huge number and never look idle.
  if (in_flight_ > 0) --in_flight_;
  if (in_flight_ == 0) idle_.notify_all();
}

void RequestLog::wait_idle(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds wait) {
  idle_.wait_for(lock, wait, [&] { return in_flight_ == 0; });
}

std::vector<RequestRecord> RequestLog::snapshot(std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  wait_idle(lock, wait);
  return records_;
}

void RequestLog::clear(std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  wait_idle(lock, wait);
  records_.clear();
}

}  // namespace tamberol::devtools
