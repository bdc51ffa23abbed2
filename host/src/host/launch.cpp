#include "host/launch.h"

#include <charconv>
#include <utility>

namespace nomlark::host {

platform::Question not_responding_question(std::string_view product) {
  const std::string name(product);
  return {
      .title = name,
      .message = name + " is not responding",
      .detail = name + " is already running, but it has not answered for a few seconds. You can end it and start " +
                name + " again (anything it has not saved may be lost), or wait for it to respond.",
      .accept = "End and Start Again",
      .decline = "Wait",
  };
}

platform::Notice already_running_notice(std::string_view product, std::string_view where) {
  const std::string name(product);
  std::string detail = "It uses this user's data";
  if (!where.empty()) detail += " (" + std::string(where) + ")";
  detail += ", so a second one cannot start. Use the window or the tray icon of the running " + name + ".";
  return {.title = name, .message = name + " is already running", .detail = detail};
}

platform::Notice cannot_start_notice(std::string_view product, std::string_view reason) {
  const std::string name(product);
  return {.title = name, .message = name + " cannot start", .detail = std::string(reason)};
}

ClaimDecision settle_claim(platform::InstanceChannel& channel, platform::LaunchPrompts& prompts,
                           std::string_view product, const LaunchTiming& timing,
                           const std::function<void(const std::string&)>& log) {
  auto wait = timing.answer_wait;
  for (;;) {
    auto outcome = channel.claim(wait);
    // The channel only finds the running host; the data folder's lock
    // still keeps a second one out.
    if (!outcome) {
      log("starting without the one-host check: " + outcome.error());
      return StartHere{};
    }
    if (std::holds_alternative<platform::Forwarded>(*outcome)) {
      log(std::string(product) + " already runs for this user; its window was brought back");
      return EndLaunch{0};
    }
    if (const auto* unguarded = std::get_if<platform::Unguarded>(&*outcome)) {
      log("starting without the one-host check: " + unguarded->reason);
      return StartHere{};
    }
    if (auto* claimed = std::get_if<platform::Claimed>(&*outcome)) return StartHere{std::move(*claimed)};

    const auto holder = std::get<platform::NotAnswering>(*outcome).holder;
    log(std::string(product) + " runs for this user (process " + std::to_string(holder.pid) + ") but does not answer");
    const auto end_it = prompts.ask(not_responding_question(product));
    if (!end_it) {
      log("no dialog can be shown; this launch ends");
      return EndLaunch{1};
    }
    if (!*end_it) {
      wait = timing.patient_wait;
      continue;
    }
    if (auto ended = channel.end_holder(holder); !ended) {
      log("the running host could not be ended: " + ended.error());
      prompts.tell(cannot_start_notice(product, "The running " + std::string(product) +
                                                    " could not be ended: " + ended.error()));
      return EndLaunch{1};
    }
    log("ended process " + std::to_string(holder.pid) + "; starting again");
    wait = timing.answer_wait;
  }
}

LockDecision settle_data_folder(Result<DataFolderLockOutcome> locked, platform::LaunchPrompts& prompts,
                                std::string_view product, const std::function<void(const std::string&)>& log) {
  if (!locked) {
    log(locked.error());
    prompts.tell(cannot_start_notice(product, locked.error()));
    return EndLaunch{1};
  }
  if (auto* held = std::get_if<HeldElsewhere>(&*locked)) {
    const auto where = where_it_runs(held->note);
    log(std::string(product) + " already runs on this data folder" + (where.empty() ? "" : " (" + where + ")") +
        " and could not be reached; this launch ends");
    prompts.tell(already_running_notice(product, where));
    return EndLaunch{0};
  }
  return std::move(std::get<std::unique_ptr<DataFolderLock>>(*locked));
}

std::string holder_note(unsigned long pid, std::optional<int> port) {
  std::string note = "pid " + std::to_string(pid);
  if (port) note += "\nport " + std::to_string(*port);
  return note + "\n";
}

namespace {

// The number after "<key> " on its own line of `note`.
std::optional<unsigned long> note_number(std::string_view note, std::string_view key) {
  for (std::size_t at = 0; at < note.size();) {
    auto end = note.find('\n', at);
    if (end == std::string_view::npos) end = note.size();
    const auto line = note.substr(at, end - at);
    at = end + 1;
    if (line.size() <= key.size() + 1 || !line.starts_with(key) || line[key.size()] != ' ') continue;
    const auto digits = line.substr(key.size() + 1);
    unsigned long value = 0;
    const auto [rest, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || rest != digits.data() + digits.size() || value == 0) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

}  // namespace

std::string where_it_runs(std::string_view note) {
  const auto pid = note_number(note, "pid");
  const auto port = note_number(note, "port");
  std::string where;
  if (pid) where = "process " + std::to_string(*pid);
  if (port && *port <= 65535) {
    if (!where.empty()) where += ", ";
    where += "at http://localhost:" + std::to_string(*port) + "/";
  }
  return where;
}

}  // namespace nomlark::host
