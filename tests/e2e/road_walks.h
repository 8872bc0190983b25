// The client's whole road, walked with the test's expectations against a
// running server program, whichever program and platform it is: both the
// Linux program and the desktop program are held to the same walks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace velmor::test {

struct ServedProgram {
  std::uint16_t port = 0;
  // The folder the program runs from: its DATA and PDF folders are there.
  std::filesystem::path programFolder;
  // How many rows of the program's connection history contain the text
  // (UTF-8), as of now.
  std::function<std::size_t(const std::string& text)> historyRows;
};

// The library must hold at least six binders with pages: authentication,
// the catalog with every NEXTCMD, "pdf" and "Mpdf" downloads of every binder
// (each equal to the server's temp.pdf, pages in order), and a cancelled
// transfer, each with its history rows.
void WalkWholeRoad(const ServedProgram& program);

// Two clients with catalogs of their own, each walking the catalog and
// downloading a binder at the same time.
void WalkTwoCatalogsAtOnce(const ServedProgram& program);

// Clients that all name one catalog each download a different binder at the
// same moment, in rounds, while other clients walk catalogs of their own;
// every client on loopback. Each download must show the pages of the binder
// it asked for (the texts that the sample library writes on them); each catalog
// walk must be the catalog as walked alone. The library must be a sample
// library whose first `downloaders` binders (in catalog order) have
// distinct names and `pagesPerBinder` numbered pages each.
struct SharedCatalogLoad {
  int pagesPerBinder = 0;
  int downloaders = 0;  // at once in each round, each with a binder of its own
  int rounds = 0;
  int fetchers = 0;  // in all, spread over the rounds
};
void WalkSharedCatalogUnderLoad(const ServedProgram& program, const SharedCatalogLoad& load);

}  // namespace velmor::test
