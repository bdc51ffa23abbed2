#pragma once
// What a launch says to the user before the host has a window of its own:
// small native dialogs, since a launcher shows nobody the standard error.
// Main thread, before the window shell is made.

#include <memory>
#include <optional>
#include <string>

namespace nomlark::platform {

struct Question {
  std::string title, message, detail;
  // The two choices; declining is also what closing the dialog means.
  std::string accept, decline;
};

struct Notice {
  std::string title, message, detail;
};

class LaunchPrompts {
 public:
  virtual ~LaunchPrompts() = default;
  // Whether the user chose `accept`; nothing when no dialog can be shown
  // (no display).
  virtual std::optional<bool> ask(const Question& question) = 0;
  // Shows the notice until the user closes it.
  virtual void tell(const Notice& notice) = 0;
};

std::unique_ptr<LaunchPrompts> make_launch_prompts();

}  // namespace nomlark::platform
