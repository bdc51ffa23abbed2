#pragma once
// What the stand-in program record_args (tests/windows/helpers) leaves: the
// arguments it was started with, one a line, in a file beside itself named
// with ".args" added, which appears whole once the program is done.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nomlark::testing {

// The record of `program`, once it exists (within 20 s); none otherwise.
std::optional<std::string> wait_for_recorded_args(const std::filesystem::path& program);
// Removes a started stand-in and its record; the program may still be ending.
void remove_recorded_program(const std::filesystem::path& program);

// The updater's installer files ("nomlark-setup-*") in `dir`.
std::vector<std::filesystem::path> setup_files(const std::filesystem::path& dir);
// The installer program (.exe) in `dir` that is not among `before`; empty when none.
std::filesystem::path new_setup_program(const std::filesystem::path& dir,
                                        const std::vector<std::filesystem::path>& before);

}  // namespace nomlark::testing
