// A module archive downloaded in pieces while the early unpacking follows it, then verified and
// unpacked as install_module does. The input's first bytes are the plan (below), the rest the
// archive. Each run lays out a fresh sandbox: an id folder with another version and, for a
// reinstall, the installed copy of the version being installed. Besides crashes and sanitizer
// reports, every run checks that
// - nothing outside the id folder changed;
// - the files of the installed copy, held open from before the install, keep every byte (the
//   staging folder starts as hard links to them);
// - a failed install (a broken download, a wrong digest, an archive that does not unpack) leaves
//   the id folder exactly as it was, no staging folder included, but for the temporary archive
//   (kept with the bytes written, except after a wrong digest) and the folder of a version that
//   was not installed (gone after a wrong digest);
// - while the pieces arrive and until the digest is told, the staging folder holds no more new
//   content than the bound that early unpacking states for the bytes received;
// - with the right digest, the outcome (result, failure text, every file) is the one that the
//   complete archive's unpacking gives without early unpacking.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "crypto/crypto.h"
#include "modules/install/deferred_removal.h"
#include "modules/install/download_file.h"
#include "modules/install/early_unpacking.h"
#include "modules/install/extract.h"
#include "modules/install/install.h"
#include "modules/module_paths.h"
#include "sandbox_tree.h"
#include "zip/zip_layout.h"
#include "zip/zip_reader.h"

namespace {

namespace fs = std::filesystem;
using kavelo::Status;
using kavelo::fuzz::remove_tree;
using kavelo::fuzz::snapshot;
using kavelo::fuzz::Tree;
using kavelo::fuzz::violation;
using kavelo::fuzz::write_file;
using kavelo::modules::EarlyUnpacking;
namespace zip = kavelo::zip;

enum class Ending { kDigestMatches, kDigestInCapitals, kDigestWrong, kDownloadBreaks };

// The input's first four bytes (missing ones read as 0):
//   byte 0: bits 0-1 the ending (a right digest becomes a wrong one for an archive that records
//           more than kLargestInstall), bit 2 a reinstall over an installed copy, bit 3 a yield
//           after every piece, bits 4-5 how often the readers are woken (every piece, every 512 or
//           4096 bytes, or as the download wakes them);
//   byte 1: the largest piece, 2 to the power of (byte 1 mod 13) bytes (at most 4096 pieces);
//   byte 2: where a broken download stops, in 256ths of the archive;
//   byte 3: the seed of the piece sizes.
constexpr std::size_t kPlanSize = 4;

struct Plan {
  Ending ending;
  bool reinstall;
  bool yield_after_pieces;
  std::uint64_t wake_step;
  std::size_t largest_piece;
  std::size_t break_at;
  std::uint32_t seed;
  std::string_view archive;
};

Plan read_plan(const std::uint8_t* data, std::size_t size) {
  std::uint8_t plan[kPlanSize] = {};
  for (std::size_t i = 0; i < kPlanSize && i < size; ++i) plan[i] = data[i];
  std::string_view archive;
  if (size > kPlanSize)
    archive = {reinterpret_cast<const char*>(data) + kPlanSize, size - kPlanSize};
  constexpr std::uint64_t kWakeSteps[] = {1, 512, 4096, EarlyUnpacking::kWakeStep};
  const std::size_t fewest_pieces = (archive.size() + 4095) / 4096;
  return {
      .ending = static_cast<Ending>(plan[0] & 3),
      .reinstall = (plan[0] & 4) != 0,
      .yield_after_pieces = (plan[0] & 8) != 0,
      .wake_step = kWakeSteps[(plan[0] >> 4) & 3],
      .largest_piece = std::max<std::size_t>(std::size_t{1} << (plan[1] % 13), fewest_pieces),
      .break_at = archive.size() * plan[2] / 256,
      .seed = plan[3],
      .archive = archive,
  };
}

// The modules tree of one run, deep enough below its top that climbing out of the module folder
// still lands inside; made under $TMPDIR (a memory file system makes runs several times faster)
// and removed when the run ends.
class Sandbox {
 public:
  explicit Sandbox(bool reinstall) : reinstall_(reinstall) {
    std::string pattern = (fs::temp_directory_path() / "kavelo-early-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) violation("mkdtemp failed");
    top_ = pattern;
    lay_out();
  }
  ~Sandbox() { remove_tree(top_); }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // Back to the tree as it was made, for a second install.
  void lay_out() {
    remove_tree(root());
    fs::create_directories(id_folder() / "0.9");
    fs::create_directories(root() / "outside");
    write_file(id_folder() / "0.9" / "index.js", "other version");
    write_file(root() / "outside" / "keep.txt", "keep");
    if (!reinstall_) return;
    fs::create_directories(module_folder() / "lib" / "deep" / "er");
    fs::create_directories(module_folder() / "data");
    write_file(module_folder() / "index.js", "installed index");
    write_file(module_folder() / "lib" / "a.js", "installed a");
    write_file(module_folder() / "lib" / "deep" / "er" / "c.txt", "installed c");
    write_file(module_folder() / "data" / "kept.json", "{}");
  }

  fs::path root() const { return top_ / "a" / "b" / "c"; }
  fs::path id_folder() const { return root() / "modules" / "m"; }
  fs::path module_folder() const { return id_folder() / "1.0"; }
  fs::path archive() const { return module_folder() / kavelo::modules::kTemporaryArchive; }

  // Everything below the top but the id folder's content.
  Tree outside_id_folder() const {
    const std::string id = fs::relative(id_folder(), top_).string();
    return snapshot(top_, [&](const std::string& relative) { return relative != id; });
  }

 private:
  bool reinstall_;
  fs::path top_;
};

// The files of the installed copy, opened before the install: whatever the install does to their
// names, their content must stay.
class HeldFiles {
 public:
  explicit HeldFiles(const fs::path& module_folder) {
    kavelo::fuzz::walk(module_folder, [&](const kavelo::fuzz::TreeItem& item) {
      if (S_ISREG(item.info.st_mode)) {
        int file = openat(item.parent, item.name.c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0) violation("cannot open " + item.relative);
        held_.push_back({file, item.relative, kavelo::fuzz::read_at(item.parent, item.name)});
        inodes_.insert({item.info.st_dev, item.info.st_ino});
      }
      return true;
    });
  }
  ~HeldFiles() {
    for (const auto& file : held_) close(file.descriptor);
  }
  HeldFiles(const HeldFiles&) = delete;
  HeldFiles& operator=(const HeldFiles&) = delete;

  // Whether `info` is that of one of these files (a name in the staging folder still linked to it).
  bool holds(const struct stat& info) const { return inodes_.contains({info.st_dev, info.st_ino}); }

  void check_unchanged() const {
    for (const auto& file : held_) {
      std::string now(file.content.size() + 1, '\0');
      ssize_t got = pread(file.descriptor, now.data(), now.size(), 0);
      if (got != static_cast<ssize_t>(file.content.size()) ||
          now.compare(0, file.content.size(), file.content) != 0) {
        violation("the installed copy of " + file.relative + " was written into");
      }
    }
  }

 private:
  struct Held {
    int descriptor;
    std::string relative;
    std::string content;
  };
  std::vector<Held> held_;
  std::set<std::pair<dev_t, ino_t>> inodes_;
};

// What the local headers, walked from the start as early unpacking walks them, say their entries
// unpack to: the most it can write.
std::uint64_t promised_content(std::string_view archive) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(archive.data());
  std::uint64_t total = 0;
  for (std::uint64_t offset = 0; offset + zip::kLocalHeaderSize <= archive.size();) {
    const zip::LocalHeader header = zip::parse_local_header({data + offset, zip::kLocalHeaderSize});
    const std::uint64_t extra = offset + zip::kLocalHeaderSize + header.name_length;
    if (header.signature != zip::kLocalHeaderSignature ||
        extra + header.extra_length > archive.size()) {
      break;
    }
    auto sizes = zip::local_sizes(header, {data + extra, header.extra_length});
    if (!sizes || sizes->compressed > archive.size()) break;
    total += std::min<std::uint64_t>(sizes->uncompressed, 1ull << 40);
    offset = extra + header.extra_length + sizes->compressed;
  }
  return total;
}

// Holds what early unpacking writes before the digest is told to the bound it states: its staging
// folder's files, but for the links to the installed copy that the folder starts with.
class BoundWatch {
 public:
  BoundWatch(const Sandbox& box, const HeldFiles& installed) : box_(box), installed_(installed) {}

  std::uint64_t check(std::uint64_t received) const {
    std::uint64_t staged = 0;
    for (const auto& name : kavelo::fuzz::listing(box_.id_folder())) {
      if (!kavelo::modules::is_staging_folder_name(name)) continue;
      kavelo::fuzz::walk(box_.id_folder() / name, [&](const kavelo::fuzz::TreeItem& item) {
        if (S_ISREG(item.info.st_mode) && !installed_.holds(item.info)) {
          staged += item.info.st_size;
        }
        return true;
      });
    }
    if (staged > EarlyUnpacking::unverified_room(received)) {
      violation("early unpacking wrote " + std::to_string(staged) + " bytes after receiving " +
                std::to_string(received));
    }
    return staged;
  }

  // Checks until the writers have come to rest: at the bound, or done. A writer busy with a large
  // entry adds a piece of up to a mebibyte at a time, and the writers may not have begun yet, so
  // the staging folder must stay as it is for a while before it counts as at rest.
  void check_at_rest(std::uint64_t received) const {
    std::optional<std::uint64_t> before;
    for (int still = 0; still < 3;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::uint64_t now = check(received);
      still = now == before ? still + 1 : 0;
      before = now;
    }
  }

 private:
  const Sandbox& box_;
  const HeldFiles& installed_;
};

// The digest the download computes, and the one the manifest promised.
struct Digests {
  std::string computed;
  std::string expected;
};

Digests digests_for(std::string_view archive, Ending ending) {
  auto bytes = kavelo::crypto::digest_of(kavelo::crypto::DigestKind::kSha256, archive);
  if (!bytes) violation("no SHA-256: " + bytes.error());
  Digests digests{kavelo::crypto::lowercase_hex(*bytes), {}};
  digests.expected = digests.computed;
  if (ending == Ending::kDigestInCapitals) {
    for (char& c : digests.expected) c = static_cast<char>(std::toupper(c));
  } else if (ending == Ending::kDigestWrong) {
    digests.expected[0] = digests.expected[0] == '0' ? '1' : '0';
  }
  return digests;
}

// The piece sizes, from a small generator seeded by the plan.
class Pieces {
 public:
  explicit Pieces(const Plan& plan)
      : state_(plan.seed * 2654435761u + 1), largest_(plan.largest_piece) {}
  std::size_t next() {
    state_ = state_ * 1103515245u + 12345u;
    return 1 + (state_ >> 8) % largest_;
  }

 private:
  std::uint32_t state_;
  std::size_t largest_;
};

struct Outcome {
  Status result;
  Tree id_folder;
};

// What the complete archive's unpacking alone makes of the archive.
Outcome usual_unpacking(Sandbox& box, std::string_view archive) {
  fs::create_directories(box.module_folder());
  write_file(box.archive(), archive);
  Outcome usual{
      kavelo::modules::finish_install(box.archive(), box.module_folder(), box.id_folder(), "1.0"),
      {}};
  kavelo::modules::wait_for_removals();
  usual.id_folder = snapshot(box.id_folder());
  box.lay_out();
  return usual;
}

// Downloads the archive in the plan's pieces with an early unpacking following it, holding it to
// its bound as the pieces arrive, then ends the install as install_module does. Answers the
// result and how many bytes were written.
std::pair<Status, std::size_t> install_in_pieces(const Sandbox& box, const Plan& plan,
                                                 const Digests& digests,
                                                 const HeldFiles& installed) {
  std::error_code error;
  const bool installed_before =
      fs::is_regular_file(box.module_folder() / kavelo::modules::kEntryScript, error);
  fs::create_directories(box.module_folder());
  std::unique_ptr<EarlyUnpacking> early =
      EarlyUnpacking::start(box.module_folder(), box.archive(), plan.wake_step);

  auto file = kavelo::modules::DownloadFile::create(box.archive());
  if (!file) violation("cannot create the temporary archive: " + file.error());
  const bool breaks = plan.ending == Ending::kDownloadBreaks;
  const std::size_t end = breaks ? plan.break_at : plan.archive.size();
  const BoundWatch bound(box, installed);
  const std::size_t check_step = std::max<std::size_t>(end / 16, 1);
  Pieces pieces(plan);
  std::size_t written = 0;
  for (std::size_t next_check = check_step; written < end;) {
    std::string_view piece = plan.archive.substr(written, std::min(pieces.next(), end - written));
    if (!file->write(piece)) violation("cannot write the temporary archive");
    written += piece.size();
    if (early) early->written(written);
    if (plan.yield_after_pieces) std::this_thread::yield();
    if (early && written >= next_check) {
      bound.check(written);
      next_check = written + check_step;
    }
  }
  if (!file->close()) violation("cannot close the temporary archive");
  if (early) {
    early->ended();
    // Only an archive that unpacks to more than the bound allows can reach it.
    if (promised_content(plan.archive.substr(0, written)) >
        EarlyUnpacking::unverified_room(written)) {
      bound.check_at_rest(written);
    } else {
      bound.check(written);
    }
  }
  if (breaks) return {kavelo::fail(std::string("stream: the connection dropped")), written};
  Status result =
      kavelo::modules::verify_and_unpack(box.module_folder(), "1.0", installed_before,
                                         digests.computed, digests.expected, std::move(early));
  kavelo::modules::wait_for_removals();
  return {std::move(result), written};
}

// The id folder that a failed install must leave, from the one before it.
Tree left_by_failure(Tree before, const Plan& plan, std::size_t written) {
  const std::string module = "1.0";
  if (plan.ending == Ending::kDigestWrong) {
    if (plan.reinstall) return before;
    std::erase_if(before, [&](const auto& item) {
      return item.first == module || item.first.starts_with(module + "/");
    });
    return before;
  }
  before[module] = "/";
  before[module + "/" + std::string(kavelo::modules::kTemporaryArchive)] =
      "=" + std::string(plan.archive.substr(0, written));
  return before;
}

// The result as the two unpackings can be compared by: the free space in a refusal for want of it
// is the file system's at that moment, which other runs change.
std::string outcome_text(const Status& result) {
  if (result) return "success";
  const std::string& text = result.error();
  if (!text.starts_with("disk_space: ")) return text;
  return text.substr(0, text.find(" but only "));
}

// What the archive's central directory records its entries to unpack to (nothing when it cannot be
// read): the most that the unpacking after a matched digest writes, since the decoders stop an
// entry at its recorded size.
std::uint64_t recorded_content(std::string_view archive) {
  auto opened = zip::ZipArchive::open(
      {reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()});
  if (!opened) return 0;
  std::uint64_t total = 0;
  for (std::uint64_t index = 0; index < (*opened)->entry_count(); ++index) {
    total += std::min<std::uint64_t>((*opened)->entry_size(index), 1ull << 40);
  }
  return total;
}

// An archive that records more content than this is installed with a wrong digest instead, where
// only the bound on early unpacking lets anything be written, so that no run fills the memory file
// system that the runs share with the machine.
constexpr std::uint64_t kLargestInstall = 512u << 20;

// A file that an archive inflates past this fails to be written (EFBIG) instead of filling the
// memory file system the runs use; both unpackings meet the limit alike. It leaves room above the
// bound on what early unpacking writes before the digest is known.
constexpr rlim_t kLargestFile = 128u << 20;

void limit_file_sizes() {
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{kLargestFile, kLargestFile};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) violation("cannot limit the size of files");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool limited = (limit_file_sizes(), true);
  (void)limited;
  Plan plan = read_plan(data, size);
  if (plan.ending != Ending::kDownloadBreaks && recorded_content(plan.archive) > kLargestInstall) {
    plan.ending = Ending::kDigestWrong;
  }
  const Digests digests = digests_for(plan.archive, plan.ending);
  const bool digest_matches =
      plan.ending == Ending::kDigestMatches || plan.ending == Ending::kDigestInCapitals;
  Sandbox box(plan.reinstall);
  std::optional<Outcome> usual;
  if (digest_matches) usual = usual_unpacking(box, plan.archive);

  const Tree outside = box.outside_id_folder();
  const Tree id_before = snapshot(box.id_folder());
  HeldFiles installed(box.module_folder());
  auto [result, written] = install_in_pieces(box, plan, digests, installed);
  const Tree id_after = snapshot(box.id_folder());

  if (box.outside_id_folder() != outside) violation("something changed outside the id folder");
  installed.check_unchanged();
  if (!result && id_after != left_by_failure(id_before, plan, written)) {
    violation("a failed install changed the id folder: " + result.error());
  }
  if (result) {
    for (const auto& [relative, item] : id_after) {
      if (!relative.starts_with("1.0")) violation("left beside the version installed: " + relative);
    }
  }
  if (usual) {
    if (outcome_text(result) != outcome_text(usual->result)) {
      violation("the install's result differs from the usual unpacking's: " + outcome_text(result) +
                ", where the usual unpacking gives " + outcome_text(usual->result));
    }
    if (id_after != usual->id_folder) {
      violation("the install left other files than the usual unpacking");
    }
  }
  return 0;
}
