// Files inside a directory that is held open (an output directory, a folder of the output
// root): a small file read whole, a long one read line by line, the names listed, a file of the
// user removed. Every name is one component looked up relative to the directory's descriptor
// and never through a symbolic link, so that what is read or removed is what lies in the
// directory that was opened. Nothing here prints; failures come back as nothing, false or an
// errno value.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace brimlet::platform {

// Opens the regular file `name` in the directory (a descriptor of it, O_PATH or not) for
// reading, not through a link and without waiting for a FIFO. An empty descriptor, with errno
// set, when it cannot be opened (ENOENT, ELOOP for a link, ...) or is not a regular file
// (EINVAL).
FileDescriptor openRegularFileAt(int directory, const char* name);

// The first bytes of the file, at most `most` of them; nothing when a read fails. Throws
// std::bad_alloc when memory runs out.
std::optional<std::string> readAtMost(const FileDescriptor& file, std::size_t most);

// The whole regular file `name` in the directory when it holds at most `most` bytes; nothing
// when it cannot be opened or read, is no regular file or is longer. Throws std::bad_alloc.
std::optional<std::string> readSmallFileAt(int directory, const char* name, std::size_t most);

// Calls line(text) for every line of the file from where it stands, in order, each without its
// line feed (a last line without one included), reading a block at a time so that a long file
// is never held whole. false when a read fails (the lines before it were given). Throws
// std::bad_alloc when memory for a line runs out.
bool forEachLine(const FileDescriptor& file, const std::function<void(std::string_view)>& line);

// The names in the directory, "." and ".." left out, in the order the system lists them;
// nothing when it cannot be read. Throws std::bad_alloc.
std::optional<std::vector<std::string>> namesInDirectory(int directory);

// Removes `name` from the directory when it is a regular file that belongs to the user running
// the process; a link of that name is never followed (nor removed), and nothing else is
// touched. 0 when it is gone, ENOENT when nothing has the name, EPERM when it is no regular
// file of the user, or the errno of the failed removal.
int removeOwnFileAt(int directory, const char* name);

}  // namespace brimlet::platform
