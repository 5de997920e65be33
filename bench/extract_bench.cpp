// Unpacking speed of module archives against the tools a user would otherwise run.
//
//   extract_bench run [--size-mb N] [--rounds N] [--work DIR]
//       makes (once) an archive like a large module: about 2,000 small text files and a few large
//       files, half of the content compressible, zipped with Info-ZIP's zip; then unpacks it with
//       `unzip -o`, `7zz x` and the launcher's own unpacking, each into a fresh folder, and prints
//       the median wall time and the peak resident memory of each, and the ratios.
//   extract_bench extract ARCHIVE MODULE_FOLDER
//       the launcher's unpacking alone (ARCHIVE lies in MODULE_FOLDER and is deleted).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "modules/install/extract.h"

namespace {

namespace fs = std::filesystem;

// What one child process cost: wall time from just before the fork until it was reaped, so process
// start-up counts too, and the peak resident memory as the kernel reports it, in KiB on Linux.
struct Measurement {
  double seconds;
  long peak_rss_kib;
};

// Runs one command to its end in a forked child, looking argv[0] up on PATH, and takes its cost
// from the parent's side. A command that fails ends the whole benchmark, so a returned Measurement
// comes from a run that exited with 0.
Measurement run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // execvp wants pointers to non-const characters. They point into the strings of `argv`, which
  // outlive the call.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // The child inherits a copy of whatever is still buffered, and its freopen would flush that copy
  // to the real output, printing the text twice.
  std::fflush(stdout);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    execvp(args[0], args.data());
    // Reached only when the exec failed. _exit skips the exit handlers and stream flushes
    // inherited from the parent, and the status 127 makes the parent stop below.
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  // wait4 reports the usage of this child alone, whereas RUSAGE_CHILDREN would give the largest
  // peak among the children waited for so far.
  wait4(pid, &status, 0, &usage);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", argv[0].c_str(), status);
    std::exit(1);
  }
  return {seconds, usage.ru_maxrss};
}

void write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Compressible, script-like filler of exactly `size` bytes: random words, about one in seven
// followed by a number of up to five digits.
std::string text(std::mt19937_64& random, std::size_t size) {
  static const char* const kWords[] = {"const ",
                                       "let ",
                                       "function ",
                                       "return ",
                                       "export ",
                                       "import ",
                                       "from ",
                                       "module",
                                       "value",
                                       "index",
                                       "data",
                                       "result",
                                       "request",
                                       "response",
                                       " = ",
                                       "(",
                                       ") ",
                                       "{\n",
                                       "}\n",
                                       ";\n",
                                       "  ",
                                       "await ",
                                       "async ",
                                       "this.",
                                       "null",
                                       "undefined",
                                       "true",
                                       "false",
                                       "'use strict';\n",
                                       "console.log(",
                                       "new ",
                                       "Promise",
                                       "=> ",
                                       ", "};
  constexpr std::size_t kCount = sizeof kWords / sizeof kWords[0];
  std::string out;
  // The last round of the loop can overshoot by 18 bytes at most (a 14-byte word and five digits
  // added at size - 1), so the string never reallocates; the resize below cuts the excess.
  out.reserve(size + 32);
  while (out.size() < size) {
    out += kWords[random() % kCount];
    if (random() % 7 == 0) out += std::to_string(random() % 100000);
  }
  out.resize(size);
  return out;
}

// Incompressible filler, written eight bytes at a time. A remainder stays zero: with size 20 the
// loop fills bytes 0 to 15 and leaves the last four as they were.
std::string noise(std::mt19937_64& random, std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    std::uint64_t value = random();
    std::copy_n(reinterpret_cast<const char*>(&value), 8, out.begin() + static_cast<long>(i));
  }
  return out;
}

// About `size_mb` megabytes of content: 10% in 2,000-ish small text files, 40% in two large text
// files, 50% in two large random files.
fs::path archive_path(const fs::path& work, double size_mb) {
  // The name holds whole megabytes only (12.5 gives module-12mb.zip), and run_benchmark reuses an
  // archive by this name. After a change to the generated content, the old archive has to be
  // deleted by hand.
  return work / ("module-" + std::to_string(static_cast<int>(size_mb)) + "mb.zip");
}

void make_archive(const fs::path& work, double size_mb) {
  fs::path archive = archive_path(work, size_mb);
  fs::path source = work / "source";
  // Files left by an interrupted run would otherwise be zipped along with the new ones.
  fs::remove_all(source);
  // The fixed seed gives the same content for the same size, as long as the order of the text and
  // noise calls below stays as it is.
  std::mt19937_64 random(42);
  const double mb = 1024.0 * 1024.0;
  // 200 MB gives 2,000 files; the minimum of 1 keeps the divisions by small_files valid for tiny
  // sizes.
  std::size_t small_files = std::max<std::size_t>(1, static_cast<std::size_t>(size_mb * 10));
  std::size_t small_total = static_cast<std::size_t>(size_mb * mb * 0.10);
  for (std::size_t i = 0; i < small_files; ++i) {
    // Half the average plus a random part up to the average: at 200 MB the average is 10,485
    // bytes, so sizes run from 5,242 to 15,727.
    std::size_t size = small_total / small_files / 2 + random() % (small_total / small_files + 1);
    // Forty files to a lib folder, spread over four part folders: file 85 becomes
    // lib2/part1/file85.js.
    write(source / ("lib" + std::to_string(i / 40)) / ("part" + std::to_string(i % 4)) /
              ("file" + std::to_string(i) + ".js"),
          text(random, size));
  }
  for (int k = 0; k < 2; ++k) {
    write(source / "assets" / ("corpus-" + std::to_string(k) + ".txt"),
          text(random, static_cast<std::size_t>(size_mb * mb * 0.20)));
    write(source / "assets" / ("model-" + std::to_string(k) + ".bin"),
          noise(random, static_cast<std::size_t>(size_mb * mb * 0.25)));
  }
  // The final name appears only once zip has succeeded, because run_benchmark takes an existing
  // file for a complete archive.
  fs::path partial = archive.string() + ".partial";
  // zip would update an existing archive instead of starting a new one.
  fs::remove(partial);
  std::string command = "cd '" + source.string() + "' && zip -q -r '" + partial.string() + "' .";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "zip failed\n");
    std::exit(1);
  }
  fs::rename(partial, archive);
  fs::remove_all(source);
}

// Sorts its own copy, so the caller's list keeps its order. It needs at least one value; for an
// even count it takes the upper middle one, 3 for {1, 2, 3, 4}.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int run_benchmark(int argc, char** argv) {
  double size_mb = 200;
  int rounds = 3;
  fs::path work = fs::temp_directory_path() / "kavelo-extract-bench";
  // Options come in pairs after the mode; an unknown name is passed over together with its value.
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--size-mb") size_mb = std::atof(argv[i + 1]);
    if (option == "--rounds") rounds = std::atoi(argv[i + 1]);
    if (option == "--work") work = argv[i + 1];
  }
  fs::create_directories(work);
  // The program starts itself again for `make` and `extract`, whatever the current folder or PATH.
  fs::path self = fs::read_symlink("/proc/self/exe");
  fs::path archive = archive_path(work, size_mb);
  if (!fs::exists(archive)) {
    // In a process of its own, so that this one stays small: a child's peak memory counts what
    // it inherits up to its exec.
    std::printf("making the archive (%.0f MB of content)...\n", size_mb);
    run({self.string(), "make", work.string(), std::to_string(size_mb)});
  }
  std::printf("archive: %s, %.1f MB\n", archive.c_str(),
              static_cast<double>(fs::file_size(archive)) / (1024.0 * 1024.0));

  fs::path out = work / "out";
  std::map<std::string, std::vector<double>> times;
  std::map<std::string, long> peak;
  for (int round = 0; round < rounds; ++round) {
    // Each round runs all three tools, so a slow change in the machine's load falls on all of them
    // rather than on one.
    for (const std::string name : {"unzip -o", "7zz x", "kavelo"}) {
      // Clearing the folder, like the copying further down, happens outside the timed part.
      fs::remove_all(out);
      fs::create_directories(out);
      Measurement m{};
      if (name == "unzip -o") {
        m = run({"unzip", "-o", "-q", archive.string(), "-d", out.string()});
      } else if (name == "7zz x") {
        m = run({"7zz", "x", "-y", "-bd", "-bso0", archive.string(), "-o" + out.string()});
      } else {
        fs::path module = out / "m" / "1.0";
        fs::create_directories(module);
        // The launcher's unpacking gets a copy, since it deletes its archive and the other tools
        // and rounds still need this one.
        fs::copy_file(archive, module / "_download.zip");
        m = run({self.string(), "extract", (module / "_download.zip").string(), module.string()});
      }
      times[name].push_back(m.seconds);
      // The largest peak over the rounds is kept, not the median; a new entry starts at 0.
      peak[name] = std::max(peak[name], m.peak_rss_kib);
    }
  }
  fs::remove_all(out);
  std::printf("%-10s %10s %12s\n", "tool", "median s", "peak RSS MB");
  for (const std::string name : {"unzip -o", "7zz x", "kavelo"}) {
    std::printf("%-10s %10.3f %12.1f\n", name.c_str(), median(times[name]),
                static_cast<double>(peak[name]) / 1024.0);
  }
  // Below 1 the launcher was faster: 1.5 s against 3.0 s prints 0.50.
  std::printf("kavelo / unzip -o: %.2f\n", median(times["kavelo"]) / median(times["unzip -o"]));
  std::printf("kavelo / 7zz x:    %.2f\n", median(times["kavelo"]) / median(times["7zz x"]));
  return 0;
}

}  // namespace

// `make` is the internal mode that run_benchmark starts, so the usage text leaves it out. A failed
// unpacking returns 1, which run() in the parent process treats as the end of the benchmark; wrong
// arguments return 2.
int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "extract" && argc == 4) {
    fs::path module = argv[3];
    // The module folder's path supplies the other arguments: out/m/1.0 gives out/m as the parent
    // and "1.0" as the version.
    auto result = kavelo::modules::finish_install(argv[2], module, module.parent_path(),
                                                  module.filename().string());
    if (!result) std::fprintf(stderr, "%s\n", result.error().c_str());
    return result ? 0 : 1;
  }
  if (mode == "run") return run_benchmark(argc, argv);
  if (mode == "make" && argc == 4) {
    make_archive(argv[2], std::atof(argv[3]));
    return 0;
  }
  std::fprintf(stderr,
               "usage: extract_bench run [--size-mb N] [--rounds N] [--work DIR]\n"
               "       extract_bench extract ARCHIVE MODULE_FOLDER\n");
  return 2;
}
