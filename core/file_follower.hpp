#pragma once

// Following one file (the settings file, which another process may edit)
// through the folder that holds it.

#include "core/runtime.hpp"
#include "core/task.hpp"
#include "core/watch.hpp"

#include <chrono>
#include <filesystem>
#include <functional>

namespace orvanta::watch {

// Calls `changed`, on the blocking pool, each time `file` is written,
// replaced, moved away or deleted, and when the folder holding it appears
// or goes. A folder not there is looked for again every `tick`. `changed`
// is the task's call out: the handle, dropped inside it, does not wait.
TaskHandle follow(std::filesystem::path file, Runtime& runtime, std::function<void()> changed,
                  std::chrono::milliseconds tick = tick_interval);

} // namespace orvanta::watch
