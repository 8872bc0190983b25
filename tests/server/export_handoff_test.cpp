// What the export worker hands back to the loop thread, with the loop held
// back until the worker has gone on to later exports: each client receives
// the file that its own export combined, whatever came after it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/connection_history.h"
#include "export/working_files.h"
#include "fake_server_parts.h"
#include "platform/text.h"
#include "server/finished_export.h"
#include "server/server.h"
#include "support/temp_folder.h"

namespace velmor::server {
namespace {

using test::FakeEnvironment;
using test::FakeLoop;
namespace fs = std::filesystem;

// The bytes that the export of a binder combines: different for each binder,
// longer than one chunk, so that a mix of two files shows.
std::string BinderBytes(const std::u16string& catalog, std::int32_t binderId) {
  std::string bytes = "%PDF-1.4 binder " + std::to_string(binderId) + " of " + platform::ToUtf8(catalog) + "\n";
  while (bytes.size() < 6000) bytes += "page of binder " + std::to_string(binderId) + "\n";
  return bytes;
}

class ExportHandoffTest : public ::testing::Test {
 protected:
  // An export that writes into PDF/<catalog>/temp.pdf the way the PDF tool
  // library does: the new file under a name of its own, the old one moved
  // aside (a transfer may still read it), the new one put in its place.
  ServerServices Services(std::size_t keptExports) {
    ServerServices services;
    services.workingFiles = std::make_shared<exporting::WorkingFiles>(pdfFolder_.u16string(), keptExports);
    services.exportBinder = [this](const exporting::ExportRequest& request, std::int32_t binderId) {
      const fs::path workFolder = pdfFolder_ / fs::path(request.catalogFileName);
      fs::create_directories(workFolder);
      const fs::path output = workFolder / "temp.pdf";
      const fs::path written = workFolder / "temp.pdf.tmp";
      {
        std::ofstream out(written, std::ios::binary | std::ios::trunc);
        out << BinderBytes(request.catalogFileName, binderId);
      }
      if (fs::exists(output)) {
        const fs::path aside = workFolder / ("temp.pdf." + std::to_string(++movedAside_) + ".old");
        fs::rename(output, aside);
        std::error_code ignored;
        fs::remove(aside, ignored);  // still open for a reader: it goes once the reader closes it
      }
      fs::rename(written, output);
      exporting::ExportResult result(output.u16string());
      result.workFolder = workFolder.u16string();
      result.binderEntry = u"binder " + platform::ToU16(binderId);
      return result;
    };
    return services;
  }

  // The whole transfer that the client's binder request was answered with.
  static std::string Download(FakeLoop& loop, FakeLoop::Client& client) {
    std::string received;
    for (int chunk = 0; chunk < 100; ++chunk) {
      const std::vector<std::string> announced = loop.Send(client, "NEXT");
      if (announced.size() != 1 || announced[0] == "ENDPDF") break;
      const std::vector<std::string> bytes = loop.Send(client, "NEXT");
      if (bytes.size() != 1) break;
      received += bytes[0];
    }
    return received;
  }

  velmor::test::TempFolder folder_;
  const fs::path pdfFolder_ = folder_.Path() / "PDF";
  int movedAside_ = 0;  // on the worker only
  FakeEnvironment environment_;
  app::ConnectionHistory history_{[] { return std::optional<std::tm>(std::tm{}); }};
};

TEST_F(ExportHandoffTest, EachClientReceivesItsOwnBinderWhenLaterExportsReplacedTheFile) {
  Server server(environment_, history_, Services(exporting::WorkingFiles::kKeptExports));
  FakeLoop loop(environment_, server);
  std::vector<FakeLoop::Client> clients;
  for (int binder = 1; binder <= 3; ++binder) {
    clients.push_back(loop.Connect());
    server.OnReceive(*clients.back().session, 0, "pdf0000" + std::to_string(binder) + "shared");
  }
  // Every export is done, and each later one replaced the file of the one
  // before it, before the loop takes the first result.
  ASSERT_TRUE(environment_.WaitForPosted(3));
  loop.Settle();
  for (int binder = 1; binder <= 3; ++binder) {
    FakeLoop::Client& client = clients[static_cast<std::size_t>(binder - 1)];
    const std::string expected = BinderBytes(u"shared", binder);
    ASSERT_EQ(client.wire->sent, std::vector<std::string>{"SENDPDF" + std::to_string(expected.size())}) << binder;
    EXPECT_EQ(Download(loop, client), expected) << "binder " << binder;
  }
  // What is left on disk is the last export's.
  EXPECT_EQ(folder_.ReadFile(u"PDF/shared/temp.pdf"), BinderBytes(u"shared", 3));
}

TEST_F(ExportHandoffTest, ACleanUpInTheGapLeavesTheWaitingResultItsFile) {
  // Only the most recent export keeps its working files: the second export
  // prunes the first one's folder while the first result waits for the loop.
  Server server(environment_, history_, Services(1));
  FakeLoop loop(environment_, server);
  FakeLoop::Client first = loop.Connect();
  FakeLoop::Client second = loop.Connect();
  server.OnReceive(*first.session, 0, "pdf00001early");
  server.OnReceive(*second.session, 0, "pdf00002late");
  ASSERT_TRUE(environment_.WaitForPosted(2));
  loop.Settle();
  EXPECT_EQ(Download(loop, first), BinderBytes(u"early", 1));
  EXPECT_EQ(Download(loop, second), BinderBytes(u"late", 2));
  // Its transfer over, the first folder is no longer held: the next export
  // takes it away.
  FakeLoop::Client third = loop.Connect();
  server.OnReceive(*third.session, 0, "pdf00003later");
  loop.Settle();
  EXPECT_FALSE(fs::exists(pdfFolder_ / "early" / "temp.pdf"));
  EXPECT_EQ(Download(loop, third), BinderBytes(u"later", 3));
}

TEST_F(ExportHandoffTest, ClosingTheTransferFileLetsItsFolderGoAtOnce) {
  // Two folders and room for one: the older one's files go as soon as
  // nothing holds it, however its file was closed.
  auto workingFiles = std::make_shared<exporting::WorkingFiles>(pdfFolder_.u16string(), 1);
  struct Case {
    const char* how;
    void (*close)(HeldFile&);
  } const cases[] = {
      {"reset", [](HeldFile& file) { file.reset(); }},
      {"replaced by an empty one", [](HeldFile& file) { file = HeldFile(); }},
  };
  std::uint64_t serial = 0;
  for (const Case& c : cases) {
    for (const char* name : {"held", "other"}) {
      fs::create_directories(pdfFolder_ / name);
      std::ofstream(pdfFolder_ / name / "temp.pdf", std::ios::binary) << "%PDF-1.4 " << name;
    }
    exporting::ExportResult result((pdfFolder_ / "held" / "temp.pdf").u16string());
    result.workFolder = (pdfFolder_ / "held").u16string();
    workingFiles->Exported(++serial, result.workFolder);
    FinishedExport finished = OpenFinishedExport(result, workingFiles);
    ASSERT_TRUE(finished.file) << c.how;
    // Held: a later export keeps its hands off the folder.
    workingFiles->Exported(++serial, (pdfFolder_ / "other").u16string());
    ASSERT_TRUE(fs::exists(pdfFolder_ / "held" / "temp.pdf")) << c.how;
    c.close(finished.file);
    EXPECT_FALSE(finished.file) << c.how;
    // Let go: the next clean-up takes it, while the result itself lives on.
    workingFiles->Exported(++serial, (pdfFolder_ / "other").u16string());
    EXPECT_FALSE(fs::exists(pdfFolder_ / "held" / "temp.pdf")) << c.how;
  }
}

}  // namespace
}  // namespace velmor::server
