// What a user may name to read from a reflection file instead of the automatic
// choice: the columns by label, the MTZ dataset, the mmCIF data block.
#ifndef KESTRIN_REFLECTIONS_COLUMN_CHOICE_H
#define KESTRIN_REFLECTIONS_COLUMN_CHOICE_H

#include <string>
#include <vector>

namespace hoarscan {

struct ColumnChoice {
  // Empty, VALUE and SIGMA, or VALUE(+), SIGMA(+), VALUE(-), SIGMA(-).
  std::vector<std::string> labels;
  // An MTZ dataset by its name, or crystal/dataset; empty for any.
  std::string dataset;
  // The mmCIF data block; empty for the first that holds measured data.
  std::string block;
};

// "A,B" or "A,B,C,D" as labels. Throws std::invalid_argument for any other
// count or an empty label.
std::vector<std::string> split_labels(const std::string& text);

}  // namespace hoarscan

#endif
