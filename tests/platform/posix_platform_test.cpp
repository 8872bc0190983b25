// What only the POSIX side has: the profile writer's line-keeping, the
// refusal of files that are no regular files or too large, the single-instance
// lock, the registry stand-in, the protection key file and the autostart entry.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <type_traits>
#include <vector>

#include "platform/autostart_entry.h"
#include "platform/data_protection.h"
#include "platform/file_io.h"
#include "platform/file_system.h"
#include "platform/posix/file_helpers.h"
#include "platform/posix/single_instance_lock.h"
#include "platform/posix/state_folder.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "support/isolated_user.h"

namespace velmor::platform {
namespace {

namespace fs = std::filesystem;
using test::IsolatedUser;
using test::TempFolder;

// $STATE_DIRECTORY as systemd sets it for StateDirectory=: one absolute
// path per state folder, separated by colons; anything else names none.
TEST(PosixServiceStateFolder, IsTheFirstAbsolutePathOfTheVariable) {
  // Only the first entry decides. An empty or relative one gives nothing even when an absolute
  // path follows, as in ":/var/lib/velmor-manager". A trailing slash is kept as it stands.
  const struct {
    // nullptr stands for a variable that is not set, as getenv returns it.
    const char* value;
    std::optional<std::string> folder;
  } cases[] = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"var/lib/velmor-manager", std::nullopt},
      {"./state", std::nullopt},
      {":/var/lib/velmor-manager", std::nullopt},
      {"/var/lib/velmor-manager", "/var/lib/velmor-manager"},
      {"/var/lib/velmor-manager/", "/var/lib/velmor-manager/"},
      {"/var/lib/velmor-manager:/var/lib/other", "/var/lib/velmor-manager"},
      {"/var/lib/velmor-manager:relative", "/var/lib/velmor-manager"},
      {"/var/lib/with space/ヴェルモア",
       "/var/lib/with space/\xE3\x83\xB4\xE3\x82\xA7\xE3\x83\xAB\xE3\x83\xA2\xE3\x82\xA2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(posix::ServiceStateFolder(c.value), c.folder) << (c.value ? c.value : "(unset)");
  }
}

// The variable as the running program sees it: DATA and PDF follow the
// state folder; unset, or unusable, they stay beside the executable.
TEST(PosixServiceStateFolder, DecidesWhereTheProgramKeepsItsData) {
  const char* const saved = std::getenv("STATE_DIRECTORY");
  // A copy, because setenv and unsetenv below may invalidate the pointer that getenv returned.
  const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
  const std::u16string beside = FolderOfPath(ExecutablePath());
  const struct {
    const char* value;
    // Here the folder ends in exactly one slash: the values with and without a trailing slash give
    // the same result.
    std::u16string folder;
  } cases[] = {
      {nullptr, beside},
      {"", beside},
      {"relative/state", beside},
      {"/var/lib/velmor-manager", u"/var/lib/velmor-manager/"},
      {"/var/lib/velmor-manager/", u"/var/lib/velmor-manager/"},
      {"/var/lib/velmor-manager:/var/lib/cache", u"/var/lib/velmor-manager/"},
  };
  for (const auto& c : cases) {
    if (c.value) {
      ::setenv("STATE_DIRECTORY", c.value, 1);
    } else {
      ::unsetenv("STATE_DIRECTORY");
    }
    // An expectation rather than an assertion, so that a failed case still reaches the lines that
    // restore the variable.
    EXPECT_EQ(ProgramDataFolder(), c.folder) << (c.value ? c.value : "(unset)");
  }
  // The environment belongs to the whole process, and later tests would otherwise run with the
  // last value of the table.
  if (before) {
    ::setenv("STATE_DIRECTORY", before->c_str(), 1);
  } else {
    ::unsetenv("STATE_DIRECTORY");
  }
}

TEST(PosixProfileWriter, KeepsEveryOtherLineAsItStands) {
  TempFolder folder;
  // Holds what a rewrite from parsed values would lose: comments, an empty line, indentation, and
  // blanks around the equals sign and at the line's end.
  const std::string before =
      "; settings of the portable manager\r\n"
      "[LinkFolder]\r\n"
      "  LinkFolder1 = /srv/a   \r\n"
      "\r\n"
      "[Common]\r\n"
      "# hand-written note\r\n"
      "AuthPass=old\r\n"
      "[Network]\r\n"
      "PortNO=8080\r\n";
  const std::u16string path = folder.WriteFile(u"p.ini", before);
  // The key exists, so its line is replaced where it stands, below the note.
  ASSERT_TRUE(WriteProfileEntry(path, u"Common", u"AuthPass", u"new"));
  // The section exists but the key does not: the new line follows the section's last entry and
  // goes before the empty line that parts it from [Common].
  ASSERT_TRUE(WriteProfileEntry(path, u"LinkFolder", u"LinkFolder2", u"/srv/b"));
  // A section that is not there yet is added at the end of the file, after an empty line.
  ASSERT_TRUE(WriteProfileEntry(path, u"Extra", u"Key", u"v"));
  EXPECT_EQ(folder.ReadFile(u"p.ini"),
            "; settings of the portable manager\r\n"
            "[LinkFolder]\r\n"
            "  LinkFolder1 = /srv/a   \r\n"
            "LinkFolder2=/srv/b\r\n"
            "\r\n"
            "[Common]\r\n"
            "# hand-written note\r\n"
            "AuthPass=new\r\n"
            "[Network]\r\n"
            "PortNO=8080\r\n"
            "\r\n"
            "[Extra]\r\n"
            "Key=v\r\n");
}

TEST(PosixProfileWriter, FollowsTheFilesLineEnds) {
  TempFolder folder;
  // The file uses LF alone, and the added line must not bring a CR into it.
  const std::u16string path = folder.WriteFile(u"p.ini", "[S]\nA=1\n");
  ASSERT_TRUE(WriteProfileEntry(path, u"S", u"B", u"2"));
  EXPECT_EQ(folder.ReadFile(u"p.ini"), "[S]\nA=1\nB=2\n");
}

TEST(PosixProfileWriter, NewFileIsUtf8WithMark) {
  TempFolder folder;
  const std::u16string path = folder.Text(u"new.ini");
  ASSERT_TRUE(WriteProfileEntry(path, u"LinkFolder", u"LinkFolder1", u"/srv/café"));
  // With no lines to follow, a new file gets CRLF; the three bytes in front are the UTF-8 byte
  // order mark.
  EXPECT_EQ(folder.ReadFile(u"new.ini"), "\xEF\xBB\xBF[LinkFolder]\r\nLinkFolder1=/srv/caf\xC3\xA9\r\n");
}

TEST(PosixProfileWriter, AnsiFileMovesToUtf8RatherThanLoseCharacters) {
  TempFolder folder;
  const std::u16string path = folder.WriteFile(u"p.ini", "[S]\r\nA=\x95\x5C\r\n");  // 表 in cp932
  // Code page 932 has no é, so the whole file is converted, the old value included: 表 changes from
  // 95 5C to E8 A1 A8. Adding just the new line in UTF-8 would leave two encodings in one file.
  ASSERT_TRUE(WriteProfileEntry(path, u"S", u"B", u"é"));
  EXPECT_EQ(folder.ReadFile(u"p.ini"), "\xEF\xBB\xBF[S]\r\nA=\xE8\xA1\xA8\r\nB=\xC3\xA9\r\n");
  // A text the code page holds keeps the file in code page 932.
  const std::u16string other = folder.WriteFile(u"q.ini", "[S]\r\nA=1\r\n");
  ASSERT_TRUE(WriteProfileEntry(other, u"S", u"B", u"表"));
  EXPECT_EQ(folder.ReadFile(u"q.ini"), "[S]\r\nA=1\r\nB=\x95\x5C\r\n");
}

TEST(PosixProfileWriter, PlaceThatCannotTakeTheFileIsLeftAsItIs) {
  // Arranged without permissions, which root does not obey: the profile's
  // name is a folder, or its folder is a file.
  TempFolder folder;
  fs::create_directory(folder.Path() / "folder.ini");
  folder.WriteFile(u"folder.ini/inside", "x");
  folder.WriteFile(u"file", "[S]\r\nA=1\r\n");
  // The second name takes a regular file for its folder, so nothing can be created there, even by
  // root.
  for (const std::u16string name : {u"folder.ini", u"file/p.ini"}) {
    EXPECT_FALSE(WriteProfileEntry(folder.Text(name), u"S", u"A", u"2")) << platform::ToUtf8(name);
  }
  EXPECT_TRUE(fs::is_directory(folder.Path() / "folder.ini"));
  EXPECT_EQ(folder.ReadFile(u"folder.ini/inside"), "x");
  EXPECT_EQ(folder.ReadFile(u"file"), "[S]\r\nA=1\r\n");
  EXPECT_EQ(fs::directory_iterator(folder.Path() / "folder.ini")->path().filename(), "inside");
  // A read-only file, where permissions hold.
  if (::geteuid() != 0) {
    const std::u16string path = folder.WriteFile(u"p.ini", "[S]\r\nA=1\r\n");
    // The folder itself stays writable, so a new file could still be renamed over this one. The
    // writer has to respect the file's own mode and refuse.
    fs::permissions(fs::path(path), fs::perms::owner_read);
    EXPECT_FALSE(WriteProfileEntry(path, u"S", u"A", u"2"));
    EXPECT_EQ(folder.ReadFile(u"p.ini"), "[S]\r\nA=1\r\n");
  }
}

// Runs a read of the file at path on another thread, so that a read that
// blocks fails the test instead of hanging it: the FIFO is then opened for
// writing, which lets the read go on.
template <typename Read>
std::optional<std::invoke_result_t<Read>> Within(const std::u16string& path, Read read) {
  // The thread has ended on both ways out of this function, so a read may capture the caller's
  // locals by reference.
  auto result = std::async(std::launch::async, read);
  if (result.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return result.get();
  // Without O_NONBLOCK this open could itself wait for a reader; with it, the call fails at once
  // when no reader has the FIFO open.
  const int unblock = ::open(platform::ToUtf8(path).c_str(), O_WRONLY | O_NONBLOCK);
  result.wait();
  if (unblock >= 0) ::close(unblock);
  // An empty result means that the read blocked, whatever the read itself would have returned.
  return std::nullopt;
}

TEST(PosixFiles, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
  // A FIFO in the library named like an index file must not hold up the
  // reader (the server's only thread); nor may a device or a folder be read.
  TempFolder folder;
  // Opening a FIFO for reading normally waits until someone opens it for writing, and nobody does
  // here.
  ASSERT_EQ(::mkfifo((folder.Path() / "Folder.ini").c_str(), 0600), 0);
  // The device never reaches an end, so reading it whole would not finish.
  fs::create_symlink("/dev/zero", folder.Path() / "Binder.ini");
  fs::create_directory(folder.Path() / "Folder2.ini");
  const std::u16string regular = folder.WriteFile(u"Regular.ini", "[S]\nK=v\n");
  const struct {
    std::u16string name;
    std::u16string value;
  } cases[] = {{u"Folder.ini", u"None"}, {u"Binder.ini", u"None"}, {u"Folder2.ini", u"None"}, {u"Regular.ini", u"v"}};
  for (const auto& c : cases) {
    const std::u16string path = folder.Text(c.name);
    EXPECT_EQ(Within(path, [&] { return ReadProfileString(path, u"S", u"K", u"None", 200); }), c.value)
        << platform::ToUtf8(c.name);
    // Two optionals lie in each other here: the outer one is empty when the read blocked, the
    // inner one when the file was refused.
    const auto bytes = Within(path, [&] { return ReadFileBytes(path); });
    ASSERT_TRUE(bytes) << platform::ToUtf8(c.name) << " blocked";
    EXPECT_EQ(bytes->has_value(), c.name == u"Regular.ini") << platform::ToUtf8(c.name);
  }
}

TEST(PosixFiles, FileOverTheCapIsUnreadableAndSaysSo) {
  TempFolder folder;
  const std::u16string atCap = folder.WriteFile(u"at-cap.ini", "[S]\nK=v\n");
  // Growing the file fills it with NUL bytes after the entry. At exactly the cap it must still be
  // read, and the value must come out without them.
  fs::resize_file(fs::path(atCap), platform::kMaxWholeFileBytes);  // sparse: no disk space taken
  // The name holds a raw escape character, which could drive a terminal if it were printed as it
  // is.
  const std::u16string overCap = folder.WriteFile(u"over\x1B-cap.ini", "[S]\nK=v\n");
  fs::resize_file(fs::path(overCap), platform::kMaxWholeFileBytes + 1);

  EXPECT_EQ(ReadProfileString(atCap, u"S", u"K", u"None", 200), u"v");
  EXPECT_EQ(ReadFileBytes(atCap)->size(), platform::kMaxWholeFileBytes);

  // Capturing starts after the reads at the cap, so what is caught comes from the larger file.
  testing::internal::CaptureStderr();
  EXPECT_EQ(ReadProfileString(overCap, u"S", u"K", u"None", 200), u"None");
  EXPECT_EQ(ReadFileBytes(overCap), std::nullopt);
  const std::string errors = testing::internal::GetCapturedStderr();
  // The doubled backslash looks for the four visible characters \x1B in the message, in place of
  // the control byte.
  EXPECT_NE(errors.find("over\\x1B-cap.ini is larger than 16 MiB and is treated as unreadable\n"), std::string::npos)
      << errors;
  EXPECT_EQ(errors.find('\x1B'), std::string::npos);
}

// One state of the folder before the lock is tried, and what the lock must make of it.
struct LockCase {
  const char* what;
  std::function<void(const fs::path& folder)> arrange;  // given the folder the lock should be in
  posix::SingleInstanceLock::Outcome outcome;
  // A part of the error text. The empty string is found in any text, so cases that succeed pass
  // this check too.
  const char* says;
};

TEST(PosixSingleInstanceLock, WithoutRuntimeFolderOnlyAPrivateFolderOfTheUserServes) {
  using Outcome = posix::SingleInstanceLock::Outcome;
  const std::string uid = std::to_string(::getuid());
  std::vector<LockCase> cases = {
      {"made on first use", [](const fs::path&) {}, Outcome::Held, ""},
      {"already there, private",
       [](const fs::path& f) {
         fs::create_directory(f);
         // The mode is set separately because create_directory applies the umask, which differs
         // between machines.
         fs::permissions(f, fs::perms::owner_all);
       },
       Outcome::Held, ""},
      {"open to others",
       [](const fs::path& f) {
         fs::create_directory(f);
         fs::permissions(f, fs::perms::all);
       },
       Outcome::Failed, "mode 0700"},
      {"a symbolic link to a private folder",
       [](const fs::path& f) {
         fs::create_directory(f.string() + "-real");
         fs::permissions(f.string() + "-real", fs::perms::owner_all);
         // The folder behind the link would be accepted if it were named directly, so the link
         // alone is the reason for the refusal.
         fs::create_directory_symlink(f.string() + "-real", f);
       },
       Outcome::Failed, "symbolic link"},
      {"a file", [](const fs::path& f) { std::ofstream(f) << "x"; }, Outcome::Failed, "not a folder"},
  };
  if (::geteuid() == 0) {
    // Another user made the folder first (root can arrange that).
    cases.push_back({"another user's",
                     [](const fs::path& f) {
                       fs::create_directory(f);
                       fs::permissions(f, fs::perms::owner_all);
                       // A failed assertion leaves just this lambda; the case itself goes on.
                       ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
                     },
                     Outcome::Failed, "another user"});
  }
  // Each case gets a new root, so no folder or lock is left over from the one before.
  for (const LockCase& c : cases) {
    TempFolder root;
    const fs::path folder = root.Path() / ("velmor-manager-" + uid);
    c.arrange(folder);
    // No runtime folder is given here: nullptr for this lock, an empty string for the second copy
    // below. The private folder is then looked for under the last argument.
    const posix::SingleInstanceLock lock("velmor-manager", nullptr, root.Path().string());
    EXPECT_EQ(lock.outcome(), c.outcome) << c.what << ": " << lock.error();
    EXPECT_NE(lock.error().find(c.says), std::string::npos) << c.what << ": " << lock.error();
    if (c.outcome != Outcome::Held) {
      // exists() follows links, so in the case of the symbolic link this also shows that no lock
      // file was made in the folder behind it.
      EXPECT_FALSE(fs::exists(folder / ("velmor-manager-" + uid + ".lock"))) << c.what;
      continue;
    }
    EXPECT_EQ(lock.path(), (folder / ("velmor-manager-" + uid + ".lock")).string());
    struct stat st {};
    // lstat does not follow a link, so the check below holds for the folder itself.
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Also covers the folder that the lock made itself, which must be closed to others from the
    // start.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << c.what;
    // A second copy finds it held, until the first lets it go.
    EXPECT_EQ(posix::SingleInstanceLock("velmor-manager", "", root.Path().string()).outcome(),
              Outcome::HeldByAnotherCopy);
  }
}

TEST(PosixSingleInstanceLock, RuntimeFolderHoldsTheLockDirectly) {
  using Outcome = posix::SingleInstanceLock::Outcome;
  TempFolder runtime;
  TempFolder root;
  const std::string uid = std::to_string(::getuid());
  {
    // The block ends this lock's life, which is what lets the later attempt succeed.
    const posix::SingleInstanceLock first("prog", runtime.Path().c_str(), root.Path().string());
    ASSERT_EQ(first.outcome(), Outcome::Held) << first.error();
    EXPECT_EQ(first.path(), (runtime.Path() / ("prog-" + uid + ".lock")).string());
    // The same program name and the same runtime folder lead to the same lock file, so the second
    // attempt meets the first lock even within one process.
    EXPECT_EQ(posix::SingleInstanceLock("prog", runtime.Path().c_str(), root.Path().string()).outcome(),
              Outcome::HeldByAnotherCopy);
  }
  // The lock can be taken again after its holder is gone, without anything being cleared away by
  // hand.
  EXPECT_EQ(posix::SingleInstanceLock("prog", runtime.Path().c_str(), root.Path().string()).outcome(), Outcome::Held);
  // With a runtime folder given, the fallback place is not touched.
  EXPECT_TRUE(fs::is_empty(root.Path()));
}

TEST(PosixRegistryStandIn, ReadsKeysFromTheUsersConfigFolder) {
  IsolatedUser user;
  EXPECT_EQ(RegistryStandInPath(),
            platform::FromUtf8(user.ConfigHome().Path().string()) + u"/VelmorManager/registry.ini");
  const std::u16string appPaths = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\SorelENT.exe";
  EXPECT_EQ(RegistryKey::Open(RegistryHive::LocalMachine, appPaths, RegistryAccess::Read), nullptr);

  fs::create_directories(user.ConfigHome().Path() / "VelmorManager");
  // The section's name is the hive, a backslash and the key's path. The lines end in LF, as in a
  // file edited by hand.
  user.ConfigHome().WriteFile(u"VelmorManager/registry.ini",
                              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App "
                              "Paths\\SorelENT.exe]\nPath=/srv/library/install\nEmpty=\n");
  const auto key = RegistryKey::Open(RegistryHive::LocalMachine, appPaths, RegistryAccess::Read);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->QueryString(u"Path"), u"/srv/library/install");
  // A value that is there but empty differs from a missing one, which gives nullopt.
  EXPECT_EQ(key->QueryString(u"Empty"), u"");
  EXPECT_EQ(key->QueryString(u"Missing"), std::nullopt);
  // The hive is part of the name: the same path under the user's hive is another key.
  EXPECT_EQ(RegistryKey::Open(RegistryHive::CurrentUser, appPaths, RegistryAccess::Read), nullptr);
}

TEST(PosixRegistryStandIn, WritesAndDeletesValues) {
  IsolatedUser user;
  const std::u16string path = u"SOFTWARE\\Test";
  // Opening for writing works although this user has no such key yet.
  auto key = RegistryKey::Open(RegistryHive::CurrentUser, path, RegistryAccess::Write);
  ASSERT_NE(key, nullptr);
  ASSERT_TRUE(key->SetString(u"Value", u"データ"));
  // Opened after the first value is written, since a key that does not exist cannot be opened for
  // reading.
  auto reader = RegistryKey::Open(RegistryHive::CurrentUser, path, RegistryAccess::Read);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->QueryString(u"Value"), u"データ");
  ASSERT_TRUE(key->DeleteValue(u"Value"));
  // Deleting a value that is already gone counts as success.
  ASSERT_TRUE(key->DeleteValue(u"Value"));
  // The reader was opened before the deletion and still sees it, so a query must not answer from a
  // copy made at opening.
  EXPECT_EQ(reader->QueryString(u"Value"), std::nullopt);
}

TEST(PosixDataProtection, KeyIsPrivateAndOnlyItOpensTheData) {
  IsolatedUser user;
  // The NUL and the 0xFF show that the data is taken as bytes, not as text that ends early or must
  // be valid UTF-8.
  const Bytes secret = {'p', 'w', 0, 0xFF};
  // The first use also makes the key, whose mode is checked below.
  const auto sealed = ProtectData(secret);
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(UnprotectData(*sealed), secret);
  // Equal sealed data would show that two secrets are the same.
  EXPECT_NE(*sealed, ProtectData(secret));  // a fresh nonce each time

  struct stat st {};
  ASSERT_EQ(::stat(platform::ToUtf8(DataProtectionKeyPath()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Another user's key (here: a new one) cannot open it.
  {
    // The block ends this second user before the chmod below, which is meant for the first user's
    // key.
    IsolatedUser other;
    EXPECT_EQ(UnprotectData(*sealed), std::nullopt);
  }
  // A key that others may read is refused.
  ::chmod(platform::ToUtf8(DataProtectionKeyPath()).c_str(), 0644);
  // The same data opened above with the same key, so the file's mode alone makes the difference.
  // Sealing is refused as well.
  EXPECT_EQ(UnprotectData(*sealed), std::nullopt);
  EXPECT_EQ(ProtectData(secret), std::nullopt);
}

TEST(PosixDataProtection, ShortOrDamagedDataIsRefused) {
  IsolatedUser user;
  auto sealed = ProtectData({1, 2, 3});
  ASSERT_TRUE(sealed.has_value());
  // The data is cut to its first 10 bytes, which must give nullopt rather than a read past the
  // end.
  EXPECT_EQ(UnprotectData(Bytes(sealed->begin(), sealed->begin() + 10)), std::nullopt);
  // One flipped bit in the last byte is enough: the data must be refused as a whole, not opened to
  // a slightly different secret.
  sealed->back() ^= 1;
  EXPECT_EQ(UnprotectData(*sealed), std::nullopt);
  EXPECT_EQ(UnprotectData({}), std::nullopt);
}

TEST(PosixAutoStart, DesktopEntryCarriesThePath) {
  IsolatedUser user;
  EXPECT_EQ(ReadAutoStartCommand(), std::nullopt);
  ASSERT_TRUE(WriteAutoStartCommand(u"/opt/ヴェルモア/velmor-manager"));
  const std::string entry = user.ConfigHome().ReadFile(u"autostart/VelmorManager.desktop");
  EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
  // The line feeds at both ends make this match a whole line. The path has no blank or other
  // reserved character, so it stands without quotes, in UTF-8.
  EXPECT_NE(entry.find("\nExec=/opt/\xE3\x83\xB4\xE3\x82\xA7\xE3\x83\xAB\xE3\x83\xA2\xE3\x82\xA2/velmor-manager\n"),
            std::string::npos);
  EXPECT_EQ(ReadAutoStartCommand(), u"/opt/ヴェルモア/velmor-manager");
  ASSERT_TRUE(DeleteAutoStartCommand());
  EXPECT_EQ(ReadAutoStartCommand(), std::nullopt);
  // With no entry left, deleting again still succeeds.
  EXPECT_TRUE(DeleteAutoStartCommand());
}

// What a desktop session reads back from Exec= and Path= is the folder as it
// is named, whatever it holds; the bytes follow the XDG desktop-entry
// rules (string escapes over the quoting), which gio's
// launcher reads in the program's own start test.
TEST(PosixAutoStart, ExecIsQuotedAndPathNamesTheWorkingFolder) {
  const struct {
    std::u16string program;
    // Two layers of escaping apply in turn. Quoting turns $ into \$, and the string escape doubles
    // that backslash: \\$. A backslash in the path becomes two by quoting and then four. A tab
    // needs just the string escape \t, inside the quotes.
    std::string exec;
  } cases[] = {
      {u"/opt/velmor/velmor-manager", "Exec=/opt/velmor/velmor-manager\n"},
      {u"/home/u/My Programs/velmor-manager", "Exec=\"/home/u/My Programs/velmor-manager\"\n"},
      {u"/srv/a$b`c\"d/velmor-manager", "Exec=\"/srv/a\\\\$b\\\\`c\\\\\"d/velmor-manager\"\n"},
      {u"/srv/back\\slash/velmor-manager", "Exec=\"/srv/back\\\\\\\\slash/velmor-manager\"\n"},
      {u"/srv/tab\there/velmor-manager", "Exec=\"/srv/tab\\there/velmor-manager\"\n"},
  };
  for (const auto& c : cases) {
    IsolatedUser user;
    // The second argument goes to Path=, which is a plain string and no command line, so its blank
    // needs no quotes.
    ASSERT_TRUE(WriteAutoStartCommand(c.program, u"/home/u/My Settings"));
    const std::string entry = user.ConfigHome().ReadFile(u"autostart/VelmorManager.desktop");
    EXPECT_NE(entry.find("\n" + c.exec), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nPath=/home/u/My Settings\n"), std::string::npos) << entry;
    // Reading has to undo both layers in reverse order to arrive at the same path.
    EXPECT_EQ(ReadAutoStartCommand(), c.program) << entry;
  }
}

// A session's launcher would take "%%" for part of the program's name and
// start nothing: no entry at all, rather than one that reads "on".
TEST(PosixAutoStart, AProgramPathWithAPercentSignIsRefusedAndNothingWritten) {
  // The sign is tried inside a folder's name, at the very end, and already doubled; none of these
  // may be let through.
  for (const std::u16string program : {u"/srv/100%/velmor-manager", u"/srv/a/velmor-manager%", u"/%%/x"}) {
    IsolatedUser user;
    EXPECT_FALSE(CanAutoStartProgram(program));
    EXPECT_FALSE(WriteAutoStartCommand(program, u"/home/u"));
    // Refusal must come before the file is created, or an entry without a usable command would be
    // left behind.
    EXPECT_FALSE(fs::exists(user.ConfigHome().Path() / "autostart" / "VelmorManager.desktop"));
    EXPECT_EQ(ReadAutoStartCommand(), std::nullopt);
  }
  EXPECT_TRUE(CanAutoStartProgram(u"/srv/100 percent/velmor-manager"));
}

// An entry written by hand with "%%" still reads as the path it names.
TEST(PosixAutoStart, ADoubledPercentSignReadsAsOne) {
  IsolatedUser user;
  fs::create_directories(user.ConfigHome().Path() / "autostart");
  user.ConfigHome().WriteFile(u"autostart/VelmorManager.desktop", "[Desktop Entry]\nExec=/srv/100%%/velmor-manager\n");
  EXPECT_EQ(ReadAutoStartCommand(), u"/srv/100%/velmor-manager");
}

TEST(PosixAutoStart, AnUnclosedQuoteReadsAsNoEntry) {
  IsolatedUser user;
  fs::create_directories(user.ConfigHome().Path() / "autostart");
  // The quote opens and never closes, so it is unclear where the program's name ends; no part of
  // it is returned.
  user.ConfigHome().WriteFile(u"autostart/VelmorManager.desktop", "[Desktop Entry]\nExec=\"/opt/velmor-manager\n");
  EXPECT_EQ(ReadAutoStartCommand(), std::nullopt);
}

TEST(PosixAutoStart, OnlyTheMainGroupsExecCounts) {
  IsolatedUser user;
  fs::create_directories(user.ConfigHome().Path() / "autostart");
  // The other group comes first, so taking the first Exec in the file would give "/wrong". The
  // right line ends in CRLF, and its CR must not become part of the command, while the argument
  // stays.
  user.ConfigHome().WriteFile(u"autostart/VelmorManager.desktop",
                              "[Desktop Action Other]\nExec=/wrong\n[Desktop Entry]\r\nExec=/right --x\r\n");
  EXPECT_EQ(ReadAutoStartCommand(), u"/right --x");
}

}  // namespace
}  // namespace velmor::platform
