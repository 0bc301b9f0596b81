// The observer that keeps each collection's directory in order once its conversion is done:
// with --prune it removes the pictures and gallery pages of earlier runs that this run did not
// write there, and with --update it writes the collection's stamp (app/stamp.h) last of all,
// only for a conversion that wrote every picture it had to draw and every file of its gallery.
// It also remembers which input each collection of the run came from, for the root's page. It
// lives on the pipeline's calling thread, after the gallery's writer, so that a collection's
// end reaches it when every file of the collection is written; every event goes on to the next
// observer (RelayObserver).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "app/run_observer.h"

namespace brimlet::app {

struct KeeperSetting {
  bool pruning = false;  // --prune
  bool gallery = false;  // --gallery: the pages a gallery of this many entries has are its own
  std::string root;      // the output root the directories' paths begin with
};

class ArchiveKeeper : public RelayObserver {
 public:
  ArchiveKeeper(RunObserver& next, KeeperSetting setting);

  void fileStarted(const FileStarted& event) override;
  void entryDone(const EntryDone& event) override;
  void collectionDone(const CollectionDone& event) override;
  void fileNotWritten(const FileNotWritten& event) override;
  void collectionUpToDate(const CollectionUpToDate& event) override;
  void eventLost() override;

  // The input each collection of the run was converted from (or found up to date), as the
  // run's lines name it, by the directory's path below the root; the last one wins.
  const std::map<std::string, std::string>& sources() const { return sources_; }

 private:
  void prune(const CollectionDone& event);

  KeeperSetting setting_;
  bool lost_ = false;       // a file of the current collection was not written
  bool namesKnown_ = true;  // every name the current collection claims is in written_
  // With --prune: the names of the pictures this run wrote, or meant to write, by directory,
  // for the whole run (two inputs may share a directory).
  std::map<std::string, std::set<std::string>, std::less<>> written_;
  std::map<std::string, std::string> sources_;
};

}  // namespace brimlet::app
