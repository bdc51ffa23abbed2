#include "native_update/native_update.h"

#include "core/log.h"
#include "native_update/progress.h"

namespace nomlark::native_update {

std::shared_ptr<NativeUpdate> make_native_update(UpdaterConfig config, bool system_updates) {
  return std::make_shared<NativeUpdate>(std::move(config), system_updates);
}

Result<std::optional<uint64_t>> native_update_check(NativeUpdate& state) {
  if (state.system_updates) return std::optional<uint64_t>{};
  const auto updater = Updater::build(state.config);
  if (!updater) return updater.err();
  auto found = updater->check();
  if (!found) {
    log::native_update()->warn("[native-update] check failed: {}", found.error());
    return found.err();
  }
  const auto number = *found ? build_number((*found)->version) : std::nullopt;
  if (auto stored = state.pending.with([&](std::optional<Release>& pending) { pending = std::move(*found); });
      !stored)
    return stored.err();
  return number;
}

Status native_update_download(NativeUpdate& state, const std::function<void(const Json&)>& emit_progress) {
  auto release = state.pending.copy();
  if (!release) return release.err();
  if (!*release) return Err{"no update found"};

  const auto fail = [](const std::string& text) {
    log::native_update()->warn("[native-update] download failed: {}", text);
    return Err{text};
  };
  const auto updater = Updater::build(state.config);
  if (!updater) return fail(updater.error());
  ProgressThrottle throttle(ProgressThrottle::Clock::now());
  auto bytes = updater->download(**release, [&](size_t length, std::optional<uint64_t> total) {
    if (auto payload = throttle.on_chunk(length, total, ProgressThrottle::Clock::now())) emit_progress(*payload);
  });
  if (!bytes) return fail(bytes.error());
  return state.downloaded.with([&](std::optional<Bytes>& downloaded) { downloaded = std::move(*bytes); });
}

Status native_update_install(NativeUpdate& state, platform::OsServices& os, platform::WindowShell& shell) {
  const auto release = state.pending.copy();
  if (!release) return release.err();
  if (!*release) return Err{"no update found"};

  // Held for the whole install; the bytes stay stored so a failed install can be retried.
  auto outcome = state.downloaded.with([&](std::optional<Bytes>& downloaded) -> std::optional<Result<Installed>> {
    if (!downloaded) return std::nullopt;
    const auto updater = Updater::build(state.config);
    if (!updater) return Result<Installed>(updater.err());
    return updater->install(*downloaded, os);
  });
  if (!outcome) return outcome.err();
  if (!*outcome) return Err{"update not downloaded"};
  const auto& installed = **outcome;
  if (!installed) {
    log::native_update()->warn("[native-update] install failed: {}", installed.error());
    return installed.err();
  }
  if (*installed == Installed::InstallerStarted) {
    (void)shell.exit(0);
  } else {
    shell.restart();
  }
  return {};
}

std::string native_update_source(const NativeUpdate& state) { return state.system_updates ? "system" : "app"; }

}  // namespace nomlark::native_update
