// The metadata marker: a hidden file beside each handled document holding
// the checksum of the content that was handled.
#pragma once

#include <string>
#include <string_view>

#include "errors/errors.hpp"
#include "impl/filesystem/file/file.hpp"

namespace dorvane::impl::filesystem::metadata {

// How a path is split into directory and last element.
//  Windows: "\" and "/" both separate, a volume such as "C:" stays with the
//           directory, and the result is cleaned with "\" separators.
//  Posix:   "/" separates; the directory part is kept byte for byte, since
//           "\" is an ordinary name character and lexically resolving ".."
//           would be wrong across symbolic links.
enum class PathRules { Windows, Posix };

#ifdef _WIN32
inline constexpr PathRules kNativePathRules = PathRules::Windows;
#else
inline constexpr PathRules kNativePathRules = PathRules::Posix;
#endif

// The marker path of `path` under the given rules: ".metadata" appended and
// a point put in front of the last element (C:\Notas\nota1.xml ->
// C:\Notas\.nota1.xml.metadata). Pure: touches no file.
std::string CreatePathFor(PathRules rules, std::string_view path);
// The marker path of `path` under this system's rules.
std::string CreatePath(std::string_view path);

// Whether the marker of the file exists.
bool Exists(const std::string& name);
bool Exists(const file::File& f);
// Creates the file's marker exclusively, holding `checksum`, and hides it.
// Op "metadata.New".
// When created is given, it tells whether this call created the marker (a
// marker that then failed to be hidden is this caller's to remove).
error New(const std::string& name, std::string_view checksum, bool* created = nullptr);
error New(const file::File& f, std::string_view checksum, bool* created = nullptr);
// Deletes the marker of the file at `path`; a missing marker is an error.
// Op "metadata.Remove".
error Remove(const std::string& path);

}  // namespace dorvane::impl::filesystem::metadata
