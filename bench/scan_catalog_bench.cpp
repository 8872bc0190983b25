// How long a catalog scan takes, without the 10 ms pause that the session
// puts before every reply it sends: libraries of 2,500, 5,000 and 10,000
// binders (50 per cabinet, 10 cabinets per archive), scanned into a catalog
// file, with a session that only builds and keeps its reply frames.
//
// Built with Google Benchmark where it is installed; otherwise (the Windows
// build) the same scans are timed with std::chrono and the figures printed.
#ifdef _WIN32
#include <windows.h>

#include "platform/win32/wide.h"
#else
#include <cstdlib>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#ifdef VELMOR_HAVE_GOOGLE_BENCHMARK
#include <benchmark/benchmark.h>
#endif

#include "catalog/scan_catalog.h"
#include "platform/text.h"
#include "sample_library/sample_library.h"

namespace {

namespace fs = std::filesystem;
using namespace velmor;

// Generates sample libraries in temporary folders, registers one of them for the process and runs
// catalog scans over them against a clock. LibraryOf builds a library when its size is first asked
// for and RegisterOnce makes the registration; both entry points call them before the first scan,
// so neither falls into the timed part. Each scan gets a FramingSession of its own, whose count of
// replies sent at once is compared with a figure worked out from the binder count to tell whether
// the scan was complete.
class FramingSession final : public catalog::CatalogSession {
 public:
  explicit FramingSession(std::vector<std::u16string> linkFolders) : linkFolders_(std::move(linkFolders)) {}
  void Reply(int code, const std::u16string& payload) override {
    queue_.push_back(protocol::FormatReplyFrame(code, payload));
    // Replies for which SentWhenMade is false are kept but not counted, so sent_ can stay below
    // the queue's length. Expected works out this count alone.
    sent_ += protocol::SentWhenMade(code) ? 1 : 0;
  }
  const std::vector<std::u16string>& LinkFolders() const override { return linkFolders_; }

  std::size_t queued() const { return queue_.size(); }
  std::size_t sent() const { return sent_; }

 private:
  std::vector<std::u16string> linkFolders_;
  std::vector<std::u16string> queue_;
  std::size_t sent_ = 0;
};

fs::path FreshFolder(const std::string& stem) {
  std::random_device random;
  // create_directory gives false when the folder is already there, and another random number is
  // tried. Other failures throw, so an unwritable temporary folder does not keep the loop going.
  for (;;) {
    const fs::path path = fs::temp_directory_path() / (stem + "-" + std::to_string(random()));
    if (fs::create_directory(path)) return path;
  }
}

// The Personal edition registered for this process: on POSIX in a registry
// stand-in of its own, on Windows in the local-machine hive (removed again).
class Registration {
 public:
  explicit Registration(const std::u16string& installFolder) {
    const std::u16string key = tools::sample_library::RegistrationKey(tools::sample_library::Edition::Personal);
#ifdef _WIN32
    HKEY handle = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, platform::Wide(key), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr) ==
        ERROR_SUCCESS) {
      // The size is in bytes and includes the closing null: a path of 20 characters gives (20 + 1)
      // * 2 = 42.
      RegSetValueExW(handle, L"Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(installFolder.c_str()),
                     static_cast<DWORD>((installFolder.size() + 1) * sizeof(char16_t)));
      RegCloseKey(handle);
    }
#else
    ::setenv("XDG_CONFIG_HOME", config_.string().c_str(), 1);
    tools::sample_library::RegisterLibrary(tools::sample_library::Edition::Personal, installFolder);
#endif
  }
  ~Registration() {
#ifdef _WIN32
    RegDeleteTreeW(HKEY_LOCAL_MACHINE,
                   platform::Wide(tools::sample_library::RegistrationKey(tools::sample_library::Edition::Personal)));
    RegDeleteKeyW(HKEY_LOCAL_MACHINE,
                  platform::Wide(tools::sample_library::RegistrationKey(tools::sample_library::Edition::Personal)));
#else
    // The error_code overload keeps a failed removal from throwing out of a destructor, which
    // would end the process.
    std::error_code ignored;
    fs::remove_all(config_, ignored);
#endif
  }

 private:
#ifndef _WIN32
  // Being a member initialiser, this runs before the constructor body, which needs the folder's
  // path for the environment.
  fs::path config_ = FreshFolder("velmor-bench-config");
#endif
};

struct Size {
  int roots;
  int archives;
  int Binders() const { return roots * archives * kCabinets * kBinders; }
  static constexpr int kCabinets = 10;
  static constexpr int kBinders = 50;
};
// The binder counts have to differ, since LibraryOf uses them as keys: 1 * 5 * 10 * 50 = 2,500,
// then 5,000 and 10,000. DenseRange below picks entries by index and must follow a change in their
// number.
constexpr Size kSizes[] = {{1, 5}, {2, 5}, {2, 10}};

// One library per size, written once, removed at exit.
class Library {
 public:
  explicit Library(Size size) : folder_(FreshFolder("velmor-bench-library")) {
    const tools::sample_library::WrittenLibrary written = tools::sample_library::WriteLibrary(
        tools::sample_library::UniformLibrary(tools::sample_library::Edition::Personal,
                                              tools::sample_library::IniEncoding::Cp932, size.roots, size.archives,
                                              Size::kCabinets, Size::kBinders, 0),
        folder_.u16string());
    installFolder_ = written.installFolder;
    rootFolders_ = written.rootFolders;
    programFolder_ = (folder_ / "program").u16string() + platform::kPathSeparator;
    fs::create_directory(folder_ / "program");
  }
  ~Library() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  // A copy's destructor would remove the folder while the other object still needs it.
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  const std::u16string& installFolder() const { return installFolder_; }

  // One scan; false when it did not see every binder.
  bool Scan(int binders) const {
    // A new session starts counting at 0; replies left from an earlier scan would spoil the
    // comparison below.
    FramingSession session(rootFolders_);
    const catalog::ScanOutcome outcome = catalog::ScanCatalog(session, u"bench.dat", app::PlacesIn(programFolder_));
    return outcome == catalog::ScanOutcome::Finished && session.sent() == Expected(binders);
  }

 private:
  // Replies sent at once: roots, archives, cabinets, and two per binder.
  std::size_t Expected(int binders) const {
    // For 2,500 binders under one root: 50 cabinets and 5 archives, so 1 + 5 + 50 + 5,000 = 5,056
    // replies.
    const std::size_t cabinets = static_cast<std::size_t>(binders / Size::kBinders);
    return rootFolders_.size() + cabinets / Size::kCabinets + cabinets + 2 * static_cast<std::size_t>(binders);
  }

  fs::path folder_;
  std::u16string installFolder_;
  std::vector<std::u16string> rootFolders_;
  std::u16string programFolder_;
};

const Library& LibraryOf(Size size) {
  static std::map<int, std::unique_ptr<Library>> libraries;
  // A new key gets an empty pointer, filled on the next line. Later calls find the same library,
  // so entering the benchmark function again writes nothing.
  std::unique_ptr<Library>& library = libraries[size.Binders()];
  if (!library) library = std::make_unique<Library>(size);
  return *library;
}

const Registration& RegisterOnce() {
  // The first size's install folder is registered whichever size is scanned, so this may also
  // write the 2,500-binder library.
  static const Registration registration(LibraryOf(kSizes[0]).installFolder());
  return registration;
}

}  // namespace

#ifdef VELMOR_HAVE_GOOGLE_BENCHMARK

static void BM_ScanCatalog(benchmark::State& state) {
  const Size size = kSizes[state.range(0)];
  const Library& library = LibraryOf(size);
  RegisterOnce();
  for (auto _ : state) {
    // SkipWithError does not leave the loop by itself, hence the break.
    if (!library.Scan(size.Binders())) {
      state.SkipWithError("the scan did not see every binder");
      break;
    }
  }
  state.counters["binders"] = size.Binders();
  // The rate is binders per second over all iterations, and kInvert turns it into time per binder:
  // 10,000 binders in 0.2 s show as 20 us.
  state.counters["per_binder"] =
      benchmark::Counter(size.Binders(), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScanCatalog)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();

#else

int main() {
  std::printf("%8s %12s %12s %16s\n", "binders", "best ms", "median ms", "us per binder");
  for (const Size& size : kSizes) {
    const Library& library = LibraryOf(size);
    RegisterOnce();
    if (!library.Scan(size.Binders())) {  // also warms the file cache
      std::fprintf(stderr, "the scan of %d binders did not see every binder\n", size.Binders());
      return 1;
    }
    std::vector<double> times;
    for (int run = 0; run < 7; ++run) {
      const auto start = std::chrono::steady_clock::now();
      library.Scan(size.Binders());
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // Of seven sorted times, index 0 is the best and index 3 the median. A median of 50 ms for
    // 2,500 binders gives 50 * 1000 / 2,500 = 20 us.
    std::printf("%8d %12.1f %12.1f %16.1f\n", size.Binders(), times.front(), times[times.size() / 2],
                times[times.size() / 2] * 1000.0 / size.Binders());
  }
  return 0;
}

#endif
