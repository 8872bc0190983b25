// The whole road of the portable client, walked over loopback against a
// running server program: authentication, the catalog with every NEXTCMD,
// and binder downloads with NEXT until the end word.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmor::test {

class TestClient;

struct CatalogWalk {
  std::string duringScan;           // what came before the answer to "get"
  std::vector<std::string> frames;  // the answers to NEXTCMD, in order
  bool serverClosed = false;        // after the last one
};

// "get" and every NEXTCMD until the server closes.
CatalogWalk WalkCatalog(std::uint16_t port, const std::string& catalogName);
// The same on a connection already made.
CatalogWalk WalkCatalog(TestClient& client, const std::string& catalogName);

struct Download {
  std::string announce;  // "SENDPDF<n>" or "MSENDPDF<n>"
  std::string bytes;
  std::string end;  // the end word
  bool serverClosed = false;
};

// "pdf" (or "Mpdf") with the binder id and the catalog name, then NEXT until the end word.
std::optional<Download> DownloadBinder(std::uint16_t port, int binderId, const std::string& catalogName, bool mVariant);
// The same on a connection already made.
Download DownloadBinder(TestClient& client, int binderId, const std::string& catalogName, bool mVariant);

// Binder ids of the binders that the catalog frames announce (reply 402).
std::vector<int> BinderIds(const std::vector<std::string>& frames, const std::vector<std::string>& names);

// The page texts of a PDF, in page order (the text that each page shows).
std::vector<std::string> PageTexts(const std::string& pdfBytes);

// Whether the sample library's page texts ("binder <name> page <n>[ hagaki
// <k>]") come in ascending page number, postcards after their page's number.
bool InPageOrder(const std::vector<std::string>& texts);

// A whole file's bytes (empty when it cannot be read).
std::string ReadWholeFile(const std::filesystem::path& path);

}  // namespace velmor::test
