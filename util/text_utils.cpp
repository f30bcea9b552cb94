// Text-file and path-string utilities.
#include "util/text_utils.h"

#include <unistd.h>  // for close

#include <cerrno>
#include <cmath>  // for std::isnan
#include <cstring>  // for std::strerror
#include <fstream>
#include <iomanip>
#include <locale>
#include <memory>
#include <stdexcept>

#include "util/atomic_file.h"
#include "util/file_utils.h"
#include "util/write_target.h"

namespace hoarscan {

std::ostringstream classic_stream() {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  return text;
}

std::ostringstream classic_stream(const std::ostream& like) {
  std::ostringstream text;
  text.copyfmt(like);
  text.imbue(std::locale::classic());
  return text;
}

std::string fixed_text(double value, int decimals, bool sign) {
  if (std::isnan(value))
    return "nan";
  std::ostringstream text = classic_stream();
  text << std::fixed << std::setprecision(decimals) << value;
  std::string digits = text.str();
  // -0.004 prints as "-0.00": the sign of a value shown as zero says nothing.
  if (digits.front() == '-' && digits.find_first_of("123456789") == std::string::npos)
    digits.erase(0, 1);
  return sign && digits.front() != '-' ? '+' + digits : digits;
}

std::string significant_text(double value, int digits) {
  if (std::isnan(value))
    return "nan";
  std::ostringstream text = classic_stream();
  // Only an exact zero prints as zero here, and -0.0 == 0.0.
  text << std::setprecision(digits) << (value == 0 ? 0.0 : value);
  return text.str();
}

std::vector<std::string> string_to_vector(const std::string& text) {
  std::vector<std::string> fields;
  std::string field;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!field.empty()) {
        fields.push_back(field);
        field.clear();
      }
    } else {
      field += c;
    }
  }
  if (!field.empty())
    fields.push_back(field);
  return fields;
}

std::vector<std::vector<std::string>> read_file_lines(const std::string& path) {
  std::vector<std::vector<std::string>> records;
  // Opening a FIFO would wait for a writer for ever.
  if (!is_regular_file(path))
    return records;
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open())
    return records;
  // getline drops the '\n' and yields no line for an empty tail, so a file
  // ending in '\n' gets no extra record.
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line[0] == '#')
      continue;
    records.push_back(string_to_vector(line));
  }
  return records;
}

void write_to_file(const std::string& path, const std::string& text) {
  // "-" is a file of that name here, not standard output.
  const std::string name = path == "-" ? "./-" : path;
  const std::string whole = text + '\n';
  WriteTarget target;
  try {
    target = resolve_write_target(name);
  } catch (const std::runtime_error&) {
    throw std::string("Unable to open output file " + path + " for writing");
  }
  // A failure after opening is reported too: a file cut short must not pass
  // for a written one. The old text stays until the new one is complete.
  if (target.kind != WriteTarget::Kind::kFile) {
    int fd = -1;
    try {
      fd = open_in_place(target, name);
    } catch (const std::runtime_error&) {
      throw std::string("Unable to open output file " + path + " for writing");
    }
    const bool written = write_all(fd, whole.data(), whole.size());
    const int error = errno;
    if (close(fd) != 0 && written && errno != EINTR)
      throw std::string("Unable to write output file " + path + ": " + std::strerror(errno));
    if (!written)
      throw std::string("Unable to write output file " + path + ": " + std::strerror(error));
    return;
  }
  if (is_a_standard_stream(target))
    throw std::string("Unable to open output file " + path +
                      " for writing: standard output or error goes to it");
  std::unique_ptr<ReplacementFile> file;
  try {
    file = std::make_unique<ReplacementFile>(target.path, path);
  } catch (const std::runtime_error&) {
    throw std::string("Unable to open output file " + path + " for writing");
  }
  try {
    file->Write(whole.data(), whole.size());
    file->Commit();
  } catch (const std::runtime_error& error) {
    throw std::string("Unable to write output file ") + error.what();
  }
}

std::string get_filename(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  std::size_t name_end = path.rfind('.');
  if (name_end == std::string::npos || name_end < name_start)
    name_end = path.size();
  return path.substr(name_start, name_end - name_start);
}

std::string get_folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? path : path.substr(0, slash + 1);
  if (folder.empty() || folder.back() != '/')
    folder += '/';
  return folder;
}

std::string delete_ext(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return path;
  return path.substr(0, dot);
}

}  // namespace hoarscan
