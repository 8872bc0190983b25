/*
 * Drives a running server through the client's two conversations, the catalog walk and the binder
 * download, and then takes the results apart for checking. The port overloads connect and hand
 * over to the overloads that take a connected client, which send one command, wait for its reply
 * and record what came. The remaining helpers work on those records alone: ids from catalog
 * frames, page texts from the downloaded bytes, and the order of those texts.
 */
#include "e2e/client_road.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <fstream>
#include <utility>

#include "support/test_client.h"

namespace velmor::test {
namespace {

// The server serves one command at a time; with many clients at once a reply
// may wait behind the others' catalog scans for a long while.
constexpr std::chrono::seconds kPatience{120};

}  // namespace

CatalogWalk WalkCatalog(std::uint16_t port, const std::string& catalogName) {
  auto client = TestClient::Connect(port);
  if (!client) return {};
  return WalkCatalog(*client, catalogName);
}

CatalogWalk WalkCatalog(TestClient& client, const std::string& catalogName) {
  CatalogWalk walk;
  // The scan must be read up to its 00001 reply before the first NEXTCMD, or the leftovers would
  // be taken for catalog frames.
  client.Send("get" + catalogName);
  walk.duringScan = client.ReceiveUntil("*JxPCMD00001", kPatience);
  for (int guard = 0; guard < 100000; ++guard) {
    client.Send("NEXTCMD");
    const std::string frame = client.ReceiveReply(kPatience);
    // An empty reply ends the walk with serverClosed still false; only the 00002 frame, which is
    // itself kept in frames, leads to the wait for the close.
    if (frame.empty()) break;
    walk.frames.push_back(frame);
    if (frame == "*JxPCMD00002") {
      walk.serverClosed = client.WaitForClose(kPatience);
      break;
    }
  }
  return walk;
}

std::optional<Download> DownloadBinder(std::uint16_t port, int binderId, const std::string& catalogName,
                                       bool mVariant) {
  auto client = TestClient::Connect(port);
  if (!client) return std::nullopt;
  return DownloadBinder(*client, binderId, catalogName, mVariant);
}

Download DownloadBinder(TestClient& client, int binderId, const std::string& catalogName, bool mVariant) {
  client.SendBinderRequest(binderId, catalogName, mVariant);
  Download download;
  download.announce = client.ReceiveReply(kPatience);
  const std::string word = mVariant ? "MSENDPDF" : "SENDPDF";
  // A refusal stays readable in announce, while bytes and end remain empty and the close is not
  // awaited.
  if (download.announce.rfind(word, 0) != 0) return download;
  const long long length = std::stoll(download.announce.substr(word.size()));
  if (length == 0) return download;
  for (;;) {
    client.Send("NEXT");
    const std::string reply = client.ReceiveReply(kPatience);
    // Whatever is not SENDDATA counts as the end word, even an empty reply.
    if (reply.rfind("SENDDATA", 0) != 0) {
      download.end = reply;
      break;
    }
    // Each block takes two NEXTs: one fetches the header, this one the data. "SENDDATA512" means
    // exactly 512 bytes follow, so binary content is read by count.
    client.Send("NEXT");
    download.bytes += client.ReceiveExactly(std::stoul(reply.substr(8)), kPatience);
  }
  download.serverClosed = client.WaitForClose(kPatience);
  return download;
}

std::vector<int> BinderIds(const std::vector<std::string>& frames, const std::vector<std::string>&) {
  std::vector<int> ids;
  for (const std::string& frame : frames) {
    // "*JxPCMD00402" + label (3) + back colour (3) + id (3 or more) + ...; the
    // sample libraries keep ids below 1000.
    if (frame.rfind("*JxPCMD00402", 0) == 0 && frame.size() >= 12 + 9) ids.push_back(std::stoi(frame.substr(18, 3)));
  }
  return ids;
}

std::vector<std::string> PageTexts(const std::string& pdfBytes) {
  std::vector<std::string> texts;
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  pdf.processMemoryFile("download", pdfBytes.data(), pdfBytes.size());
  for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
    // getStreamData undoes the stream's filters, so the search below sees plain page operators.
    const std::shared_ptr<Buffer> content = page.getObjectHandle().getKey("/Contents").getStreamData();
    const std::string stream(reinterpret_cast<const char*>(content->getBuffer()), content->getSize());
    const std::size_t open = stream.find('(');
    const std::size_t close = stream.rfind(')');
    // "(binder A page 2) Tj" gives "binder A page 2". A page without an opening parenthesis still
    // adds an empty string, keeping indexes equal to page positions.
    texts.push_back(open != std::string::npos && close > open ? stream.substr(open + 1, close - open - 1) : "");
  }
  return texts;
}

bool InPageOrder(const std::vector<std::string>& texts) {
  std::pair<int, int> last{0, 0};
  for (const std::string& text : texts) {
    const std::size_t page = text.rfind(" page ");
    if (page == std::string::npos) return false;
    const int number = std::stoi(text.substr(page + 6));
    const std::size_t hagaki = text.find(" hagaki ", page);
    const int file = hagaki == std::string::npos ? 0 : std::stoi(text.substr(hagaki + 8));
    // Pairs compare by page, then postcard: (1,0), (1,1), (2,0) passes, while a repeated pair
    // fails. Gaps in the numbers are accepted.
    if (std::make_pair(number, file) <= last) return false;
    last = {number, file};
  }
  return !texts.empty();
}

std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace velmor::test
