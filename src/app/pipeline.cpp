#include "app/pipeline.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <utility>

#include "platform/processors.h"
#include "platform/threads.h"
#include "render/picture_names.h"

namespace brimlet::app {

namespace {

// The room a worker's glyph cache takes: its faces over the shared font bytes and the glyphs it
// has drawn, far less than this for the fonts the art is drawn in.
constexpr std::uint64_t kGlyphCacheRoom = std::uint64_t{1} << 20;

// The share of the room under a limit that the workers may take beside their pictures.
constexpr std::uint64_t kThreadShare = 16;

// What reading an input file gave: its collection, or why there is none; with a drawing, the
// fingerprint of its bytes, its directory when that exists (opened to read the stamp there) and
// whether that stamp is of this very conversion, which ends the reading.
struct FileRead {
  std::unique_ptr<collection::ArtCollection> art;
  collection::SkippedInput skipped;
  bool replacedByLink = false;  // a file of a tree that is a symbolic link now
  std::optional<InputFingerprint> fingerprint;
  platform::PictureDirectory existing;
  bool upToDate = false;
};

// Reads the input (collection::readInput, in `encoding` if any); a stamp of a pruned directory
// only counts when the run prunes.
FileRead readFile(const InputFile& input, const std::optional<collection::TextEncoding>& encoding,
                  bool pruning) {
  FileRead read;
  const auto look = [&](const platform::FileContent& bytes) {
    read.fingerprint = fingerprintOf(bytes.bytes(), bytes.byteCount);
    if (!platform::pathIsDirectory(input.directory.c_str()) ||
        platform::openPictureDirectory(input.directory.c_str(), read.existing, isOwnFileName) != 0)
      return true;  // no stamp to read; the directory is made or reported as it is without one
    const std::optional<std::string> stamp = readStamp(read.existing);
    if (!stamp) return true;
    read.upToDate = stampMatches(*stamp, input.drawing, *read.fingerprint, pruning);
    return !read.upToDate;
  };
  const platform::FileAt source = input.folder >= 0
                                      ? platform::FileAt(input.folder, input.nameInFolder.c_str())
                                      : platform::FileAt(input.path.c_str());
  try {
    read.art = collection::readInput(source, read.skipped, encoding,
                                     input.drawing.empty() ? collection::InputLook() : look);
  } catch (const std::bad_alloc&) {
    read.art.reset();  // the file is skipped, the run goes on
    read.skipped = {collection::SkippedInput::Why::NoMemory};
  }
  // The walk saw a regular file of that name; a link there now was put in its place.
  read.replacedByLink = !read.art && !source.followLinks &&
                        read.skipped.why == collection::SkippedInput::Why::Unreadable &&
                        read.skipped.error == ELOOP;
  return read;
}

}  // namespace

std::uint64_t memoryBudgetFor(std::uint64_t physicalBytes, std::optional<std::uint64_t> room) {
  constexpr std::uint64_t kMost = std::uint64_t{2} << 30;
  constexpr std::uint64_t kLeast = std::uint64_t{64} << 20;
  const std::uint64_t physical = std::clamp(physicalBytes / 4, kLeast, kMost);
  // Under an address space limit (ulimit -v, RLIMIT_DATA) the pictures in flight, each with the
  // array its stream is encoded into, and the threads' stacks must fit what the limit leaves.
  if (room) return std::min(physical, *room / 4);
  return physical;
}

std::uint64_t memoryBudget() {
  return memoryBudgetFor(platform::physicalMemoryBytes(), platform::addressSpaceRoom());
}

std::uint64_t workerAddressSpace() {
  return platform::threadAddressSpace(kWorkerStackBytes) + kGlyphCacheRoom;
}

std::uint32_t threadsWithinLimit(std::uint32_t wanted) {
  const std::optional<std::uint64_t> room = platform::addressSpaceRoom();
  if (!room) return wanted;
  const std::uint64_t most = *room / kThreadShare / workerAddressSpace();
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(most, 1, std::max(wanted, 1u)));
}

bool isOwnFileName(std::string_view name) {
  return render::isPictureFileName(name) || render::galleryPageNumber(name).has_value() ||
         name == render::kGalleryManifestName || name == kStampName;
}

Pipeline::Pipeline(const render::GlyphMetrics& metrics, const image::OutputForm& form,
                   RunObserver& observer, std::uint32_t threads, std::uint64_t budget)
    : metrics_(metrics),
      form_(form),
      observer_(observer),
      pool_(*this, threadsWithinLimit(threads), budget, kPicturesPerThread, kMostJobs,
            kWorkerStackBytes) {
  caches_.resize(pool_.callingThread() + 1);
}

Pipeline::~Pipeline() {
  finish();
}

void Pipeline::finish() {
  pool_.finish();
}

render::GlyphCache* Pipeline::glyphCache(std::size_t thread) {
  std::unique_ptr<render::GlyphCache>& cache = caches_[thread];
  if (!cache) {
    try {
      cache = std::make_unique<render::GlyphCache>(metrics_);
    } catch (const std::bad_alloc&) {
      return nullptr;  // made again for the next picture
    }
  }
  return cache.get();
}

void Pipeline::drawAndEncode(EntryJob& entry, std::size_t thread) {
  render::Picture& picture = entry.picture;
  if (render::GlyphCache* glyphs = glyphCache(thread)) {
    render::drawPicture(picture, *glyphs, entry.collection->entries[picture.position], form_);
  } else {
    picture.outcome = render::Outcome::NoMemory;
  }
  render::encodePicture(picture, form_);  // NoMemory also when memory runs out
}

std::uint64_t Pipeline::work(ConversionJob& job, std::size_t thread) {
  EntryJob& entry = std::get<EntryJob>(job);
  drawAndEncode(entry, thread);
  // On a worker the pictures beside it may have taken the memory: it is drawn and encoded again
  // at its release, alone.
  if (entry.picture.outcome == render::Outcome::NoMemory && thread != pool_.callingThread()) {
    entry.redraw = true;
    return 0;
  }
  // The calling thread writes at the release; so does a directory that waits for earlier files.
  if (thread != pool_.callingThread() && !entry.file->writeInOrder)
    render::writePicture(entry.picture, entry.file->opened);
  return entry.picture.stream.size();
}

template <class Tell>
void Pipeline::tell(const Tell& event) {
  try {
    event();
  } catch (const std::bad_alloc&) {
    observer_.eventLost();
  }
}

void Pipeline::release(ConversionJob& job) {
  if (const FileJob* file = std::get_if<FileJob>(&job)) {
    const InputRecord& record = *file->file;
    tell([&] {
      observer_.fileStarted({record.input, record.number, record.count, record.directory});
    });
    return;
  }
  if (const DecodedJob* decoded = std::get_if<DecodedJob>(&job)) {
    const InputRecord& record = *decoded->file;
    tell([&] { observer_.fileDecoded({record.input, record.directory, decoded->decoding}); });
    return;
  }
  if (const LeftOutJob* left = std::get_if<LeftOutJob>(&job)) {
    const InputRecord& record = *left->file;
    tell([&] {
      observer_.inputLeftOut(
          {record.input, record.directory, left->why, left->skipped, left->error});
    });
    return;
  }
  if (const CollectionJob* done = std::get_if<CollectionJob>(&job)) {
    const InputRecord& record = *done->file;
    tell([&] {
      observer_.collectionDone({record.input, record.directory, &record.opened, done->entryCount,
                                done->title, done->fingerprint ? &*done->fingerprint : nullptr,
                                record.drawing});
    });
    return;
  }
  if (const UpToDateJob* same = std::get_if<UpToDateJob>(&job)) {
    const InputRecord& record = *same->file;
    tell([&] { observer_.collectionUpToDate({record.input, record.directory}); });
    return;
  }
  EntryJob& entry = std::get<EntryJob>(job);
  if (entry.redraw) {
    // Drawn and encoded again while no worker works; then with no worker at all and nothing
    // held for the pictures after it; a third failure leaves the picture out.
    pool_.runAlone([&] { redraw(entry); });
    if (entry.picture.outcome == render::Outcome::NoMemory)
      pool_.runWithoutWorkers([&] {
        giveBackForAlone(entry);
        redraw(entry);
      });
  }
  entry.collection.reset();
  // A picture that no worker wrote is written now, in its turn.
  if (!entry.picture.failed() && !entry.picture.stream.empty())
    render::writePicture(entry.picture, entry.file->opened);
  tell([&] {
    observer_.entryDone(
        {entry.file->directory, entry.entryCount, &entry.picture, entry.words.get()});
  });
}

void Pipeline::redraw(EntryJob& entry) {
  render::Picture& picture = entry.picture;
  picture.outcome = render::Outcome::Written;
  picture.capture = {};
  picture.stream = {};
  drawAndEncode(entry, pool_.callingThread());
}

void Pipeline::giveBackForAlone(const EntryJob& entry) {
  for (std::size_t thread = 0; thread < pool_.callingThread(); ++thread)
    caches_[thread].reset();
  pool_.forEachDone([&](ConversionJob& job) {
    EntryJob* later = std::get_if<EntryJob>(&job);
    if (later == nullptr || later == &entry || later->redraw || later->picture.failed()) return;
    // Not yet written (its file waits for its turn): drawn again at its release.
    if (!later->picture.stream.empty()) {
      later->picture.stream = {};
      later->redraw = true;
    }
  });
}

std::shared_ptr<InputRecord> Pipeline::recordOf(const std::string& input, std::size_t number,
                                                std::size_t count, const std::string& directory,
                                                const std::string& drawing) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      auto record = std::make_shared<InputRecord>();
      record->input = input;
      record->number = number;
      record->count = count;
      record->directory = directory;
      record->drawing = drawing;
      return record;
    } catch (const std::bad_alloc&) {
      pool_.finish();  // what is in flight gives its memory back
    }
  }
  return nullptr;
}

void Pipeline::convertFile(const InputFile& input) {
  const std::shared_ptr<InputRecord> record =
      recordOf(input.name(), input.number, input.count, input.directory, input.drawing);
  if (!record) {
    // Nothing is in flight any more: told here, in its turn.
    tell([&] {
      observer_.fileStarted({input.name(), input.number, input.count, input.directory});
    });
    tell([&] {
      observer_.inputLeftOut({input.name(),
                              input.directory,
                              InputLeftOut::Why::Unreadable,
                              {collection::SkippedInput::Why::NoMemory},
                              0});
    });
    return;
  }
  pool_.submitDone(FileJob{record});
  FileRead read = readFile(input, encoding_, pruning_);
  if (read.upToDate) {
    pool_.submitDone(UpToDateJob{record});
    return;
  }
  if (!read.art) {
    pool_.submitDone(LeftOutJob{
        record,
        read.replacedByLink ? InputLeftOut::Why::ReplacedByLink : InputLeftOut::Why::Unreadable,
        read.skipped, 0});
    return;
  }
  pool_.submitDone(DecodedJob{record, read.art->decoding});
  if (read.existing.descriptor) {
    useDirectory(record, std::move(read.existing));
  } else if (!openDirectory(record)) {
    return;
  }
  CollectionJob end{record, read.art->entryCount, {}, std::move(read.fingerprint)};
  convertInto(std::move(read.art), record, std::move(end));
}

void Pipeline::convertCollection(std::shared_ptr<const collection::ArtCollection> art,
                                 const std::string& directoryPath, const std::string& input) {
  const std::shared_ptr<InputRecord> record = recordOf(input, 1, 1, directoryPath);
  if (!record) {
    tell([&] {
      observer_.inputLeftOut({input,
                              directoryPath,
                              InputLeftOut::Why::Unreadable,
                              {collection::SkippedInput::Why::NoMemory},
                              0});
    });
    return;
  }
  if (!openDirectory(record)) return;
  CollectionJob end{record, art->entryCount, {}, std::nullopt};
  convertInto(art, record, std::move(end));
}

void Pipeline::convertInto(const std::shared_ptr<const collection::ArtCollection>& art,
                           const std::shared_ptr<const InputRecord>& record, CollectionJob end) {
  // A stamp of an earlier conversion goes before anything is written into the directory, with
  // or without --update, so that no stamp ever speaks for pictures of another conversion.
  removeStamp(record->opened);
  for (std::uint64_t n = 0; n < art->entryCount; ++n) {
    EntryJob job;
    job.picture.position = n;
    job.entryCount = art->entryCount;
    job.file = record;
    if (keepWords_) {
      try {
        job.words = std::make_unique<render::GalleryEntry>(render::galleryEntry(*art, n));
      } catch (const std::bad_alloc&) {
        job.words.reset();  // the entry is told without its words
      }
    }
    job.collection = art;
    submitEntry(std::move(job));
  }
  if (keepWords_) {
    try {
      end.title = render::collectionTitle(*art);
    } catch (const std::bad_alloc&) {
      end.title.clear();  // the page is headed by the file's name
    }
  }
  // The end of a collection is no work: it sends on no picture that waits for a second one.
  pool_.submitDone(std::move(end), /*startsWork=*/false);
}

void Pipeline::leaveOut(const std::string& input, InputLeftOut::Why why,
                        const std::string& directory, int error) {
  const std::shared_ptr<InputRecord> record = recordOf(input, 1, 1, directory);
  if (!record) {
    tell([&] { observer_.inputLeftOut({input, directory, why, {}, error}); });
    return;
  }
  pool_.submitDone(LeftOutJob{record, why, {}, error});
}

bool Pipeline::openDirectory(const std::shared_ptr<InputRecord>& record) {
  platform::PictureDirectory opened;
  const int error =
      platform::openPictureDirectory(record->directory.c_str(), opened, isOwnFileName);
  if (error != 0) {
    pool_.submitDone(LeftOutJob{record, InputLeftOut::Why::DirectoryFailed, {}, error});
    return false;
  }
  useDirectory(record, std::move(opened));
  return true;
}

void Pipeline::useDirectory(const std::shared_ptr<InputRecord>& record,
                            platform::PictureDirectory opened) {
  record->opened = std::move(opened);
  record->writeInOrder = pool_.anyInFlight([&](const ConversionJob& job) {
    const EntryJob* entry = std::get_if<EntryJob>(&job);
    return entry != nullptr && entry->file->directory == record->directory;
  });
}

void Pipeline::submitEntry(EntryJob job) {
  const std::uint64_t position = job.picture.position;
  try {
    render::GlyphCache* glyphs = glyphCache(pool_.callingThread());
    if (glyphs == nullptr) throw std::bad_alloc();
    // The name the gallery's words hold already, when they are kept.
    std::optional<std::string> name;
    if (naming_ == render::PictureNaming::EntryNames)
      name = job.words ? job.words->name : render::entryName(*job.collection, position);
    job.picture = render::planPicture(*glyphs, job.collection->entries[position], form_,
                                      job.file->directory, position, name);
  } catch (const std::bad_alloc&) {
    job.picture = render::Picture();  // memory ran out for this picture: the next one may fit
    job.picture.position = position;
    job.picture.outcome = render::Outcome::NoMemory;
  }
  if (job.picture.failed()) {
    job.collection.reset();
    return pool_.submitDone(std::move(job));
  }
  const std::uint64_t bytes = render::drawingBytes(job.picture, form_);
  pool_.submitWork(std::move(job), bytes);
}

}  // namespace brimlet::app
