// Ice-ring table lookups and file import.
#include "analysis/ice_rings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>  // for mkfifo

#include <cmath>
#include <fstream>

#include "temp_dir.h"

namespace {

using hoarscan::IceRings;

// Returns a separate table, which a test can extend or overwrite without touching the shared one
// from built_in_ice_rings().
IceRings built_in() {
  IceRings rings;
  rings.Import();
  return rings;
}

TEST(IceRings, BuiltInLookups) {
  const struct {
    // Both limits belong to a ring: 0.064 and 0.069 are in ring 1, while 0.0639 and 0.0695 are
    // outside. Rings are numbered from 1 so that 0 can mean none. 0.2665 falls in the narrow gap
    // between rings 7 and 8, and NaN matches no range.
    double x;
    unsigned long ring;
  } cases[] = {
      {0.064, 1},  {0.069, 1}, {0.0639, 0}, {0.0695, 0}, {0.085, 3},  {0.1, 0}, {0.266, 7},
      {0.2665, 0}, {0.267, 8}, {1.057, 25}, {1.071, 25}, {1.0711, 0}, {0.0, 0}, {NAN, 0},
  };
  const IceRings imported = built_in();
  const struct {
    const char* name;
    const IceRings& rings;
  } tables[] = {{"Import()", imported},
                {"built_in_ice_rings()", hoarscan::built_in_ice_rings()}};
  for (const auto& table : tables)
    for (const auto& c : cases) {
      EXPECT_EQ(table.rings.IceRingID(c.x), c.ring) << table.name << ' ' << c.x;
      EXPECT_EQ(table.rings.IsInIceRing(c.x), c.ring != 0) << table.name << ' ' << c.x;
    }
  // The same address on both calls shows one shared table, not a copy built for each call.
  EXPECT_EQ(&hoarscan::built_in_ice_rings(), &hoarscan::built_in_ice_rings());
}

TEST(IceRings, EmptyAndDoubledTables) {
  const IceRings empty;
  EXPECT_FALSE(empty.IsInIceRing(0.066));
  EXPECT_EQ(empty.IceRingID(0.066), 0u);

  IceRings twice = built_in();
  // A second import must not shift the numbers: 1.06 still gives 25.
  twice.Import();
  EXPECT_EQ(twice.IceRingID(1.06), 25u);  // the first copy matches first
}

TEST(IceRings, FileImport) {
  TempDir dir;
  const std::string path = dir.file("rings.txt");
  // Only lines with a range are numbered. The comment, the empty line and the line of spaces are
  // passed over, so "1e0 2" is ring 4. 0.35 lies in both the first and the third range and gets 1.
  std::ofstream(path) << "# 0.0 9.0\n0.1 0.5\n\n0.2\t0.3\n0.25 0.4\n   \n1e0 2\n";
  IceRings rings = built_in();
  rings.Import(path);  // replaces the built-in ranges; blank lines are skipped
  EXPECT_EQ(rings.IceRingID(0.066), 0u);  // built-in ring 1 is gone
  EXPECT_EQ(rings.IceRingID(0.35), 1u);   // overlaps resolve to the earliest line
  EXPECT_EQ(rings.IceRingID(0.22), 1u);
  EXPECT_EQ(rings.IceRingID(0.6), 0u);
  EXPECT_EQ(rings.IceRingID(1.5), 4u);
}

TEST(IceRings, MalformedLineKeepsEarlierRanges) {
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"three fields", "0.1 0.2\n0.3 0.4 0.5\n0.6 0.7\n"},
      {"one field", "0.1 0.2\n0.3\n0.6 0.7\n"},
      {"words", "0.1 0.2\nabc def\n0.6 0.7\n"},
      {"trailing letters", "0.1 0.2\n0.3 0.5x\n0.6 0.7\n"},
      {"not numbers", "0.1 0.2\nnan nan\n0.6 0.7\n"},
      {"infinite", "0.1 0.2\n0.3 inf\n0.6 0.7\n"},
      {"descending", "0.1 0.2\n0.069 0.064\n0.6 0.7\n"},
      {"empty range", "0.1 0.2\n0.3 0.3\n0.6 0.7\n"},
      {"comment not at the start", "0.1 0.2\n  #x 2\n0.6 0.7\n"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.file("rings.txt");
    std::ofstream(path) << c.text;
    IceRings rings;
    try {
      rings.Import(path);
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const std::string& message) {
      EXPECT_EQ(message, "Error reading ice ring file...") << c.name;
    }
    // Reading stops at the bad line. The range before it stays in the table, so 0.15 is in ring 1,
    // and the good line after it is never reached, so 0.65 is in none.
    EXPECT_EQ(rings.IceRingID(0.15), 1u) << c.name;
    EXPECT_EQ(rings.IceRingID(0.65), 0u) << c.name;
  }
}

TEST(IceRings, MissingFileAndFifoGiveAnEmptyTable) {
  TempDir dir;
  IceRings rings;
  // Loading the built-in rings first makes the check meaningful: if the failed import left the
  // table alone, 0.066 would still give 1. A missing file clears the table without throwing.
  rings.Import();
  rings.Import(dir.file("missing.txt"));
  EXPECT_EQ(rings.IceRingID(0.066), 0u);
  // Never opened: opening it would wait for a writer for ever.
  const std::string fifo = dir.file("rings.fifo");
  // This has to be an ASSERT: if the FIFO were not created, the import would only meet another
  // missing file and the last check would pass without testing anything new.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  rings.Import();
  rings.Import(fifo);
  EXPECT_EQ(rings.IceRingID(0.066), 0u);
}

}  // namespace
