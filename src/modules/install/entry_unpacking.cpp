#include "modules/install/entry_unpacking.h"

#include <algorithm>

#include "core/usable_processors.h"

namespace kavelo::modules {

namespace {

// Past four, the file system's locks (inode allocation, the page cache), not the decoding, set the
// pace: on a tree of 20,001 small files eight writers were 10% faster than four but spent 15% more
// processor time, all of it in the kernel.
constexpr unsigned kMaxUnpackThreads = 4;

Status copy_content(zip::ZipEntry& entry, OutputFile& file, std::span<std::uint8_t> buffer,
                    const PieceGate& gate) {
  for (std::size_t written = 0;;) {
    if (gate) {
      if (auto open = gate(written); !open) return open;
    }
    auto count = entry.read(buffer);
    if (!count) return fail(count.error());
    if (*count == 0) return file.close();
    if (auto ok = file.write(buffer.first(*count)); !ok) return ok;
    written = *count;
  }
}

}  // namespace

unsigned unpack_thread_count() {
  return std::min(usable_processors(), kMaxUnpackThreads);
}

std::unexpected<std::string> indexed_failure(std::string_view tag, std::uint64_t index,
                                             std::string_view detail) {
  return fail(std::string(tag) + "_" + std::to_string(index) + ": " + std::string(detail));
}

Result<bool> prepare_entry(std::uint64_t index, const zip::EntryPlacement& placement,
                           const std::filesystem::path& module_folder, ModuleFolderWriter& writer) {
  switch (placement.verdict) {
    case zip::EntryPlacement::Verdict::kSkip:
      return false;
    case zip::EntryPlacement::Verdict::kParentDir:
      return fail("zip_slip_blocked: index=" + std::to_string(index) + " component=ParentDir");
    case zip::EntryPlacement::Verdict::kWrite:
      break;
  }
  // Forming the target costs more than writing a small file; plain names cannot leave the folder.
  if (!zip::joins_plainly(placement.components)) {
    std::filesystem::path target = zip::entry_target(module_folder, placement.components);
    if (!zip::lies_within(target, module_folder)) {
      return fail("zip_slip_blocked: out_path=" + zip::quoted_path(target) +
                  " escapes dir=" + zip::quoted_path(module_folder));
    }
  }

  std::span<const std::string> components(placement.components);
  if (placement.directory) {
    if (auto made = writer.make_folder(components); !made) {
      return indexed_failure("mkdir", index, made.error());
    }
    return false;
  }
  if (!components.empty()) {
    if (auto made = writer.make_folder(components.first(components.size() - 1)); !made) {
      return indexed_failure("mkparent", index, made.error());
    }
  }
  return true;
}

Status write_file_entry(zip::ZipEntry& entry, std::uint64_t index,
                        std::span<const std::string> components, ModuleFolderWriter& writer,
                        std::span<std::uint8_t> buffer, const PieceGate& gate) {
  auto file = writer.create_file(components);
  if (!file) return indexed_failure("write", index, file.error());
  if (auto copied = copy_content(entry, *file, buffer, gate); !copied) {
    return indexed_failure("copy", index, copied.error());
  }
  return {};
}

}  // namespace kavelo::modules
