#include "server/velmor_socket.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "app/connection_history.h"
#include "platform/codepage.h"
#include "protocol/velmor_protocol.h"

namespace velmor::server {
namespace {

std::string Ascii(std::string_view prefix, long long number) { return std::string(prefix) + std::to_string(number); }

}  // namespace

// "NEXTCMD" is tried before "NEXT" and "Mpdf" before "pdf": a word that
// begins another comes after it. Matching is exact and case-sensitive.
const CVelmorSocket::Command CVelmorSocket::kCommands[] = {
    {protocol::kAuth.wide, &CVelmorSocket::OnAuth},        {protocol::kTest.wide, &CVelmorSocket::OnTest},
    {protocol::kGet.wide, &CVelmorSocket::OnGet},          {protocol::kNextCommand.wide, &CVelmorSocket::OnNextCommand},
    {protocol::kReget.wide, &CVelmorSocket::OnReget},      {protocol::kMPdf.wide, &CVelmorSocket::OnMPdf},
    {protocol::kPdf.wide, &CVelmorSocket::OnPdf},          {protocol::kNext.wide, &CVelmorSocket::OnNext},
    {protocol::kCancelPdf.wide, &CVelmorSocket::OnCancel},
};

CVelmorSocket::CVelmorSocket(SessionHost& host, std::unique_ptr<SessionTransport> transport, std::u16string password,
                             std::uint64_t serial)
    : host_(host), transport_(std::move(transport)), serial_(serial), password_(std::move(password)) {}

CVelmorSocket::~CVelmorSocket() {
  transferFile_.reset();
  if (transport_) transport_->Close();
}

std::u16string CVelmorSocket::PeerAddress() const { return transport_ ? transport_->PeerAddress() : u""; }

const std::vector<std::u16string>& CVelmorSocket::LinkFolders() const { return host_.LinkFolders(); }

void CVelmorSocket::AddHistoryRow(const std::u16string& text) { host_.AddHistoryRow(PeerAddress(), text); }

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

  for (const Command& command : kCommands) {
    if (text.starts_with(command.word)) {
      (this->*command.carryOut)(text.substr(command.word.size()));
      return;
    }
  }
  // Anything else is not a command: it is ignored.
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

void CVelmorSocket::OnAuth(const std::u16string&) {
  SendText(std::u16string(protocol::kPass.wide) + password_);
  if (!password_.empty()) AddHistoryRow(app::kHistoryAuthRequest);
}

void CVelmorSocket::OnTest(const std::u16string& text) { SendText(std::u16string(protocol::kEcho.wide) + text); }

void CVelmorSocket::OnGet(const std::u16string& catalogFileName) {
  catalogFileName_ = catalogFileName;
  // Every request is a catalog of its own: its history row first, then a
  // queue emptied of the last request's replies before the scan adds any.
  AddHistoryRow(app::kHistoryCatalogSent);
  replyQueue_.clear();
  scanStep_ = host_.BeginCatalogScan(*this, catalogFileName_);
  ScanSlice();
}

void CVelmorSocket::OnReget(const std::u16string& catalogFileName) { catalogFileName_ = catalogFileName; }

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
      host_.ReportError(PeerAddress(), app::kErrorCatalogNotWritten + catalogFileName_);
      break;
    case catalog::ScanOutcome::LibraryFileUnreadable:
      host_.ReportError(PeerAddress(), app::kErrorLibraryFileUnreadable + unreadableLibraryFile_);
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

void CVelmorSocket::OnNextCommand(const std::u16string&) {
  if (replyCursor_ < 0 || static_cast<std::size_t>(replyCursor_) >= replyQueue_.size()) return;
  SendText(replyQueue_[static_cast<std::size_t>(replyCursor_)]);
  ++replyCursor_;
  if (static_cast<std::size_t>(replyCursor_) == replyQueue_.size()) CloseSession();
}

void CVelmorSocket::OnMPdf(const std::u16string& request) { OnBinderRequest(request, true); }

void CVelmorSocket::OnPdf(const std::u16string& request) { OnBinderRequest(request, false); }

void CVelmorSocket::OnBinderRequest(const std::u16string& request, bool mVariant) {
  const protocol::BinderRequest fields = protocol::ReadBinderRequest(request);
  mVariant_ = mVariant;
  catalogFileName_ = fields.catalogFileName;
  exportPeer_ = PeerAddress();
  exportRunning_ = true;
  host_.StartExport(*this, exporting::ExportRequest{catalogFileName_}, fields.binderId);
}

void CVelmorSocket::OnExportDone(FinishedExport finished) {
  exportRunning_ = false;
  // The export's own row, whenever it got as far as the combine.
  if (finished.result.binderEntry) host_.AddBinderRow(exportPeer_, *finished.result.binderEntry);
  if (finished.result.path.empty()) {
    RefuseTransfer();
  } else if (!clientGone_) {
    // A client that has left gets no file: the open one closes unsent.
    BeginTransfer(std::move(finished));
  }
  EndLongCommand();
}

void CVelmorSocket::BeginTransfer(FinishedExport finished) {
  transferFile_.reset();
  const std::u16string& path = finished.result.path;
  if (!finished.file) return RefuseUnsendableFile(app::kErrorTransferFileNotOpened + path);
  // The announcement carries a 32-bit length: a file it cannot express is
  // refused as if the export had failed.
  const std::optional<std::int64_t> length = finished.file->Size();
  if (!length || *length > INT32_MAX) return RefuseUnsendableFile(app::kErrorTransferFileTooLarge + path);
  transferFile_ = std::move(finished.file);
  AnnounceTransfer(*length);
  transferState_ = TransferState::kBetweenChunks;
}

void CVelmorSocket::RefuseUnsendableFile(const std::u16string& error) {
  host_.ReportError(exportPeer_, error);
  RefuseTransfer();
}

void CVelmorSocket::RefuseTransfer() {
  AnnounceTransfer(0);
  host_.AddBinderRow(exportPeer_, app::kHistorySendFailed);
}

void CVelmorSocket::AnnounceTransfer(std::int64_t length) {
  SendRaw(Ascii(mVariant_ ? protocol::kMSendPdf.ascii : protocol::kSendPdf.ascii, length));
}

void CVelmorSocket::OnNext(const std::u16string&) {
  switch (transferState_) {
    case TransferState::kChunkAnnounced:
      SendAnnouncedChunk();
      return;
    case TransferState::kNoFileAnnounced:
      transferState_ = TransferState::kBetweenChunks;
      return;
    case TransferState::kBetweenChunks:
      if (transferFile_) {
        AnnounceNextChunk();
      } else {
        AnnounceNoFile();
      }
      return;
  }
}

void CVelmorSocket::SendAnnouncedChunk() {
  SendRaw(std::string_view(chunkBuffer_.data(), announcedLength_));
  transferState_ = TransferState::kBetweenChunks;
}

void CVelmorSocket::AnnounceNextChunk() {
  const std::optional<std::size_t> read = transferFile_->Read(chunkBuffer_.data(), chunkBuffer_.size());
  if (!read) {
    // Nothing goes to the client for this "NEXT"; the transfer stays where it was.
    host_.ReportError(PeerAddress(), app::kErrorTransferFileNotRead);
    return;
  }
  if (*read == 0) return EndTransfer();
  announcedLength_ = *read;
  transferState_ = TransferState::kChunkAnnounced;
  SendRaw(Ascii(protocol::kSendData.ascii, static_cast<long long>(announcedLength_)));
}

void CVelmorSocket::AnnounceNoFile() {
  // A "NEXT" with no file to send is answered with the length -1; the
  // "NEXT" that a client sends for its bytes is then answered with nothing.
  transferState_ = TransferState::kNoFileAnnounced;
  SendRaw(Ascii(protocol::kSendData.ascii, -1));
}

void CVelmorSocket::EndTransfer() {
  SendRaw(mVariant_ ? protocol::kMEndPdf.ascii : protocol::kEndPdf.ascii);
  transferFile_.reset();
  CloseSession();
}

void CVelmorSocket::OnCancel(const std::u16string&) {
  transferFile_.reset();
  host_.AddBinderRow(PeerAddress(), app::kHistorySendCancelled);
  CloseSession();
}

}  // namespace velmor::server
