// One entry for every kind of reflection file the system reads.
#ifndef KESTRIN_REFLECTIONS_REFLECTION_INPUT_H
#define KESTRIN_REFLECTIONS_REFLECTION_INPUT_H

#include <cstdint>
#include <string>

#include "reflections/column_choice.h"
#include "reflections/gzip_input.h"
#include "reflections/reflection_data.h"

namespace hoarscan {

// Reads `path` into `data` with the pipeline's choice of columns
// (ReflectionData::Import with `choice`): an MTZ file directly, mmCIF structure
// factors (.cif, .ent, also gzipped) and gzipped MTZ through a converted
// temporary MTZ file, which passes the same check and reader. Returns the mmCIF
// data block read, empty for MTZ. Throws what ReflectionData::Import throws
// for an MTZ file, and std::runtime_error for a block named for an MTZ file;
// for a converted one std::runtime_error naming the file given, never the
// temporary one. `max_uncompressed` caps what a converted file's text or gzip
// data may take (0: no limit).
std::string import_reflection_file(ReflectionData& data, const std::string& path,
                                   std::uint64_t max_uncompressed = kDefaultMaxUncompressed,
                                   const ColumnChoice& choice = {});

}  // namespace hoarscan

#endif
