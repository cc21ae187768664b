// Collects the library's debug lines for a test, through the runtime's hook table. It extends
// the hooks installed when it is made (unless given others), passes every line on to their
// sink, and puts them back when it goes. The index database's info-level lines are not kept.
#pragma once

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/hooks.h"

namespace volrec::test {

class DebugCapture {
 public:
  explicit DebugCapture(runtime::Hooks hooks = runtime::installed_hooks())
      : had_(runtime::hooks_installed()), before_(runtime::installed_hooks()) {
    auto sink_before = hooks.debug_sink;
    hooks.debug_sink = [this, sink_before](const char* line) {
      if (std::strncmp(line, "[Info]", 6) != 0) {
        std::lock_guard<std::mutex> lk(mu_);
        lines_.emplace_back(line);
      }
      if (sink_before) sink_before(line);
    };
    runtime::install_hooks(hooks);
  }
  ~DebugCapture() {
    if (had_)
      runtime::install_hooks(before_);
    else
      runtime::clear_hooks();
  }
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;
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
  bool had_;
  runtime::Hooks before_;
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace volrec::test
