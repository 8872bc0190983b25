// A file that is there but cannot be had is never taken for a missing one;
// the file a transfer sends is a regular file or nothing; folder entries are
// seen and removed as they are, never through a link.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/folder_contents.h"
#include "platform/profile.h"
#include "platform/read_only_file.h"
#include "platform/text.h"
#include "support/temp_folder.h"
#include "support/test_link.h"

namespace velmor::platform {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// What each reader makes of one path.
struct Seen {
  FileAccess probe;
  bool profileUnreadable;
  std::u16string value;  // of key K in section S, "None" by default
  bool transferOpens;
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& seen, std::ostream* out) {
  static const char* const kAccess[] = {"Absent", "Readable", "Unreadable"};
  *out << "{" << kAccess[static_cast<int>(seen.probe)] << ", profile unreadable " << seen.profileUnreadable
       << ", value " << platform::ToUtf8(seen.value) << ", transfer opens " << seen.transferOpens << "}";
}

Seen Look(const std::u16string& path) {
  const ProfileReader profile(path);
  return {ProbeFile(path), profile.Unreadable(), profile.ReadString(u"S", u"K", u"None", 200),
          ReadOnlyFile::Open(path) != nullptr};
}

// Looks on another thread, so that an open that waits for a FIFO's writer
// fails the test instead of hanging it: the FIFO is then opened for writing,
// which lets the open go on.
std::optional<Seen> LookWithin(const std::u16string& path) {
  auto seen = std::async(std::launch::async, [&] { return Look(path); });
  if (seen.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return seen.get();
#ifndef _WIN32
  const int unblock = ::open(platform::ToUtf8(path).c_str(), O_WRONLY | O_NONBLOCK);
  seen.wait();
  if (unblock >= 0) ::close(unblock);
#endif
  return std::nullopt;
}

TEST(FileAccess, WhatIsThereButCannotBeReadIsToldFromWhatIsMissing) {
  TempFolder folder;
  folder.WriteFile(u"regular.ini", "[S]\r\nK=v\r\n");
  folder.WriteFile(u"empty.ini", "");
  fs::create_directory(folder.Path() / "folder.ini");
  const Seen readable{FileAccess::Readable, false, u"v", true};
  const Seen missing{FileAccess::Absent, false, u"None", false};
  const Seen unreadable{FileAccess::Unreadable, true, u"None", false};
  std::vector<std::pair<std::u16string, Seen>> cases = {
      {u"regular.ini", readable},  {u"empty.ini", {FileAccess::Readable, false, u"None", true}},
      {u"absent.ini", missing},    {u"absent-folder" + std::u16string(1, platform::kPathSeparator) + u"x.ini", missing},
      {u"folder.ini", unreadable},
  };
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((folder.Path() / "fifo.ini").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", folder.Path() / "device.ini");
  fs::create_symlink(folder.Path() / "nowhere", folder.Path() / "dangling.ini");
  cases.push_back({u"fifo.ini", unreadable});
  cases.push_back({u"device.ini", unreadable});
  cases.push_back({u"dangling.ini", missing});
#endif
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(LookWithin(folder.Text(name)), expected) << platform::ToUtf8(name);
  }
}

#ifndef _WIN32
// Takes every descriptor that the process may still open, under a low limit
// so that there are few to take, and gives them back when it goes.
class DescriptorsTaken {
 public:
  DescriptorsTaken() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lower = saved_;
    lower.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 256);
    ::setrlimit(RLIMIT_NOFILE, &lower);
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        exhausted_ = errno == EMFILE;
        break;
      }
      taken_.push_back(fd);
    }
  }
  ~DescriptorsTaken() {
    for (const int fd : taken_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  DescriptorsTaken(const DescriptorsTaken&) = delete;
  DescriptorsTaken& operator=(const DescriptorsTaken&) = delete;
  bool Exhausted() const { return exhausted_; }

 private:
  rlimit saved_{};
  std::vector<int> taken_;
  bool exhausted_ = false;
};

TEST(PosixFileAccess, AFileThatFindsNoDescriptorLeftIsUnreadableNotMissing) {
  TempFolder folder;
  const std::u16string regular = folder.WriteFile(u"regular.ini", "[S]\r\nK=v\r\n");
  const std::u16string absent = folder.Text(u"absent.ini");
  std::optional<Seen> whileTaken;
  std::optional<Seen> absentWhileTaken;
  {
    DescriptorsTaken taken;
    ASSERT_TRUE(taken.Exhausted());
    whileTaken = Look(regular);
    absentWhileTaken = Look(absent);
  }
  EXPECT_EQ(whileTaken, (Seen{FileAccess::Unreadable, true, u"None", false}));
  EXPECT_EQ(absentWhileTaken, (Seen{FileAccess::Absent, false, u"None", false}));
  EXPECT_EQ(Look(regular), (Seen{FileAccess::Readable, false, u"v", true}));
}
#else
TEST(Win32FileAccess, AFileThatAnotherHandleKeepsToItselfIsUnreadableNotMissing) {
  TempFolder folder;
  const std::u16string path = folder.WriteFile(u"locked.ini", "[S]\r\nK=v\r\n");
  const HANDLE lock = CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), GENERIC_READ | GENERIC_WRITE, 0,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  const Seen whileLocked = Look(path);
  CloseHandle(lock);
  EXPECT_EQ(whileLocked, (Seen{FileAccess::Unreadable, true, u"None", false}));
  EXPECT_EQ(Look(path), (Seen{FileAccess::Readable, false, u"v", true}));
}
#endif

// Size and time of regular files only. The time is kept as finely as the
// file system keeps it, which may be whole seconds (wine's).
TEST(RegularFileFacts, SizeAndTimeOfRegularFilesOnly) {
  TempFolder folder;
  const std::u16string file = folder.WriteFile(u"f.pdf", "12345");
  const fs::file_time_type when = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(fs::path(file), when);

  const std::optional<FileFacts> facts = RegularFileFacts(file);
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->size, 5);
  const auto expected =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::file_clock::to_sys(when).time_since_epoch());
  EXPECT_LT(std::abs(facts->modifiedUnixNanoseconds - static_cast<std::int64_t>(expected.count())), 1'000'000'000);

  fs::last_write_time(fs::path(file), when + std::chrono::seconds(2));
  ASSERT_TRUE(RegularFileFacts(file).has_value());
  EXPECT_GT(RegularFileFacts(file)->modifiedUnixNanoseconds, facts->modifiedUnixNanoseconds);

  EXPECT_FALSE(RegularFileFacts(folder.Text()));
  EXPECT_FALSE(RegularFileFacts(folder.Text(u"missing")));
  EXPECT_FALSE(RegularFileFacts(u""));
}

TEST(WithTrailingSeparator, AppendsOnlyWhenMissing) {
  const std::u16string sep(1, platform::kPathSeparator);
  EXPECT_EQ(WithTrailingSeparator(u""), sep);
  EXPECT_EQ(WithTrailingSeparator(u"a"), u"a" + sep);
  EXPECT_EQ(WithTrailingSeparator(u"a" + sep), u"a" + sep);
}

// The entries of a folder as (name, kind), in name order.
std::set<std::pair<std::u16string, EntryKind>> Entries(const fs::path& folder) {
  std::set<std::pair<std::u16string, EntryKind>> entries;
  const std::optional<std::vector<FolderEntry>> listed = ListFolder(folder.u16string());
  if (!listed) return {{u"(cannot be listed)", EntryKind::Other}};
  for (const FolderEntry& entry : *listed) entries.insert({entry.name, entry.kind});
  return entries;
}

TEST(FolderContents, EntriesAreSeenAndRemovedAsTheyAreNeverThroughALink) {
  TempFolder root;
  const fs::path work = root.Path() / "work";
  const fs::path outside = root.Path() / "outside";
  fs::create_directories(work / "sub");
  fs::create_directories(outside);
  root.WriteFile(u"work/a.txt", "a");
  root.WriteFile(u"work/sub/inner.txt", "i");
  root.WriteFile(u"outside/target.txt", "t");
  root.WriteFile(u"outside/second.txt", "s");
  // A link in place of a folder, and links among its entries (a junction on
  // Windows; wine cannot make a link to a file that it shows as one).
  const auto linkedFolder = test::TestLink::ToFolder(outside, root.Path() / "linked");
  const auto folderLink = test::TestLink::ToFolder(outside, work / "link");
  const auto fileLink = test::TestLink::ToFile(outside / "target.txt", work / "file-link");
  ASSERT_TRUE(linkedFolder && folderLink);
  std::set<std::pair<std::u16string, EntryKind>> expected = {
      {u"a.txt", EntryKind::File}, {u"sub", EntryKind::Folder}, {u"link", EntryKind::Other}};
  if (fileLink) expected.insert({u"file-link", EntryKind::Other});
  EXPECT_EQ(Entries(work), expected);
  // Links on the way are followed for a listing: the linked folder's entries.
  EXPECT_EQ(Entries(root.Path() / "linked"), (std::set<std::pair<std::u16string, EntryKind>>{
                                                 {u"target.txt", EntryKind::File}, {u"second.txt", EntryKind::File}}));
  EXPECT_EQ(ListFolder(root.Text(u"absent")), std::nullopt);
  EXPECT_EQ(ListFolder(root.Text(u"work/a.txt")), std::nullopt);

  struct Removal {
    fs::path folder;
    std::u16string name;
    bool removed;
  };
  std::vector<Removal> removals = {
      {work, u"sub", false},  // a folder
      {work, u"", false},
      {work, u"..", false},
      {work, u"sub" + std::u16string(1, platform::kPathSeparator) + u"inner.txt", false},
      {work / "sub", u".." + std::u16string(1, platform::kPathSeparator) + u"a.txt", false},
      {work, u"absent.txt", true},  // nothing there: nothing to remove
      {work, u"a.txt", true},
      {work, u"link", false},                          // a link is not ours to remove
      {work / "link", u"target.txt", false},           // nor is a linked folder entered
      {root.Path() / "linked", u"second.txt", false},  // nor one in place of the folder
      {root.Path() / "linked", u"absent.txt", false},  // where nothing is looked for either
  };
  if (fileLink) removals.push_back({work, u"file-link", false});
#ifdef _WIN32
  removals.push_back({work, u"a.txt:stream", false});  // an alternate data stream
#endif
  for (const Removal& r : removals) {
    EXPECT_EQ(RemoveFileIn(r.folder.u16string(), r.name), r.removed) << r.folder << " " << platform::ToUtf8(r.name);
  }
  EXPECT_FALSE(fs::exists(work / "a.txt"));
  EXPECT_TRUE(fs::exists(work / "sub" / "inner.txt"));
  EXPECT_EQ(root.ReadFile(u"outside/target.txt"), "t");
  EXPECT_EQ(root.ReadFile(u"outside/second.txt"), "s");

  // Only an empty folder, and never a link to one.
  EXPECT_FALSE(RemoveEmptyFolder((work / "sub").u16string()));
  EXPECT_TRUE(RemoveFileIn((work / "sub").u16string(), u"inner.txt"));
  // Nor a link to one, even when the folder it leads to is empty.
  fs::remove(outside / "target.txt");
  fs::remove(outside / "second.txt");
  EXPECT_FALSE(RemoveEmptyFolder((work / "link").u16string()));
  EXPECT_FALSE(RemoveEmptyFolder((root.Path() / "linked").u16string()));
  EXPECT_EQ(Entries(work / "link"), (std::set<std::pair<std::u16string, EntryKind>>{}));
  EXPECT_TRUE(RemoveEmptyFolder((work / "sub").u16string()));
  EXPECT_FALSE(fs::exists(work / "sub"));
  EXPECT_TRUE(fs::is_directory(outside));
}

}  // namespace
}  // namespace velmor::platform
