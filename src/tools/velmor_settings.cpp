// velmor-settings: shows and changes the settings of the headless server, the
// same five keys and the log-on entry that the desktop program's settings
// dialog edits. The profile is "Velmor.INI" in the current folder, as the
// server reads it; the password is stored protected, like the dialog does.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app/auto_start.h"
#include "app/settings_store.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "tools/password_prompt.h"

namespace {

using namespace velmor;

constexpr const char* kUsage =
    "usage: velmor-settings [--profile FILE] COMMAND\n"
    "\n"
    "commands:\n"
    "  show                          print the settings\n"
    "  set-link-folders [DIR...]     set up to three link folders (none clears them)\n"
    "  set-password                  read the password from standard input (one line)\n"
    "  set-port PORT                 set the TCP port (0 to 65535; 0 lets the system choose)\n"
    "  autostart on|off|status       start the server at log-on, or not\n"
    "\n"
    "The profile is Velmor.INI in the current folder unless --profile names another.\n";

// In number order, so index i in the loops of Show and main stands for link folder i + 1.
const char16_t* const kLinkKeys[] = {kKeyLinkFolder1, kKeyLinkFolder2, kKeyLinkFolder3};

int Fail(const std::string& message) {
  std::cerr << "velmor-settings: " << message << "\n";
  return 1;
}

std::string PasswordState(const SettingsStore& store) {
  // Read past the store, because only the raw text shows whether the password is kept protected or
  // in plain text.
  const std::u16string raw = platform::ReadProfileString(store.ProfilePath(), kSectionCommon, kKeyAuthPass, u"", 1u << 20);
  if (raw.empty()) return "not set";
  if (!IsProtectedPassword(raw)) return "set, in plain text (protected at the next change)";
  // The raw text is not empty at this point, so an empty result here means that it could not be
  // decrypted, not that no password is set.
  return store.ReadProfileText(kSectionCommon, kKeyAuthPass).empty()
             ? "stored protected, but cannot be decrypted by this user: set it again"
             : "set (protected)";
}

// Also ends set-link-folders and set-port, so the user sees the values read back from the profile.
// Of the password it prints only the state, not the text.
int Show(const SettingsStore& store) {
  std::cout << "profile:      " << ToUtf8(store.ProfilePath()) << "\n";
  for (int i = 0; i < 3; ++i) {
    const std::u16string folder = store.ReadProfileText(kSectionLinkFolder, kLinkKeys[i]);
    std::cout << "link folder " << i + 1 << ": " << (folder.empty() ? "(none)" : ToUtf8(folder)) << "\n";
  }
  std::cout << "password:     " << PasswordState(store) << "\n";
  const std::u16string portText = store.ReadProfileText(kSectionNetwork, kKeyPortNo);
  // The number is printed in either case; the note tells a port that was left unset from one that
  // was set to 0.
  std::cout << "port:         " << store.ReadProfileNumber(kSectionNetwork, kKeyPortNo)
            << (portText.empty() ? " (not set: the system chooses one)" : "") << "\n";
  std::cout << "at log-on:    " << (IsAutoStartRegistered() ? "on" : "off") << "\n";
  return 0;
}

bool IsValidPort(const std::string& text) {
  // What the settings dialog accepts: at most five digits, 0 to 65535.
  if (text.empty() || text.size() > 5) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  // Cannot throw: the text is one to five digits by now, at most 99999. Leading zeros pass, so
  // "00080" counts as 80, and main stores it as typed.
  return std::stoul(text) <= 65535;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::u16string profile = ProfilePathIn(platform::CurrentDirectory());
  // Accepted only in front of the command. The pair is then erased, so that the command is args[0]
  // and the size tests below count from it.
  if (args.size() >= 2 && args[0] == "--profile") {
    profile = FromUtf8(args[1]);
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    std::cout << kUsage;
    // Help that was asked for is a success, while a call without a command is a usage error.
    return args.empty() ? 2 : 0;
  }
  const SettingsStore store(profile);
  const std::string& command = args[0];
  if (command == "show" && args.size() == 1) return Show(store);
  // The size includes the command itself, so 4 allows three folders.
  if (command == "set-link-folders" && args.size() <= 4) {
    for (int i = 0; i < 3; ++i) {
      const std::size_t arg = static_cast<std::size_t>(i) + 1;
      // Writes all three keys each time, with empty text for a missing folder: one folder given
      // sets the first key and clears the other two.
      store.WriteProfileText(kSectionLinkFolder, kLinkKeys[i], arg < args.size() ? FromUtf8(args[arg]) : u"");
    }
    return Show(store);
  }
  if (command == "set-password" && args.size() == 1) {
    const std::u16string password = FromUtf8(tools::ReadPassword("password: ").value_or(""));
    store.WriteProfileText(kSectionCommon, kKeyAuthPass, password);
    // The value is read back through the store and compared, which catches a write that failed as
    // well as a password that cannot be decrypted again.
    if (store.ReadProfileText(kSectionCommon, kKeyAuthPass) != password) {
      return Fail("the password could not be stored (is the profile or ~/.config writable?)");
    }
    std::cout << "password " << (password.empty() ? "cleared" : "stored (protected)") << "\n";
    return 0;
  }
  if (command == "set-port" && args.size() == 2) {
    // Tested before the write, so a refused port leaves the stored one as it was.
    if (!IsValidPort(args[1])) return Fail("the port must be a number from 0 to 65535");
    store.WriteProfileText(kSectionNetwork, kKeyPortNo, FromUtf8(args[1]));
    return Show(store);
  }
  if (command == "autostart" && args.size() == 2) {
    if (args[1] == "on") RegisterAutoStart();
    else if (args[1] == "off") UnregisterAutoStart();
    else if (args[1] != "status") return Fail("autostart takes on, off or status");
    // Asks for the state again after the change, so the line shows what is registered and not what
    // was requested.
    std::cout << "at log-on: " << (IsAutoStartRegistered() ? "on" : "off") << "\n";
    return 0;
  }
  // A known command with the wrong number of arguments ends here too, since each test above
  // includes the size.
  std::cerr << kUsage;
  return 2;
}
