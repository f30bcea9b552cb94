// Writes well-formed MTZ files whose labels and dataset, crystal and project
// names hold what the CCP4 library's parser or Clipper's column paths treat
// specially, bytes past ASCII, and lengths at and past the limits, through two
// independent writers: the CCP4 library (the tests' MTZ writer) and gemmi.
// With tests/damage/damage.py run, it shows what the program makes of them.
//   make_unusual_names OUT EXAMPLE.mtz [--count N] [--seed S]
// writes OUT/<writer>-<part>/NNNN.mtz and OUT/manifest.tsv (file, kind,
// source, the name written); the same seed always gives the same files.
#define GEMMI_WRITE_IMPLEMENTATION
#define USE_STD_SNPRINTF  // Debian's gemmi leaves out its bundled formatter
#include <gemmi/mtz.hpp>

#include <sys/stat.h>  // for mkdir

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "mtz_writer.h"

namespace {

// Characters the parser splits at, comments or quotes with, continues on; the
// column-path characters of Clipper; others of ASCII punctuation; and UTF-8
// and lone bytes past ASCII.
const std::vector<std::string> kSpecials = {
    " ",    ",",   "=", "#", "!", "'",        "\"",
    "-",    "&",   "/", "[", "]", "*",        "?",
    "$",    "\\",  ":", ";", "(", ")",        "<",
    ">",    "{",   "}", "|", "^", "%",        "@",
    "~",    "`",   "+", ".", "_", "\xc3\xa9", "\xe2\x82\xac",
    "\xff", "\x80"};
// Whole names worth trying as they are.
const std::vector<std::string> kWholeNames = {"-",
                                              "&",
                                              "HKL_base",
                                              "1e999",
                                              "1e-999",
                                              "'quoted'",
                                              "\"quoted\"",
                                              "a b",
                                              "F(+)",
                                              "<img/src=x/onerror=alert(1)>",
                                              "ab,cdef,ghijklmnop,qrst",
                                              "ab=cdef=ghijklmnop=qrst",
                                              "F!x",
                                              "F]x",
                                              "F[x",
                                              "ds/x",
                                              "xt[x",
                                              "dummy",
                                              "H",
                                              "SIGF",
                                              "0",
                                              "-1",
                                              "1e5"};
// At and past the limits: 30 for a label, 64 for a name.
const std::vector<std::size_t> kLengths = {1, 3, 8, 12, 29, 30, 31, 40, 63, 64, 65, 80};
const char kPlain[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

const std::vector<std::string> kParts = {"label", "sigma", "dataset", "crystal", "project"};

std::string make_name(std::mt19937& random) {
  const auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  if (pick(8) == 0)
    return kWholeNames[pick(kWholeNames.size())];
  const std::size_t length = kLengths[pick(kLengths.size())];
  std::string name;
  while (name.size() < length)
    name += kPlain[pick(sizeof(kPlain) - 1)];
  for (std::size_t specials = 1 + pick(3); specials > 0; --specials)
    name.insert(pick(name.size() + 1), kSpecials[pick(kSpecials.size())]);
  return name;
}

// The name as one manifest field: bytes outside printable ASCII as \xNN.
std::string escaped(const std::string& name) {
  std::string text;
  for (unsigned char c : name) {
    if (c >= ' ' && c < 127 && c != '\\') {
      text += static_cast<char>(c);
    } else {
      char code[8];
      std::snprintf(code, sizeof(code), "\\x%02x", c);
      text += code;
    }
  }
  return text;
}

// P 21 21 21 to 3 A with Wilson-like mean intensities, written by the CCP4 library.
void write_with_ccp4(const std::string& path, const std::string& part,
                     const std::string& name, std::mt19937& random) {
  mtzfixture::MtzFile file;
  file.hkl = mtzfixture::asu_reflections(19, file.cell, 3.0);
  mtzfixture::Column value{"IMEAN", "J", 0, {}};
  mtzfixture::Column sigma{"SIGIMEAN", "Q", 0, {}};
  std::exponential_distribution<double> wilson(1.0);
  for (const auto& hkl : file.hkl) {
    const double s2 =
        hkl[0] * hkl[0] / 2500.0 + hkl[1] * hkl[1] / 3600.0 + hkl[2] * hkl[2] / 4900.0;
    const double intensity = 1000 * std::exp(-10 * s2) * wilson(random);
    value.values.push_back(static_cast<float>(intensity));
    sigma.values.push_back(static_cast<float>(std::sqrt(intensity) + 1));
  }
  if (part == "label")
    value.label = name;
  if (part == "sigma")
    sigma.label = name;
  if (part == "dataset")
    file.datasets[0].name = name;
  if (part == "crystal")
    file.datasets[0].crystal = name;
  if (part == "project")
    file.datasets[0].project = name;
  file.columns = {value, sigma};
  mtzfixture::write_mtz(path, file);
}

// Every sixth reflection of the example (amplitudes F and SIGF in dataset 1),
// written by gemmi.
void write_with_gemmi(const std::string& path, const std::string& example_path,
                      const std::string& part, const std::string& name) {
  gemmi::Mtz example;
  example.read_file(example_path);
  gemmi::Mtz mtz;
  mtz.read_file(example_path);
  const std::size_t columns = mtz.columns.size();
  std::vector<float> data;
  int kept = 0;
  for (int r = 0; r < example.nreflections; r += 6, ++kept)
    data.insert(data.end(), example.data.begin() + r * columns,
                example.data.begin() + (r + 1) * columns);
  mtz.data = data;
  mtz.nreflections = kept;
  for (gemmi::Mtz::Column& column : mtz.columns) {
    if (part == "label" && column.label == "F")
      column.label = name;
    if (part == "sigma" && column.label == "SIGF")
      column.label = name;
  }
  gemmi::Mtz::Dataset& dataset = mtz.datasets.back();
  if (part == "dataset")
    dataset.dataset_name = name;
  if (part == "crystal")
    dataset.crystal_name = name;
  if (part == "project")
    dataset.project_name = name;
  mtz.update_reso();
  mtz.write_to_file(path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: make_unusual_names OUT EXAMPLE.mtz [--count N] [--seed S]\n";
    return 2;
  }
  const std::string out = argv[1];
  const std::string example_path = argv[2];
  int count = 1000;
  unsigned seed = 1;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--count")
      count = std::atoi(argv[i + 1]);
    else if (option == "--seed")
      seed = static_cast<unsigned>(std::atoi(argv[i + 1]));
  }
  mkdir(out.c_str(), 0777);
  std::ofstream manifest(out + "/manifest.tsv");
  manifest << "file\tkind\tsource\tdamage\n";
  std::mt19937 random(seed);
  int written = 0;
  for (int n = 0; n < count; ++n) {
    const bool gemmi_writer = n % 2 == 1;
    const std::string part = kParts[static_cast<std::size_t>(n / 2) % kParts.size()];
    const std::string name = make_name(random);
    const std::string kind = std::string(gemmi_writer ? "gemmi" : "ccp4") + "-" + part;
    mkdir((out + "/" + kind).c_str(), 0777);
    char file[32];
    std::snprintf(file, sizeof(file), "%04d.mtz", n);
    const std::string relative = kind + "/" + file;
    try {
      if (gemmi_writer)
        write_with_gemmi(out + "/" + relative, example_path, part, name);
      else
        write_with_ccp4(out + "/" + relative, part, name, random);
    } catch (const std::exception& e) {
      std::cerr << relative << " not written: " << e.what() << '\n';
      continue;
    }
    manifest << relative << '\t' << kind << '\t'
             << (gemmi_writer ? "gemmi, example" : "ccp4, P 21 21 21 fixture") << '\t' << part
             << " " << escaped(name) << '\n';
    ++written;
  }
  std::cout << written << " files in " << out << '\n';
  return 0;
}
