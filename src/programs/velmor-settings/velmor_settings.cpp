// velmor-settings: shows and changes the settings of the headless server, the
// same five keys and the log-on entry that the desktop program's settings
// dialog edits. The profile is the one that velmor-manager started in the
// same folder reads: "Velmor.INI" in the current folder, or beside the
// programs when the current folder holds none. The password is stored
// protected, like the dialog does.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/auto_start_registration.h"
#include "app/profile_location.h"
#include "app/settings_store.h"
#include "platform/autostart_entry.h"
#include "platform/file_system.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "tools/command_line.h"
#include "tools/password_prompt.h"

namespace {

using namespace velmor;

int Fail(const std::string& message) {
  std::cerr << "velmor-settings: " << message << "\n";
  return 1;
}

// Tells the states apart by reading the same key in two ways: raw, as it lies in the profile, and
// through the store, which decrypts. Only the raw text can show whether the stored form is
// protected.
std::string PasswordState(const app::SettingsStore& store) {
  const std::u16string raw =
      platform::ReadProfileString(store.ProfilePath(), app::kSectionCommon, app::kKeyAuthPass, u"", 1u << 20);
  if (raw.empty()) return "not set";
  if (!app::IsProtectedPassword(raw)) return "set, in plain text (protected at the next change)";
  // A protected value that comes back empty from the store is taken as one this user cannot
  // decrypt; a key that holds nothing has already returned above.
  return store.ReadProfileText(app::kSectionCommon, app::kKeyAuthPass).empty()
             ? "stored protected, but cannot be decrypted by this user: set it again"
             : "set (protected)";
}

// Reads the values afresh from the profile, which is why SetWebFront, SetLinkFolders and SetPort
// end with it: the user sees what is stored, not what was typed. Its signature lets it serve as
// Request::run directly.
int Show(const app::SettingsStore& store) {
  std::cout << "profile:      " << platform::ToUtf8(store.ProfilePath()) << "\n";
  for (std::size_t i = 0; i < app::kLinkFolderKeys.size(); ++i) {
    const std::u16string folder = store.ReadProfileText(app::kSectionLinkFolder, app::kLinkFolderKeys[i]);
    std::cout << "link folder " << i + 1 << ": " << (folder.empty() ? "(none)" : platform::ToUtf8(folder)) << "\n";
  }
  std::cout << "password:     " << PasswordState(store) << "\n";
  // Read as text besides the number, because the note depends on whether the key holds anything: a
  // stored 0 prints without the note, an empty key with it.
  const std::u16string portText = store.ReadProfileText(app::kSectionNetwork, app::kKeyPortNo);
  std::cout << "port:         " << store.ReadProfileNumber(app::kSectionNetwork, app::kKeyPortNo)
            << (portText.empty() ? " (not set: the system chooses one)" : "") << "\n";
  std::cout << "browser page: " << (app::WebFrontOn(store) ? "on" : "off") << "\n";
  std::cout << "at log-on:    " << (app::IsAutoStartRegistered() ? "on" : "off") << "\n";
  return 0;
}

// The browser page and the e-reader catalog on the server's port.
int SetWebFront(const app::SettingsStore& store, const std::string& word) {
  if (word != "on" && word != "off") return Fail("web takes on or off");
  store.WriteProfileText(app::kSectionNetwork, app::kKeyWebFront, word == "on" ? u"1" : u"0");
  // No result of the write is looked at, so reading the setting back is the check. If the write
  // did not take, the old value is still there and differs from the word, unless the setting
  // already had the wanted state.
  if (app::WebFrontOn(store) != (word == "on"))
    return Fail("the setting could not be stored (is the profile writable?)");
  return Show(store);
}

// What the settings dialog accepts: a text that fits its port field and
// passes its check at OK, stored as typed ("80x" too; it reads as 80).
bool IsValidPort(const std::u16string& text) {
  return text.size() <= static_cast<std::size_t>(app::kPortTextLimit) && app::IsAcceptedPortText(text);
}

int SetLinkFolders(const app::SettingsStore& store, const std::vector<std::string>& folders) {
  // Goes over the keys, not over the folders given, so the command replaces the whole set: with
  // one folder the first key gets it and the others get empty text, and with none they are all
  // emptied.
  for (std::size_t i = 0; i < app::kLinkFolderKeys.size(); ++i) {
    store.WriteProfileText(app::kSectionLinkFolder, app::kLinkFolderKeys[i],
                           i < folders.size() ? platform::FromUtf8(folders[i]) : u"");
  }
  return Show(store);
}

int SetPassword(const app::SettingsStore& store) {
  const std::u16string password = platform::FromUtf8(tools::ReadPassword("password: ").value_or(""));
  store.WriteProfileText(app::kSectionCommon, app::kKeyAuthPass, password);
  // The store decrypts on reading, so this compares plain texts. It catches a failed write as well
  // as a password that was written but cannot be recovered.
  if (store.ReadProfileText(app::kSectionCommon, app::kKeyAuthPass) != password) {
    return Fail("the password could not be stored (is the profile or ~/.config writable?)");
  }
  std::cout << "password " << (password.empty() ? "cleared" : "stored (protected)") << "\n";
  return 0;
}

int SetPort(const app::SettingsStore& store, const std::string& port) {
  const std::u16string text = platform::FromUtf8(port);
  if (!IsValidPort(text)) return Fail("the port must be a number from 0 to 65535");
  store.WriteProfileText(app::kSectionNetwork, app::kKeyPortNo, text);
  return Show(store);
}

// The entry starts velmor-manager in the profile's folder, where it reads
// "Velmor.INI" and nothing else.
int AutoStart(const app::SettingsStore& store, const std::string& word) {
  // The refusals below come before RegisterAutoStart, so a rejected "on" leaves an existing entry
  // as it was.
  if (word == "on") {
    // Made absolute because the entry is used at log-on, when the folder this command ran in no
    // longer counts.
    const std::filesystem::path profile = std::filesystem::absolute(platform::ToUtf8(store.ProfilePath()));
    // Compared by exact spelling. A profile such as /srv/docs/other.ini is refused, since a server
    // started in /srv/docs would look for Velmor.INI there and not read it.
    if (profile.filename() != "Velmor.INI") return Fail("the server reads only a profile named Velmor.INI");
    const std::u16string program = platform::AutoStartProgramPath();
    if (!platform::CanAutoStartProgram(program)) {
      return Fail("a desktop session cannot start " + platform::ToUtf8(program) +
                  " at log-on: its path holds \"%\", which the session's launcher never starts; move the programs "
                  "to a folder without it");
    }
    if (!app::RegisterAutoStart(platform::FromUtf8(profile.string()))) {
      return Fail("the log-on entry could not be written (is ~/.config/autostart writable?)");
    }
  } else if (word == "off") {
    app::UnregisterAutoStart();
  } else if (word != "status") {
    // "status" matches no branch, so it changes nothing and goes straight to the line that prints
    // the state.
    return Fail("autostart takes on, off or status");
  }
  // The state is asked for again instead of echoing the word: an "off" that left the entry in
  // place prints "on".
  std::cout << "at log-on: " << (app::IsAutoStartRegistered() ? "on" : "off") << "\n";
  return 0;
}

// What the command line asks for; each subcommand sets the step that runs it.
struct Request {
  std::string profile;
  std::vector<std::string> folders;
  std::string port;
  std::string autoStart;
  std::string web;
  // Empty until a subcommand's callback sets it, and calling an empty std::function throws. main
  // calls it only after a successful parse, which require_subcommand(1) makes impossible without a
  // subcommand.
  std::function<int(const app::SettingsStore&)> run;
};

// The callbacks run during the parse, before the store exists, so they only record the step; main
// runs it once the profile is known. Options and lambdas refer to request itself, not to a copy,
// so it has to outlive both the parse and the call of run.
void DescribeCommandLine(CLI::App& app, Request& request) {
  app.add_option("--profile", request.profile,
                 "the settings file (default: Velmor.INI in the current folder, or beside the programs when the "
                 "current folder holds none)");
  app.require_subcommand(1);
  app.add_subcommand("show", "print the settings")->callback([&request] { request.run = Show; });
  CLI::App* folders = app.add_subcommand("set-link-folders", "set up to three link folders (none clears them)");
  folders->add_option("DIR", request.folders, "a link folder")->expected(0, 3);
  folders->callback([&request] {
    request.run = [&request](const app::SettingsStore& store) { return SetLinkFolders(store, request.folders); };
  });
  // The password is not taken as an argument, which would leave it in the shell's history and the
  // process list.
  app.add_subcommand("set-password", "read the password from standard input (one line)")->callback([&request] {
    request.run = SetPassword;
  });
  CLI::App* port = app.add_subcommand("set-port", "set the TCP port (0 to 65535; 0 lets the system choose)");
  port->add_option("PORT", request.port, "the port")->required();
  port->callback([&request] {
    request.run = [&request](const app::SettingsStore& store) { return SetPort(store, request.port); };
  });
  CLI::App* web = app.add_subcommand("web", "serve the library to browsers and e-reader apps on the same port, or not");
  web->add_option("on|off", request.web, "on or off")->required();
  web->callback([&request] {
    request.run = [&request](const app::SettingsStore& store) { return SetWebFront(store, request.web); };
  });
  CLI::App* autoStart = app.add_subcommand("autostart", "start the server at log-on, or not");
  autoStart->add_option("on|off|status", request.autoStart, "on, off, or status to show it")->required();
  autoStart->callback([&request] {
    request.run = [&request](const app::SettingsStore& store) { return AutoStart(store, request.autoStart); };
  });
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("Shows and changes the settings of the headless server (velmor-manager).", "velmor-settings");
  tools::SetUpCommandLine(app);
  Request request;
  DescribeCommandLine(app, request);
  if (const std::optional<int> status = tools::ParseCommandLine(app, argc, argv)) return *status;
  // An empty --profile counts as none given. The store can be made only here, after the parse,
  // because its path may come from that option.
  const app::SettingsStore store(request.profile.empty() ? app::FindStartupProfile()
                                                         : platform::FromUtf8(request.profile));
  return request.run(store);
}
