// The compiled part of the Python package kestrin: analyse() reads and analyses
// one file through the library's analyse_file, and Analysis hands out its
// verdict, its tables as numpy structured arrays and its reflection values.
#include <atomic>
#include <cerrno>  // for ENOENT, EACCES
#include <chrono>
#include <cmath>
#include <cstddef>  // for offsetof
#include <cstdint>
#include <cstring>  // for std::memcpy, std::strerror
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <iomanip>  // for std::setprecision
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "facade/analyse_file.h"
#include "python/analysis_state.h"
#include "reflections/reflection_values.h"
#include "report/report_writers.h"
#include "util/html_text.h"
#include "util/interruption.h"
#include "util/text_utils.h"

namespace py = pybind11;

namespace {

using hoarscan::BinRow;
using hoarscan::FileAnalysis;
using hoarscan::IceRingRun;
using hoarscan::RingAssessment;

// How often a waiting analyse() looks for Ctrl-C, in milliseconds.
constexpr int kSignalCheckMs = 50;

// Text from a file (labels, names, messages) need not be UTF-8: bytes that
// are not become U+FFFD rather than an exception on reading a property.
py::str replaced_text(const std::string& text) {
  // The decoder returns a new reference, so the result is stolen rather than borrowed; borrowing
  // would add a second count and leak the string. The explicit length keeps text with embedded
  // zero bytes whole. A null result, for instance when memory runs out, leaves a Python error set,
  // which error_already_set picks up and carries.
  PyObject* decoded =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (decoded == nullptr)
    throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

// A path as os.fsdecode gives it, so that it opens the same file again.
py::str path_text(const std::string& path) {
  // Unlike replaced_text this loses nothing: where the filesystem encoding is UTF-8 with
  // surrogateescape, a stray byte 0xFF becomes U+DCFF, and os.fsencode turns it back into 0xFF.
  // Replacing it by U+FFFD would give a name that no longer leads to the file.
  PyObject* decoded =
      PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
  if (decoded == nullptr)
    throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

// Maps a C++ member type to the numpy format code of its field. The primary template is declared
// but not defined, so a column of a type without a specialisation fails to compile instead of
// getting a wrong dtype. The width in each code has to equal sizeof(T), since Column takes its
// size from sizeof and numpy takes its own from the code.
template <class T>
struct NumpyFormat;
template <>
struct NumpyFormat<double> {
  static constexpr const char* value = "f8";
};
template <>
struct NumpyFormat<unsigned long> {
  // The code fixes eight bytes, so it matches unsigned long where that type has 64 bits, as on
  // 64-bit Linux.
  static constexpr const char* value = "u8";
};
template <>
struct NumpyFormat<int> {
  static constexpr const char* value = "i4";
};
template <>
struct NumpyFormat<bool> {
  // numpy's one-byte boolean; a 1 in its place would also be a valid dtype but would show numbers
  // and could not be used as a mask.
  static constexpr const char* value = "?";
};

// One field of a structured array, filled from a row struct.
template <class Row>
struct Column {
  // Becomes the field name in the dtype, and so what callers index by; numpy refuses two fields of
  // the same name in one table.
  std::string name;
  std::string format;
  // Bytes the field takes in the packed row. make_table adds these up to place the next field, so
  // it must agree with both the format and the number of bytes that write stores.
  std::size_t size;
  // Copies one field of the row to the given address, which is already that of the field and may
  // be unaligned; writers therefore use memcpy and never store through a typed pointer.
  std::function<void(const Row&, char*)> write;
};

// T is deduced from the member pointer, so format, size and copy all follow the struct's
// declaration: if a member changes from int to double, its field turns from i4 into f8 without an
// edit here.
template <class Row, class T>
Column<Row> column(const char* name, T Row::*member) {
  return {name, NumpyFormat<T>::value, sizeof(T), [member](const Row& row, char* out) {
            std::memcpy(out, &(row.*member), sizeof(T));
          }};
}

// A field computed from the row.
template <class T, class Row>
Column<Row> computed_column(const char* name, std::function<T(const Row&)> value) {
  // T cannot be deduced from a lambda passed as std::function, so callers name it, and with it the
  // dtype. The result goes into a local first because memcpy needs an address to read from.
  return {name, NumpyFormat<T>::value, sizeof(T), [value](const Row& row, char* out) {
            const T item = value(row);
            std::memcpy(out, &item, sizeof(T));
          }};
}

// Ring numbers have one dtype in every table, whatever type the struct keeps.
using RingNumber = int;
template <class Row, class T>
Column<Row> ring_column(T Row::*member) {
  // The cast happens before the copy, so a ring held in a wider integer still yields the four
  // bytes that the i4 field expects; copying the member itself would write past the field.
  return computed_column<RingNumber, Row>(
      "ring", [member](const Row& row) { return static_cast<RingNumber>(row.*member); });
}

// Judged: the call says ice, possible or clean; any other call (no data in
// the ring) is no judgement on it.
bool judged(hoarscan::RingCall call) {
  // Lists the calls that count instead of those that do not, so a RingCall value added later is
  // unjudged until it is named here. It feeds the judged column of ring_calls.
  return call == hoarscan::RingCall::kIce || call == hoarscan::RingCall::kPossible ||
         call == hoarscan::RingCall::kClean;
}

// A fixed-width text field (numpy's UCS-4 "U").
template <class Row>
Column<Row> text_column(const char* name, std::size_t width,
                        std::function<std::string(const Row&)> text) {
  // Each character takes four bytes, hence the size of 4 * width: a width of 11 gives the format
  // U11 and 44 bytes a row.
  return {
      name, "U" + std::to_string(width), 4 * width, [width, text](const Row& row, char* out) {
        // Evaluated once per row, before the loop, since the callback builds a new string each
        // time.
        const std::string value = text(row);
        // Writes every one of the width slots, padding with zeros, which numpy strips on reading.
        // With width 11, "ice" gives 105, 99, 101 and eight zeros. A value longer than the width
        // is cut without an error.
        for (std::size_t i = 0; i < width; ++i) {
          // One byte becomes one code point, which is right for ASCII names; UTF-8 text would come
          // out as one character per byte. The cast through unsigned char keeps a byte above 127
          // from being sign-extended into an invalid code point.
          const std::uint32_t c = i < value.size() ? static_cast<unsigned char>(value[i]) : 0;
          std::memcpy(out + 4 * i, &c, 4);
        }
      }};
}

// The columns of each table, in the order of the C++ structs: a field added to
// a struct is one line here.
const std::vector<Column<BinRow>>& bin_columns() {
  // Built on the first call and shared by later ones; C++ makes that initialisation happen once
  // even when threads race for it. The order here is the order of the numpy fields, so moving a
  // line changes the layout callers see. The last field, d, turns 1/d^2 back into a resolution:
  // 0.25 gives 1 / 0.5 = 2 A.
  static const std::vector<Column<BinRow>> columns = {
      column("size", &BinRow::size),
      column("start", &BinRow::start),
      column("end", &BinRow::end),
      column("ires_squared", &BinRow::ires_squared),
      column("weakest", &BinRow::weakest),
      column("strongest", &BinRow::strongest),
      column("mean", &BinRow::mean),
      column("var", &BinRow::var),
      column("std_mean", &BinRow::std_mean),
      column("est_std_mean", &BinRow::est_std_mean),
      column("score", &BinRow::score),
      column("outlier_in_ice_ring", &BinRow::outlier_in_ice_ring),
      ring_column(&BinRow::ring),
      column("in_ice_ring", &BinRow::in_ice_ring),
      // NaN for an empty bin, whose mean 1/d^2 is NaN.
      computed_column<double, BinRow>(
          "d", [](const BinRow& bin) { return 1.0 / std::sqrt(bin.ires_squared); }),
  };
  return columns;
}

const std::vector<Column<IceRingRun>>& run_columns() {
  // These rows come from Analysis::runs() and not from the report, unlike those of the other two
  // tables.
  static const std::vector<Column<IceRingRun>> columns = {
      ring_column(&IceRingRun::ring),
      column("score_lowest", &IceRingRun::score_lowest),
      column("score_highest", &IceRingRun::score_highest),
      column("nobs_lowest", &IceRingRun::nobs_lowest),
      column("nobs_highest", &IceRingRun::nobs_highest),
  };
  return columns;
}

const std::vector<Column<RingAssessment>>& call_columns() {
  // The call field is 11 characters wide, which "not covered" fills exactly; a longer name from
  // ring_call_name would be truncated, so widen the field along with any such name. The judged
  // field is derived from the same call as the text, so the two cannot disagree.
  static const std::vector<Column<RingAssessment>> columns = {
      ring_column(&RingAssessment::ring),
      column("d_max", &RingAssessment::d_max),
      column("d_min", &RingAssessment::d_min),
      column("covered", &RingAssessment::covered),
      column("score_highest", &RingAssessment::score_highest),
      column("nobs_highest", &RingAssessment::nobs_highest),
      column("ratio_to_iqr", &RingAssessment::ratio_to_iqr),
      column("excess", &RingAssessment::excess),
      column("excess_ratio", &RingAssessment::excess_ratio),
      column("flank_level", &RingAssessment::flank_level),
      column("run_bins", &RingAssessment::run_bins),
      column("z_local", &RingAssessment::z_local),
      column("z_run_bins", &RingAssessment::z_run_bins),
      column("added_intensity", &RingAssessment::added_intensity),
      column("added_fraction", &RingAssessment::added_fraction),
      column("intensity_z_local", &RingAssessment::intensity_z_local),
      column("z", &RingAssessment::z),
      column("probability", &RingAssessment::probability),
      column("intensity_z", &RingAssessment::intensity_z),
      column("combined_z", &RingAssessment::combined_z),
      column("null_rings", &RingAssessment::null_rings),
      column("spills", &RingAssessment::spills),
      column("form_supported", &RingAssessment::form_supported),
      column("form_contradicted", &RingAssessment::form_contradicted),
      column("strongest_rings_silent", &RingAssessment::strongest_rings_silent),
      column("bins", &RingAssessment::bins),
      column("observations", &RingAssessment::observations),
      text_column<RingAssessment>(
          "call", 11,
          [](const RingAssessment& ring) { return hoarscan::ring_call_name(ring.call); }),
      computed_column<bool, RingAssessment>(
          "judged", [](const RingAssessment& ring) { return judged(ring.call); }),
  };
  return columns;
}

// Builds the dtype and the byte offsets from the same column list, then lets each column write its
// field of each row. The result owns its memory and shares none with the rows, so the vector may
// be a temporary, as it is in ring_runs, and a caller may change the array without touching the
// Analysis.
template <class Row>
py::array make_table(const std::vector<Row>& rows, const std::vector<Column<Row>>& columns) {
  py::list names, formats, offsets;
  std::vector<std::size_t> field_offsets;
  std::size_t row_size = 0;
  // Fields are packed without padding, each starting where the one before it ends. An i4 field
  // followed by an f8 field gets offsets 0 and 4 and a row size of 12, where a C++ struct would
  // usually place the double at 8.
  for (const Column<Row>& c : columns) {
    names.append(c.name);
    formats.append(c.format);
    offsets.append(row_size);
    // Kept a second time as plain integers so that the copy loop need not read Python objects for
    // every cell.
    field_offsets.push_back(row_size);
    row_size += c.size;
  }
  py::dict layout;
  layout["names"] = names;
  layout["formats"] = formats;
  layout["offsets"] = offsets;
  // States the stride of a row explicitly; the loop below steps by the same row_size, so the two
  // have to stay equal.
  layout["itemsize"] = row_size;
  // No data pointer is given, so numpy allocates the memory, uninitialised and contiguous. The
  // loop has to fill every field, and does, as there are no gaps between them. No rows give an
  // array of length 0 that still has all its fields.
  py::array table(py::dtype::from_args(layout),
                  std::vector<py::ssize_t>{static_cast<py::ssize_t>(rows.size())});
  char* data = static_cast<char*>(table.mutable_data());
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < columns.size(); ++c)
      columns[c].write(rows[r], data + r * row_size + field_offsets[c]);
  return table;
}

// The records become the array's memory: numpy frees them with the array.
py::array observation_array(std::vector<KestrinObservation> values) {
  // Three doubles and nothing else: a member added to the struct stops the build here until the
  // dtype below describes it too.
  static_assert(sizeof(KestrinObservation) == 3 * sizeof(double), "records are packed");
  py::dict layout;
  layout["names"] = py::make_tuple("obs", "sigma", "ires_squared");
  layout["formats"] = py::make_tuple("f8", "f8", "f8");
  layout["offsets"] =
      py::make_tuple(offsetof(KestrinObservation, obs), offsetof(KestrinObservation, sigma),
                     offsetof(KestrinObservation, ires_squared));
  layout["itemsize"] = sizeof(KestrinObservation);
  // The vector moves to the heap because its buffer has to outlive this call. From the next
  // statement on the capsule owns it, so nothing else may delete it, and it must not be resized,
  // since the array points into its buffer.
  auto* owned = new std::vector<KestrinObservation>(std::move(values));
  const py::capsule owner(owned, [](void* records) {
    delete static_cast<std::vector<KestrinObservation>*>(records);
  });
  // Passing owner as the base is what makes pybind11 wrap the buffer in place; without a base it
  // would copy the records. The array holds a reference to the capsule, whose deleter runs once
  // the array and any views on it are gone.
  return py::array(py::dtype::from_args(layout),
                   std::vector<py::ssize_t>{static_cast<py::ssize_t>(owned->size())},
                   std::vector<py::ssize_t>{sizeof(KestrinObservation)}, owned->data(),
                   owner);
}

// An analysis is read from its file, or unpickled from the state another
// process packed; every accessor answers the same from either.
class Analysis {
 public:
  // Each constructor sets one of the two pointers and leaves the other null. The accessors rely on
  // this: they test analysis_ and otherwise dereference state_ without a check, so the pointer
  // passed in must not be null.
  explicit Analysis(std::shared_ptr<const FileAnalysis> analysis)
      : analysis_(std::move(analysis)) {}
  explicit Analysis(std::shared_ptr<const hoarscan::AnalysisState> state)
      : state_(std::move(state)) {}

  // Returns a reference into the shared object, valid while this Analysis or another holder keeps
  // that object alive; the other accessors return copies.
  const hoarscan::IceReport& report() const {
    return analysis_ ? analysis_->report : state_->report;
  }
  std::vector<IceRingRun> runs() const {
    return analysis_ ? analysis_->summaries.IceRingRuns() : state_->runs;
  }
  std::vector<KestrinObservation> intensities() const {
    // A freshly read analysis extracts the values from the reflection data on each call, while an
    // unpickled one has no reflection data and copies the list that was packed.
    return analysis_ ? hoarscan::intensity_values(analysis_->data) : state_->intensities;
  }
  std::vector<KestrinObservation> amplitudes() const {
    return analysis_ ? hoarscan::amplitude_values(analysis_->data) : state_->amplitudes;
  }
  std::vector<KestrinObservation> anomalous() const {
    return analysis_ ? hoarscan::anomalous_values(analysis_->data) : state_->anomalous;
  }

  std::string packed() const {
    // An unpickled Analysis packs the state it already holds, so pickling again does not need the
    // reflection data, which did not travel with it.
    if (state_)
      return hoarscan::pack_state(*state_);
    // Gathers through the accessors, so the state holds what they would answer here. A new
    // accessor that reads analysis_ needs its own field in the state and a line here, or it has
    // nothing to answer from after unpickling.
    hoarscan::AnalysisState state;
    state.report = report();
    state.runs = runs();
    state.intensities = intensities();
    state.amplitudes = amplitudes();
    state.anomalous = anomalous();
    return hoarscan::pack_state(state);
  }

 private:
  std::shared_ptr<const FileAnalysis> analysis_;
  std::shared_ptr<const hoarscan::AnalysisState> state_;
};

py::array ring_runs(const Analysis& a) { return make_table(a.runs(), run_columns()); }

// The old names stay for a release; the warning points at the caller's line.
void warn_deprecated(const char* message) {
  // The result is nonzero when a warning filter turns the warning into an exception; the Python
  // error is then already set and has to be thrown, not ignored. Level 1 names the calling Python
  // line because a compiled function has no Python frame of its own.
  if (PyErr_WarnEx(PyExc_DeprecationWarning, message, 1) != 0)
    throw py::error_already_set();
}

// kestrin.AnalysisError, or its subclasses that are also FileNotFoundError and
// PermissionError, with errno, strerror and filename set as the OS would.
[[noreturn]] void raise_analysis_error(const hoarscan::AnalysisError& e,
                                       const std::filesystem::path& path) {
  // The exception classes are looked up on the module at the time of the error instead of being
  // held in C++ globals, so the name has to match the package and the module name given to
  // PYBIND11_MODULE. The GIL must be held throughout.
  const py::module_ module = py::module_::import("kestrin._kestrin");
  const int number = e.error_number();
  // ENOENT and EACCES choose the subclasses; any other number, 0 included, gives plain
  // AnalysisError.
  const py::object type = module.attr(number == ENOENT   ? "MissingFileError"
                                      : number == EACCES ? "UnreadableFileError"
                                                         : "AnalysisError");
  const std::string message = e.what();
  // The message is the one argument on purpose. Given errno and text as two arguments, OSError
  // would take them apart and args[0] would be the number, which the __str__ of the subclasses
  // would then return.
  const py::object error =
      type(replaced_text(message.empty() ? "the analysis failed" : message));
  // 0 means no system error lies behind the failure, and the three attributes are then not set
  // here. Another number, such as EISDIR, still sets them on a plain AnalysisError.
  if (number != 0) {
    error.attr("errno") = number;
    error.attr("strerror") = std::strerror(number);
    // The path in the exception comes first because the file that failed may be the rings table
    // and not the data file; the argument of analyse() stands in when the exception names none.
    error.attr("filename") = path_text(e.path().empty() ? path.string() : e.path());
  }
  PyErr_SetObject(type.ptr(), error.ptr());
  throw py::error_already_set();
}

// Labels as a sequence of strings or as one "VALUE,SIGMA" string.
std::vector<std::string> label_list(const py::object& labels) {
  // An empty list leaves the choice of columns to the library. An empty Python sequence is not the
  // same: it fails the count check below.
  if (labels.is_none())
    return {};
  std::vector<std::string> list;
  // Tested before the loop, because a Python string is itself iterable and would be taken apart
  // into one label per character.
  if (py::isinstance<py::str>(labels)) {
    try {
      list = hoarscan::split_labels(labels.cast<std::string>());
    } catch (const std::invalid_argument& e) {
      throw py::value_error(e.what());
    }
    // Returns ahead of the count check, which covers the sequence form; for a single string,
    // split_labels decides what is acceptable.
    return list;
  }
  for (const py::handle item : labels)
    list.push_back(py::cast<std::string>(item));
  // Two labels are a value and its sigma, four are the (+) pair followed by the (-) pair. The
  // order matters and cannot be checked here, as this function does not see the file.
  if (list.size() != 2 && list.size() != 4)
    throw py::value_error(
        "labels: give VALUE, SIGMA or VALUE(+), SIGMA(+), VALUE(-), "
        "SIGMA(-)");
  return list;
}

// Checks the arguments, runs analyse_file on a worker thread with the GIL released, then reports
// the outcome with the GIL held again: first an interrupt, then the log, then a failure, then the
// result. The parameters are in the order of the py::arg list in the module definition, which
// pairs names with them by position.
Analysis analyse(const std::filesystem::path& path, double bin_width, bool verbose,
                 int image_ranges, int images_per_range, std::uint64_t max_uncompressed,
                 const std::optional<std::filesystem::path>& rings, bool anomalous_pairs,
                 const py::object& labels, const std::string& dataset,
                 const std::string& block) {
  // The Python-facing checks all come before the GIL is released and the worker starts, since
  // building a Python exception needs the GIL.
  if (image_ranges < 0 || images_per_range < 0)
    throw py::value_error("image_ranges and images_per_range cannot be negative");
  auto analysis = std::make_shared<FileAnalysis>();
  // A stream of this call's own, so that the worker can log without the GIL and parallel calls do
  // not mix their lines; it is read after the worker has been joined.
  std::ostringstream log;
  hoarscan::ReportOptions options;
  options.bin_width = bin_width;
  if (rings) {
    // The library takes an empty path for the built-in table: None says that.
    if (rings->empty())
      throw py::value_error("rings: an empty path (None for the built-in rings)");
    options.rings_path = rings->string();
  }
  options.image_ranges = image_ranges;
  options.max_uncompressed = max_uncompressed;
  options.images_per_range = images_per_range;
  options.anomalous_pairs = anomalous_pairs;
  options.columns.labels = label_list(labels);
  options.columns.dataset = dataset;
  options.columns.block = block;
  // The options hold a pointer to the local stream, which is valid because the worker is joined
  // before this function returns.
  options.log = verbose ? &log : nullptr;
  // Written by the worker and read after join(), which orders the two, so it needs no lock.
  std::exception_ptr failure;
  // The analysis runs on a thread of its own while this one waits, looking
  // for Ctrl-C now and then; on one, the analysis stops at its next stage.
  std::atomic<bool> stop{false};
  bool interrupted = false;
  {
    // Declared first in the block and so destroyed last: the GIL comes back after the worker is
    // joined and its thread object is gone. Until then this thread may touch Python objects only
    // where it takes the GIL again.
    const py::gil_scoped_release unlocked;
    std::promise<void> finished;
    std::future<void> done = finished.get_future();
    // The lambda captures by reference, so everything it uses must outlive the thread; the join at
    // the end of this block ensures that. The worker never takes the GIL and must not touch Python
    // objects.
    std::thread worker([&] {
      // Created inside the worker, around the whole analysis, so that the scope is set up on the
      // thread that does the work and ends with it.
      const hoarscan::InterruptionScope scope(stop);
      try {
        hoarscan::analyse_file(path.string(), options, *analysis);
      } catch (...) {
        // An exception leaving a thread's function would end the process through std::terminate,
        // so whatever is thrown is stored and rethrown on the calling thread.
        failure = std::current_exception();
      }
      // Reached on success and on failure alike, as the handler above swallows the exception. If
      // this were skipped after a failure, the waiting loop would go on until an interrupt.
      finished.set_value();
    });
    // wait_for returns as soon as the worker is done, so a 10 ms analysis takes about 10 ms, not
    // 50. After an interrupt the condition waits at most one more interval before the loop ends,
    // and join() then waits for the analysis to stop.
    while (done.wait_for(std::chrono::milliseconds(kSignalCheckMs)) !=
               std::future_status::ready &&
           !interrupted) {
      // PyErr_CheckSignals needs the GIL. It is held for one check and dropped at the end of the
      // pass, so other Python threads keep running. Python runs signal handlers on its main
      // thread, so in a call made from another thread this check finds nothing.
      const py::gil_scoped_acquire locked;
      // Sets KeyboardInterrupt (or what a handler raised) as the error.
      interrupted = PyErr_CheckSignals() != 0;
      stop = interrupted;
    }
    // Needed on every way out of the loop: destroying a thread that is still joinable calls
    // std::terminate, and the worker still refers to locals of this function.
    worker.join();
  }
  // Comes before anything else that calls Python, because the error indicator is already set and
  // has to be thrown first. Whatever the stopped analysis left, whether a stored failure or a
  // finished result, is dropped in favour of the interrupt.
  if (interrupted)
    throw py::error_already_set();
  // Written before a failure is raised, so the log of an analysis that failed is shown too. It
  // goes through sys.stderr and not the C++ stream, so that redirections made in Python apply.
  if (verbose && !log.str().empty())
    py::module_::import("sys").attr("stderr").attr("write")(replaced_text(log.str()));
  // Rethrown here because the GIL is held again, which raise_analysis_error needs. Other exception
  // types pass through the handler to pybind11, which turns std::invalid_argument, for example,
  // into ValueError.
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const hoarscan::AnalysisError& e) {
      raise_analysis_error(e, path);
    }
  }
  // From here on the result is shared as const; the worker, its one writer, has ended.
  return Analysis(std::move(analysis));
}

// For notebooks: the verdict line and the ring table with the evidence the
// call rests on, text escaped.
std::string analysis_html(const Analysis& a) {
  const hoarscan::IceReport& report = a.report();
  using hoarscan::html_escape;
  // NaN marks a value that is not available and is shown as a dash; other values get a fixed
  // number of decimals. The result goes into the page without escaping, as it already contains an
  // entity.
  const auto number = [](double value, int digits) {
    return std::isnan(value) ? std::string("&ndash;") : hoarscan::fixed_text(value, digits);
  };
  std::string html = "<div class=\"kestrin-analysis\"><p><code>" + html_escape(report.file) +
                     "</code>: <strong>" + html_escape(hoarscan::verdict_line(report)) +
                     "</strong></p>\n<table>\n<thead><tr><th>Ring</th><th>d (&Aring;)</th>"
                     "<th>Call</th><th>CombinedZ</th><th>Z</th><th>IntensityZ</th>"
                     "<th>Bins</th><th>Observations</th></tr></thead>\n<tbody>\n";
  for (const RingAssessment& ring : report.rings) {
    const bool called =
        ring.call == hoarscan::RingCall::kIce || ring.call == hoarscan::RingCall::kPossible;
    // The form of ice moves a call off its CombinedZ: say so beside it.
    const char* moved = ring.form_supported ? " (by the form of ice; short of ice on its own)"
                        : ring.form_contradicted
                            ? " (by the form of ice; possible on its own)"
                        : ring.strongest_rings_silent ? " (by rings 1 to 3; ice on its own)"
                                                      : "";
    html += "<tr><td>" + std::to_string(ring.ring) + "</td><td>" + number(ring.d_max, 2) +
            "&ndash;" + number(ring.d_min, 2) + "</td><td>" + (called ? "<strong>" : "") +
            html_escape(hoarscan::ring_call_name(ring.call)) + (called ? "</strong>" : "") +
            moved + "</td><td>" + number(ring.combined_z, 2) + "</td><td>" +
            number(ring.z, 2) + "</td><td>" + number(ring.intensity_z, 2) + "</td><td>" +
            std::to_string(ring.bins) + "</td><td>" + std::to_string(ring.observations) +
            "</td></tr>\n";
  }
  // Joins the thresholds into one sentence, with "; " before all but the first. It is built raw
  // and escaped once as a whole below, so comparison signs in the rules show as text; escaping the
  // parts as well would do it twice.
  std::string rule;
  for (const hoarscan::CallThreshold& threshold : report.call_thresholds)
    rule += std::string(rule.empty() ? "" : "; ") + hoarscan::ring_call_name(threshold.call) +
            " where " + threshold.rule;
  return html + "</tbody>\n</table>\n<p>CombinedZ = (Z + IntensityZ) / &radic;2; " +
         html_escape(rule) + ".</p></div>";
}

constexpr const char* kModuleDoc =
    R"(Ice-ring contamination in reflection files (MTZ, mmCIF, XDS).

    >>> import kestrin
    >>> result = kestrin.analyse("data.mtz")
    >>> result.verdict, result.ice_rings, result.exclude

analyse() reads one file, bins its reflections by resolution, scores each bin
against its ice-free neighbours and calls each of the 25 built-in ice rings,
exactly as the program hoarscan-report does. An Analysis pickles whole, so a
process pool can return it.)";

// The text repeats defaults and limits that are set elsewhere, so a change to the py::arg list, to
// label_list or to the order of errors in analyse() has to be carried over by hand. It is a raw
// string: a closing parenthesis followed directly by a double quote would end it early.
constexpr const char* kAnalyseDoc =
    R"(Read and analyse one reflection file (MTZ, XDS or mmCIF).

Parameters
----------
path : str or os.PathLike
    An MTZ file (also .mtz.gz; unmerged ones are merged on the fly),
    XDS_ASCII.HKL or INTEGRATE.HKL, or mmCIF structure factors (.cif, .ent,
    also gzipped): mean intensities are analysed, else anomalous pairs,
    else amplitudes; of an mmCIF file the first block that has them.
bin_width : float
    Width of the resolution bins in 1/d (1/A): finite, above 0 and at most
    a third of the narrowest ring's width (of the ``rings`` table when
    given), so that every ring holds the three bins its call needs.
image_ranges : int
    Unmerged input (MTZ with BATCH and M/ISYM, XDS_ASCII.HKL, INTEGRATE.HKL,
    merged on the fly): also analyse this many ranges of images of about equal
    observation counts; 0 for none.
images_per_range : int
    Above 0: ranges of this many images each instead.
anomalous_pairs : bool
    Unmerged input: merge I(+) and I(-) apart (for data where Friedel's law is
    off) and analyse the pairs instead of mean intensities.
max_uncompressed : int
    The most a gzipped input may inflate to, and an mmCIF text may hold, in
    bytes (default 4 GiB, far beyond real files); 0 for no limit.
labels : sequence of str, or str, optional
    The columns to read instead of the automatic choice: value and sigma
    (intensities J/Q or amplitudes F/Q), or the four columns of anomalous
    pairs (K M K M or G L G L); "IMEAN,SIGIMEAN" works too.
dataset : str
    Read from this MTZ dataset (its name, or crystal/name).
block : str
    Read this mmCIF data block.
verbose : bool
    Write the reader's banner and progress lines to sys.stderr after the
    call. Otherwise nothing of ours is printed (a few warnings that the CCP4
    library prints itself with printf, on reading some headers, still reach
    the process's standard output).
rings : str or os.PathLike, optional
    A ring table file (one "low high" range in 1/d^2 a line, '#' comments)
    whose ranges replace the built-in ice rings, for the analysis and the
    calls; the rings are then numbered in the file's order.

Returns
-------
Analysis

Raises
------
ValueError
    For a bin width outside the range above.
kestrin.MissingFileError
    When there is no file at the path, or at ``rings``: also a
    FileNotFoundError, whose filename is the file missing.
kestrin.UnreadableFileError
    When the file (or ``rings``) may not be read: also a PermissionError.
kestrin.AnalysisError
    The base of both, and raised itself when the file cannot be analysed
    (damaged, of no format read, a centrosymmetric space group, no
    intensities or amplitudes), with the system's own message.
ValueError
    For labels that are not two or four, and for an empty ``rings`` path.
KeyboardInterrupt
    On Ctrl-C: the analysis stops at its next stage.

Threads
-------
The GIL is released while the file is read and analysed, so threads can
analyse files side by side, and the silence (or the log of verbose=True)
holds for this call alone. The CCP4 library beneath Clipper's MTZ reader is
not thread-safe (it stamps every header it reads through localtime(), whose
buffer the process shares, and keeps its error state in one global), so the
two reader calls that enter it, open_read (the header) and close_read (the
reflection records and their transfer into Clipper's containers), run one
file at a time under one lock. The check of the file, the reflection list,
the binning, the scores and the ring calls run in parallel.)";

}  // namespace

PYBIND11_MODULE(_kestrin, m) {
  m.doc() = kModuleDoc;
  m.attr("__version__") = hoarscan::kestrin_version();

  // Created before the other exceptions because AnalysisError takes it as its base.
  // PyErr_NewExceptionWithDoc returns a new reference, which is stolen here; setting the module
  // attribute then adds the module's own.
  const py::object error = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "kestrin.Error", "Base class of the errors raised by kestrin.", PyExc_Exception,
      nullptr));
  m.attr("Error") = error;
  // Static because the translator below is a plain function pointer that cannot capture, and runs
  // long after this initialiser has returned.
  static py::exception<hoarscan::AnalysisError>& analysis_error =
      py::register_exception<hoarscan::AnalysisError>(m, "AnalysisError", error);
  // Messages name files, whose names need not be UTF-8, and never come empty.
  py::register_exception_translator([](std::exception_ptr failure) {
    try {
      // Exceptions of other types leave the try block uncaught, which is how a translator tells
      // pybind11 to go on to the next one.
      if (failure)
        std::rethrow_exception(failure);
    } catch (const hoarscan::AnalysisError& e) {
      const std::string message = e.what();
      PyErr_SetObject(analysis_error.ptr(),
                      replaced_text(message.empty() ? "the analysis failed" : message).ptr());
    }
  });
  // Tracebacks then name the class kestrin.AnalysisError, the name users import, and not the
  // compiled module inside the package.
  m.attr("AnalysisError").attr("__module__") = "kestrin";
  m.attr("AnalysisError").attr("__doc__") =
      "A file could not be read or analysed; str() gives the system's message.";
  // Also the OSError a caller catches for a missing or unreadable file.
  const auto os_error = [&m](const char* name, const char* doc, PyObject* os_type) {
    const py::tuple bases = py::make_tuple(m.attr("AnalysisError"), py::handle(os_type));
    const py::object type = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        (std::string("kestrin.") + name).c_str(), doc, bases.ptr(), nullptr));
    // str() is the system's message, as for every AnalysisError, not the
    // "[Errno 2] ..." that OSError makes of errno and filename.
    type.attr("__str__") = py::cpp_function(
        [](const py::object& self) { return py::str(self.attr("args")[py::int_(0)]); },
        py::is_method(type));
    m.attr(name) = type;
  };
  os_error("MissingFileError",
           "No file at the path: an AnalysisError and a FileNotFoundError (errno, "
           "filename set).",
           PyExc_FileNotFoundError);
  os_error("UnreadableFileError",
           "The file may not be read: an AnalysisError and a PermissionError (errno, "
           "filename set).",
           PyExc_PermissionError);

  // No constructor is bound, so Python code gets an Analysis from analyse() or from a pickle. The
  // table properties build a new array on every access; in a loop it pays to keep the array in a
  // variable.
  py::class_<Analysis>(m, "Analysis",
                       "The analysis of one file: made by kestrin.analyse(). Every table "
                       "is a new numpy structured array on each access.")
      .def_property_readonly(
          "file", [](const Analysis& a) { return path_text(a.report().file); },
          "The path analysed, as os.fsdecode gives it.")
      .def_property_readonly(
          "bins",
          [](const Analysis& a) { return make_table(a.report().bins, bin_columns()); },
          "The per-bin table, one row per resolution bin: the columns of the library's "
          "per-bin table (size, start, end, ires_squared, weakest, strongest, mean, var, "
          "std_mean, est_std_mean, score, outlier_in_ice_ring), then ring (the "
          "built-in ring holding the bin's mean 1/d^2, 0 outside every ring) and "
          "in_ice_ring (the analysis run's ice-ring mark) and d (the resolution of the "
          "bin's mean 1/d^2, A). start, end and ires_squared are in 1/A^2; NaN where "
          "a value is not available. Ring numbers are int32 in every table.")
      .def_property_readonly(
          "ring_runs", &ring_runs,
          "The ring table of hoarscan: one row per run of consecutive ice-ring bins "
          "(ring, score_lowest, score_highest, nobs_lowest, nobs_highest).")
      .def_property_readonly(
          "rings",
          [](const Analysis& a) {
            // Warns before building the table, so a filter that turns warnings into errors stops
            // the call before any work is done.
            warn_deprecated("Analysis.rings is deprecated: use Analysis.ring_runs");
            return ring_runs(a);
          },
          "Deprecated name of ring_runs.")
      .def_property_readonly(
          "ring_calls",
          [](const Analysis& a) { return make_table(a.report().rings, call_columns()); },
          "The call on each ring (the 25 built-in rings, or those of the rings= file), "
          "as hoarscan-report gives it: ring, d_max and d_min (A), covered, the evidence "
          "(the earlier score run, then z_local ... combined_z, on which the call "
          "rests), call ('ice', 'possible', 'clean', 'not judged' or 'not covered') and "
          "judged (True where the call is ice, possible or clean: the data could tell).")
      .def_property_readonly(
          "verdict",
          [](const Analysis& a) { return hoarscan::verdict_name(a.report().verdict); },
          "'ice', 'possible', 'clean', or 'undetermined' when no ring could be judged.")
      .def_property_readonly(
          "verdict_line",
          [](const Analysis& a) { return hoarscan::verdict_line(a.report()); },
          "The verdict as hoarscan-report prints it.")
      .def_property_readonly(
          "ice_rings", [](const Analysis& a) { return a.report().ice_rings; },
          "Numbers of the rings called ice.")
      .def_property_readonly(
          "possible_rings", [](const Analysis& a) { return a.report().possible_rings; },
          "Numbers of the rings called possible ice.")
      .def_property_readonly(
          "ice_form",
          [](const Analysis& a) -> py::object {
            // The name is a null pointer when the rings point to no single form, and has to be
            // tested before a py::str is made from it.
            const char* name = hoarscan::ice_form_name(a.report().ice_form);
            return name ? py::object(py::str(name)) : py::object(py::none());
          },
          "'hexagonal' or 'cubic' when the rings called ice point to one form, else None.")
      .def_property_readonly(
          "not_judged_rings", [](const Analysis& a) { return a.report().not_judged_rings; },
          "Numbers of the rings the data reach but too thinly to judge.")
      .def_property_readonly(
          "exclude", [](const Analysis& a) { return a.report().exclude; },
          "(d_max, d_min) in A to exclude when reprocessing, for every ring called ice, "
          "from low to high resolution.")
      .def_property_readonly(
          "cell_volume", [](const Analysis& a) { return a.report().cell_volume; },
          "Volume of the unit cell, A^3.")
      .def_property_readonly(
          "resolution_limit", [](const Analysis& a) { return a.report().resolution_limit; },
          "Resolution limit of the file, A.")
      .def_property_readonly(
          "non_ice_score_iqr", [](const Analysis& a) { return a.report().non_ice_score_iqr; },
          "Interquartile spread of the scores of the ice-free bins.")
      .def_property_readonly(
          "non_ice_iqr",
          [](const Analysis& a) {
            warn_deprecated(
                "Analysis.non_ice_iqr is deprecated: use Analysis.non_ice_score_iqr");
            // Returns the same field as non_ice_score_iqr, so the two names cannot drift apart.
            return a.report().non_ice_score_iqr;
          },
          "Deprecated name of non_ice_score_iqr.")
      .def_property_readonly(
          "bin_width", [](const Analysis& a) { return a.report().bin_width; },
          "Width of the bins in 1/d, 1/A.")
      .def_property_readonly(
          "kind",
          [](const Analysis& a) { return hoarscan::data_kind_name(a.report().data.kind); },
          "The values analysed: 'intensities', 'anomalous', 'amplitudes' or "
          "'anomalous_amplitudes'.")
      .def_property_readonly(
          "labels",
          [](const Analysis& a) {
            // Built by hand because the automatic conversion of a vector of strings decodes
            // strictly, and one label that is not UTF-8 would make the whole property raise.
            py::list labels;
            for (const std::string& label : a.report().data.labels)
              labels.append(replaced_text(label));
            return labels;
          },
          "Labels of the columns analysed: value and sigma, or for anomalous pairs the "
          "(+) value and sigma, then the (-) ones.")
      .def_property_readonly(
          "space_group", [](const Analysis& a) { return a.report().data.space_group; },
          "Hermann-Mauguin symbol.")
      .def_property_readonly(
          "cell",
          [](const Analysis& a) {
            // Reads exactly six numbers: three lengths, then three angles.
            const double* c = a.report().data.cell;
            return py::make_tuple(c[0], c[1], c[2], c[3], c[4], c[5]);
          },
          "a, b, c (A), alpha, beta, gamma (degrees).")
      .def_property_readonly(
          "reflections", [](const Analysis& a) { return a.report().data.reflections; },
          "Reflections with a measured value of the kind analysed.")
      .def_property_readonly(
          "source_format", [](const Analysis& a) { return a.report().data.source_format; },
          "'MTZ', 'mmCIF', or for data merged on the fly 'unmerged MTZ', 'unmerged "
          "XDS_ASCII', 'unmerged INTEGRATE.HKL', 'merged XDS_ASCII'.")
      .def_property_readonly(
          "source_observations",
          [](const Analysis& a) { return a.report().data.source_observations; },
          "Merged on the fly: the observations read (0 for merged input).")
      .def_property_readonly(
          "left_out_observations",
          [](const Analysis& a) { return a.report().data.left_out_observations; },
          "Of those, left out: no value, or sigma not above 0 (XDS's rejected ones).")
      .def_property_readonly(
          "images", [](const Analysis& a) { return a.report().data.images; },
          "Images holding the observations kept (0 without images).")
      .def_property_readonly(
          "image_ranges",
          [](const Analysis& a) {
            py::list ranges;
            // Each range becomes a separate dict, made anew on each access, so changing one does
            // not alter the report.
            for (const hoarscan::ImageRangeReport& range : a.report().image_ranges) {
              py::dict entry;
              entry["first_image"] = range.first_image;
              entry["last_image"] = range.last_image;
              entry["observations"] = range.observations;
              entry["reflections"] = range.reflections;
              // The analysed flag decides both verdict and failure, so exactly one of the two is
              // None in each entry. A range that could not be analysed thus shows no verdict
              // instead of a misleading default.
              entry["verdict"] =
                  range.analysed ? py::object(py::str(hoarscan::verdict_name(range.verdict)))
                                 : py::object(py::none());
              entry["ice_rings"] = range.ice_rings;
              entry["possible_rings"] = range.possible_rings;
              entry["failure"] = range.analysed ? py::object(py::none())
                                                : py::object(py::str(range.failure));
              ranges.append(entry);
            }
            return ranges;
          },
          "Unmerged input: one dict per image range (first_image, last_image, "
          "observations, reflections, verdict, ice_rings, possible_rings, failure), as "
          "the JSON's image_ranges; empty otherwise.")
      .def_property_readonly(
          "exclude_images", [](const Analysis& a) { return a.report().exclude_images; },
          "(first, last) images to leave out, where only some ranges show ice.")
      .def_property_readonly(
          "exclude_keeping_images",
          [](const Analysis& a) { return hoarscan::image_ring_exclusions(a.report()); },
          "The other way out where exclude_images is not empty: keep those images and "
          "exclude the (d_max, d_min) ranges of the rings called ice on them but not in "
          "the whole sweep; empty otherwise.")
      .def(
          "intensities", [](const Analysis& a) { return observation_array(a.intensities()); },
          "Mean intensities, or both anomalous halves when the file has no mean, as a "
          "structured array (obs, sigma, ires_squared in 1/A^2), in reflection order; "
          "unmeasured reflections left out. Empty when the file has neither.")
      .def(
          "amplitudes", [](const Analysis& a) { return observation_array(a.amplitudes()); },
          "Amplitudes as a structured array (obs, sigma, ires_squared).")
      .def(
          "anomalous", [](const Analysis& a) { return observation_array(a.anomalous()); },
          "Anomalous intensities: two rows per reflection, I(+) then I(-), a missing "
          "half NaN.")
      .def(
          "bins_frame",
          [](const Analysis& a) {
            // Imported on the call and not with the module, so that kestrin itself works without
            // pandas.
            py::module_ pandas;
            try {
              pandas = py::module_::import("pandas");
            } catch (py::error_already_set&) {
              // Whatever went wrong in importing pandas is replaced by one ImportError that says
              // what to install.
              throw py::import_error("bins_frame() needs pandas (Debian: python3-pandas)");
            }
            // DataFrame takes its columns from the field names of the structured array, so they
            // match those of the bins property.
            return pandas.attr("DataFrame")(make_table(a.report().bins, bin_columns()));
          },
          "The per-bin table as a pandas DataFrame (needs pandas).")
      .def(
          "json", [](const Analysis& a) { return hoarscan::report_json(a.report()); },
          "The report as hoarscan-report --json writes it.")
      .def("__repr__",
           [](const Analysis& a) {
             // The path goes through repr, which quotes it and escapes the surrogates that
             // path_text can produce, so the result can be printed.
             return py::str("<kestrin.Analysis {}: {}>")
                 .format(py::repr(path_text(a.report().file)),
                         replaced_text(hoarscan::verdict_line(a.report())));
           })
      .def("_repr_html_", &analysis_html,
           "The verdict and the ring table as HTML, which notebooks show.")
      // A pickle holds the whole analysis (report, runs, reflection values), so
      // a process pool can return it; the file is not read again.
      .def(py::pickle([](const Analysis& a) { return py::make_tuple(py::bytes(a.packed())); },
                      [](const py::tuple& state) {
                        // The packed form is a tuple of one bytes object. A tuple of another size
                        // is refused before state[0] is read, and the exception reaches Python as
                        // ValueError.
                        if (state.size() != 1)
                          throw std::invalid_argument("not a pickled kestrin.Analysis");
                        // Goes to the constructor for a packed state, so analysis_ stays null and
                        // the accessors answer from the state.
                        return Analysis(std::make_shared<const hoarscan::AnalysisState>(
                            hoarscan::unpack_state(state[0].cast<std::string>())));
                      }));

  // path, bin_width and verbose may be given by position; everything after kw_only has to be
  // named, so later options can be added or reordered without breaking callers. The names pair
  // with the parameters of analyse() by position, so both lists must change together.
  m.def("analyse", &analyse, py::arg("path"), py::arg("bin_width") = 0.001,
        py::arg("verbose") = false, py::kw_only(), py::arg("image_ranges") = 10,
        py::arg("images_per_range") = 0,
        py::arg("max_uncompressed") = hoarscan::kDefaultMaxUncompressed,
        py::arg("rings") = py::none(), py::arg("anomalous_pairs") = false,
        py::arg("labels") = py::none(), py::arg("dataset") = "", py::arg("block") = "",
        kAnalyseDoc);
}
