#include "server/velmor_socket.h"

#include <climits>
#include <string>

#include "app/connection_history.h"
#include "platform/codepage.h"
#include "platform/text.h"
#include "protocol/velmor_protocol.h"

namespace velmor::server {
namespace {

// The command words, in the order in which they are tried: "NEXTCMD" before
// "NEXT", "Mpdf" before "pdf". Matching is exact and case-sensitive.
enum class Command { Auth, Test, Get, NextCommand, Reget, MPdf, Pdf, Next, CancelPdf, None };

struct CommandWord {
  std::u16string_view word;
  Command command;
};

constexpr CommandWord kCommandWords[] = {
    {protocol::kAuth.wide, Command::Auth},
    {protocol::kTest.wide, Command::Test},
    {protocol::kGet.wide, Command::Get},
    {protocol::kNextCommand.wide, Command::NextCommand},
    {protocol::kReget.wide, Command::Reget},
    {protocol::kMPdf.wide, Command::MPdf},
    {protocol::kPdf.wide, Command::Pdf},
    {protocol::kNext.wide, Command::Next},
    {protocol::kCancelPdf.wide, Command::CancelPdf},
};

std::string Ascii(std::string_view prefix, long long number) { return std::string(prefix) + std::to_string(number); }

}  // namespace

CVelmorSocket::CVelmorSocket(SessionHost& host, std::unique_ptr<SessionTransport> transport, std::u16string password,
                             std::uint64_t serial)
    : host_(host), transport_(std::move(transport)), serial_(serial), password_(std::move(password)) {}

CVelmorSocket::~CVelmorSocket() {
  transferFile_.reset();
  if (transport_) transport_->Close();
}

std::u16string CVelmorSocket::PeerAddress() const { return transport_ ? transport_->PeerAddress() : u""; }

const std::vector<std::u16string>& CVelmorSocket::LinkFolders() const { return host_.LinkFolders(); }

void CVelmorSocket::AddHistoryEntry(const std::u16string& text) {
  host_.History().AddHistoryEntry(PeerAddress(), text);
}

void CVelmorSocket::OnReceive(int errorCode, std::optional<std::string_view> received) {
  if (errorCode != 0 || !received || received->empty()) {
    transferFile_.reset();
    return;
  }
  // The loop reads no command while one is under way; one that came all the
  // same would run into the middle of it.
  if (Busy()) return;
  // The command ends at the first zero byte, if any.
  const std::string_view bytes = received->substr(0, std::min(received->find('\0'), kMaxReceive));
  const std::u16string text = platform::AnsiToWide(bytes);

  Command command = Command::None;
  std::u16string rest;
  for (const CommandWord& candidate : kCommandWords) {
    if (text.starts_with(candidate.word)) {
      command = candidate.command;
      rest = text.substr(candidate.word.size());
      break;
    }
  }
  switch (command) {
    case Command::Auth:
      OnAuth();
      break;
    case Command::Test:
      OnTest(rest);
      break;
    case Command::Get:
      OnGet(rest);
      break;
    case Command::NextCommand:
      OnNextCommand();
      break;
    case Command::Reget:
      catalogFileName_ = rest;
      break;
    case Command::MPdf:
      OnBinderRequest(text, true);
      break;
    case Command::Pdf:
      OnBinderRequest(text, false);
      break;
    case Command::Next:
      OnNext();
      break;
    case Command::CancelPdf:
      OnCancel();
      break;
    case Command::None:
      break;  // not a command: ignored
  }
}

void CVelmorSocket::OnClose() {
  transferFile_.reset();
  clientGone_ = true;
  // A scan goes on without waiting for replies that nobody reads, so that
  // its catalog file is written as if the client had stayed.
  if (scanStep_ && !slicePosted_) ScanSlice();
}

void CVelmorSocket::CloseSession() {
  if (ended_) return;
  transferFile_.reset();
  host_.ForgetTimedSession(*this);
  if (transport_) transport_->Close();
  ended_ = true;
}

void CVelmorSocket::SendText(const std::u16string& text) {
  const platform::NarrowText bytes = platform::WideToAnsi(text);
  // The connection's queue lets it leave kReplySpacing after now and after
  // the session's previous send; nothing waits for it here.
  if (transport_ && !clientGone_) transport_->SendText(bytes.bytes, host_.Now());
}

void CVelmorSocket::SendRaw(std::string_view bytes) {
  if (transport_ && !clientGone_) transport_->Send(bytes);
}

void CVelmorSocket::Reply(int code, const std::u16string& payload) {
  std::u16string frame = protocol::FormatReplyFrame(code, payload);
  if (protocol::SentWhenMade(code)) SendText(frame);
  replyQueue_.push_back(std::move(frame));
}

void CVelmorSocket::OnAuth() {
  SendText(std::u16string(protocol::kPass.wide) + password_);
  if (!password_.empty()) AddHistoryEntry(kHistoryAuthRequest);
}

void CVelmorSocket::OnTest(const std::u16string& rest) { SendText(std::u16string(protocol::kEcho.wide) + rest); }

void CVelmorSocket::OnGet(const std::u16string& rest) {
  catalogFileName_ = rest;
  // Every request is a catalog of its own: its history row first, then a
  // queue emptied of the last request's replies before the scan adds any.
  AddHistoryEntry(kHistoryCatalogSent);
  replyQueue_.clear();
  scanStep_ = host_.Services().scanCatalog(*this, catalogFileName_);
  ScanSlice();
}

void CVelmorSocket::ScanSlice() {
  const SteadyTime sliceStart = host_.Now();
  while (scanStep_) {
    // Room in the queue first: the rest of the scan follows what has left.
    if (!clientGone_ && transport_ && transport_->WaitingTexts() >= kScanRepliesAhead) return;
    if (host_.Now() - sliceStart >= kScanSlice) {
      if (!slicePosted_) {
        slicePosted_ = true;
        host_.ContinueLater(*this);
      }
      return;
    }
    if (const std::optional<catalog::ScanOutcome> outcome = scanStep_()) {
      scanStep_ = nullptr;
      FinishGet(*outcome);
    }
  }
}

void CVelmorSocket::FinishGet(catalog::ScanOutcome outcome) {
  switch (outcome) {
    case catalog::ScanOutcome::Finished:
      if (!replyQueue_.empty()) SendText(replyQueue_.front());
      replyCursor_ = 1;
      break;
    // The request is abandoned: the client got the replies made so far and
    // nothing more; the desktop says why.
    case catalog::ScanOutcome::CatalogFileWriteFailed:
      host_.ReportError(PeerAddress(), kErrorCatalogNotWritten + catalogFileName_);
      break;
    case catalog::ScanOutcome::LibraryFileUnreadable:
      host_.ReportError(PeerAddress(), kErrorLibraryFileUnreadable + unreadableLibraryFile_);
      break;
  }
  unreadableLibraryFile_.clear();
  EndLongCommand();
}

void CVelmorSocket::OnRepliesSent() {
  if (scanStep_ && !slicePosted_) ScanSlice();
}

void CVelmorSocket::ContinueWork() {
  slicePosted_ = false;
  if (scanStep_) ScanSlice();
}

void CVelmorSocket::EndLongCommand() {
  host_.OnCommandDone(*this);
  if (transport_ && !clientGone_ && !ended_) transport_->ResumeReading();
}

void CVelmorSocket::OnNextCommand() {
  if (replyCursor_ < 0 || static_cast<std::size_t>(replyCursor_) >= replyQueue_.size()) return;
  SendText(replyQueue_[static_cast<std::size_t>(replyCursor_)]);
  ++replyCursor_;
  if (static_cast<std::size_t>(replyCursor_) == replyQueue_.size()) CloseSession();
}

void CVelmorSocket::OnBinderRequest(const std::u16string& command, bool mVariant) {
  // The binder id is the five characters after the word; the catalog file
  // name is everything after them.
  const std::size_t wordLength = (mVariant ? protocol::kMPdf : protocol::kPdf).wide.size();
  const std::u16string idField = command.substr(wordLength, protocol::kBinderIdDigits);
  mVariant_ = mVariant;
  const std::size_t nameStart = wordLength + protocol::kBinderIdDigits;
  catalogFileName_ = command.size() > nameStart ? command.substr(nameStart) : u"";
  const std::int32_t binderId = ParseLeadingInt(idField);
  exportPeer_ = PeerAddress();
  exportRunning_ = true;
  host_.StartExport(*this, exporting::ExportRequest{catalogFileName_}, binderId);
}

void CVelmorSocket::OnExportDone(exporting::ExportResult result) {
  exportRunning_ = false;
  const std::u16string& peer = exportPeer_;
  // The export's own row, whenever it got as far as the combine.
  if (result.binderEntry) host_.History().AddBinderEntry(peer, *result.binderEntry);
  const std::string announce(mVariant_ ? protocol::kMSendPdf.ascii : protocol::kSendPdf.ascii);
  const std::u16string& path = result.path;
  if (path.empty()) {
    RefuseTransfer(announce, peer);
  } else if (!clientGone_) {
    // A client that has left gets no file: the finished one is not opened.
    OpenTransferFile(result, announce, peer);
  }
  EndLongCommand();
}

void CVelmorSocket::OpenTransferFile(const exporting::ExportResult& result, const std::string& announce,
                                     const std::u16string& peer) {
  transferFile_.reset();
  const std::u16string& path = result.path;
  // Held before the file is opened, so that no clean-up of the working
  // folders takes it in between; a refusal lets go of it on its way out.
  std::shared_ptr<void> hold = host_.HoldWorkFolder(result.workFolder);
  std::unique_ptr<platform::ReadOnlyFile> file = platform::ReadOnlyFile::Open(path);
  if (!file) {
    // The client is told, as for a failed export, rather than left waiting
    // for an announcement that never comes.
    host_.ReportError(peer, kErrorTransferFileNotOpened + path);
    RefuseTransfer(announce, peer);
    return;
  }
  const std::optional<std::int64_t> length = file->Size();
  if (!length || *length > INT32_MAX) {
    // The announcement carries a 32-bit length: a file it cannot express is
    // refused as if the export had failed.
    host_.ReportError(peer, kErrorTransferFileTooLarge + path);
    RefuseTransfer(announce, peer);
    return;
  }
  transferFile_ = TransferFile(file.release(), [hold = std::move(hold)](platform::ReadOnlyFile* open) {
    delete open;
    static_cast<void>(hold);  // kept until the file goes
  });
  SendRaw(Ascii(announce, *length));
  pendingLength_ = 0;
}

void CVelmorSocket::RefuseTransfer(const std::string& announce, const std::u16string& peer) {
  SendRaw(Ascii(announce, 0));
  host_.History().AddBinderEntry(peer, kHistorySendFailed);
}

void CVelmorSocket::OnNext() {
  if (pendingLength_ > 0) {
    SendRaw(std::string_view(chunkBuffer_.data(), static_cast<std::size_t>(pendingLength_)));
    pendingLength_ = 0;
    return;
  }
  if (pendingLength_ == -1) {
    pendingLength_ = 0;
    return;
  }
  if (transferFile_) {
    const std::optional<std::size_t> read = transferFile_->Read(chunkBuffer_.data(), chunkBuffer_.size());
    if (!read) {
      // Nothing goes to the client for this NEXT; the transfer stays where it was.
      host_.ReportError(PeerAddress(), kErrorTransferFileNotRead);
      return;
    }
    pendingLength_ = static_cast<std::int32_t>(*read);
  } else {
    pendingLength_ = -1;
  }
  if (pendingLength_ != 0) {
    SendRaw(Ascii(protocol::kSendData.ascii, pendingLength_));
    return;
  }
  SendRaw(mVariant_ ? protocol::kMEndPdf.ascii : protocol::kEndPdf.ascii);
  transferFile_.reset();
  CloseSession();
}

void CVelmorSocket::OnCancel() {
  transferFile_.reset();
  host_.History().AddBinderEntry(PeerAddress(), kHistorySendCancelled);
  CloseSession();
}

}  // namespace velmor::server
