// Input expansion for a batch.
#include "batch/input_list.h"

#include <algorithm>
#include <cctype>  // for std::tolower
#include <filesystem>
#include <unordered_set>

#include "reflections/xds_file.h"

namespace hoarscan {

namespace {

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         std::equal(end.rbegin(), end.rend(), text.rbegin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

// XDS names its reflection files *.HKL, as SHELX does: only XDS's are taken.
bool is_xds_file(const std::string& path) {
  return (ends_with(path, ".hkl") || ends_with(path, ".hkl.gz")) && looks_like_xds_file(path);
}

// Folder by folder rather than with the recursive iterator, which skips a
// folder it may not read without a word (or ends the whole search).
std::vector<std::string> files_below(const std::string& top,
                                     std::vector<std::string>& unsearched) {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  std::vector<fs::path> folders = {top};
  while (!folders.empty()) {
    const fs::path folder = folders.back();
    folders.pop_back();
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
      std::error_code ignored;
      const fs::file_status own = it->symlink_status(ignored);
      if (fs::is_directory(own)) {
        folders.push_back(it->path());
        continue;
      }
      if (!is_reflection_file_name(it->path().filename().string()) &&
          !is_xds_file(it->path().string()))
        continue;
      // Links to folders are not followed; a dangling link or a loop of
      // links is taken, and its row says what it is.
      if (fs::is_symlink(own) && fs::is_directory(it->status(ignored)))
        continue;
      found.push_back(it->path().string());
    }
    if (error)
      unsearched.push_back(folder.string() + ": cannot be searched: " + error.message());
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

bool is_reflection_file_name(const std::string& name) {
  for (const char* extension : {".mtz", ".cif", ".ent"})
    if (ends_with(name, extension) || ends_with(name, std::string(extension) + ".gz"))
      return true;
  return false;
}

bool is_folder(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::is_directory(path, ignored);
}

std::vector<std::string> read_path_list(std::istream& in, const std::string& list_name,
                                        std::vector<std::string>& refused) {
  std::vector<std::string> paths;
  unsigned long number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.find('\0') != std::string::npos)
      refused.push_back(
          list_name + ": line " + std::to_string(number) +
          " holds a NUL byte, which no path can (a list of -print0?); left out");
    else if (!line.empty())
      paths.push_back(line);
  }
  return paths;
}

std::vector<std::string> expand_inputs(const std::vector<std::string>& paths,
                                       std::vector<std::string>& unsearched) {
  std::vector<std::string> files;
  std::unordered_set<std::string> seen;
  const auto add = [&](const std::string& path) {
    // A missing file is still known by its normalised absolute path; one that
    // cannot be resolved at all by its spelling (it gets its failed row).
    std::error_code error;
    const std::filesystem::path real = std::filesystem::weakly_canonical(path, error);
    if (seen.insert(error ? path : real.string()).second)
      files.push_back(path);
  };
  for (const std::string& path : paths) {
    if (is_folder(path)) {
      for (const std::string& file : files_below(path, unsearched))
        add(file);
    } else {
      add(path);
    }
  }
  return files;
}

}  // namespace hoarscan
