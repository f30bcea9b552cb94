// Column tables, value/sigma pair selection, import paths and the single-purpose
// readers of the MTZ helpers.
#include "reflections/mtz_columns.h"

#include <gtest/gtest.h>

#include <cmath>  // for std::isnan

#include "mtz_writer.h"
#include "temp_dir.h"

namespace {

using hoarscan::ColumnSelection;
using hoarscan::ColumnTable;
using mtzfixture::kMissing;

const std::string kWarning =
    "\nWarning: column label incorrectly interpreted. Skipping column.\n";

// All three indices have type H, whatever their label. The label K must therefore not be mistaken
// for the type K, which marks anomalous intensities in the tables below.
const ColumnTable kMillerIndices = {{"/x/d/H", "H"}, {"/x/d/K", "H"}, {"/x/d/L", "H"}};

// Puts the three H-typed entries ahead of the data columns, so the first data column has position
// 3 and a selection has to step over the indices first.
ColumnTable with_miller_indices(const ColumnTable& data_columns) {
  ColumnTable columns = kMillerIndices;
  columns.insert(columns.end(), data_columns.begin(), data_columns.end());
  return columns;
}

// A candidate is two adjacent entries whose types are the value type and then the sigma type, and
// skip says how many candidates to pass over. For the types K M K M the neighbours are K M, M K
// and K M: skip 0 gives I(+), skip 1 gives I(-), and skip 2 finds nothing. The two columns must
// also share crystal and dataset, or the search moves on to the next candidate.
TEST(GetColumn, SelectsNeighbouringPairsByType) {
  const ColumnTable imean =
      with_miller_indices({{"/x/d/IMEAN", "J"}, {"/x/d/SIGIMEAN", "Q"}});
  const ColumnTable anomalous = with_miller_indices(
      {{"/x/d/I(+)", "K"}, {"/x/d/SIGI(+)", "M"}, {"/x/d/I(-)", "K"}, {"/x/d/SIGI(-)", "M"}});
  // The first J/Q neighbours lie in two datasets; the next pair of one dataset
  // carries dots in its labels.
  const ColumnTable spanning = with_miller_indices(
      {{"/x/d1/I.1", "J"}, {"/x/d2/SIGI.1", "Q"}, {"/x/d2/I.2", "J"}, {"/x/d2/SIGI.2", "Q"}});
  const ColumnTable separated =
      with_miller_indices({{"/x/d/IMEAN", "J"}, {"/x/d/FreeR", "I"}, {"/x/d/SIGIMEAN", "Q"}});
  const ColumnTable labelled_k = {{"/x/d/K", "H"}, {"/x/d/SIGK", "M"}};

  // The tables are held by reference. The empty and the single-entry table are written in place,
  // and as temporaries bound in a braced aggregate they live as long as the array, so the loop can
  // still read them.
  const struct {
    const char* name;
    const ColumnTable& columns;
    std::string value_type, sigma_type;
    unsigned int skip;
    // Import path, value label and sigma label, in that order; an empty selection means that no
    // pair was found.
    ColumnSelection expected;
  } cases[] = {
      {"mean intensities",
       imean,
       "J",
       "Q",
       0,
       {"/x/d/[IMEAN SIGIMEAN]", "IMEAN", "SIGIMEAN"}},
      {"no amplitudes", imean, "F", "Q", 0, {}},
      {"skip past the only pair", imean, "J", "Q", 1, {}},
      {"first anomalous pair",
       anomalous,
       "K",
       "M",
       0,
       {"/x/d/[I(+) SIGI(+)]", "I(+)", "SIGI(+)"}},
      {"second anomalous pair",
       anomalous,
       "K",
       "M",
       1,
       {"/x/d/[I(-) SIGI(-)]", "I(-)", "SIGI(-)"}},
      // M then K is no candidate, so there is no third pair.
      {"no third anomalous pair", anomalous, "K", "M", 2, {}},
      {"spanning pair yields the next",
       spanning,
       "J",
       "Q",
       0,
       {"/x/d2/[I.2 SIGI.2]", "I.2", "SIGI.2"}},
      // The spanning pair is candidate 1 and is passed over; candidate 2 is taken.
      {"spanning pair counts as skipped",
       spanning,
       "J",
       "Q",
       1,
       {"/x/d2/[I.2 SIGI.2]", "I.2", "SIGI.2"}},
      {"spanning pair and next both skipped", spanning, "J", "Q", 2, {}},
      {"sigma not a direct neighbour", separated, "J", "Q", 0, {}},
      {"label K of type H is no intensity", labelled_k, "K", "M", 0, {}},
      {"empty table", {}, "J", "Q", 0, {}},
      {"single entry", {{"/x/d/IMEAN", "J"}}, "J", "Q", 0, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hoarscan::get_column(c.columns, c.value_type, c.sigma_type, c.skip), c.expected)
        << c.name;
}

// Both columns must lie in the same crystal and dataset, since the result has one common prefix:
// /x1/d1/IMEAN and /x1/d1/SIGIMEAN become /x1/d1/[IMEAN SIGIMEAN]. Where the prefixes differ, the
// selection is empty. A dot does not end a label, so SIGF.1.a comes back whole.
TEST(GetImport, BuildsPathFromWholeLabels) {
  const struct {
    const char* name;
    std::string value_path, sigma_path;
    ColumnSelection expected;
  } cases[] = {
      {"one dataset",
       "/x1/d1/IMEAN",
       "/x1/d1/SIGIMEAN",
       {"/x1/d1/[IMEAN SIGIMEAN]", "IMEAN", "SIGIMEAN"}},
      {"dots stay in the labels",
       "/x/d/F.1",
       "/x/d/SIGF.1.a",
       {"/x/d/[F.1 SIGF.1.a]", "F.1", "SIGF.1.a"}},
      {"other dataset", "/x1/d1/IMEAN", "/x1/d2/SIGIMEAN", {}},
      {"other crystal", "/x1/d/IMEAN", "/x2/d/SIGIMEAN", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hoarscan::get_import(c.value_path, c.sigma_path), c.expected) << c.name;
}

// Six descriptions go in and three come out. The path with "my data" and the one with a tab after
// /x/d split into three words, and /x/d/LONE has no type, so these are dropped with a warning
// apiece. A tab between path and type is as good as a blank. The entries kept stay in their order.
TEST(ColumnTable, DropsDescriptionsThatAreNotPathAndType) {
  testing::internal::CaptureStdout();
  const ColumnTable columns =
      hoarscan::column_table({"/x/d/H H", "/x/my data/F F", "/x/d/SIGF Q", "/x/d/LONE",
                              "/x/d\t/I J", "/x/d/IMEAN\tJ"});
  const std::string printed = testing::internal::GetCapturedStdout();
  const ColumnTable expected = {{"/x/d/H", "H"}, {"/x/d/SIGF", "Q"}, {"/x/d/IMEAN", "J"}};
  EXPECT_EQ(columns, expected);
  EXPECT_EQ(printed, kWarning + kWarning + kWarning);
}

// One small file: Miller indices in the base dataset, then two datasets.
mtzfixture::MtzFile two_dataset_file() {
  mtzfixture::MtzFile file;
  file.spacegroup = 19;
  file.cell = {50, 60, 70, 90, 90, 90};
  // Columns refer to these by position, 0 for native and 1 for peak; the base dataset is not
  // counted here, though it is in the file.
  file.datasets = {{"proj", "xtal", "native", {}, 1.0f}, {"proj", "xtal", "peak", {}, 0.98f}};
  // In space group 19 an axial reflection such as 0 0 l is present only for even l, which 28
  // satisfies.
  file.hkl = {{1, 2, 3}, {2, 0, 2}, {0, 0, 28}};
  // Value n of a column belongs to reflection n. The gaps differ: F.1 and its sigma are both
  // absent for the third reflection, IMEAN is absent for the second while its sigma 2.5 is there,
  // and I(-) is absent for the second while I(+) is there.
  file.columns = {
      {"F.1", "F", 0, {4.0f, 5.0f, kMissing}},
      {"SIGF.1", "Q", 0, {0.4f, 0.5f, kMissing}},
      {"IMEAN", "J", 1, {16.0f, kMissing, 36.0f}},
      {"SIGIMEAN", "Q", 1, {1.6f, 2.5f, 3.6f}},
      {"I(+)", "K", 1, {10.0f, 20.0f, 30.0f}},
      {"SIGI(+)", "M", 1, {1.0f, 2.0f, 3.0f}},
      {"I(-)", "K", 1, {11.0f, kMissing, 31.0f}},
      {"SIGI(-)", "M", 1, {1.1f, kMissing, 3.1f}},
  };
  return file;
}

// The function in hoarscan and the one in the global namespace must return the same table, and
// neither may print. The indices head the list under HKL_base, though the fixture does not name
// them among its columns.
TEST(GetColumnLabels, ListsEveryColumnInFileOrder) {
  TempDir dir;
  const std::string path = dir.file("two.mtz");
  mtzfixture::write_mtz(path, two_dataset_file());
  const ColumnTable expected = {{"/HKL_base/HKL_base/H", "H"}, {"/HKL_base/HKL_base/K", "H"},
                                {"/HKL_base/HKL_base/L", "H"}, {"/xtal/native/F.1", "F"},
                                {"/xtal/native/SIGF.1", "Q"},  {"/xtal/peak/IMEAN", "J"},
                                {"/xtal/peak/SIGIMEAN", "Q"},  {"/xtal/peak/I(+)", "K"},
                                {"/xtal/peak/SIGI(+)", "M"},   {"/xtal/peak/I(-)", "K"},
                                {"/xtal/peak/SIGI(-)", "M"}};
  testing::internal::CaptureStdout();
  EXPECT_EQ(hoarscan::get_column_labels(path), expected);
  EXPECT_EQ(::get_column_labels(path), expected);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(ReadMtzInfo, ReadsSymmetryCellAndReflections) {
  TempDir dir;
  const std::string path = dir.file("two.mtz");
  mtzfixture::write_mtz(path, two_dataset_file());
  const clipper::HKL_info info = hoarscan::read_mtz_info(path);
  EXPECT_EQ(info.spacegroup().symbol_hm(), "P 21 21 21");
  EXPECT_DOUBLE_EQ(info.cell().a(), 50.0);
  EXPECT_DOUBLE_EQ(info.cell().b(), 60.0);
  EXPECT_DOUBLE_EQ(info.cell().c(), 70.0);
  // Clipper keeps angles in radians, so the value in degrees is compared with a tolerance, unlike
  // the edges.
  EXPECT_NEAR(info.cell().gamma_deg(), 90.0, 1e-9);
  // index_of returns -1 for a reflection that is not in the list and does not try symmetry
  // equivalents, so the fixture's indices must already lie in Clipper's asymmetric unit.
  for (const auto& hkl : two_dataset_file().hkl)
    EXPECT_GE(info.index_of(clipper::HKL(hkl[0], hkl[1], hkl[2])), 0)
        << hkl[0] << " " << hkl[1] << " " << hkl[2];
  // 0 0 28 is the outermost index: d = 70/28 = 2.5 A.
  EXPECT_NEAR(info.resolution().limit(), 2.5, 2.5e-3);
}

// The refusal is thrown as a std::string, not as an exception class, so a handler for
// std::exception does not catch it.
TEST(ReadMtzInfo, RefusesCentrosymmetricSpaceGroup) {
  TempDir dir;
  const std::string path = dir.file("p-1.mtz");
  mtzfixture::MtzFile file;
  file.spacegroup = 2;  // P -1
  file.hkl = {{1, 2, 3}};
  file.columns = {{"IMEAN", "J", 0, {1.0f}}, {"SIGIMEAN", "Q", 0, {0.1f}}};
  mtzfixture::write_mtz(path, file);
  testing::internal::CaptureStdout();
  try {
    hoarscan::read_mtz_info(path);
    ADD_FAILURE() << "no exception";
  } catch (const std::string& message) {
    EXPECT_EQ(message, "Centrosymmetric space group.");
  }
  // Read after the handler, so the capture ends whether the call returned or threw the string. The
  // empty text shows that the message travels in the exception alone.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The datatype and the labels in brackets must agree in number and order: two columns for F_sigF
// and I_sigI; for I_sigI_ano value and sigma of the plus half, then of the minus half.
TEST(ReadMtzData, FillsEachDatatypeFromItsColumns) {
  TempDir dir;
  const std::string path = dir.file("two.mtz");
  mtzfixture::write_mtz(path, two_dataset_file());
  const clipper::HKL_info info = hoarscan::read_mtz_info(path);
  // Positions belong to the list in info, not to the order in the file. Data read against the same
  // info share them, so they are looked up once.
  const int first = info.index_of(clipper::HKL(1, 2, 3));
  const int second = info.index_of(clipper::HKL(2, 0, 2));
  const int third = info.index_of(clipper::HKL(0, 0, 28));

  const auto fsigf = hoarscan::read_mtz_data<clipper::data32::F_sigF>(
      path, "/xtal/native/[F.1 SIGF.1]", info);
  // The data refer to the caller's object and hold no copy, so info must outlive them.
  EXPECT_EQ(&fsigf.base_hkl_info(), &info);
  EXPECT_FLOAT_EQ(fsigf[first].f(), 4.0f);
  EXPECT_FLOAT_EQ(fsigf[second].sigf(), 0.5f);
  EXPECT_TRUE(fsigf[third].missing());
  EXPECT_EQ(fsigf.num_obs(), 2);

  const auto isigi = hoarscan::read_mtz_data<clipper::data32::I_sigI>(
      path, "/xtal/peak/[IMEAN SIGIMEAN]", info);
  EXPECT_FLOAT_EQ(isigi[third].I(), 36.0f);
  EXPECT_FLOAT_EQ(isigi[third].sigI(), 3.6f);
  // The sigma 2.5 is in the file, but without its intensity the pair counts as missing.
  EXPECT_TRUE(isigi[second].missing());

  const auto anomalous = hoarscan::read_mtz_data<clipper::data32::I_sigI_ano>(
      path, "/xtal/peak/[I(+) SIGI(+) I(-) SIGI(-)]", info);
  EXPECT_FLOAT_EQ(anomalous[first].I_pl(), 10.0f);
  EXPECT_FLOAT_EQ(anomalous[first].sigI_mi(), 1.1f);
  EXPECT_FLOAT_EQ(anomalous[second].I_pl(), 20.0f);
  // The halves are kept apart: a missing I(-) becomes NaN and leaves I(+) at 20.
  EXPECT_TRUE(std::isnan(anomalous[second].I_mi()));
}

TEST(ReadMtzData, AbsentColumnIsTheReadersFailure) {
  TempDir dir;
  const std::string path = dir.file("two.mtz");
  mtzfixture::write_mtz(path, two_dataset_file());
  const clipper::HKL_info info = hoarscan::read_mtz_info(path);
  testing::internal::CaptureStderr();
  // What the label rule of file names would make of F.1.
  // Clipper's failure, which is no std::exception, comes out as one.
  try {
    hoarscan::read_mtz_data<clipper::data32::F_sigF>(path, "/xtal/native/[F SIGF]", info);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    const std::string start = path + ": Clipper cannot read the file: ";
    EXPECT_EQ(std::string(e.what()).substr(0, start.size()), start);
  }
  testing::internal::GetCapturedStderr();
}

}  // namespace

namespace {

// The import paths picked, by kind: "" where none; or the refusal's text.
struct Picked {
  // The cases fill these fields by position, so their order must not change. Fields left out at
  // the end of a case stay empty, and a wholly empty value means nothing picked and no refusal.
  std::string intensities = "", anomalous = "", amplitudes = "", anomalous_amplitudes = "",
              refusal = "";
};

// Turns the picks into plain strings, one for each kind. The paths are assigned only after
// pick_columns has returned; when it throws, they stay empty and just the refusal is set. The name
// f.mtz reappears at the head of the refusals.
Picked pick(const ColumnTable& columns, const hoarscan::ColumnChoice& choice) {
  Picked picked;
  try {
    const hoarscan::ColumnPicks picks = hoarscan::pick_columns("f.mtz", columns, choice);
    const auto path = [](const ColumnSelection& s) { return s.empty() ? "" : s[0]; };
    // A plus pair without its minus pair gives a single path, so a half pick differs from the two
    // paths expected instead of going unnoticed.
    const auto pair = [&](const ColumnSelection& plus, const ColumnSelection& minus) {
      return path(plus) + (minus.empty() ? "" : " " + path(minus));
    };
    picked.intensities = path(picks.intensities);
    picked.anomalous = pair(picks.anomalous_plus, picks.anomalous_minus);
    picked.amplitudes = path(picks.amplitudes);
    picked.anomalous_amplitudes = pair(picks.amplitude_plus, picks.amplitude_minus);
  } catch (const std::runtime_error& e) {
    picked.refusal = e.what();
  }
  return picked;
}

}  // namespace

// With an empty choice each kind is picked on its own: in the table of two datasets the
// intensities come from native, while the amplitudes and the anomalous pairs come from peak. A
// named dataset confines the picks to itself, and named labels give just the kind they form and
// leave the rest empty.
TEST(PickColumns, AutomaticChoiceAndWhatAUserNames) {
  // F(+)/F(-) beside an anomalous difference that its writer typed F.
  const ColumnTable anom = with_miller_indices({{"/x/d/F(+)", "G"},
                                                {"/x/d/SIGF(+)", "L"},
                                                {"/x/d/F(-)", "G"},
                                                {"/x/d/SIGF(-)", "L"},
                                                {"/x/d/ANOM", "F"},
                                                {"/x/d/SigANOM", "Q"}});
  // FP follows ANOM, so the first F and Q neighbours are still the difference, and the mean
  // amplitudes are the second candidate.
  ColumnTable anom_and_f = anom;
  anom_and_f.push_back({"/x/d/FP", "F"});
  anom_and_f.push_back({"/x/d/SIGFP", "Q"});
  // Without a choice this table yields neither picks nor a refusal; naming its dataset or its
  // labels turns the same lack into an error.
  const ColumnTable dano = with_miller_indices({{"/x/d/DANO", "D"}, {"/x/d/SIGDANO", "Q"}});
  // Two datasets, each with mean intensities; the second also amplitudes.
  const ColumnTable two = with_miller_indices({{"/x/native/IMEAN", "J"},
                                               {"/x/native/SIGIMEAN", "Q"},
                                               {"/y/peak/IMEAN", "J"},
                                               {"/y/peak/SIGIMEAN", "Q"},
                                               {"/y/peak/F", "F"},
                                               {"/y/peak/SIGF", "Q"},
                                               {"/y/peak/I(+)", "K"},
                                               {"/y/peak/SIGI(+)", "M"},
                                               {"/y/peak/I(-)", "K"},
                                               {"/y/peak/SIGI(-)", "M"}});
  const std::string listing =
      "F(+) (G), SIGF(+) (L), F(-) (G), SIGF(-) (L), ANOM (F), SigANOM (Q)";
  const struct {
    const char* name;
    const ColumnTable& columns;
    hoarscan::ColumnChoice choice;
    Picked expected;
  } cases[] = {
      {"a difference typed F is passed over for the F(+)/F(-) pairs",
       anom,
       {},
       {"", "", "", "/x/d/[F(+) SIGF(+)] /x/d/[F(-) SIGF(-)]"}},
      {"mean amplitudes after the difference are taken, the pairs not read",
       anom_and_f,
       {},
       {"", "", "/x/d/[FP SIGFP]", ""}},
      {"a D-typed difference is no amplitude", dano, {}, {}},
      {"the first dataset's, as always",
       two,
       {},
       {"/x/native/[IMEAN SIGIMEAN]", "/y/peak/[I(+) SIGI(+)] /y/peak/[I(-) SIGI(-)]",
        "/y/peak/[F SIGF]", ""}},
      {"a dataset by its name",
       two,
       {{}, "peak", ""},
       {"/y/peak/[IMEAN SIGIMEAN]", "/y/peak/[I(+) SIGI(+)] /y/peak/[I(-) SIGI(-)]",
        "/y/peak/[F SIGF]", ""}},
      {"a dataset by crystal and name",
       two,
       {{}, "x/native", ""},
       {"/x/native/[IMEAN SIGIMEAN]", "", "", ""}},
      {"amplitudes by label", two, {{"F", "SIGF"}, "", ""}, {"", "", "/y/peak/[F SIGF]", ""}},
      {"the difference by label, as asked",
       anom,
       {{"ANOM", "SigANOM"}, "", ""},
       {"", "", "/x/d/[ANOM SigANOM]", ""}},
      {"anomalous amplitudes by label",
       anom,
       {{"F(+)", "SIGF(+)", "F(-)", "SIGF(-)"}, "", ""},
       {"", "", "", "/x/d/[F(+) SIGF(+)] /x/d/[F(-) SIGF(-)]"}},
      {"anomalous intensities by label",
       two,
       {{"I(+)", "SIGI(+)", "I(-)", "SIGI(-)"}, "", ""},
       {"", "/y/peak/[I(+) SIGI(+)] /y/peak/[I(-) SIGI(-)]", "", ""}},
      {"a label in two datasets, one named",
       two,
       {{"IMEAN", "SIGIMEAN"}, "native", ""},
       {"/x/native/[IMEAN SIGIMEAN]", "", "", ""}},
      {"a label not in the file",
       anom,
       {{"FP", "SIGFP"}, "", ""},
       {"", "", "", "", "f.mtz: no column FP; the columns: " + listing}},
      {"a label not in the dataset named",
       two,
       {{"F", "SIGF"}, "native", ""},
       {"", "", "", "",
        "f.mtz: no column F in dataset native; the columns: IMEAN (J), SIGIMEAN (Q)"}},
      {"a label in two datasets",
       two,
       {{"IMEAN", "SIGIMEAN"}, "", ""},
       {"", "", "", "",
        "f.mtz: column IMEAN is in datasets x/native and y/peak; name the "
        "dataset"}},
      {"a dataset not in the file",
       two,
       {{}, "nat", ""},
       {"", "", "", "", "f.mtz: no dataset nat; the datasets: x/native, y/peak"}},
      {"a dataset without data",
       dano,
       {{}, "d", ""},
       {"", "", "", "",
        "f.mtz: dataset d holds no intensities or amplitudes with sigmas; "
        "its columns: DANO (D), SIGDANO (Q)"}},
      {"types that make no value and sigma",
       dano,
       {{"DANO", "SIGDANO"}, "", ""},
       {"", "", "", "",
        "f.mtz: columns DANO (D), SIGDANO (Q) are no value and sigma: two "
        "labels name an intensity (J) or an amplitude (F) and its sigma (Q)"}},
      {"a pair mixing kinds",
       anom,
       {{"F(+)", "SIGF(+)", "ANOM", "SigANOM"}, "", ""},
       {"", "", "", "",
        "f.mtz: columns F(+) (G), SIGF(+) (L), ANOM (F), SigANOM (Q) are "
        "no anomalous pairs: four labels name I(+), SIGI(+), I(-), SIGI(-) "
        "of types K M K M, or F(+), SIGF(+), F(-), SIGF(-) of types G L G L"}},
  };
  for (const auto& c : cases) {
    const Picked picked = pick(c.columns, c.choice);
    EXPECT_EQ(picked.refusal, c.expected.refusal) << c.name;
    EXPECT_EQ(picked.intensities, c.expected.intensities) << c.name;
    EXPECT_EQ(picked.anomalous, c.expected.anomalous) << c.name;
    EXPECT_EQ(picked.amplitudes, c.expected.amplitudes) << c.name;
    EXPECT_EQ(picked.anomalous_amplitudes, c.expected.anomalous_amplitudes) << c.name;
  }
}

// The first letter does not decide: FDIFF is a difference and FP is none. Lower case and a suffix
// do not hide dano_peak, and FNAT, F_nat and DATA_F must not be taken for differences.
TEST(NamesADifference, LabelsOfDifferencesTypedF) {
  const struct {
    const char* label;
    bool difference;
  } cases[] = {
      {"ANOM", true},  {"DANO", true},   {"dano_peak", true}, {"DELFAN", true},
      {"FDIFF", true}, {"F", false},     {"FP", false},       {"F-obs-filtered", false},
      {"FNAT", false}, {"F_nat", false}, {"FOBS", false},     {"DATA_F", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hoarscan::names_a_difference(c.label), c.difference) << c.label;
}
