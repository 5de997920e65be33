#pragma once
// The steps that unpack one archive entry into a staging folder, shared by the unpacking of the
// complete archive and the early unpacking that follows the download: judging the entry's name
// and making its folders, then writing a file entry's content.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "core/result.h"
#include "modules/install/module_folder_writer.h"
#include "zip/zip_entry_names.h"
#include "zip/zip_reader.h"

namespace kavelo::modules {

// Large pieces keep the decoders in their fast loops and the writes few.
inline constexpr std::size_t kCopyBufferSize = 1024 * 1024;

// How many threads write file entries side by side: one per core the process may run on, four at
// most. More threads than cores only add switches between them; past four, contention in the
// file system costs more processor time than the threads save.
unsigned unpack_thread_count();

// "{tag}_{index}: {detail}", the form of the failures that name an entry.
std::unexpected<std::string> indexed_failure(std::string_view tag, std::uint64_t index,
                                             std::string_view detail);

// Handles the entry at `index`, already opened, by its placement: a skipped entry needs nothing;
// a name that keeps a ".." component, or whose target leaves the module folder, fails the
// install; a folder entry's folder, or a file entry's parent folders, are made through `writer`.
// Answers whether a file's content is left to write (write_file_entry).
Result<bool> prepare_entry(std::uint64_t index, const zip::EntryPlacement& placement,
                           const std::filesystem::path& module_folder, ModuleFolderWriter& writer);

// Asked before each piece of content is decoded, told how many bytes the piece before it wrote
// (0 before the first): it may hold the copy back, or end it with a failure.
using PieceGate = std::function<Status(std::size_t written)>;

// Creates the file that `components` lead to (its folder already made) and copies the entry's
// whole content into it through `buffer`, each piece passing `gate` first when there is one.
Status write_file_entry(zip::ZipEntry& entry, std::uint64_t index,
                        std::span<const std::string> components, ModuleFolderWriter& writer,
                        std::span<std::uint8_t> buffer, const PieceGate& gate = {});

}  // namespace kavelo::modules
