#include "app/pipeline.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <utility>

#include "platform/processors.h"

namespace brimlet::app {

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

Pipeline::Pipeline(const render::GlyphMetrics& metrics, const image::OutputForm& form,
                   RunObserver& observer, std::uint32_t threads, std::uint64_t budget)
    : metrics_(metrics),
      form_(form),
      observer_(observer),
      pool_(*this, threads, budget, kPicturesPerThread, kMostJobs) {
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

std::uint64_t Pipeline::work(ConversionJob& job, std::size_t thread) {
  EntryJob& entry = std::get<EntryJob>(job);
  render::Picture& picture = entry.picture;
  if (render::GlyphCache* glyphs = glyphCache(thread)) {
    render::drawPicture(picture, *glyphs, entry.collection->entries[picture.position], form_);
  } else {
    picture.outcome = render::Outcome::NoMemory;
  }
  render::encodePicture(entry.picture, form_);  // NoMemory also when memory runs out
  // On a worker the pictures beside it may have taken the memory: it keeps its text, to be drawn
  // and encoded again at its release, alone.
  if (picture.outcome == render::Outcome::NoMemory && thread != pool_.callingThread()) return 0;
  entry.collection.reset();  // its text is drawn; the last picture drawn lets it go
  // The calling thread writes at the release; so does a directory that waits for earlier files.
  if (thread != pool_.callingThread() && !entry.directory->writeInOrder)
    render::writePicture(entry.picture, entry.directory->opened);
  return entry.picture.stream.size();
}

void Pipeline::release(ConversionJob& job) {
  if (const FileJob* file = std::get_if<FileJob>(&job)) {
    observer_.fileStarted({file->input, file->number, file->count, file->directory});
    return;
  }
  if (const DecodedJob* decoded = std::get_if<DecodedJob>(&job)) {
    observer_.fileDecoded({decoded->input, decoded->directory, decoded->decoding});
    return;
  }
  if (const LeftOutJob* left = std::get_if<LeftOutJob>(&job)) {
    observer_.inputLeftOut({left->input, left->directory, left->why, left->skipped, left->error});
    return;
  }
  if (const CollectionJob* done = std::get_if<CollectionJob>(&job)) {
    observer_.collectionDone({done->input, done->directory->path, &done->directory->opened,
                              done->entryCount, done->title,
                              done->fingerprint ? &*done->fingerprint : nullptr, done->drawing});
    return;
  }
  if (const UpToDateJob* same = std::get_if<UpToDateJob>(&job)) {
    observer_.collectionUpToDate({same->input, same->directory});
    return;
  }
  EntryJob& entry = std::get<EntryJob>(job);
  if (entry.picture.outcome == render::Outcome::NoMemory && entry.collection) {
    // Drawn and encoded again while no worker works; a second failure leaves the picture out.
    pool_.runAlone([&] { redraw(entry); });
    entry.collection.reset();
  }
  // A picture that no worker wrote is written now, in its turn.
  if (!entry.picture.failed() && !entry.picture.stream.empty())
    render::writePicture(entry.picture, entry.directory->opened);
  observer_.entryDone(
      {entry.directory->path, entry.entryCount, &entry.picture, entry.words.get()});
}

void Pipeline::redraw(EntryJob& entry) {
  render::Picture& picture = entry.picture;
  picture.outcome = render::Outcome::Written;
  picture.capture = {};
  render::GlyphCache* glyphs = glyphCache(pool_.callingThread());
  if (glyphs == nullptr) {
    picture.outcome = render::Outcome::NoMemory;
    return;
  }
  render::drawPicture(picture, *glyphs, entry.collection->entries[picture.position], form_);
  render::encodePicture(picture, form_);
}

void Pipeline::convertFile(const InputFile& input) {
  pool_.submitDone(FileJob{input.name(), input.number, input.count, input.directory});
  // With a drawing: the bytes' fingerprint, and the directory when it exists, opened to read its
  // stamp. A stamp of this very conversion ends the reading.
  std::optional<InputFingerprint> fingerprint;
  platform::PictureDirectory existing;
  bool upToDate = false;
  const auto look = [&](const platform::FileContent& bytes) {
    fingerprint = fingerprintOf(bytes.bytes(), bytes.byteCount);
    if (!platform::pathIsDirectory(input.directory.c_str()) ||
        platform::openPictureDirectory(input.directory.c_str(), existing) != 0)
      return true;  // no stamp to read; the directory is made or reported as it is without one
    const std::optional<std::string> stamp = readStamp(existing);
    if (!stamp) return true;
    upToDate = stampMatches(*stamp, input.drawing, *fingerprint, pruning_);
    return !upToDate;
  };
  std::unique_ptr<collection::ArtCollection> art;
  collection::SkippedInput skipped;
  const platform::FileAt source = input.folder >= 0
                                      ? platform::FileAt(input.folder, input.nameInFolder.c_str())
                                      : platform::FileAt(input.path.c_str());
  try {
    art = collection::readInput(source, skipped, encoding_,
                                input.drawing.empty() ? collection::InputLook() : look);
  } catch (const std::bad_alloc&) {
    art.reset();  // the file is skipped, the run goes on
    skipped = {collection::SkippedInput::Why::NoMemory};
  }
  if (upToDate) {
    pool_.submitDone(UpToDateJob{input.name(), input.directory});
    return;
  }
  if (!art) {
    // The walk saw a regular file of that name; a link there now was put in its place.
    const bool link = !source.followLinks &&
                      skipped.why == collection::SkippedInput::Why::Unreadable &&
                      skipped.error == ELOOP;
    pool_.submitDone(LeftOutJob{
        input.name(), input.directory,
        link ? InputLeftOut::Why::ReplacedByLink : InputLeftOut::Why::Unreadable, skipped, 0});
    return;
  }
  pool_.submitDone(DecodedJob{input.name(), input.directory, art->decoding});
  std::shared_ptr<const OpenDirectory> directory =
      existing.descriptor ? useDirectory(input.directory, std::move(existing))
                          : openDirectory(input.directory, input.name());
  if (!directory) return;
  CollectionJob end{input.name(), directory, art->entryCount, {}, std::move(fingerprint),
                    input.drawing.empty() ? std::string() : input.drawing};
  convertInto(std::move(art), std::move(directory), std::move(end));
}

void Pipeline::convertCollection(std::shared_ptr<const collection::ArtCollection> art,
                                 const std::string& directoryPath, const std::string& input) {
  std::shared_ptr<const OpenDirectory> directory = openDirectory(directoryPath, input);
  if (!directory) return;
  CollectionJob end{input, directory, art->entryCount, {}, std::nullopt, {}};
  convertInto(std::move(art), std::move(directory), std::move(end));
}

void Pipeline::convertInto(std::shared_ptr<const collection::ArtCollection> art,
                           std::shared_ptr<const OpenDirectory> directory, CollectionJob end) {
  // A stamp of an earlier conversion goes before anything is written into the directory, with
  // or without --update, so that no stamp ever speaks for pictures of another conversion.
  removeStamp(directory->opened);
  for (std::uint64_t n = 0; n < art->entryCount; ++n) {
    EntryJob job;
    job.picture.position = n;
    job.entryCount = art->entryCount;
    job.directory = directory;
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
  pool_.submitDone(LeftOutJob{input, directory, why, {}, error});
}

std::shared_ptr<const OpenDirectory> Pipeline::openDirectory(const std::string& directoryPath,
                                                             const std::string& input) {
  platform::PictureDirectory opened;
  const int error = platform::openPictureDirectory(directoryPath.c_str(), opened);
  if (error != 0) {
    pool_.submitDone(
        LeftOutJob{input, directoryPath, InputLeftOut::Why::DirectoryFailed, {}, error});
    return nullptr;
  }
  return useDirectory(directoryPath, std::move(opened));
}

std::shared_ptr<const OpenDirectory> Pipeline::useDirectory(const std::string& directoryPath,
                                                            platform::PictureDirectory opened) {
  auto directory = std::make_shared<OpenDirectory>();
  directory->path = directoryPath;
  directory->opened = std::move(opened);
  directory->writeInOrder = pool_.anyInFlight([&](const ConversionJob& job) {
    const EntryJob* entry = std::get_if<EntryJob>(&job);
    return entry != nullptr && entry->directory->path == directoryPath;
  });
  return directory;
}

void Pipeline::submitEntry(EntryJob job) {
  const std::uint64_t position = job.picture.position;
  try {
    render::GlyphCache* glyphs = glyphCache(pool_.callingThread());
    if (glyphs == nullptr) throw std::bad_alloc();
    std::optional<std::string> name;
    if (naming_ == render::PictureNaming::EntryNames)
      name = render::entryName(*job.collection, position);
    job.picture = render::planPicture(*glyphs, job.collection->entries[position], form_,
                                      job.directory->path, position, name);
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
