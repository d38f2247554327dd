#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamberol::devtools {

// One answered request, written as one JSON line.
struct RequestRecord {
  uint64_t seq = 0;  // order of arrival, from 1
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // the headers of interest that were present, lower-case names
  int status = 0;
  uint64_t bytes = 0;                 // body bytes sent
  std::optional<uint64_t> length;     // the declared Content-Length, when there was one
  bool complete = true;               // false when the connection was dropped or the client went away
  std::optional<std::string> fault;   // the fault kind that was applied
  std::optional<std::string> note;    // e.g. the user name of a sign-in request

  nlohmann::ordered_json to_json() const;
};

// Keeps every record in memory and appends it to a file when one is given. Requests are counted from
// their arrival until their record is written, so a reader can wait until nothing is in flight.
class RequestLog {
 public:
  explicit RequestLog(std::optional<std::filesystem::path> file);

  uint64_t begin();  // a request arrived: its sequence number
  void finish(RequestRecord record);

  // All records so far, in the order they were finished, once no request has been in flight (or the
  // wait has run out).
  std::vector<RequestRecord> snapshot(std::chrono::milliseconds wait);
  // Empties the log once no request is in flight (or the wait has run out), so a request that was still
  // being answered when a test moved on cannot land in the log after it was emptied.
  void clear(std::chrono::milliseconds wait);

 private:
  // Returns once no request is in flight or the wait has run out, holding the lock either way.
  void wait_idle(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds wait);

  std::mutex mu_;
  std::condition_variable idle_;
  uint64_t next_seq_ = 0;
  uint64_t in_flight_ = 0;
  std::vector<RequestRecord> records_;
  std::optional<std::ofstream> file_;
};

}  // namespace tamberol::devtools
