// Labels as a user writes them on a command line.
#include "reflections/column_choice.h"

#include <stdexcept>

namespace hoarscan {

// Cuts at every comma first and judges the pieces afterwards; spaces stay, so "A, B" yields "A"
// and " B".
std::vector<std::string> split_labels(const std::string& text) {
  std::vector<std::string> labels;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    // With no comma left, npos as the count takes the rest of the text, so "A," still adds an
    // empty last label for the check below to refuse.
    labels.push_back(text.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos)
      break;
    start = comma + 1;
  }
  bool blank = false;
  for (const std::string& label : labels)
    blank = blank || label.empty();
  if ((labels.size() != 2 && labels.size() != 4) || blank)
    throw std::invalid_argument(
        "labels \"" + text + "\": give VALUE,SIGMA or VALUE(+),SIGMA(+),VALUE(-),SIGMA(-)");
  return labels;
}

}  // namespace hoarscan
