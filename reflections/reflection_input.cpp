// Dispatch by file name between the MTZ reader and the conversion before it.
#include "reflections/reflection_input.h"

#include <stdexcept>

#include "reflections/converted_mtz_file.h"
#include "reflections/failure_message.h"

namespace hoarscan {

std::string import_reflection_file(ReflectionData& data, const std::string& path,
                                   std::uint64_t max_uncompressed,
                                   const ColumnChoice& choice) {
  if (!needs_conversion(path)) {
    if (!choice.block.empty())
      throw std::runtime_error(path +
                               ": an MTZ file has no data blocks; a block is named "
                               "for mmCIF input only");
    data.Import(path, choice);
    return "";
  }
  const ConvertedMtzFile converted(path, max_uncompressed, choice.block);
  try {
    data.Import(converted.Path(), choice);
  } catch (...) {
    // The check and the reader name the temporary file; the user knows the
    // file given.
    std::string message = current_failure_message();
    const std::string temporary = converted.Path();
    const std::string named = path + " (as converted to MTZ)";
    for (std::size_t at = message.find(temporary); at != std::string::npos;
         at = message.find(temporary, at + named.size()))
      message.replace(at, temporary.size(), named);
    throw std::runtime_error(message);
  }
  return converted.Block();
}

}  // namespace hoarscan
