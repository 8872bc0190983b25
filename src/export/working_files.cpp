#include "export/working_files.h"

#include <algorithm>
#include <optional>

#include "catalog/catalog_file.h"
#include "platform/file_io.h"
#include "platform/file_system.h"
#include "platform/folder_contents.h"
#include "platform/text.h"

namespace velmor::exporting {
namespace {

constexpr char16_t kListFileName[] = u"pdflist.txt";
constexpr char16_t kOutputFileName[] = u"temp.pdf";
// Our PDF tool library writes the combined file as "temp.pdf.tmp" and puts
// it in place at the end; where the system cannot replace a file that a
// transfer holds open, the old one moves aside first as
// "temp.pdf.<process>-<counter>.old".
constexpr char16_t kCombineTemporarySuffix[] = u".tmp";
constexpr char16_t kMovedAsideSuffix[] = u".old";

bool IsDigits(std::u16string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

bool IsMovedAsideOutput(std::u16string_view name) {
  const std::u16string prefix = std::u16string(kOutputFileName) + u".";
  if (name.size() <= prefix.size() + std::u16string_view(kMovedAsideSuffix).size() || !name.starts_with(prefix) ||
      !name.ends_with(kMovedAsideSuffix)) {
    return false;
  }
  const std::u16string_view numbers =
      name.substr(prefix.size(), name.size() - prefix.size() - std::u16string_view(kMovedAsideSuffix).size());
  const std::size_t dash = numbers.find(u'-');
  return dash != std::u16string_view::npos && IsDigits(numbers.substr(0, dash)) && IsDigits(numbers.substr(dash + 1));
}

}  // namespace

WorkingFiles::WorkingFiles(std::u16string pdfFolder, std::size_t keep)
    : pdfFolder_(platform::WithTrailingSeparator(std::move(pdfFolder))), keep_(keep) {}

bool WorkingFiles::IsWorkingFileName(std::u16string_view name) {
  if (platform::SameEntryName(name, kListFileName) || platform::SameEntryName(name, kOutputFileName)) return true;
  if (platform::SameEntryName(name, std::u16string(kOutputFileName) + kCombineTemporarySuffix)) return true;
  return IsMovedAsideOutput(name) || platform::IsWriteFileBytesTemporary(name, kListFileName);
}

std::u16string WorkingFiles::NameOf(const std::u16string& workFolder) const {
  if (workFolder.size() <= pdfFolder_.size() || !workFolder.starts_with(pdfFolder_)) return {};
  std::u16string name = workFolder.substr(pdfFolder_.size());
  // The export only ever works in a folder of a plain name directly in PDF\;
  // anything else is no working folder, and nothing in it is touched.
  return catalog::IsPlainFileName(name) ? name : std::u16string();
}

void WorkingFiles::Exported(std::uint64_t exportSerial, const std::u16string& workFolder) {
  const std::u16string name = NameOf(workFolder);
  if (name.empty()) return;
  const std::lock_guard<std::mutex> lock(workerMutex_);
  if (!learned_) {
    learned_ = true;
    LearnEarlierRuns();
  }
  std::erase_if(recent_, [&](const Recent& r) { return platform::SameEntryName(r.name, name); });
  recent_.insert(recent_.begin(), Recent{name, exportSerial});
  // Held folders stay where they are in the order, and are looked at again
  // by the next export once their transfers have let go.
  for (std::size_t i = keep_; i < recent_.size();) {
    if (RemoveUnlessHeld(recent_[i].name)) {
      recent_.erase(recent_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

void WorkingFiles::Abandoned(std::uint64_t exportSerial, const std::u16string& workFolder) {
  const std::u16string name = NameOf(workFolder);
  if (name.empty()) return;
  const std::lock_guard<std::mutex> lock(workerMutex_);
  const auto it = std::find_if(recent_.begin(), recent_.end(),
                               [&](const Recent& r) { return platform::SameEntryName(r.name, name); });
  // A later export into the same folder owns its files now.
  if (it == recent_.end() || it->serial != exportSerial) return;
  if (RemoveUnlessHeld(name)) recent_.erase(it);
}

void WorkingFiles::Hold(const std::u16string& workFolder) {
  const std::u16string name = NameOf(workFolder);
  if (name.empty()) return;
  const std::lock_guard<std::mutex> lock(holdMutex_);
  for (auto& [held, count] : holds_) {
    if (platform::SameEntryName(held, name)) {
      ++count;
      return;
    }
  }
  holds_.emplace_back(name, 1);
}

void WorkingFiles::Release(const std::u16string& workFolder) {
  const std::u16string name = NameOf(workFolder);
  if (name.empty()) return;
  const std::lock_guard<std::mutex> lock(holdMutex_);
  const auto it = std::find_if(holds_.begin(), holds_.end(),
                               [&](const auto& hold) { return platform::SameEntryName(hold.first, name); });
  if (it != holds_.end() && --it->second <= 0) holds_.erase(it);
}

bool WorkingFiles::HeldLocked(const std::u16string& name) const {
  return std::any_of(holds_.begin(), holds_.end(),
                     [&](const auto& hold) { return platform::SameEntryName(hold.first, name); });
}

bool WorkingFiles::RemoveUnlessHeld(const std::u16string& name) {
  // A transfer that begins now waits until the files are gone (and then
  // finds none) rather than lose its file half-way through the removal.
  const std::lock_guard<std::mutex> lock(holdMutex_);
  if (HeldLocked(name)) return false;
  const std::u16string folder = pdfFolder_ + name;
  const std::optional<std::vector<platform::FolderEntry>> entries = platform::ListFolder(folder);
  if (!entries) return true;  // gone, or no folder: nothing of ours there
  for (const platform::FolderEntry& entry : *entries) {
    if (entry.kind == platform::EntryKind::File && IsWorkingFileName(entry.name)) {
      platform::RemoveFileIn(folder, entry.name);
    }
  }
  // Only when nothing else was in it; a file of someone else's keeps it.
  platform::RemoveEmptyFolder(folder);
  return true;
}

void WorkingFiles::LearnEarlierRuns() {
  const std::optional<std::vector<platform::FolderEntry>> folders = platform::ListFolder(pdfFolder_);
  if (!folders) return;
  std::vector<std::pair<std::int64_t, std::u16string>> earlier;
  for (const platform::FolderEntry& folder : *folders) {
    if (folder.kind != platform::EntryKind::Folder || !catalog::IsPlainFileName(folder.name)) continue;
    const std::optional<std::vector<platform::FolderEntry>> files = platform::ListFolder(pdfFolder_ + folder.name);
    if (!files) continue;
    std::optional<std::int64_t> newest;
    for (const platform::FolderEntry& file : *files) {
      if (file.kind == platform::EntryKind::File && IsWorkingFileName(file.name)) {
        newest = std::max(newest.value_or(file.modified), file.modified);
      }
    }
    if (newest) earlier.emplace_back(*newest, folder.name);
  }
  std::sort(earlier.begin(), earlier.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (auto& [time, name] : earlier) recent_.push_back(Recent{std::move(name), 0});
}

}  // namespace velmor::exporting
