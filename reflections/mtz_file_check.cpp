// Pre-check of an MTZ file, on its raw bytes: the layout (stamp, header location,
// the header records and the file's size), so that the CCP4 library beneath
// Clipper's reader only ever parses a header whose layout is sound; then what the
// header says (cells, symmetry operators, resolution) and the names it holds, as
// the library's parser and Clipper's column paths read them; then the Miller
// indices of the reflection records. The library's own header reading would cost
// more than the check may (it takes about a millisecond even for a small header),
// and it prints, which the check must not.
// The header records and the file's layout are read here; the other stages
// live in mtz_record_fields.cpp, mtz_cell_symmetry.cpp and
// mtz_reflection_scan.cpp.
#include "reflections/mtz_file_check.h"

#include <sys/stat.h>  // for stat, to tell a regular file

#include <cstdint>
#include <cstdio>   // for std::snprintf
#include <cstring>  // for std::memcpy
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <ccp4/cmtzlib.h>
#include <ccp4/mtzdata.h>

#include "reflections/mtz_file_check_internal.h"

namespace hoarscan {
namespace mtz_check {

constexpr long kMaxSymops = 192;  // the library's table of operators
constexpr long kMaxColumns = MCOLUMNS;
constexpr long kMaxDatasets = MSETS;
constexpr long kMaxCrystals = MXTALS;
constexpr const char* kBaseName = "HKL_base";  // the base dataset of the library

bool host_is_big_endian() {
  const std::uint32_t one = 1;
  unsigned char first = 0;
  std::memcpy(&first, &one, 1);
  return first == 0;
}

bool stamp_is_big_endian(int nibble) {
  return nibble == 1 || (nibble != 4 && host_is_big_endian());
}

namespace {

std::uint32_t read_word(const std::string& bytes, std::size_t at, bool big_endian) {
  std::uint32_t word = 0;
  for (int i = 0; i < 4; ++i) {
    const int byte = static_cast<unsigned char>(bytes[at + (big_endian ? i : 3 - i)]);
    word = (word << 8) | static_cast<std::uint32_t>(byte);
  }
  return word;
}

CellValues to_cell(const std::vector<double>& values, std::size_t first) {
  CellValues cell{};
  for (std::size_t i = 0; i < 6; ++i)
    cell[i] = static_cast<float>(values[first + i]);
  return cell;
}

class RawHeader {
 public:
  // `source` names the bytes to read, `path` the file in messages.
  RawHeader(const std::string& path, const std::string& source)
      : path_(path), source_(source) {}

  // Reads the file header and the header records, and checks their layout.
  HeaderSummary read();

 private:
  void read_header_records(std::ifstream& file, std::uint64_t length);
  void check_record(std::size_t index, const std::string& keyword, HeaderSummary& header);
  void check_fields(const std::string& record, const std::string& keyword,
                    const std::vector<Token>& tokens, HeaderSummary& header);
  void check_names(const std::string& record, const std::string& keyword,
                   const std::vector<Token>& tokens);
  void check_trailer(std::size_t end_index, long batches);
  void check_dataset_order(const std::string& keyword, const std::vector<Token>& tokens);
  [[noreturn]] void refuse_dataset_order(long id);
  void check_datasets(HeaderSummary& header);
  [[noreturn]] void refuse_record(const std::string& keyword, const std::string& record) {
    refuse(path_, "damaged MTZ header: malformed " + keyword + " record \"" +
                      printable(record) + "\"");
  }

  const std::string& path_;
  const std::string& source_;
  std::string block_;                 // from the header location to the end
  std::vector<std::string> records_;  // the header records up to END
  std::map<std::string, int> seen_;
  // Of the PROJECT, CRYSTAL, DATASET sequence being read: records met, its id.
  std::size_t dataset_records_seen_ = 0;
  long dataset_id_ = 0;
  std::string project_name_;
  std::string crystal_name_;
  std::map<long, std::string> crystals_;  // crystal names by dataset id
  std::set<long> datasets_;
  std::vector<long> cell_datasets_;        // of the DCELL records
  std::vector<long> referenced_datasets_;  // by DCELL and DWAVEL records
};

HeaderSummary RawHeader::read() {
  std::ifstream file(source_, std::ios::binary);
  if (!file)
    refuse(path_, "cannot be read");
  file.seekg(0, std::ios::end);
  const std::uint64_t size = static_cast<std::uint64_t>(file.tellg());
  file.seekg(0);
  std::string stamp(kFileHeaderLength, '\0');
  file.read(&stamp[0], static_cast<std::streamsize>(kFileHeaderLength));
  stamp.resize(static_cast<std::size_t>(file.gcount()));
  if (stamp.size() < 12 || stamp.compare(0, 4, "MTZ ") != 0)
    refuse(path_, "not an MTZ file (no MTZ stamp)");

  // The library reads the location in the byte order of the stamp's integers.
  const bool big_endian =
      stamp_is_big_endian((static_cast<unsigned char>(stamp[9]) >> 4) & 0x0f);
  const std::int32_t location = static_cast<std::int32_t>(read_word(stamp, 4, big_endian));
  HeaderSummary header;
  // Of real numbers the library reads IEEE little- (4) and big-endian (1) and VAX
  // (2), 0 it takes as native; for any other it reads every value as 0.
  header.float_format = (static_cast<unsigned char>(stamp[8]) >> 4) & 0x0f;
  if (header.float_format == 3 || header.float_format > 4) {
    char byte[8];
    std::snprintf(byte, sizeof(byte), "0x%02x", static_cast<unsigned char>(stamp[8]));
    refuse(path_, std::string("damaged MTZ file: the machine stamp names no number format "
                              "the CCP4 library reads (byte 8 is ") +
                      byte + ")");
  }
  const std::int64_t offset = (static_cast<std::int64_t>(location) - 1) * 4;
  header.offset = offset;
  if (offset < static_cast<std::int64_t>(kFileHeaderLength) ||
      offset + static_cast<std::int64_t>(kRecordLength) > static_cast<std::int64_t>(size))
    refuse(path_, "damaged MTZ file: header location " + std::to_string(location) +
                      " (byte " + std::to_string(offset) + ") lies outside the file of " +
                      std::to_string(size) + " bytes (cut short?)");
  file.seekg(offset);
  read_header_records(file, size - static_cast<std::uint64_t>(offset));
  if (records_.front().compare(0, 4, "VERS") != 0)
    refuse(path_, "damaged MTZ file: no VERS record at header location " +
                      std::to_string(location) + " (byte " + std::to_string(offset) + ")");
  // The library refuses other major versions, and leaks what it had read.
  if (records_.front().compare(0, 12, "VERS MTZ:V1.") != 0)
    refuse_record("VERS", records_.front());

  std::size_t end_index = 0;
  for (std::size_t i = 0; i < records_.size() && end_index == 0; ++i) {
    // The library copies names as C strings: a NUL byte cuts one short, and it
    // then reads past its end.
    for (char c : records_[i])
      if ((c >= 0 && c < ' ') || c == 127)
        refuse(path_, "damaged MTZ header: record \"" + printable(records_[i]) +
                          "\" holds a control character");
    const std::string keyword = library_keyword(records_[i]);
    if (keyword != "END")
      check_record(i, keyword, header);
    else if (split_record(records_[i]).size() == 1 && records_[i].compare(0, 4, "END ") == 0)
      end_index = i;
    else
      refuse_record(keyword, records_[i]);
  }
  if (end_index == 0)
    refuse(path_,
           "damaged MTZ header: the header records end without an END record "
           "(cut short?)");
  if (dataset_records_seen_ > 0 && dataset_records_seen_ < 3)
    refuse_dataset_order(dataset_id_);
  check_trailer(end_index, header.nbatch);

  // Without a SORT record the library reads its sort order uninitialised, and
  // crashes on reading the reflections now and then.
  for (const char* keyword : {"NCOL", "CELL", "SORT", "SYMINF", "RESO"})
    if (seen_[keyword] == 0)
      refuse(path_, std::string("damaged MTZ header: no ") + keyword + " record");
  if (header.ncol < 3 || header.ncol > kMaxColumns || header.nref < 0)
    refuse(path_, "damaged MTZ header: NCOL gives " + std::to_string(header.ncol) +
                      " columns and " + std::to_string(header.nref) + " reflections");
  if (static_cast<long>(header.columns.size()) != header.ncol)
    refuse(path_, "damaged MTZ header: NCOL gives " + std::to_string(header.ncol) +
                      " columns but there are " + std::to_string(header.columns.size()) +
                      " COLUMN records");
  for (long column : header.sort_columns)
    if (column < 0 || column > header.ncol)
      refuse(path_, "damaged MTZ header: SORT names column " + std::to_string(column) +
                        " of " + std::to_string(header.ncol));
  if (header.nsym < 1 || header.nsym > kMaxSymops)
    refuse(path_, "damaged MTZ header: SYMINF gives " + std::to_string(header.nsym) +
                      " symmetry operators");
  if (static_cast<long>(header.symops.size()) != header.nsym)
    refuse(path_, "damaged MTZ header: SYMINF gives " + std::to_string(header.nsym) +
                      " symmetry operators but there are " +
                      std::to_string(header.symops.size()) + " SYMM records");
  check_datasets(header);

  const std::uint64_t needed =
      static_cast<std::uint64_t>(header.ncol) * static_cast<std::uint64_t>(header.nref) * 4;
  const std::uint64_t present = static_cast<std::uint64_t>(offset) - kFileHeaderLength;
  if (needed != present)
    refuse(path_, "damaged MTZ file: " + std::to_string(header.ncol) + " columns of " +
                      std::to_string(header.nref) + " reflections need " +
                      std::to_string(needed) + " bytes of reflection records, the file has " +
                      std::to_string(present));
  // Such a file has no resolution range, and Clipper would generate a list out
  // to a limit of its own until the memory runs out.
  if (header.nref == 0)
    refuse(path_, "MTZ file holds no reflections");
  return header;
}

void RawHeader::read_header_records(std::ifstream& file, std::uint64_t length) {
  block_.assign(static_cast<std::size_t>(length), '\0');
  file.read(&block_[0], static_cast<std::streamsize>(length));
  // Only up to END: the batch headers after it hold binary words.
  for (std::size_t at = 0; at + kRecordLength <= block_.size(); at += kRecordLength) {
    records_.push_back(block_.substr(at, kRecordLength));
    if (records_.back().compare(0, 4, "END ") == 0)
      break;
  }
}

void RawHeader::check_record(std::size_t index, const std::string& keyword,
                             HeaderSummary& header) {
  const std::vector<Token> tokens = split_record(records_[index]);
  if (!keyword.empty())
    check_fields(records_[index], keyword, tokens, header);
  check_dataset_order(keyword, tokens);
}

void RawHeader::check_fields(const std::string& record, const std::string& keyword,
                             const std::vector<Token>& tokens, HeaderSummary& header) {
  if (tokens.empty() || tokens[0].text != keyword)
    refuse_record(keyword, record);
  check_names(record, keyword, tokens);
  // The library's parser reads a record ending in a lone '-' or '&' on into the
  // next, and crashes or loops for ever on what it makes of the two.
  if (keyword != "TITLE" && tokens.size() > 1 &&
      (tokens.back().text == "-" || tokens.back().text == "&"))
    refuse_record(keyword, record);
  ++seen_[keyword];
  // Names were checked above; any other field the parser would read otherwise
  // than as written makes the record one it misreads. The library takes the
  // operators of SYMM records from the raw text.
  if (keyword != "SYMM" && keyword != "TITLE") {
    std::vector<std::string> written;
    for (const Token& token : tokens)
      written.push_back(token.text);
    if (library_fields(record) != written)
      refuse_record(keyword, record);
  }
  if (keyword == "SYMM") {
    const std::string op = record.substr(tokens.size() > 1 ? tokens[1].start : record.size());
    if (!is_operator_text(op))
      refuse_record(keyword, record);
    header.symops.push_back(op);
    return;
  }
  const RecordShape* shape = shape_of(keyword);
  if (shape == nullptr)
    return;
  std::vector<double> values;
  if (!fields_fit(record, tokens, *shape, values))
    refuse_record(keyword, record);
  const bool single = keyword == "NCOL" || keyword == "CELL" || keyword == "SORT" ||
                      keyword == "SYMINF" || keyword == "RESO" || keyword == "VALM" ||
                      keyword == "NDIF";
  if (single && seen_[keyword] > 1)
    refuse(path_, "damaged MTZ header: more than one " + keyword + " record");
  const auto whole = [&](std::size_t i) { return static_cast<long>(values[i]); };

  if (keyword == "NCOL") {
    header.ncol = whole(0);
    header.nref = whole(1);
    header.nbatch = values.size() > 2 ? whole(2) : 0;
  } else if (keyword == "CELL") {
    header.global_cell = {"", to_cell(values, 0)};
  } else if (keyword == "SORT") {
    for (std::size_t i = 0; i < values.size(); ++i)
      header.sort_columns.push_back(whole(i));
  } else if (keyword == "SYMINF") {
    header.nsym = whole(0);
    header.spacegroup_number = whole(2);
  } else if (keyword == "RESO") {
    header.resolution_low = static_cast<float>(values[0]);
    header.resolution_high = static_cast<float>(values[1]);
  } else if (keyword == "COLUMN") {
    ColumnRecord column;
    column.label = tokens[1].text;
    column.type = tokens[2].text;
    column.has_dataset = values.size() == 3;
    column.dataset = column.has_dataset ? whole(2) : 0;
    header.columns.push_back(column);
  }
  // A quote in these makes the library's reading of the record run wild.
  if ((keyword == "COLUMN" || keyword == "COLSRC" || keyword == "COLGRP") &&
      record.find_first_of("'\"") != std::string::npos)
    refuse_record(keyword, record);
  if (keyword == "COLSRC" || keyword == "COLGRP") {
    // The library files these under the dataset of their column and gives up
    // on the whole header when that is not the column's own.
    const ColumnRecord* column = nullptr;
    for (const ColumnRecord& earlier : header.columns)
      if (earlier.label == tokens[1].text)
        column = &earlier;
    const bool has_dataset = values.size() == (keyword == "COLSRC" ? 1u : 2u);
    if (column == nullptr || (has_dataset && whole(values.size() - 1) != column->dataset))
      refuse(path_, "damaged MTZ header: " + keyword + " record \"" + printable(record) +
                        "\" does not match a column of that dataset");
  } else if (keyword == "NDIF") {
    header.ndif = whole(0);
  }
  if (keyword == "PROJECT" || keyword == "CRYSTAL" || keyword == "DATASET") {
    const std::size_t start = tokens.size() > 2 ? tokens[2].start : record.size();
    const std::string name = record.substr(start, record.find_last_not_of(' ') + 1 - start);
    // The library keeps a dataset named HKL_base (by its first word) for the base
    // crystal and project of exactly that name, and crashes when a header puts
    // it elsewhere.
    const bool without_crystal = keyword == "DATASET" && dataset_records_seen_ == 1;
    if (keyword == "DATASET" && name.compare(0, name.find(' '), kBaseName) == 0 &&
        (project_name_ != kBaseName || (!without_crystal && crystal_name_ != kBaseName)))
      refuse(path_, "damaged MTZ header: dataset " + std::to_string(whole(0)) +
                        " is the base dataset HKL_base, but its crystal is \"" +
                        printable(crystal_name_) + "\" of project \"" +
                        printable(project_name_) + "\"");
    if (keyword == "PROJECT")
      project_name_ = name;
    if (keyword == "CRYSTAL") {
      crystal_name_ = name;
      crystals_[whole(0)] = name;
    }
  }
  // Older writers give no CRYSTAL record: the library then files the dataset
  // under a crystal named after its project.
  if (keyword == "DATASET" && dataset_records_seen_ == 1) {
    crystal_name_ = project_name_;
    crystals_[whole(0)] = project_name_;
  }
  if (keyword == "DATASET") {
    const long id = whole(0);
    if (!datasets_.insert(id).second)
      refuse(path_,
             "damaged MTZ header: dataset " + std::to_string(id) + " is declared twice");
    header.datasets.push_back(id);
  } else if (keyword == "DCELL") {
    referenced_datasets_.push_back(whole(0));
    cell_datasets_.push_back(whole(0));
    header.dataset_cells.push_back({"", to_cell(values, 1)});
  } else if (keyword == "DWAVEL") {
    referenced_datasets_.push_back(whole(0));
  }
}

// Names written by an intact writer that the library or Clipper would misread
// (and crash on, for a column type taken from a piece of a label) are refused
// with what to rename. A name is the blank-separated field, as its writer meant
// it; those of PROJECT, CRYSTAL and DATASET run to the end of the record.
void RawHeader::check_names(const std::string& record, const std::string& keyword,
                            const std::vector<Token>& tokens) {
  constexpr std::size_t kMaxLabel = 30;  // of a column label or group name
  constexpr std::size_t kMaxName = 64;   // of a project, crystal or dataset
  std::string what, noun, name;
  bool in_column_path = true;
  bool last_field = false;
  std::size_t max_length = kMaxLabel;
  if ((keyword == "COLUMN" || keyword == "COLSRC") && tokens.size() > 1) {
    what = "column label";
    noun = "column";
    // Only the labels of the kinds the program reads go into a column path:
    // "M/ISYM" of unmerged files is a label like any other.
    in_column_path = keyword == "COLUMN" && tokens.size() > 2 &&
                     std::string("JQKMF").find(tokens[2].text) != std::string::npos &&
                     tokens[2].text.size() == 1;
    const std::size_t start = tokens[1].start;
    name = record.substr(start, record.find(' ', start) - start);
    // A label holding a blank shows as a record of too many fields; writers put
    // the label in columns 8 to 37 and the type in 39, then the range and the
    // dataset.
    constexpr std::size_t kLabelStart = 7, kTypeStart = 38;
    long dataset = 0;
    const std::size_t n = tokens.size();
    if (keyword == "COLUMN" && n > 6 && start == kLabelStart &&
        tokens[n - 4].start == kTypeStart && tokens[n - 4].text.size() == 1 &&
        parse_int(tokens[n - 1].text, dataset)) {
      const std::string label = record.substr(start, tokens[n - 4].start - start);
      name = label.substr(0, label.find_last_not_of(' ') + 1);
    }
    if (name.find_first_of("'\"") != std::string::npos) {
      // Quotes anywhere in a column record make the library's reading run wild.
      const char quote = name[name.find_first_of("'\"")];
      refuse(path_, what + " \"" + printable(name) + "\" holds '" + quote +
                        "' which the CCP4 library reads as a quote; rename the column");
    }
  } else if (keyword == "COLGRP" && tokens.size() > 1) {
    what = "column group name";
    noun = "column group";
    in_column_path = false;
    const std::size_t start = tokens[1].start;
    name = record.substr(start, record.find(' ', start) - start);
  } else if ((keyword == "PROJECT" || keyword == "CRYSTAL" || keyword == "DATASET") &&
             tokens.size() > 2) {
    noun = keyword == "PROJECT" ? "project" : keyword == "CRYSTAL" ? "crystal" : "dataset";
    what = noun + " name";
    in_column_path = keyword != "PROJECT";
    last_field = true;
    max_length = kMaxName;
    const std::size_t start = tokens[2].start;
    name = record.substr(start, record.find_last_not_of(' ') + 1 - start);
    // Left to the checks of damage: a name running on into a continuation mark,
    // and the base dataset's reserved name on the base dataset, 0.
    const std::string& last = tokens.back().text;
    const bool base = name.compare(0, name.find(' '), kBaseName) == 0;
    if ((tokens.size() > 3 && (last == "-" || last == "&")) ||
        (base && tokens[1].text == "0"))
      return;
    if (base && keyword == "DATASET")
      refuse(path_, "dataset name \"" + printable(name) +
                        "\" is the CCP4 library's name of "
                        "the base dataset; rename the dataset");
    if (base)
      return;
  } else {
    return;
  }
  std::string problem = name_problem(name, in_column_path, last_field);
  if (problem.empty() && name.size() > max_length)
    problem = "is " + std::to_string(name.size()) + " characters long, more than the " +
              std::to_string(max_length) + " the CCP4 library keeps";
  if (!problem.empty())
    refuse(path_, what + " \"" + printable(name) + "\" " + problem + "; rename the " + noun);
}

// The library reads a dataset from a PROJECT, a CRYSTAL and a DATASET record of
// one id, one after the other, and crashes on any other order; the CRYSTAL
// record may be left out, as older writers do.
void RawHeader::check_dataset_order(const std::string& keyword,
                                    const std::vector<Token>& tokens) {
  static const std::vector<std::string> kSequence = {"PROJECT", "CRYSTAL", "DATASET"};
  long id = 0;
  const bool numbered = tokens.size() > 1 && parse_int(tokens[1].text, id);
  const std::size_t next = dataset_records_seen_;
  if (next > 0 && next < kSequence.size()) {
    const bool crystal_left_out = next == 1 && keyword == "DATASET";
    if ((keyword != kSequence[next] && !crystal_left_out) || !numbered || id != dataset_id_)
      refuse_dataset_order(dataset_id_);
    dataset_records_seen_ = crystal_left_out ? kSequence.size() : next + 1;
  } else if (keyword == "PROJECT") {
    dataset_records_seen_ = 1;
    dataset_id_ = numbered ? id : 0;
  } else if (keyword == "CRYSTAL" || keyword == "DATASET") {
    refuse_dataset_order(numbered ? id : 0);
  }
}

void RawHeader::refuse_dataset_order(long id) {
  refuse(path_, "damaged MTZ header: the PROJECT, CRYSTAL and DATASET records of dataset " +
                    std::to_string(id) + " do not follow one another");
}

// After END: the history, the batch headers and MTZENDOFHEADERS, which the
// library reads to without looking for the end of the file. A batch header is a
// BH record, a TITLE record, its binary words and a BHCH record, so that what
// follows it no longer lies on the 80-byte grid.
void RawHeader::check_trailer(std::size_t end_index, long batches) {
  const auto record_at = [&](std::size_t at) {
    return at + kRecordLength <= block_.size() ? block_.substr(at, kRecordLength)
                                               : std::string();
  };
  const auto refuse_at = [&](const std::string& what, std::size_t at) {
    if (record_at(at).empty())
      refuse(path_, "damaged MTZ header: no MTZENDOFHEADERS record after END (cut short?)");
    refuse(path_, "damaged MTZ header: " + what + " \"" + printable(record_at(at)) + "\"");
  };
  std::size_t at = (end_index + 1) * kRecordLength;
  while (true) {
    const std::string record = record_at(at);
    if (record.empty())
      refuse_at("", at);
    if (record.compare(0, 15, "MTZENDOFHEADERS") == 0)
      return;
    const std::vector<Token> tokens = split_record(record);
    if (record.compare(0, 7, "MTZHIST") == 0) {
      long lines = 0;
      if (tokens.size() != 2 || !parse_int(tokens[1].text, lines) || lines < 0)
        refuse_at("malformed MTZHIST record", at);
      // History lines past the end leave no MTZENDOFHEADERS: the file is cut short.
      at += static_cast<std::size_t>(lines + 1) * kRecordLength;
    } else if (record.compare(0, 7, "MTZBATS") == 0) {
      at += kRecordLength;
      for (long batch = 0; batch < batches; ++batch) {
        const std::vector<Token> bh = split_record(record_at(at));
        long words = 0, integers = 0, reals = 0, number = 0;
        if (bh.size() != 5 || bh[0].text != "BH" || !parse_int(bh[1].text, number) ||
            !parse_int(bh[2].text, words) || !parse_int(bh[3].text, integers) ||
            !parse_int(bh[4].text, reals) || words != NBATCHWORDS ||
            integers != NBATCHINTEGERS || reals != NBATCHREALS)
          refuse_at("malformed batch header", at);
        at += 2 * kRecordLength + 4 * static_cast<std::size_t>(words);
        if (record_at(at).compare(0, 4, "BHCH") != 0)
          refuse_at("malformed batch header", at);
        at += kRecordLength;
      }
    } else {
      at += kRecordLength;
    }
  }
}

void RawHeader::check_datasets(HeaderSummary& header) {
  if (header.datasets.size() > static_cast<std::size_t>(kMaxDatasets) ||
      crystals_.size() > static_cast<std::size_t>(kMaxCrystals))
    refuse(path_, "damaged MTZ header: " + std::to_string(header.datasets.size()) +
                      " datasets in " + std::to_string(crystals_.size()) + " crystals");
  if (header.ndif >= 0 && header.ndif != static_cast<long>(header.datasets.size()))
    refuse(path_, "damaged MTZ header: NDIF gives " + std::to_string(header.ndif) +
                      " datasets but there are " + std::to_string(header.datasets.size()) +
                      " DATASET records");
  for (long id : referenced_datasets_)
    if (datasets_.count(id) == 0)
      refuse(path_, "damaged MTZ header: DCELL or DWAVEL names dataset " +
                        std::to_string(id) + ", which is not declared");
  // A dataset without a DCELL record has the header's CELL.
  std::map<long, CellValues> cells;
  for (std::size_t i = 0; i < cell_datasets_.size(); ++i)
    cells[cell_datasets_[i]] = header.dataset_cells[i].cell;
  header.dataset_cells.clear();
  for (long id : header.datasets)
    header.dataset_cells.push_back(
        {crystals_[id], cells.count(id) ? cells[id] : header.global_cell.cell});
  for (const ColumnRecord& column : header.columns) {
    const bool declared =
        column.has_dataset ? datasets_.count(column.dataset) > 0 : datasets_.empty();
    if (!declared)
      refuse(path_, "damaged MTZ header: column " + printable(column.label) +
                        " belongs to dataset " + std::to_string(column.dataset) +
                        ", which is not declared");
  }
  for (std::size_t i = 0; i < 3; ++i)
    if (header.columns[i].type != "H")
      refuse(path_,
             "damaged MTZ header: the first three columns are not the Miller "
             "indices (column " +
                 printable(header.columns[i].label) + " has type " +
                 printable(header.columns[i].type) + ")");
}

}  // namespace

}  // namespace mtz_check

void check_mtz_file(const std::string& path) { check_mtz_file(path, path); }

void check_mtz_file(const std::string& path, const std::string& source) {
  using namespace mtz_check;
  // Opening a FIFO would wait for a writer for ever, so nothing is opened
  // before the file is known to be a regular one.
  struct stat status;
  if (stat(source.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
    refuse(path, "not an MTZ file (a directory)");
  if (stat(source.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
    refuse(path, "not an MTZ file (not a regular file)");
  const HeaderSummary header = RawHeader(path, source).read();
  const ReciprocalMetric metric(check_cells(path, header));
  check_symmetry(path, header);
  check_resolution(path, header, metric);
  check_reflections(path, source, header, metric);
}

}  // namespace hoarscan
