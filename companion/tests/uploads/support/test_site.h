#pragma once
// Recorder control's side of the upload worker for tests: a real journal in
// the data directory, a real wake signal, and a record of what the worker
// asked of the rest of recorder control.
#include "recording/upload_worker.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quillet::test {

class TestSite final : public recorder::UploadSite {
 public:
  TestSite(asio::any_io_executor executor, const std::filesystem::path& data_dir)
      : journal_(data_dir / "meetings"), wake_(std::move(executor)) {}

  meeting::Journal& journal() override { return journal_; }
  runtime::WakeSignal& upload_wake() override { return wake_; }
  std::optional<std::string> workspace_of(std::string_view client_id) override {
    std::lock_guard lock(mutex_);
    auto it = workspaces.find(std::string(client_id));
    return it == workspaces.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  void remember_note(std::string_view client_id, std::string_view note_id) override {
    log("remember:" + std::string(client_id) + "/" + std::string(note_id));
  }
  void sweep_workspaces() override { log("sweep"); }
  std::optional<std::string> note_workspace(std::string_view) override { return std::nullopt; }
  void emit_event(const json::Value& event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  api::Task<void> adopt_recording_note(std::string client_id, std::string note_id) override {
    log("adopt:" + client_id + "/" + note_id);
    co_return;
  }

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<json::Value> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::map<std::string, std::string> workspaces;  // set before the worker runs

 private:
  void log(std::string what) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(what));
  }
  meeting::Journal journal_;
  runtime::WakeSignal wake_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<json::Value> events_;
};

}  // namespace quillet::test
