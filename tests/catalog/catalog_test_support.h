// Test helpers of the catalog: the library application's registration, a
// session that records what the scan makes of it, and short ways to describe
// sample libraries.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/wide.h"
#endif

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalog/scan_catalog.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "protocol/velmor_protocol.h"
#include "sample_library/sample_library.h"
#include "support/isolated_user.h"
#include "support/temp_folder.h"

namespace velmor::test {

// Registers the library application for one test and unregisters it after.
// POSIX: a registry stand-in of a user of its own. Windows: the wine prefix's
// local-machine keys themselves, removed before and after the test.
class LibraryRegistration {
 public:
  LibraryRegistration() { Clear(); }
  ~LibraryRegistration() { Clear(); }
  LibraryRegistration(const LibraryRegistration&) = delete;
  LibraryRegistration& operator=(const LibraryRegistration&) = delete;

  // The key with its "Path" value, or (std::nullopt) without one.
  void Register(tools::sample_library::Edition edition, const std::optional<std::u16string>& path) {
    const std::u16string key = tools::sample_library::RegistrationKey(edition);
#ifdef _WIN32
    HKEY handle = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, platform::Wide(key), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr),
        ERROR_SUCCESS);
    // A value of another name, so that the key is not empty either way.
    const std::u16string exe = u"C:\\Sorel\\Sorel.exe";
    RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(exe.c_str()),
                   static_cast<DWORD>((exe.size() + 1) * sizeof(char16_t)));
    if (path) {
      ASSERT_EQ(RegSetValueExW(handle, L"Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(path->c_str()),
                               static_cast<DWORD>((path->size() + 1) * sizeof(char16_t))),
                ERROR_SUCCESS);
    }
    RegCloseKey(handle);
#else
    auto handle =
        platform::RegistryKey::Open(platform::RegistryHive::LocalMachine, key, platform::RegistryAccess::Write);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(handle->SetString(u"Exe", u"/opt/sorel/sorel"));
    if (path) {
      ASSERT_TRUE(handle->SetString(u"Path", *path));
    }
#endif
  }

 private:
#ifdef _WIN32
  static void Clear() {
    for (const auto edition : {tools::sample_library::Edition::Personal, tools::sample_library::Edition::Ent}) {
      RegDeleteTreeW(HKEY_LOCAL_MACHINE, platform::Wide(tools::sample_library::RegistrationKey(edition)));
      RegDeleteKeyW(HKEY_LOCAL_MACHINE, platform::Wide(tools::sample_library::RegistrationKey(edition)));
    }
  }
#else
  static void Clear() {}  // the isolated user starts with no registry at all
  IsolatedUser user_;
#endif
};

// A session as the scan sees it, keeping everything in the order it happened:
// the frames queued, those that went out at once, and both as events.
class RecordingSession : public catalog::CatalogSession {
 public:
  void Reply(int code, const std::u16string& payload) override {
    const std::u16string frame = Frame(code, payload);
    queue.push_back(frame);
    if (protocol::SentWhenMade(code)) {
      sent.push_back(frame);
      events.push_back(u"send " + frame);
    } else {
      events.push_back(u"queue " + frame);
    }
  }
  const std::vector<std::u16string>& LinkFolders() const override { return linkFolders; }

  static std::u16string Frame(int code, const std::u16string& payload) {
    return protocol::FormatReplyFrame(code, payload);
  }

  std::vector<std::u16string> linkFolders;
  std::vector<std::u16string> queue;
  std::vector<std::u16string> sent;
  std::vector<std::u16string> events;
};

// Short descriptions of sample libraries.
inline tools::sample_library::BinderPlan Binder(std::u16string listedName, std::u16string title = u"T",
                                                std::optional<int> labelType = 0, std::optional<int> backColor = 0,
                                                std::u16string position = u"0") {
  tools::sample_library::BinderPlan binder;
  binder.listedName = std::move(listedName);
  binder.title = std::move(title);
  binder.labelType = labelType;
  binder.backColor = backColor;
  binder.position = std::move(position);
  return binder;
}

inline tools::sample_library::CabinetPlan Cabinet(std::u16string name, std::u16string type,
                                                  std::vector<tools::sample_library::BinderPlan> binders = {}) {
  tools::sample_library::CabinetPlan cabinet;
  cabinet.name = std::move(name);
  cabinet.type = std::move(type);
  cabinet.binders = std::move(binders);
  return cabinet;
}

inline tools::sample_library::ArchivePlan Archive(std::u16string name,
                                                  std::vector<tools::sample_library::CabinetPlan> cabinets = {}) {
  tools::sample_library::ArchivePlan archive;
  archive.name = std::move(name);
  archive.cabinets = std::move(cabinets);
  return archive;
}

inline tools::sample_library::RootPlan Root(std::u16string folderName,
                                            std::vector<tools::sample_library::ArchivePlan> archives = {}) {
  tools::sample_library::RootPlan root;
  root.folderName = std::move(folderName);
  root.archives = std::move(archives);
  return root;
}

inline std::u16string Sep() { return std::u16string(1, platform::kPathSeparator); }

}  // namespace velmor::test
