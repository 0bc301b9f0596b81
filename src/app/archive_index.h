// The archive's gallery at the output root (render/archive_gallery.h), as a run with --gallery
// that names a root (-o, or a tree with -r) writes it after its last collection: every
// collection directory below the root that holds a collection's manifest, found by a walk that
// never follows a link and skips hidden names (platform::foldersHoldingFile), whichever run
// wrote it, so that runs into one root make one archive. What stands at the root under the
// names of its files is replaced only when the program wrote it (or it is empty): a page with
// the program's mark, a manifest of the archive's form. Nothing here prints: the driver says
// what comes back.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "render/gallery.h"

namespace brimlet::app {

// The first of the root's files that the program did not write, by its name at the root
// ("index.html"), or nothing when every file the archive's gallery would replace is its own or
// absent. A file that cannot be read counts as not the program's.
std::optional<std::string> foreignRootFile(const std::string& root);

// What the archive's gallery became.
struct ArchiveWritten {
  std::vector<render::GalleryFileFailure> failures;  // files that could not be written
  std::size_t pagesRemoved = 0;  // pages of a longer earlier archive (with pruning)
};

// Walks the root for its collections, reads each one's manifest and writes the root's pages and
// its manifest as one set (platform::FileSet), unless every file holds its bytes already.
// sources: the inputs of the collections this run
// converted, by their path below the root; collections of earlier runs keep the source the
// root's earlier manifest gave them. With pruning, the root's pages beyond the new ones that
// the program wrote are removed. Nothing is written when the root is no directory. Throws
// std::bad_alloc when memory runs out.
ArchiveWritten writeArchiveIndex(const std::string& root,
                                 const std::map<std::string, std::string>& sources, bool pruning);

}  // namespace brimlet::app
