#pragma once
// The spare window pool's window system: spares are built on the main
// thread for the builder threads, which wait for the answer there.
#include "shell/program.h"
#include "windows/pool.h"

namespace quillet::shell {

class ProgramPoolShell final : public pool::PoolShell {
 public:
  explicit ProgramPoolShell(Program& app) : app_(app) {}
  bool exists(const std::string& label) override;
  void destroy(const std::string& label) override;
  std::optional<std::string> build(const std::string& label, pool::SpareKind kind) override;
  bool emit(const std::string& label, std::string_view event, const json::Value& payload) override;
  bool signed_in() override;
  std::chrono::milliseconds input_idle() override;

 private:
  Program& app_;
};

}  // namespace quillet::shell
