#pragma once
// What the PDF and CBZ writers share: the temporary file a book is written under, and its title.

#include "book/book.h"

#include <functional>
#include <string_view>

namespace book {

// Creates a temporary file in path's folder and has `write` write the whole book to it, by its
// path (`write` returns why it could not, and must report every write that failed). The file
// is then flushed to the disk (fsync) and renamed to path, replacing in one step any book
// there, and the folder is flushed too, so that once a book is reported made it survives a
// power loss, and pages removed after it never outlive it. Whatever fails or throws, the
// temporary file is removed and a book already at path stays as it was; exceptions from
// `write` pass on.
BookResult writeBookFile(const std::filesystem::path& path,
                         const std::function<std::optional<std::string>(const std::filesystem::path&)>& write);

// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string validUtf8(std::string_view text);

} // namespace book
