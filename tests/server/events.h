#pragma once
// The open server-sent-event streams and what waits to be sent on each. Every
// member is used under the state's lock; `wake` is waited on with that lock.
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quillet::test_server {

struct EventStream {
  std::string user_id;
  std::string workspace;             // empty: the personal library only
  std::set<std::string> libraries;   // keys of the libraries whose changes it announces
  std::deque<std::string> pending;   // whole event blocks, ready to write
  bool closed = false;               // the server is stopping or the stream was cut
};

class EventHub {
 public:
  std::shared_ptr<EventStream> open(EventStream stream);
  void close(const std::shared_ptr<EventStream>& stream);
  // Queues an event on every stream that announces that library.
  void publish(const std::string& library_key, const std::string& event, const nlohmann::json& data);
  // Queues a raw block on every stream (of one user when `user_id` is not
  // empty); returns how many streams it reached.
  std::size_t broadcast(const std::string& block, const std::string& user_id = "");
  // Ends every stream (of one user when `user_id` is not empty).
  std::size_t cut(const std::string& user_id = "");
  nlohmann::json describe() const;
  void stop_all();

  std::condition_variable wake;

 private:
  std::vector<std::shared_ptr<EventStream>> streams_;
};

// One event block: "event: NAME", one "data:" line per line of the data, a blank line.
std::string event_block(const std::string& event, const std::string& data);

}  // namespace quillet::test_server
