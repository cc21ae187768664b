// Collects the library's debug lines for a test, through the runtime's hook table.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "runtime/hooks.h"

namespace volrec::test {

class DebugCapture {
 public:
  explicit DebugCapture(runtime::Hooks hooks = {}) {
    hooks.debug_sink = [this](const char* line) {
      std::lock_guard<std::mutex> lk(mu_);
      lines_.emplace_back(line);
    };
    runtime::install_hooks(hooks);
  }
  ~DebugCapture() { runtime::clear_hooks(); }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lk(mu_);
    return lines_;
  }
  bool contains(const std::string& text) const {
    for (const auto& l : lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace volrec::test
