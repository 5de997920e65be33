#pragma once
// Version folders that an install replaces or leaves behind go from the id folder before the
// install answers, but what they hold is freed afterwards by a remover that the process owns:
// freeing a file's blocks can wait for the disk (a file system that discards them on the device),
// and a reinstall would otherwise cost the fresh install plus the removal of the copy it replaced.
//
// A folder handed over already carries a staging name (module_paths.h), which no module
// reference takes and which the stale-staging removal (staging_cleanup.h) clears at every install
// and uninstall: a process killed or quit before its remover finished leaves only such folders,
// and the next install clears them. That removal passes over the folders this process's remover
// still holds; another process may meet them too, and both removals pass over what the other has
// removed.
#include <filesystem>

namespace kavelo::modules {

// Renames the folder `folder` (not a link) beside itself to a fresh staging name and hands it to
// the remover; false when it cannot be renamed (on Windows while a file in it is open or a process
// runs in it), in which case the caller removes it itself.
bool remove_after_answer(const std::filesystem::path& folder);

// Hands the folder `folder`, which already has a staging name, to the remover.
void remove_staged_after_answer(std::filesystem::path folder);

// Whether the remover still holds `folder` (waiting for it or removing it).
bool held_by_remover(const std::filesystem::path& folder);

// Waits until every folder handed over has been removed, for a program that answers and then
// ends (kavelo-cli), so that it leaves nothing behind.
void wait_for_removals();

// Has the remover stop between files and waits for it, for a program that quits without waiting
// for a long removal: the rest stays for the stale-staging removal. Later folders are removed
// where they are handed over.
void stop_removals();

// For tests: while an object lives, the remover takes no folder; with `refuse_moves`,
// remove_after_answer renames nothing, as on a system that refuses the move.
class RemoverHold {
 public:
  explicit RemoverHold(bool refuse_moves = false);
  ~RemoverHold();
  // Drops the folders waiting for the remover, as a killed process leaves them.
  void abandon();
  RemoverHold(const RemoverHold&) = delete;
  RemoverHold& operator=(const RemoverHold&) = delete;
};

}  // namespace kavelo::modules
